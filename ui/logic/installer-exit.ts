// What an installer's exit code says. The codes are Windows Installer's, which setup
// programs follow too: 3010 and 1641 are successes that need a restart to finish.
import type { Failure } from './page-records';

export type InstallerEnding = 'installed' | 'restart-needed' | 'failed';

const RESTART_NEEDED_CODES: readonly number[] = [3010, 1641];

const CODE_MEANINGS: Readonly<Record<number, string>> = {
  1602: 'Cancelled by the user.',
  1603: 'Fatal error during installation.',
};

/** An older host answers null even when asked to wait; its installers count as installed. */
export function installerEnding(exitCode: number | null): InstallerEnding {
  if (exitCode === null || exitCode === 0) return 'installed';
  return RESTART_NEEDED_CODES.includes(exitCode) ? 'restart-needed' : 'failed';
}

export function installerExitFailure(productName: string, exitCode: number): Failure {
  const meaning = CODE_MEANINGS[exitCode] ?? 'The installer reported a failure.';
  return {
    kind: 'installer-exit-failure',
    title: `${productName}'s installer ended with code ${exitCode}`,
    message: `${meaning} Try again, or run the downloaded installer by hand to see its own message.`,
    blocksInstall: false,
  };
}
