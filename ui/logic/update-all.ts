// "Update all": every product whose row says "update", one install after the other.
//
//   idle --updateAll--> installing row 1 (waits for its installer to end) --> row 2 --> ...
//     --> refresh once --> idle ("Updated N of M products")
//   a failure that retrying could not pass, or a cancel, stops the queue before the refresh
import { batch } from '@preact/signals-core';
import { DOWNLOAD_CANCELLED, runInstall } from './install';
import { refreshLibrary } from './library';
import type { ProductRow } from './page-records';
import type { AppState } from './state';

/** The rows "Update all" would install, in list order. */
export function updatableRows(rows: readonly ProductRow[]): ProductRow[] {
  return rows.filter((row) => row.status === 'update');
}

/** The toolbar offers the queue only for two or more updates. */
export function updateAllLabel(rows: readonly ProductRow[]): string | null {
  const count = updatableRows(rows).length;
  return count >= 2 ? `Update all (${count})` : null;
}

/** Never rejects. The single-install rule holds: nothing starts while an install runs. */
export async function updateAll(state: AppState): Promise<void> {
  if (state.updateAllRunning.peek() || state.busyProductId.peek() !== null) return;
  const queue = updatableRows(state.rows.peek()).map((row) => row.product.id);
  if (queue.length < 2) return;
  state.updateAllRunning.value = true;
  let updated = 0;
  let stoppedBy: 'failed' | 'cancelled' | null = null;
  try {
    for (const id of queue) {
      // The row as it is now: an earlier install may have changed what it offers.
      const row = updatableRows(state.rows.peek()).find((candidate) => candidate.product.id === id);
      if (!row) continue;
      const outcome = await runInstall(state, row, 'wait');
      if (outcome === 'done') updated += 1;
      if (outcome === 'failed' || outcome === 'cancelled') {
        stoppedBy = outcome;
        if (outcome === 'failed') state.selectedProductId.value = id;
        break;
      }
    }
    // The refresh clears the last install's failure; the queue's failure stays in view.
    const failure = state.actionFailure.peek();
    const failureProductId = state.actionFailureProductId.peek();
    await refreshLibrary(state);
    if (state.libraryError.peek() !== '') return;
    batch(() => {
      if (stoppedBy === 'failed' && failure) {
        state.actionFailure.value = failure;
        state.actionFailureProductId.value = failureProductId;
        state.statusMessage.value = failure.title;
      } else if (stoppedBy === 'cancelled') {
        state.statusMessage.value = DOWNLOAD_CANCELLED;
      } else {
        state.statusMessage.value = `Updated ${updated} of ${queue.length} products`;
      }
    });
  } finally {
    state.updateAllRunning.value = false;
  }
}
