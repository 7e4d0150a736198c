// Drives the Hub's real window: the Linux Hub through WebKitWebDriver, or, with
// HUB_E2E_ENGINE=windows, the Windows Hub under Wine with its page in Chromium.
import { Builder, type WebDriver } from 'selenium-webdriver';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createConnection, createServer, type Server } from 'node:net';
import { join } from 'node:path';
import type { Relay } from '../../windows/engine/relay';
import type { WindowsHub } from '../../windows/engine/windows-hub';
import { freePort, hubBinary, repoRoot, start, tempDir, waitFor, webDriverTimeouts, type Started } from './processes';

export type HubEngine = 'webkitgtk' | 'windows';
export const hubEngine: HubEngine = process.env.HUB_E2E_ENGINE === 'windows' ? 'windows' : 'webkitgtk';
/** A file of this machine as this engine's Hub names it: Wine maps Z: to /. */
export const hubPath = (path: string) => (hubEngine === 'windows' ? `Z:${path.replaceAll('/', '\\')}` : path);
/** The page's own address in this engine's Hub. */
export const pageUrl = hubEngine === 'windows' ? 'http://halvane-hub.localhost/' : 'hv://localhost/';

function onPath(program: string): string {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    if (dir && existsSync(join(dir, program))) return join(dir, program);
  }
  return program;
}

export interface HubSession {
  driver: WebDriver;
  webdriver: Started;
  /** The addresses the Hub asked the desktop to open in a browser; none is opened. */
  opened: () => string[];
  quit: () => Promise<void>;
  /** On the Windows engine: the relay's browser, and the double's transcript of the Hub's calls. */
  windows?: { relay: Relay; hub: WindowsHub; kill: () => Promise<void> };
}

/** 'none': the driver and the Hub run in a network namespace of their own with only a loopback. */
export type HubNetwork = 'host' | 'none';

/** Passes connections to a TCP port here on to a unix socket. */
async function forwardToSocket(socketPath: string): Promise<{ port: number; server: Server }> {
  const server = createServer((client) => {
    const upstream = createConnection(socketPath);
    client.pipe(upstream).pipe(client);
    upstream.on('error', () => client.destroy());
    client.on('error', () => upstream.destroy());
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  return { port: typeof address === 'object' && address ? address.port : 0, server };
}

/**
 * The driver inside a namespace made with `unshare -n`: nothing outside it can be reached, not
 * even this machine's own services. The test reaches the driver through a unix socket.
 */
async function startDriverWithoutNetwork(env: NodeJS.ProcessEnv): Promise<{ webdriver: Started; port: number }> {
  const socket = join(tempDir('hub-offline'), 'webdriver.sock');
  const relay = join(repoRoot, 'tests/e2e/support/offline-relay.mjs');
  const script = `ip link set lo up && exec "${process.execPath}" "${relay}" "${socket}" 4444 "${onPath('WebKitWebDriver')}"`;
  const started = start('unshare', ['-n', '--', 'sh', '-c', script], env);
  await waitFor('the driver without network', () => (existsSync(socket) ? true : undefined));
  const forward = await forwardToSocket(socket);
  return {
    port: forward.port,
    webdriver: {
      ...started,
      stop: async () => {
        forward.server.close();
        await started.stop();
      },
    },
  };
}

export async function startHubSession(
  env: NodeJS.ProcessEnv,
  args: string[] = [],
  binary = hubBinary,
  network: HubNetwork = 'host',
): Promise<HubSession> {
  if (hubEngine === 'windows') {
    if (network !== 'host' || binary !== hubBinary) throw new Error('the Windows engine runs the Windows build on the host network only');
    return (await import('./windows-session')).startWindowsSession(env, args);
  }
  // A recording stand-in for the desktop's browser opener, first on the Hub's PATH.
  const bin = tempDir('hub-opener');
  const record = join(bin, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  env = { ...env, PATH: `${bin}:${env.PATH ?? ''}` };
  const opened = () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter((line) => line !== '') : []);
  let port: number;
  let webdriver: Started;
  if (network === 'none') {
    ({ port, webdriver } = await startDriverWithoutNetwork({ ...env, HALVANE_HUB_AUTOMATION: '1' }));
  } else {
    port = await freePort();
    // Found on the test's own PATH: the Hub's may be narrowed on purpose.
    webdriver = start(onPath('WebKitWebDriver'), [`--port=${port}`], { ...env, HALVANE_HUB_AUTOMATION: '1' });
  }
  await waitFor('WebKitWebDriver', async () => {
    try {
      const answer = await fetch(`http://127.0.0.1:${port}/status`);
      return answer.ok || undefined;
    } catch {
      return undefined;
    }
  });
  const capabilities = {
    browserName: 'Halvane Hub',
    'webkitgtk:browserOptions': { binary, args },
    timeouts: webDriverTimeouts,
  };
  let driver: WebDriver;
  try {
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
  } catch (error) {
    await webdriver.stop();
    throw new Error(`no WebDriver session: ${String(error)}\n${webdriver.output()}`);
  }
  return {
    driver,
    webdriver,
    opened,
    quit: async () => {
      // Quitting the session closes the Hub; killing the driver alone would leave it running.
      try {
        await driver.quit();
      } catch (error) {
        // A session the driver no longer has means the Hub went away: its last words are in the
        // driver's output, which carries the Hub's own.
        throw new Error(`${String(error)}\nthe driver and the Hub said:\n${webdriver.output().slice(-4000)}`);
      } finally {
        await webdriver.stop();
      }
    },
  };
}
