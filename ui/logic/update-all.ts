// "Update all": every product whose row says "update", one install after the other.
//
//   idle --updateAll--> running: row 1 selected, installed, its installer waited for --> row 2 ...
//     --> refresh once --> idle ("Updated N of M products", N read from the refreshed rows)
//   running --cancelUpdateAll--> cancelling: the running download stops; the queue stops
//     before the next product
//   an installer's failing exit code, a failure that retrying could not pass, or a cancelled
//   download stops the queue before the refresh
import { batch } from '@preact/signals-core';
import { cancelRunningDownload, DOWNLOAD_CANCELLED, runInstall, type InstallOutcome, type InstallRow } from './install';
import { cancelRefreshOnReturn, refreshLibrary } from './library';
import type { ProductRow } from './page-records';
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

/** Stops the queue: the running download at once, a running installer before the next product. */
export function cancelUpdateAll(state: AppState): void {
  if (state.updateAllState.peek() !== 'running') return;
  state.updateAllState.value = 'cancelling';
  cancelRunningDownload(state);
}

/** The rows a queue works through, how it installs one, and how it learns what is installed now. */
export interface UpdateQueue<R extends InstallRow> {
  rows(): readonly R[];
  install(row: R): Promise<InstallOutcome>;
  /** Whether the rows could be read again; a failed refresh shows its own text. */
  refresh(): Promise<boolean>;
  /** Shows the product being installed. */
  select?(id: string): void;
}

/** The library's queue: the account's downloads and a refresh from the account service. */
export function libraryQueue(state: AppState): UpdateQueue<ProductRow> {
  return {
    rows: () => state.rows.peek(),
    install: (row) => runInstall(state, row, 'wait'),
    refresh: async () => {
      await refreshLibrary(state);
      return state.libraryError.peek() === '';
    },
    select: (id) => (state.selectedProductId.value = id),
  };
}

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
  try {
    for (const id of queue) {
      if (state.updateAllState.peek() === 'cancelling') break;
      // The row as it is now: an earlier install may have changed what it offers.
      const row = updatableRows(work.rows()).find((candidate) => candidate.product.id === id);
      if (!row) continue;
      work.select?.(id);
      last = await work.install(row);
      if (last === 'restart-needed') restartNeeded = true;
      if (last === 'failed') work.select?.(id);
      if (last === 'failed' || last === 'cancelled') break;
    }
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
    state.updateAllState.value = 'idle';
  }
}
