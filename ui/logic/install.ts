// Installing, updating and re-installing are one action.
//
//   idle|done|failed --installProduct--> downloading (attempt 1..3, 300 ms apart while the
//   failure may pass) --> launching --> done (refresh-on-return armed)
//                 \--------------------------\--> failed (actionFailure for the product)
//                  \--cancelRunningDownload--> idle ("Download cancelled", nothing shown)
//   An install that waits for its installer ("Update all", or any install where the plug-in
//   bridge to the DAW is in use) ends by the exit code: 0, 3010 or 1641 done (the last two
//   need a restart), any other failed; with the bridge, a good end is followed by its sync.
import { batch } from '@preact/signals-core';
import { bridgeAfterInstall, bridgeInUse } from './daw-bridge';
import { classifyActionFailure, wineMissingFailure, type ActionStage } from './failures';
import { advanceProgress, progressPercent, startProgress, type DownloadProgressEvent } from './download-progress';
import {
  cancelDownload,
  closeHandle,
  downloadInstaller,
  isDesktopHost,
  launchInstaller,
  newDownloadHandle,
  type DownloadOptions,
} from './host';
import type { ManifestRelease } from './manifest';
import { installerEnding, installerExitFailure } from './installer-exit';
import { stopWaitingForPluginHosts, waitForPluginHosts } from './plugin-host-guard';
import type { Failure, ProductRow, ProductStatus } from './page-records';
import type { DownloadedInstaller } from './records';
import { cancelRefreshOnReturn, refreshLibrary, scheduleRefreshOnReturn } from './library';
import type { AppState } from './state';
import { wineMissingText } from './wine-prefix';

export const INSTALLER_LAUNCHED = 'Installer launched. Hub will refresh when you return.';

export class InstallerWorkflowError extends Error {
  override readonly name = 'InstallerWorkflowError';
  constructor(
    message: string,
    readonly stage: ActionStage,
    readonly originalError: unknown,
  ) {
    super(message);
  }
}

export interface InstallStageEvent {
  stage: 'downloading' | 'launching';
  attempt: number;
  maxAttempts: number;
}

export interface InstallerWorkflowOptions {
  release: ManifestRelease;
  downloadInstaller: (release: ManifestRelease) => Promise<DownloadedInstaller | null | undefined>;
  launchInstaller: (path: string) => Promise<unknown>;
  maxDownloadAttempts?: number;
  retryDelayMs?: number;
  onState?: (event: InstallStageEvent) => void;
}

/** A host refusal arrives as a bare text. */
export function workflowFailureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (failure === undefined || failure === null) return 'Installer workflow failed';
  return String(failure);
}

export const DOWNLOAD_CANCELLED = 'Download cancelled';

const FINAL_FAILURE_WORDS = [
  'download cancelled',
  'checksum',
  'download limit',
  'download quota',
  'too many downloads',
  'unsupported platform',
  'does not match this machine',
  'requires the native desktop shell',
];

/** Failures that cannot pass by trying again stop at the first attempt. */
export function isRetryableDownloadFailure(failure: unknown): boolean {
  const text = workflowFailureText(failure).toLowerCase();
  return !FINAL_FAILURE_WORDS.some((word) => text.includes(word));
}

