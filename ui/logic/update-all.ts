// "Update all": every product whose row says "update", one installer at a time, the next
// product's installer downloading and verified while one runs.
//
//   idle --updateAll--> running: row 1 selected and downloaded; row 2's download starts ahead;
//     row 1's installer runs and is waited for --> row 2 takes over its download ... the last
//     --> refresh once --> idle ("Updated N of M products", N read from the refreshed rows)
//   running --cancelUpdateAll--> cancelling: the running download and the one ahead stop; the
//     queue stops before the next product
//   an installer's failing exit code, a failure that retrying could not pass, or a cancelled
//   download stops the queue before the refresh. A download ahead that failed is that
//   product's failure, shown when its turn comes; one whose turn never comes is dropped.
import { batch } from '@preact/signals-core';
import type { DownloadProgressEvent } from './download-progress';
import {
  accountSource,
  cancelRunningDownload,
  DOWNLOAD_CANCELLED,
  downloadWithRetries,
  obtainCancellable,
  runInstall,
  stopDownload,
  type CancellableDownload,
  type DownloadListener,
  type InstallerSource,
  type InstallOutcome,
  type InstallRow,
  type InstallStageEvent,
  type StartedDownload,
} from './install';
import { cancelRefreshOnReturn, refreshLibrary } from './library';
import type { ManifestRelease } from './manifest';
import type { ProductRow } from './page-records';
import { readUpdateAllAhead } from './settings';
import type { AppState } from './state';

export const RESTART_NOTE = 'Restart the computer to finish.';

/** The rows "Update all" would install, in list order. */
export function updatableRows<R extends InstallRow>(rows: readonly R[]): R[] {
  return rows.filter((row) => row.status === 'update');
}

/** The toolbar offers the queue only for two or more updates. */
export function updateAllLabel(rows: readonly InstallRow[]): string | null {
  const count = updatableRows(rows).length;
  return count >= 2 ? `Update all (${count})` : null;
}

/** Stops the queue: the running download and the one ahead at once, a running installer before the next product. */
export function cancelUpdateAll(state: AppState): void {
  if (state.updateAllState.peek() !== 'running') return;
  state.updateAllState.value = 'cancelling';
  cancelRunningDownload(state);
  if (state.aheadDownload) stopDownload(state.aheadDownload);
}

/** The rows a queue works through, where it takes installers from, and how it learns what is installed now. */
export interface UpdateQueue<R extends InstallRow> {
  rows(): readonly R[];
  /** Where one product's installer comes from; asked once per product. */
  source(): InstallerSource | null;
  /** Whether the refresh could read the rows again; a failed refresh shows its own text. */
  refresh(): Promise<boolean>;
  /** Shows the product being installed. */
  select?(id: string): void;
  /** Whether the next product's download may run while an installer runs. */
  downloadsAhead: boolean;
}

/** The library's queue: the account's downloads and a refresh from the account service. */
export function libraryQueue(state: AppState): UpdateQueue<ProductRow> {
  return {
    rows: () => state.rows.peek(),
    source: () => accountSource(state),
    refresh: async () => {
      await refreshLibrary(state);
      return state.libraryError.peek() === '';
    },
    select: (id) => (state.selectedProductId.value = id),
    downloadsAhead: readUpdateAllAhead(),
  };
}

/**
 * Begins a download before its install's turn. It reports to nobody, and its failure reaches
 * nobody, until an install follows it.
 */
export function downloadAhead(release: ManifestRelease, source: InstallerSource): StartedDownload {
  const download: CancellableDownload = { rid: null, cancelled: false };
  let listener: DownloadListener | null = null;
  let lastState: InstallStageEvent | null = null;
  let lastProgress: DownloadProgressEvent | null = null;
  const onProgress = (event: DownloadProgressEvent) => {
    lastProgress = event;
    listener?.onProgress(event);
  };
  const result = downloadWithRetries({
    release,
    maxDownloadAttempts: source.maxAttempts,
    downloadInstaller: (chosen) => obtainCancellable(download, (options) => source.obtain(chosen, { ...options, onProgress })),
    onState: (event) => {
      lastState = event;
      listener?.onState(event);
    },
  });
  // Its failure is its product's, shown when an install follows it; unfollowed, it is dropped.
  result.catch(() => undefined);
  return {
    release,
    download,
    follow(next) {
      listener = next;
      if (lastState) next.onState(lastState);
      if (lastProgress) next.onProgress(lastProgress);
      return result;
    },
  };
}

