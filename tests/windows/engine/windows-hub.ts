// halvane-hub.exe under Wine with the WebView2 double in engine mode, through the same runner
// as the scenario cases (a prefix and an X server of its own), and its transcript checked by
// the same checker.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const repoRoot = resolve(import.meta.dirname, '../../..');

export interface WindowsHub {
  transcript: string;
  /** The runner's end: the Hub's exit status as the transcript's last line gives it. */
  ended: Promise<number>;
  /** The transcript's lines so far. */
  lines(): Record<string, unknown>[];
  /** The checker's verdict on the scenario's expectations: its output, empty when all hold. */
  check(): Promise<string>;
  remove(): void;
}

function run(program: string, args: string[], env: NodeJS.ProcessEnv): Promise<{ status: number; output: string }> {
  return new Promise((done) => {
    const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk: Buffer) => (output += chunk.toString()));
    child.stderr.on('data', (chunk: Buffer) => (output += chunk.toString()));
    child.on('close', (status) => done({ status: status ?? 1, output }));
  });
}

/** A Windows path for a file of this machine: every prefix maps Z: to /. */
export function windowsPath(path: string): string {
  return `Z:${path.replaceAll('/', '\\')}`;
}

/** Trusts a certificate authority in the prefix's machine store, as an IT department would. */
export async function trustAuthority(prefix: string, caFile: string): Promise<void> {
  const program = process.env.HUB_TRUST_CA ?? join(repoRoot, 'build-windows/host/hub_test_trust_ca.exe');
  const env = { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };
  const trusted = await run('wine', [program, windowsPath(caFile)], env);
  if (trusted.status !== 0) throw new Error(`the authority was not trusted in the prefix: ${trusted.output}`);
  await run('wineserver', ['-w'], env);
}

/** `environment`: more variables for the Hub, beside the runner's own. */
export function startWindowsHub(
  scenario: string,
  relayAddress: string,
  options: { prefix?: string; environment?: Record<string, string> } = {},
): WindowsHub {
  const folder = mkdtempSync(join(tmpdir(), 'hub-engine-run-'));
  const transcript = join(folder, 'transcript.jsonl');
  const env = {
    ...process.env,
    ...options.environment,
    HUB_WEBVIEW2_DOUBLE_RELAY: relayAddress,
    // The test closes the window; this only ends a Hub that never would.
    HUB_DOUBLE_TIMEOUT: '240',
    ...(options.prefix ? { HUB_DOUBLE_PREFIX: options.prefix } : {}),
  };
  const lines = () => {
    try {
      return readFileSync(transcript, 'utf8')
        .split('\n')
        .filter((line) => line.trim() !== '')
        .map((line) => JSON.parse(line) as Record<string, unknown>);
    } catch {
      return [];
    }
  };
  const ended = run('bash', [join(repoRoot, 'scripts/run-webview2-double.sh'), scenario, transcript], env).then(
    ({ status, output }) => {
      const exit = lines().find((line) => 'exit' in line);
      if (status !== 0 || !exit) throw new Error(`run-webview2-double.sh ended with ${status}: ${output}`);
      return Number(exit.exit);
    },
  );
  return {
    transcript,
    ended,
    lines,
    check: async () => {
      const checked = await run(
        process.execPath,
        [join(repoRoot, 'tests/windows/check_transcript.mjs'), scenario, transcript, join(repoRoot, 'dist')],
        process.env,
      );
      return checked.status === 0 ? '' : checked.output;
    },
    remove: () => (process.env.HUB_ENGINE_KEEP ? undefined : rmSync(folder, { recursive: true, force: true })),
  };
}
