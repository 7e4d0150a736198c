// Starts the programs an end-to-end run needs and stops each one by its process id.
import { spawn, type ChildProcess } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const repoRoot = new URL('../../..', import.meta.url).pathname.replace(/\/$/, '');
export const hubBinary = join(repoRoot, 'build/host/halvane-hub');
export const hubctlBinary = join(repoRoot, 'build/host/hubctl');

export interface Started {
  process: ChildProcess;
  output: () => string;
  stop: () => Promise<void>;
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

const cleanups: (() => void)[] = [];

/** Runs at the end of the test file, last registered first. */
export function atCleanup(step: () => void): void {
  cleanups.push(step);
}

export function runCleanups(): void {
  for (let step = cleanups.pop(); step; step = cleanups.pop()) {
    try {
      step();
    } catch {
      /* one failed removal must not keep the rest */
    }
  }
}

// Removed when the file ends: a Wine prefix alone is 700 MB, and a run makes dozens.
export function tempDir(prefix: string): string {
  const dir = mkdtempSync(join(tmpdir(), `${prefix}-`));
  atCleanup(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

export function start(command: string, args: string[], env: NodeJS.ProcessEnv = process.env): Started {
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  // A hook that failed before its stop must not leave the group running into the next file.
  atCleanup(() => {
    try {
      if (child.exitCode === null && child.signalCode === null) process.kill(-(child.pid as number), 'SIGKILL');
    } catch {
      /* already gone */
    }
  });
  let text = '';
  child.stdout?.on('data', (chunk: Buffer) => (text += chunk.toString()));
  child.stderr?.on('data', (chunk: Buffer) => (text += chunk.toString()));
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  return {
    process: child,
    output: () => text,
    stop: async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      try {
        // The whole group: helpers a program started must not outlive the run.
        process.kill(-(child.pid as number), 'SIGTERM');
      } catch {
        return;
      }
      const timer = setTimeout(() => {
        try {
          process.kill(-(child.pid as number), 'SIGKILL');
        } catch {
          /* already gone */
        }
      }, 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

/** WebDriver's own bounds, inside a test's: a step that stalls fails as that step. */
export const webDriverTimeouts = { pageLoad: 60_000, script: 30_000 };

export async function waitFor<T>(what: string, probe: () => T | undefined | Promise<T | undefined>, timeoutMs = 20000): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== false) return value as T;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** An X server of our own, so the window is real even on a machine without a display. */
export async function startXvfb(): Promise<{ display: string; server: Started }> {
  // -displayfd picks a free display and writes its number once the server accepts clients.
  const server = start('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp']);
  const number = await waitFor(
    'Xvfb',
    () => {
      if (server.process.exitCode !== null) throw new Error(`Xvfb did not start: ${server.output()}`);
      return /^(\d+)$/m.exec(server.output())?.[1];
    },
    30_000,
  );
  return { display: `:${number}`, server };
}

/** The Hub processes started with this HOME: another test's Hub may still be on its way out. */
export function hubProcesses(home: string): number[] {
  return readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .filter((entry) => {
      try {
        return (
          readFileSync(`/proc/${entry}/cmdline`, 'utf8').startsWith(hubBinary) &&
          readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)
        );
      } catch {
        return false;
      }
    })
    .map(Number);
}
