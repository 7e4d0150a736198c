// Installing, updating and re-installing are one action.
//
//   idle|done|failed --installProduct--> downloading (attempt 1..3, 300 ms apart while the
//   failure may pass) --> launching --> done (refresh-on-return armed)
//                 \--------------------------\--> failed (actionFailure for the product)
import { batch } from '@preact/signals-core';
import { classifyActionFailure, type ActionStage } from './failures';
import { downloadInstaller, launchInstaller } from './host';
import type { ManifestRelease } from './manifest';
import type { ProductRow } from './page-records';
import type { DownloadedInstaller } from './records';
import { scheduleRefreshOnReturn } from './library';
import type { AppState } from './state';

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

const FINAL_FAILURE_WORDS = [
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

/** Downloads with retries, then launches once. Rejects with an InstallerWorkflowError. */
export async function runInstallerWorkflow(options: InstallerWorkflowOptions): Promise<DownloadedInstaller> {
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
  options.onState?.({ stage: 'launching', attempt: 1, maxAttempts: 1 });
  try {
    await options.launchInstaller(downloaded.path);
  } catch (failure) {
    throw new InstallerWorkflowError(workflowFailureText(failure), 'launch', failure);
  }
  return downloaded;
}

/**
 * The detail panel's install action. Never rejects. The state holds one running install,
 * so a second one is not started while another runs; nor is one started while a restored
 * session's token still loads.
 */
export async function installProduct(state: AppState, row: ProductRow): Promise<void> {
  const session = state.session.peek();
  const release = row.release;
  if (!release || !session || state.sessionTokenPending || state.busyProductId.peek() !== null) return;
  const { id, name } = row.product;
  const downloading = `Downloading ${name} ${release.version ?? ''}`.trimEnd();
  batch(() => {
    state.busyProductId.value = id;
    state.actionState.value = 'downloading';
    state.actionFailure.value = null;
    state.actionFailureProductId.value = null;
    state.statusMessage.value = downloading;
  });

  // Asked once per install and reused; asked again only after a failed request. In preview
  // mode the host downloads from the release's own address.
  let downloadUrl: string | null = null;
  try {
    await runInstallerWorkflow({
      release,
      downloadInstaller: async (chosen) => {
        if (downloadUrl === null && state.loadMode.peek() === 'api') {
          downloadUrl = (await state.account.startDownload(session.accessToken, chosen)).downloadUrl;
        }
        return downloadInstaller(chosen, downloadUrl);
      },
      launchInstaller,
      onState: ({ stage, attempt, maxAttempts }) => {
        batch(() => {
          state.actionState.value = stage === 'launching' ? 'launching' : 'downloading';
          if (stage === 'launching') state.statusMessage.value = `Launching ${name} installer`;
          else if (attempt > 1) state.statusMessage.value = `Retrying ${name} download (${attempt}/${maxAttempts})`;
          else state.statusMessage.value = downloading;
        });
      },
    });
    state.actionState.value = 'done';
    scheduleRefreshOnReturn(state);
    state.statusMessage.value = INSTALLER_LAUNCHED;
  } catch (failure) {
    const classified = classifyActionFailure(failure, failureStage(failure));
    batch(() => {
      state.actionState.value = 'failed';
      state.actionFailure.value = classified;
      state.actionFailureProductId.value = id;
      state.statusMessage.value = classified.title;
    });
  } finally {
    state.busyProductId.value = null;
  }
}
