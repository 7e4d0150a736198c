// Library refresh and the refresh-on-return after an installer launch.
//
//   refresh:   idle --refreshLibrary--> loading (manifest ∥ products) --> scanning --> written
//                                           \__________ any failure __________/--> failed (empty library, alert)
//
//   on return: Idle --scheduleRefreshOnReturn--> Armed (refreshes at 4 s, 15 s, 45 s)
//              Armed --focus / visible--> Idle, one refresh (the timers still fire)
//              Armed --46 s or cancelRefreshOnReturn--> Idle
import { batch } from '@preact/signals-core';
import { classifyLibraryFailure, noOwnedProductsFailure } from './failures';
import { scanInstalledProducts } from './host';
import { requireSignature } from './settings';
import type { Session } from './page-records';
import { quietStatusMessage } from './session-notice';
import { markStart } from './start-marks';
import type { AppState } from './state';

export const REFRESH_ON_RETURN_DELAYS_MS = [4000, 15000, 45000] as const;
export const RETURN_WINDOW_CLOSES_MS = 46000;

/**
 * Reloads the manifest and the owned products side by side, then scans for installed
 * products and writes everything in one step. Never rejects. Overlapping refreshes are not
 * serialised: the last to finish decides. A refresh whose session is no longer the current
 * one (signed out, or signed in as someone else meanwhile) writes nothing. While a restored
 * session's token still loads there is nothing to send, so nothing is sent.
 */
export async function refreshLibrary(state: AppState, session: Session | null = state.session.peek()): Promise<void> {
  if (!session || state.sessionTokenPending) return;
  state.refreshesRunning += 1;
  try {
    await loadLibrary(state, session);
  } finally {
    state.refreshesRunning -= 1;
  }
}

async function loadLibrary(state: AppState, session: Session): Promise<void> {
  batch(() => {
    state.statusMessage.value = 'Refreshing library';
    state.libraryError.value = '';
    state.libraryFailure.value = null;
    state.actionFailure.value = null;
    state.actionFailureProductId.value = null;
  });
  try {
    // Promise.all fails with the first failure to arrive.
    const [loaded, owned] = await Promise.all([
      state.account.fetchReleaseManifest(),
      state.account.fetchOwnedProducts(session.accessToken),
    ]);
    // Only a manifest whose signature was checked may move the date forward.
    if (loaded.source === 'remote' && requireSignature(state.settings.manifestTrust)) {
      state.newestManifest.remember(loaded.manifest.generatedAt);
    }
    markStart('scan-start');
    const installed = await scanInstalledProducts(loaded.manifest.products);
    markStart('scan-end');
    if (state.session.peek() !== session) return;
    const products = owned.products;
    batch(() => {
      state.manifest.value = loaded.manifest;
      state.manifestText.value = loaded.text;
      state.manifestSource.value = loaded.source;
      state.products.value = products;
      state.loadMode.value = loaded.loadMode === 'preview' || owned.loadMode === 'preview' ? 'preview' : 'api';
      state.installedProducts.value = installed;
      state.libraryFailure.value = products.length === 0 ? noOwnedProductsFailure() : null;
      const selected = state.selectedProductId.peek();
      if (!products.some((product) => product.id === selected)) state.selectedProductId.value = products[0]?.id ?? null;
      state.statusMessage.value = products.length === 0 ? 'No owned products' : quietStatusMessage(state);
    });
    markStart('library-written');
  } catch (error) {
    if (state.session.peek() !== session) return;
    const failure = classifyLibraryFailure(error);
    batch(() => {
      state.manifest.value = null;
      state.manifestText.value = null;
      state.manifestSource.value = 'preview';
      state.products.value = [];
      state.installedProducts.value = [];
      state.libraryFailure.value = failure;
      state.statusMessage.value = failure.title;
      state.libraryError.value = failure.message;
    });
  }
}

export function cancelRefreshOnReturn(state: AppState): void {
  for (const timer of state.refreshTimers) clearTimeout(timer);
  state.refreshTimers = [];
  state.refreshOnReturn = false;
}

/** Each timer refreshes with the session current when it fires. */
export function scheduleRefreshOnReturn(state: AppState): void {
  cancelRefreshOnReturn(state);
  state.refreshOnReturn = true;
  const refreshes = REFRESH_ON_RETURN_DELAYS_MS.map((delay) => setTimeout(() => void refreshLibrary(state), delay));
  const closing = setTimeout(() => {
    state.refreshOnReturn = false;
    state.refreshTimers = state.refreshTimers.filter((timer) => timer !== closing);
  }, RETURN_WINDOW_CLOSES_MS);
  state.refreshTimers = [...refreshes, closing];
}

/** The window gained focus or its visibility changed. */
export function returnRefresh(state: AppState, documentHidden: boolean): void {
  if (!state.refreshOnReturn || documentHidden) return;
  state.refreshOnReturn = false;
  void refreshLibrary(state);
}
