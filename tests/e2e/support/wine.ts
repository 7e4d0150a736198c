// A fresh Wine prefix for one run: the Windows drives the Hub scans and installers write to.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { hubEngine } from './hub-session';
import { atCleanup, tempDir, waitFor } from './processes';

export const wineEnv = { WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };

export function wineAvailable(): boolean {
  return spawnSync('sh', ['-c', 'command -v wine'], { stdio: 'ignore' }).status === 0;
}

function run(command: string, args: string[], prefix: string, timeout = 180_000, env: NodeJS.ProcessEnv = {}): void {
  const result = spawnSync(command, args, { env: { ...process.env, ...wineEnv, ...env, WINEPREFIX: prefix }, stdio: 'ignore', timeout });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')} failed with ${result.status ?? result.signal}`);
}

/** `home`: the Unix folder that the prefix user's Downloads and Documents link to. */
export function createPrefix(installers: string[] = [], home?: string): string {
  const prefix = join(tempDir('wineprefix'), 'prefix');
  // Before the folder goes, so no wineserver is left holding it.
  atCleanup(() => stopWine(prefix));
  const env = home ? { HOME: home } : {};
  run('wineboot', ['--init'], prefix, undefined, env);
  run('wineserver', ['-w'], prefix);
  for (const installer of installers) {
    run('wine', [installer], prefix, undefined, env);
    run('wineserver', ['-w'], prefix);
  }
  return prefix;
}

/** Whether an installer (the stand-in's `*_setup.exe`, or msiexec) runs in the prefix. */
function installerRunning(prefix: string): boolean {
  return readdirSync('/proc').some((pid) => {
    try {
      if (!/^\d+$/.test(pid)) return false;
      const command = readFileSync(`/proc/${pid}/cmdline`, 'latin1').toLowerCase();
      if (!command.includes('_setup.exe') && !command.includes('msiexec')) return false;
      return readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`WINEPREFIX=${prefix}`);
    } catch {
      return false; // ended while being read
    }
  });
}

/** Waits until what the Hub started in the prefix has ended. */
export async function waitForWine(prefix: string): Promise<void> {
  if (hubEngine === 'windows') {
    // The Windows Hub is itself a program of the prefix and keeps its server up.
    await waitFor('the installers in the prefix to end', () => !installerRunning(prefix) || undefined, 180_000);
    return;
  }
  run('wineserver', ['-w'], prefix);
}

export function stopWine(prefix: string): void {
  spawnSync('wineserver', ['-k'], { env: { ...process.env, WINEPREFIX: prefix }, stdio: 'ignore' });
}

/** The version a product's bundle reports inside the prefix, or undefined. */
export function bundleVersion(prefix: string, bundleName: string): string | undefined {
  const file = join(prefix, 'drive_c/Program Files/Common Files/VST3', bundleName, 'Contents/Resources/moduleinfo.json');
  if (!existsSync(file)) return undefined;
  try {
    return (JSON.parse(readFileSync(file, 'utf8')) as { Version?: string }).Version;
  } catch {
    return undefined; // the installer is still writing it
  }
}

/**
 * Waits until each bundle reports its expected version, then until the prefix's server has
 * ended. The Hub starts Wine detached and answers at once, so right after "Installer launched"
 * no server may be up yet, and `wineserver -w` alone would return before the installer ran.
 */
export async function waitForInstalled(prefix: string, expected: Record<string, string | undefined>, timeoutMs = 120_000): Promise<void> {
  const readable = (bundle: string): string | undefined => {
    try {
      return bundleVersion(prefix, bundle);
    } catch {
      return undefined; // written but not yet whole
    }
  };
  await waitFor(
    `installed versions ${JSON.stringify(expected)}`,
    () => Object.entries(expected).every(([bundle, version]) => readable(bundle) === version) || undefined,
    timeoutMs,
  );
  await waitForWine(prefix);
}
