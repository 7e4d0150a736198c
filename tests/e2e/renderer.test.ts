// The web view's rendering process dies: the Hub loads the page again once, and gives up with
// status 101 when it dies again soon after.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { devservicesBuilt, startDevServices, type DevServices } from './support/devservices';
import { hubBinary, start, startXvfb, tempDir, waitFor, type Started } from './support/processes';

describe.skipIf(!devservicesBuilt())("the web view's rendering process", () => {
  let xvfb: Started;
  let display: string;
  let services: DevServices;

  beforeAll(async () => {
    const x = await startXvfb();
    xvfb = x.server;
    display = x.display;
    services = await startDevServices();
  }, 300_000);

  afterAll(async () => {
    await services?.stop();
    await xvfb?.stop();
  });

  // Without WebDriver, which ends its session when the page's process dies. Every start of the
  // page asks the update endpoint once, so the request log counts the page's loads; a process
  // is only killed once its page is running, never while it is still being set up.
  it('loads the page again after the first unexpected end and stops with status 101 after a second within 30 s', async () => {
    const home = tempDir('hub-renderer');
    const hub = start(hubBinary, [], {
      ...process.env,
      DISPLAY: display,
      HOME: home,
      XDG_DATA_HOME: `${home}/.local/share`,
      HALVANE_HUB_EXTRA_CA_CERTS: services.caFile,
    });
    const exited = new Promise<number | null>((resolve) => hub.process.once('exit', (code) => resolve(code)));
    const pageStarts = async () =>
      ((await services.admin('GET', '/requests')) as { requests: Array<{ path: string }> }).requests.filter((r) => r.path === '/hub/latest.json').length;
    try {
      const pid = hub.process.pid as number;
      await waitFor('the page to start', async () => (await pageStarts()) === 1 || undefined, 30_000);
      const first = webProcessOf(pid);
      expect(first).toBeDefined();
      process.kill(first as number, 'SIGKILL');

      await waitFor('the page to start again', async () => (await pageStarts()) === 2 || undefined, 30_000);
      const second = webProcessOf(pid);
      expect(second).toBeDefined();
      expect(second).not.toBe(first);
      expect(hub.process.exitCode).toBeNull();
      process.kill(second as number, 'SIGKILL');

      expect(await exited).toBe(101);
      expect(hub.output()).toContain("error while running Halvane Hub: the web view's rendering process ended unexpectedly twice within 30 s");
    } finally {
      await hub.stop();
    }
  });
});

/** The live rendering process below the Hub, however deep a sandbox puts it. */
function webProcessOf(pid: number): number | undefined {
  const pending = [pid];
  while (pending.length > 0) {
    const next = pending.shift() as number;
    for (const child of childrenOf(next)) {
      try {
        const alive = !/\) [ZX] /.test(readFileSync(`/proc/${child}/stat`, 'utf8'));
        // The program itself, not the sandbox that names it among its arguments.
        const program = readFileSync(`/proc/${child}/cmdline`, 'utf8').split('\0')[0];
        if (alive && program.endsWith('WebKitWebProcess')) return child;
      } catch {
        continue; // gone meanwhile
      }
      pending.push(child);
    }
  }
  return undefined;
}

function childrenOf(pid: number): number[] {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
      readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number),
    );
  } catch {
    return []; // the process or one of its threads ended meanwhile
  }
}
