// The page's start-up sequence, run once the page is shown; the returned function ends it.
import { effect, untracked } from '@preact/signals-core';
import { loadBridgeStatus } from './daw-bridge';
import { getAppVersion, getPlatform } from './host';
import { cancelRefreshOnReturn, refreshLibrary, returnRefresh } from './library';
import { prepareManifestKeys } from './manifest';
import { keepSession } from './session';
import type { TokenLoad } from './session-store';
import { markStart } from './start-marks';
import type { AppState } from './state';
import { loadWinePrefix } from './wine-prefix';

export interface PageSurroundings {
  window?: EventTarget;
  document?: EventTarget & { hidden: boolean };
}

export interface StartPageOptions extends PageSurroundings {
  /** The quiet Hub update check, plugged in by the Hub update flow. */
  checkHubUpdate?: (state: AppState) => unknown;
}

const earlyTokenReads = new WeakMap<AppState, Promise<TokenLoad>>();

/**
 * Starts reading a restored session's token before the page's first draw, so the credential
 * store works while the engine draws; `startPage` takes its answer. Nothing else moves.
 */
export function readStoredSessionEarly(state: AppState): void {
  if (!state.session.peek() || !state.sessionTokenPending || earlyTokenReads.has(state)) return;
  markStart('session-read-start');
  earlyTokenReads.set(state, state.sessionStore.loadToken());
}

/**
 * Inside the host a restored session's token comes from the credential store. A store that
 * cannot be read now (a locked keyring) may answer at the next start, so then this run starts
 * signed out and the stored record and token stay.
 */
async function restoreSessionToken(state: AppState): Promise<void> {
  const restored = state.session.peek();
  const early = earlyTokenReads.get(state);
  earlyTokenReads.delete(state);
  markStart('session-read-start');
  const loaded = await (early ?? state.sessionStore.loadToken());
  markStart('session-read-end');
  // A sign-in or sign-out meanwhile has settled the matter.
  if (!restored || state.session.peek() !== restored) return;
  state.sessionTokenPending = false;
  if (loaded.kind === 'token') {
    state.session.value = { ...restored, accessToken: loaded.token };
    return;
  }
  state.session.value = null;
  if (loaded.kind === 'absent') await state.sessionStore.clear();
}

/** A record from before tokens went to the credential store: move the token there now. */
function moveSessionToken(state: AppState): void {
  state.sessionTokenToMove = false;
  const session = state.session.peek();
  if (session) void keepSession(state, session);
}

export function startPage(state: AppState, options: StartPageOptions = {}): () => void {
  const win = options.window ?? (typeof window === 'undefined' ? undefined : window);
  const doc = options.document ?? (typeof document === 'undefined' ? undefined : document);

  // 1. Two independent requests; a failed one leaves the initial value in place.
  getPlatform().then(
    (platform) => (state.platform.value = platform),
    () => undefined,
  );
  getAppVersion().then(
    (version) => (state.appVersion.value = version),
    () => undefined,
  );
  // Only a host that runs installers through Wine answers; the setting shows only then.
  void loadWinePrefix(state);

  // 2. The quiet Hub update check reports through state only.
  try {
    Promise.resolve(options.checkHubUpdate?.(state)).catch(() => undefined);
  } catch {
    // The check records its own outcome in `hubUpdate`; start-up goes on regardless.
  }

  // 3. Coming back to the window may refresh the library after an installer launch.
  const onReturn = () => returnRefresh(state, doc?.hidden ?? false);
  win?.addEventListener('focus', onReturn);
  doc?.addEventListener('visibilitychange', onReturn);

  // From now on a new session, or a new platform while signed in, reloads the library.
  let last = { session: state.session.peek(), platform: state.platform.peek() };
  const stopWatching = effect(() => {
    const session = state.session.value;
    const platform = state.platform.value;
    const changed = session !== null && (session !== last.session || platform !== last.platform);
    last = { session, platform };
    if (changed) untracked(() => void refreshLibrary(state));
  });

  // Every scan, and the prefix setting once it is known, asks the bridge for its state again.
  const stopBridgeWatch = effect(() => {
    void state.installedProducts.value;
    const prefixKnown = state.winePrefix.value.step !== 'loading';
    if (prefixKnown) untracked(() => void loadBridgeStatus(state));
  });

  // 4. A restored session refreshes at once, without waiting for the platform answer. The
  // release key is imported meanwhile, so the manifest's check does not wait for it.
  if (state.session.peek()) {
    prepareManifestKeys(state.settings.manifestTrust);
    if (state.sessionTokenPending) void restoreSessionToken(state);
    else void refreshLibrary(state);
    if (state.sessionTokenToMove) moveSessionToken(state);
  }

  return () => {
    win?.removeEventListener('focus', onReturn);
    doc?.removeEventListener('visibilitychange', onReturn);
    cancelRefreshOnReturn(state);
    stopWatching();
    stopBridgeWatch();
  };
}
