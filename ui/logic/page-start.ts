// The page's start-up sequence, run once the page is shown; the returned function ends it.
import { effect, untracked } from '@preact/signals-core';
import { getAppVersion, getPlatform } from './host';
import { cancelRefreshOnReturn, refreshLibrary, returnRefresh } from './library';
import { keepSession } from './session';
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

/**
 * Inside the host a restored session's token comes from the credential store. A store that
 * cannot be read now (a locked keyring) may answer at the next start, so then this run starts
 * signed out and the stored record and token stay.
 */
async function restoreSessionToken(state: AppState): Promise<void> {
  const restored = state.session.peek();
  const loaded = await state.sessionStore.loadToken();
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

  // 4. A restored session refreshes at once, without waiting for the platform answer.
  if (state.session.peek()) {
    if (state.sessionTokenPending) void restoreSessionToken(state);
    else void refreshLibrary(state);
    if (state.sessionTokenToMove) moveSessionToken(state);
  }

  return () => {
    win?.removeEventListener('focus', onReturn);
    doc?.removeEventListener('visibilitychange', onReturn);
    cancelRefreshOnReturn(state);
    stopWatching();
  };
}