const sameRelease = (a: ManifestRelease, b: ManifestRelease) => a.productId === b.productId && a.version === b.version && a.sha256 === b.sha256;

/** Never rejects. The single-install rule holds: nothing starts while an install runs. */
export async function updateAll(state: AppState, work: UpdateQueue<InstallRow> = libraryQueue(state)): Promise<void> {
  if (state.updateAllState.peek() !== 'idle' || state.busyProductId.peek() !== null) return;
  const queue = updatableRows(work.rows()).map((row) => row.product.id);
  if (queue.length < 2) return;
  // The queue refreshes once, at its end; an earlier install's timed refreshes would not wait.
  cancelRefreshOnReturn(state);
  state.updateAllState.value = 'running';
  let last: InstallOutcome | null = null;
  let restartNeeded = false;
  // The row as it is now: an earlier install may have changed what it offers.
  const current = (id: string) => updatableRows(work.rows()).find((candidate) => candidate.product.id === id);
  let ahead: { id: string; started: StartedDownload } | null = null;
  const setAhead = (next: typeof ahead) => {
    ahead = next;
    state.aheadDownload = next?.started.download ?? null;
  };
  // At most one download runs ahead, and only once the one before it has ended.
  const startAhead = (id: string | undefined) => {
    const release = id === undefined ? undefined : current(id)?.release;
    const source = release && work.downloadsAhead && state.updateAllState.peek() === 'running' ? work.source() : null;
    if (id !== undefined && release && source) setAhead({ id, started: downloadAhead(release, source) });
  };
  /** The download begun for this row, when it is for the release the row offers now. */
  const takeAhead = (id: string, release: ManifestRelease | undefined): StartedDownload | null => {
    const taken = ahead?.id === id && release && sameRelease(ahead.started.release, release) ? ahead.started : null;
    if (ahead && !taken) stopDownload(ahead.started.download);
    setAhead(null);
    return taken;
  };
  try {
    for (const [index, id] of queue.entries()) {
      if (state.updateAllState.peek() === 'cancelling') break;
      const row = current(id);
      const started = takeAhead(id, row?.release);
      if (!row) continue;
      work.select?.(id);
      last = await runInstall(state, row, 'wait', work.source(), { started, onDownloaded: () => startAhead(queue[index + 1]) });
      if (last === 'restart-needed') restartNeeded = true;
      if (last === 'failed') work.select?.(id);
      if (last === 'failed' || last === 'cancelled') break;
    }
    // A download whose turn did not come is not wanted.
    takeAhead('', undefined);
    // The refresh clears the last install's failure; the queue's failure stays in view.
    const failure = last === 'failed' ? state.actionFailure.peek() : null;
    const failureProductId = state.actionFailureProductId.peek();
    if (!(await work.refresh())) return;
    // An installer that ran is no proof: only a row that no longer offers its update counts.
    const rows = work.rows();
    const updated = queue.filter((id) => rows.some((row) => row.product.id === id && row.status !== 'update')).length;
    batch(() => {
      if (failure) {
        state.actionFailure.value = failure;
        state.actionFailureProductId.value = failureProductId;
        state.statusMessage.value = failure.title;
      } else if (last === 'cancelled') {
        state.statusMessage.value = DOWNLOAD_CANCELLED;
      } else {
        const counted = `Updated ${updated} of ${queue.length} products`;
        state.statusMessage.value = restartNeeded ? `${counted}. ${RESTART_NOTE}` : counted;
      }
    });
  } finally {
    takeAhead('', undefined);
    state.updateAllState.value = 'idle';
  }
}
