// The Windows Hub as a real-window suite's Hub: halvane-hub.exe under Wine in the test's prefix,
// the WebView2 double in engine mode, and a WebDriver session on the relay's Chromium through
// chromium-driver attached to it. What the Linux Hub reads from the test's environment is made
// the Windows way: the stand-in's authority trusted in the prefix's store, the prefix user's
// Downloads linked to the test's home.
import { Builder } from 'selenium-webdriver';
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { startRelay } from '../../windows/engine/relay';
import { startWindowsHub, trustAuthority, windowsPath } from '../../windows/engine/windows-hub';
import type { HubSession } from './hub-session';
import { createPrefix } from './wine';
import { freePort, repoRoot, start, tempDir, waitFor, webDriverTimeouts, type Started } from './processes';

const trusted = new Set<string>();
const profiles = new Map<string, string>();

function linkDownloads(prefix: string, home: string): void {
  const users = join(prefix, 'drive_c/users');
  for (const user of readdirSync(users)) {
    const link = join(users, user, 'Downloads');
    if (user === 'Public' || !existsSync(link) || !lstatSync(link).isSymbolicLink()) continue;
    const target = join(home, 'Downloads');
    mkdirSync(target, { recursive: true });
    rmSync(link);
    symlinkSync(target, link);
  }
}

/** SIGKILL for the Hub's processes in that prefix; whether there were any. */
function killHubProcesses(prefix: string): boolean {
  const pids = readdirSync('/proc').filter((pid) => {
    try {
      return (
        /^\d+$/.test(pid) &&
        readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('halvane-hub.exe') &&
        readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`WINEPREFIX=${prefix}`)
      );
    } catch {
      return false;
    }
  });
  for (const pid of pids) process.kill(Number(pid), 'SIGKILL');
  return pids.length > 0;
}

function findFiles(folder: string, name: string, depth: number): string[] {
  if (depth < 0) return [];
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    if (entry.isSymbolicLink()) return [];
    if (entry.isDirectory()) return findFiles(join(folder, entry.name), name, depth - 1);
    return entry.name === name ? [join(folder, entry.name)] : [];
  });
}

export async function startWindowsSession(env: NodeJS.ProcessEnv, args: string[]): Promise<HubSession> {
  // A suite without Wine products of its own still needs a prefix for the Windows Hub; one the
  // runner set for itself (the Windows tests share one) is not the test's to end.
  const prefix = env.WINEPREFIX && env.WINEPREFIX !== process.env.WINEPREFIX ? env.WINEPREFIX : createPrefix();
  if (args.length > 0) throw new Error(`the Windows engine passes no arguments to the Hub yet: ${args.join(' ')}`);
  const authority = env.HALVANE_HUB_EXTRA_CA_CERTS;
  if (authority && !trusted.has(prefix)) {
    await trustAuthority(prefix, authority);
    trusted.add(prefix);
  }
  if (env.HOME) linkDownloads(prefix, env.HOME);
  // One profile per prefix and home: the page's storage outlives a restart, as WebView2's user
  // data does, and another home is another user.
  const user = `${prefix}\0${env.HOME ?? ''}`;
  const profile = profiles.get(user) ?? tempDir('hub-engine-profile');
  profiles.set(user, profile);

  const relay = await startRelay({ profile });
  // The Hub's own settings; its trust is the prefix's store, not a file of this machine.
  const environment = Object.fromEntries(
    Object.entries(env)
      .filter(([name]) => name.startsWith('HALVANE_HUB_') && name !== 'HALVANE_HUB_EXTRA_CA_CERTS')
      .map(([name, value]) => [name, name === 'HALVANE_HUB_TEST_CHOOSE_FOLDER' ? windowsPath(String(value)) : String(value)]),
  );
  const hub = startWindowsHub(join(repoRoot, 'tests/windows/engine/session.jsonl'), relay.address, { prefix, environment });
  let webdriver: Started | undefined;
  try {
    await Promise.race([
      relay.connected(),
      hub.ended.then(() => Promise.reject(new Error('the Hub ended before its web view started'))),
    ]);
    const port = await freePort();
    webdriver = start('chromedriver', [`--port=${port}`]);
    await waitFor('chromedriver', async () => {
      try {
        return (await fetch(`http://127.0.0.1:${port}/status`)).ok || undefined;
      } catch {
        return undefined;
      }
    });
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'chrome',
        'goog:chromeOptions': { debuggerAddress: `127.0.0.1:${relay.debuggingPort}` },
        timeouts: webDriverTimeouts,
      })
      .build();
    const driverProcess = webdriver;
    // SIGKILL for the Hub's own process, as a crash or the task manager ends it: nothing of
    // its own runs after. The browser goes with it, as WebView2's does.
    const kill = async () => {
      if (!killHubProcesses(prefix)) throw new Error('no Windows Hub process to kill');
      await hub.ended.catch(() => undefined);
      await driver.quit().catch(() => {});
      await driverProcess.stop();
      await relay.close();
      hub.remove();
      // The runtime's browser process ends once its host is gone: what the double keeps of it
      // in the user data folder (its process died with the Hub) goes too.
      for (const marker of findFiles(join(prefix, 'drive_c/users'), 'double-browser-process', 6)) rmSync(marker);
    };
    return {
      driver,
      webdriver: driverProcess,
      windows: { relay, hub, kill },
      // Addresses the Hub asked Windows to open: the double records them and starts nothing.
      opened: () =>
        hub
          .lines()
          .filter((line) => line.call === 'ShellExecuteW' && line.verb === 'open' && /^https?:/i.test(String(line.file)))
          .map((line) => String(line.file)),
      quit: async () => {
        try {
          // Attached by address, the driver leaves the browser to the relay.
          await driver.quit().catch(() => {});
          await driverProcess.stop();
          // A Hub that ended by itself (for its own update) has no window left to close.
          if (!hub.lines().some((line) => 'exit' in line)) await relay.step({ step: 'window', message: 'close' });
          const status = await hub.ended;
          const verdict = await hub.check();
          // The page's uncaught exceptions fail the transcript's check; the errors it logs may be
          // the test's own doing (a service taken away).
          if (status !== 0 || verdict !== '') throw new Error(`the Windows Hub did not end cleanly: exit ${status}; ${verdict}`);
        } finally {
          await relay.close();
          hub.remove();
        }
      },
    };
  } catch (error) {
    // Nothing of a session that never started may outlive the test.
    await webdriver?.stop();
    killHubProcesses(prefix);
    await hub.ended.catch(() => undefined);
    await relay.close();
    hub.remove();
    throw error;
  }
}
