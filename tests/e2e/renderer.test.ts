// The web view's rendering process dies: the Hub loads the page again once, and gives up with
// status 101 when it dies again soon after.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { devservicesBuilt, startDevServices, type DevServices } from './support/devservices';
import { hubEngine } from './support/hub-session';
import { hubBinary, repoRoot, start, startXvfb, tempDir, waitFor, type Started } from './support/processes';
import { createPrefix, stopWine } from './support/wine';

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
    const hub = hubEngine === 'windows' ? await startWindowsHubAlone(services) : startLinuxHub(home, display, services);
    const pageStarts = async () =>
      ((await services.admin('GET', '/requests')) as { requests: Array<{ path: string }> }).requests.filter((r) => r.path === '/hub/latest.json').length;
    try {
      await waitFor('the page to start', async () => (await pageStarts()) === 1 || undefined, 30_000);
      await hub.killRenderer();

      await waitFor('the page to start again', async () => (await pageStarts()) === 2 || undefined, 30_000);
      expect(hub.running()).toBe(true);
      await hub.killRenderer();

      expect(await hub.exited).toBe(101);
      expect(hub.output()).toContain("error while running Halvane Hub: the web view's rendering process ended unexpectedly twice within 30 s");
      expect(await hub.check()).toBe('');
    } finally {
      await hub.stop();
    }
  });
});

interface BareHub {
  exited: Promise<number | null>;
  running: () => boolean;
  /** Ends the page's rendering process, as a crash would; resolves once it is gone. */
  killRenderer: () => Promise<void>;
  output: () => string;
  /** What the engine's own record says against the run's expectations; empty when all hold. */
  check: () => Promise<string>;
  stop: () => Promise<void>;
}

function startLinuxHub(home: string, display: string, services: DevServices): BareHub {
  const hub = start(hubBinary, [], {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: `${home}/.local/share`,
    HALVANE_HUB_EXTRA_CA_CERTS: services.caFile,
  });
  const pid = hub.process.pid as number;
  let last: number | undefined;
  return {
    exited: new Promise((resolve) => hub.process.once('exit', (code) => resolve(code))),
    running: () => hub.process.exitCode === null,
    killRenderer: async () => {
      const renderer = webProcessOf(pid);
      expect(renderer).toBeDefined();
      expect(renderer).not.toBe(last);
      last = renderer;
      process.kill(renderer as number, 'SIGKILL');
    },
    output: hub.output,
    check: async () => '',
    stop: hub.stop,
  };
}

/** The Windows Hub under Wine with its page in the relay's Chromium, whose renderer a crash ends. */
async function startWindowsHubAlone(services: DevServices): Promise<BareHub> {
  const { startRelay } = await import('../windows/engine/relay');
  const { startWindowsHub, trustAuthority } = await import('../windows/engine/windows-hub');
  const prefix = createPrefix();
  await trustAuthority(prefix, services.caFile);
  const relay = await startRelay();
  const hub = startWindowsHub(join(repoRoot, 'tests/windows/engine/renderer.jsonl'), relay.address, {
    prefix,
    // The local build's endpoint names 127.0.0.1, which Wine's TLS matches to no certificate.
    environment: { HALVANE_HUB_UPDATE_ENDPOINT: `${services.httpsUrl}/hub/latest.json` },
  });
  let status: number | undefined;
  const exited = hub.ended.then((code) => (status = code));
  await relay.connected();
  return {
    exited,
    running: () => status === undefined,
    killRenderer: async () => {
      const crashes = () => hub.lines().filter((line) => line.event === 'ProcessFailed').length;
      const before = crashes();
      relay.crashRenderer();
      await waitFor('the renderer to end', () => crashes() > before || undefined);
    },
    output: () => String(hub.lines().find((line) => 'exit' in line)?.stderr ?? ''),
    check: hub.check,
    stop: async () => {
      await relay.close();
      hub.remove();
      stopWine(prefix);
    },
  };
}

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