export function failureStage(failure: unknown): ActionStage {
  return failure instanceof InstallerWorkflowError ? failure.stage : 'download';
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export type DownloadStepOptions = Omit<InstallerWorkflowOptions, 'launchInstaller'>;

/** The workflow's first half: attempts, paused while the failure may pass. Rejects with an InstallerWorkflowError. */
export async function downloadWithRetries(options: DownloadStepOptions): Promise<DownloadedInstaller> {
  const maxAttempts = Math.max(1, options.maxDownloadAttempts ?? 3);
  const retryDelayMs = options.retryDelayMs ?? 300;
  let downloaded: DownloadedInstaller | null | undefined;
  let lastFailure: unknown;
  for (let attempt = 1; attempt <= maxAttempts; attempt += 1) {
    options.onState?.({ stage: 'downloading', attempt, maxAttempts });
    try {
      downloaded = await options.downloadInstaller(options.release);
      break;
    } catch (failure) {
      lastFailure = failure;
      if (!isRetryableDownloadFailure(failure) || attempt === maxAttempts) {
        throw new InstallerWorkflowError(workflowFailureText(failure), 'download', failure);
      }
      if (retryDelayMs > 0) await pause(retryDelayMs);
    }
  }
  if (!downloaded) throw new InstallerWorkflowError(workflowFailureText(lastFailure), 'download', lastFailure);
  return downloaded;
}

/** The workflow's second half: one launch, never retried. */
export async function launchDownloaded(
  options: Pick<InstallerWorkflowOptions, 'launchInstaller' | 'onState'>,
  downloaded: DownloadedInstaller,
): Promise<void> {
  options.onState?.({ stage: 'launching', attempt: 1, maxAttempts: 1 });
  try {
    await options.launchInstaller(downloaded.path);
  } catch (failure) {
    throw new InstallerWorkflowError(workflowFailureText(failure), 'launch', failure);
  }
}

/** Downloads with retries, then launches once. Rejects with an InstallerWorkflowError. */
export async function runInstallerWorkflow(options: InstallerWorkflowOptions): Promise<DownloadedInstaller> {
  const downloaded = await downloadWithRetries(options);
  await launchDownloaded(options, downloaded);
  return downloaded;
}

export type InstallOutcome = 'done' | 'restart-needed' | 'failed' | 'cancelled' | 'skipped';

/**
 * How the install ends: "return" arms the refresh-on-return as the detail panel's action
 * does; "wait" waits for the installer to end, reads its exit code, and leaves the refresh
 * to the caller.
 */
export type InstallMode = 'return' | 'wait';

/**
 * The detail panel's install action. Never rejects. The state holds one running install,
 * so a second one is not started while another runs (nor while "Update all" works through
 * its queue); nor is one started while a restored session's token still loads.
 */
export async function installProduct(state: AppState, row: ProductRow): Promise<void> {
  if (state.updateAllState.peek() !== 'idle') return;
  await runInstall(state, row, 'return');
}

/** Stops the running download, if any; the install then ends with "Download cancelled". */
export function cancelRunningDownload(state: AppState): void {
  const download = state.activeDownload;
  if (!download || download.cancelled) return;
  stopDownload(download);
  stopWaitingForPluginHosts(state);
}

export interface CancellableDownload {
  rid: number | null;
  cancelled: boolean;
}

/** Marks the download cancelled and, while the host holds it, asks the host to end it. */
export function stopDownload(download: CancellableDownload): void {
  download.cancelled = true;
  if (download.rid !== null) void cancelDownload(download.rid).catch(() => undefined);
}

/**
 * Runs one download or copy under a download handle that a cancel can name. A host without
 * download handles still downloads; it cannot be stopped then. A cancel that came while the
 * host wrote the last bytes, checked the digest or saved the file is still a cancel.
 */
export async function obtainCancellable<T>(download: CancellableDownload, obtain: (options: { rid?: number }) => Promise<T>): Promise<T> {
  if (download.cancelled) throw DOWNLOAD_CANCELLED;
  const rid = isDesktopHost() ? await newDownloadHandle().catch(() => null) : null;
  download.rid = rid;
  try {
    if (download.cancelled) throw DOWNLOAD_CANCELLED;
    const saved = await obtain({ rid: rid ?? undefined });
    if (download.cancelled) throw DOWNLOAD_CANCELLED;
    return saved;
  } finally {
    download.rid = null;
    if (rid !== null) void closeHandle(rid).catch(() => undefined);
  }
}

/** What an install needs of a row: the road is the same for the library and a bundle. */
export interface InstallRow {
  product: { id: string; name: string };
  installed?: { path?: string | null };
  release?: ManifestRelease;
  status: ProductStatus;
}

/** Where an install takes its verified installer from. */
export interface InstallerSource {
  /** "Downloading Varnel 1.0.13" */
  workingText(name: string, version: string): string;
  maxAttempts: number;
  /** The title of a failure that no other kind explains. */
  failureTitle: string;
  obtain(release: ManifestRelease, options: DownloadOptions): Promise<DownloadedInstaller>;
}

/**
 * The account's download: the address is asked once per install and reused, and asked again
 * only after a failed request. In preview mode the host downloads from the release's own
 * address. Null while there is no session to ask with.
 */
function originOf(address: string | undefined): string | null {
  try {
    return address ? new URL(address).origin : null;
  } catch {
    return null;
  }
}

export function accountSource(state: AppState): InstallerSource | null {
  const session = state.session.peek();
  if (!session || state.sessionTokenPending) return null;
  let downloadUrl: string | null = null;
  return {
    workingText: (name, version) => `Downloading ${name} ${version}`.trimEnd(),
    maxAttempts: 3,
    failureTitle: 'Installer download failed',
    async obtain(release, options) {
      if (downloadUrl === null && state.loadMode.peek() === 'api') {
        downloadUrl = (await state.account.startDownload(session.accessToken, release)).downloadUrl;
      }
      state.lastDownloadOrigin = originOf(downloadUrl ?? release.url) ?? state.lastDownloadOrigin;
      return downloadInstaller(release, downloadUrl, options);
    },
  };
}

/** What a download reports while it runs, to whoever shows it. */
export interface DownloadListener {
  onState(event: InstallStageEvent): void;
  onProgress(event: DownloadProgressEvent): void;
}

/**
 * A download begun before its install's turn. `follow` hands its reports from then on to the
 * install, the last attempt and progress first, and gives its end: the installer, or the
 * InstallerWorkflowError its attempts ended in.
 */
export interface StartedDownload {
  release: ManifestRelease;
  download: CancellableDownload;
  follow(listener: DownloadListener): Promise<DownloadedInstaller>;
}

/** How a queue joins one install: a download it began earlier, and a hook once the installer is in. */
export interface InstallTurn {
  started?: StartedDownload | null;
  /** Runs once the installer is downloaded and verified, before the launch. */
  onDownloaded?: () => void;
}

/** One install from start to end; what it ended in, for a queue to decide on. */
export async function runInstall(
  state: AppState,
  row: InstallRow,
  mode: InstallMode,
  source: InstallerSource | null = accountSource(state),
  turn: InstallTurn = {},
): Promise<InstallOutcome> {
  const release = row.release;
  const started = turn.started ?? null;
  // A download begun for this install is not left running when the install does not start.
  const declined = (outcome: InstallOutcome): InstallOutcome => {
    if (started) stopDownload(started.download);
    return outcome;
  };
  if (!release || !source || state.busyProductId.peek() !== null) return declined('skipped');
  const { id, name } = row.product;
  // Without Wine nothing could start what would be downloaded.
  const wineMissing = wineMissingText(state);
  if (wineMissing !== null) {
    const failure = wineMissingFailure(wineMissing);
    batch(() => {
      state.actionState.value = 'failed';
      state.actionFailure.value = failure;
      state.actionFailureProductId.value = id;
      state.statusMessage.value = failure.title;
    });
    return declined('failed');
  }
  const downloading = source.workingText(name, release.version ?? '');
  const download: CancellableDownload = started?.download ?? { rid: null, cancelled: false };
  let attemptText = downloading;
  // An earlier install's timed refreshes would write over this install's status and clear
  // its failure; this install arms its own when its installer starts.
  cancelRefreshOnReturn(state);
  state.activeDownload = download;
  batch(() => {
    state.busyProductId.value = id;
    state.actionState.value = 'downloading';
    state.actionFailure.value = null;
    state.actionFailureProductId.value = null;
    state.statusMessage.value = downloading;
    state.downloadProgress.value = startProgress(Date.now());
  });

  const onProgress = (event: DownloadProgressEvent) => {
    const current = state.downloadProgress.peek();
    if (state.activeDownload !== download || !current) return;
    const progress = advanceProgress(current, event, Date.now());
    const percent = progressPercent(progress);
    batch(() => {
      state.downloadProgress.value = progress;
      // Only the first attempt's text carries the share; a retry's says which attempt it is.
      if (attemptText === downloading && state.actionState.peek() === 'downloading') {
        state.statusMessage.value = percent === null ? downloading : `${downloading} (${percent}%)`;
      }
    });
  };

  const fail = (failure: Failure) =>
    batch(() => {
      state.actionState.value = 'failed';
      state.actionFailure.value = failure;
      state.actionFailureProductId.value = id;
      state.statusMessage.value = failure.title;
    });

  const installer: { exitCode: number | null } = { exitCode: null };
  // The bridge can only take what is installed: its installer is waited for, then judged.
  const bridged = bridgeInUse(state);
  try {
    const onState = ({ stage, attempt, maxAttempts }: InstallStageEvent) => {
      if (stage === 'launching') attemptText = `Launching ${name} installer`;
      else if (attempt > 1) attemptText = `Retrying ${name} download (${attempt}/${maxAttempts})`;
      else attemptText = downloading;
      batch(() => {
        state.actionState.value = stage === 'launching' ? 'launching' : 'downloading';
        state.statusMessage.value = attemptText;
      });
    };
    const downloaded = started
      ? await started.follow({ onState, onProgress })
      : await downloadWithRetries({
          release,
          maxDownloadAttempts: source.maxAttempts,
          downloadInstaller: (chosen) => obtainCancellable(download, (options) => source.obtain(chosen, { ...options, onProgress })),
          onState,
        });
    turn.onDownloaded?.();
    await launchDownloaded(
      {
        launchInstaller: async (path) => {
          if ((await waitForPluginHosts(state, row.product, row.installed?.path)) === 'cancelled' || download.cancelled) {
            throw DOWNLOAD_CANCELLED;
          }
          state.statusMessage.value = attemptText;
          installer.exitCode = await launchInstaller(path, { wait: mode === 'wait' || bridged });
        },
        onState,
      },
      downloaded,
    );
    const { exitCode } = installer;
    const ending = installerEnding(exitCode);
    if (ending === 'failed' && exitCode !== null) {
      fail(installerExitFailure(name, exitCode));
      return 'failed';
    }
    state.actionState.value = 'done';
    if (bridged) {
      // The installer has ended: the library shows it now, not when the user returns.
      if (mode === 'return') await refreshLibrary(state);
      await bridgeAfterInstall(state, row.product);
    } else if (mode === 'return') {
      scheduleRefreshOnReturn(state);
      state.statusMessage.value = INSTALLER_LAUNCHED;
    }
    return ending === 'restart-needed' ? 'restart-needed' : 'done';
  } catch (failure) {
    if (download.cancelled && workflowFailureText(failure) === DOWNLOAD_CANCELLED) {
      batch(() => {
        state.actionState.value = 'idle';
        state.statusMessage.value = DOWNLOAD_CANCELLED;
      });
      return 'cancelled';
    }
    const failed = classifyActionFailure(failure, failureStage(failure));
    fail(failed.kind === 'generic' && failureStage(failure) === 'download' ? { ...failed, title: source.failureTitle } : failed);
    return 'failed';
  } finally {
    if (state.activeDownload === download) state.activeDownload = null;
    batch(() => {
      state.busyProductId.value = null;
      state.downloadProgress.value = null;
    });
  }
}
