// Sign-in, the demo entry and sign-out.
//
//   signInWithBrowser: start flow --> browser opened --> poll every 2 s --> authenticated --> session set
//                                                            \--> expired / not found / failed --> signInError
import { batch } from '@preact/signals-core';
import type { BrowserSignInFlow } from './account-client';
import { openExternalUrl } from './host';
import { cancelBundleExport } from './bundle-export';
import { cancelRefreshOnReturn } from './library';
import type { LoadMode, Session } from './page-records';
import { previewSession } from './preview';
import { dropWaitingNotice, tellSessionNotKept } from './session-notice';
import type { AppState } from './state';

export const BROWSER_SIGN_IN_POLL_MS = 2000;

export const EMAIL_REQUIRED = 'Email is required';
export const BROWSER_SIGN_IN_OPENED = 'Browser sign-in opened';
export const SIGN_IN_EXPIRED = 'Shopify sign-in expired';
export const SIGN_IN_NOT_FOUND = 'Shopify sign-in could not be found';
export const BROWSER_SIGN_IN_FAILED = 'Browser sign-in failed';
export const LOGIN_FAILED = 'Login failed';

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** A host refusal arrives as a bare text and, like an error without text, gets the fallback. */
function signInFailureText(failure: unknown, fallback: string): string {
  return failure instanceof Error && failure.message !== '' ? failure.message : fallback;
}

/** Keeps the session for the next start, or says that it lasts for this run only. */
export async function keepSession(state: AppState, session: Session): Promise<void> {
  const outcome = await state.sessionStore.save(session);
  if (outcome === 'this-run-only' && state.session.peek() === session) tellSessionNotKept(state);
}

/** Sets the session (which starts a library refresh) and keeps it for the next start. */
function adoptSession(state: AppState, session: Session, loadMode: LoadMode): void {
  state.sessionTokenPending = false;
  state.sessionTokenToMove = false;
  batch(() => {
    state.session.value = session;
    state.loadMode.value = loadMode;
  });
  void keepSession(state, session);
}

/**
 * Polls until the flow ends. The pause comes before every poll and the end time is tested
 * before the pause, so the last poll may go out up to one pause after the flow's end. A
 * failing poll ends the wait at once.
 */
export async function awaitBrowserSignIn(state: AppState, flow: BrowserSignInFlow): Promise<Session> {
  const end = Date.parse(flow.expiresAt);
  if (Number.isNaN(end)) throw new Error(SIGN_IN_EXPIRED);
  while (Date.now() <= end) {
    await pause(BROWSER_SIGN_IN_POLL_MS);
    const answer = await state.account.pollBrowserSignInStatus(flow.flowId, flow.pollToken);
    switch (answer.status) {
      case 'authenticated':
        if (answer.session) return answer.session;
        throw new Error('');
      case 'pending':
        continue;
      case 'expired':
        throw new Error(SIGN_IN_EXPIRED);
      case 'not_found':
        throw new Error(SIGN_IN_NOT_FOUND);
      default:
        throw new Error(answer.error ?? '');
    }
  }
  throw new Error(SIGN_IN_EXPIRED);
}

export async function signInWithBrowser(state: AppState): Promise<void> {
  // One browser sign-in at a time; the form's button says so too.
  if (state.browserSignInPending.peek()) return;
  batch(() => {
    state.signInError.value = '';
    state.signInStatus.value = '';
  });
  const email = state.email.peek();
  if (email.trim() === '') {
    state.signInError.value = EMAIL_REQUIRED;
    return;
  }
  state.browserSignInPending.value = true;
  try {
    const flow = await state.account.startBrowserSignIn(email);
    await openExternalUrl(flow.authorizeUrl);
    state.signInStatus.value = BROWSER_SIGN_IN_OPENED;
    adoptSession(state, await awaitBrowserSignIn(state, flow), 'api');
  } catch (failure) {
    state.signInError.value = signInFailureText(failure, BROWSER_SIGN_IN_FAILED);
  } finally {
    state.browserSignInPending.value = false;
  }
}

export async function signInWithPassword(state: AppState): Promise<void> {
  batch(() => {
    state.signInError.value = '';
    state.signInStatus.value = '';
  });
  try {
    const { session, loadMode } = await state.account.login(state.email.peek(), state.password.peek());
    adoptSession(state, session, loadMode);
  } catch (failure) {
    state.signInError.value = signInFailureText(failure, LOGIN_FAILED);
  }
}

/** The demo session; sends nothing. Only a build that allows preview mode offers it. */
export function enterPreview(state: AppState): void {
  if (!state.settings.allowPreviewMode) return;
  adoptSession(state, previewSession(state.settings.previewEmail), 'preview');
}

/** Nothing is sent to the account service. Form texts, load mode and status line stay. */
export function signOut(state: AppState): void {
  cancelRefreshOnReturn(state);
  // Its next download would ask the account service with a session that has ended.
  cancelBundleExport(state);
  void state.sessionStore.clear();
  state.sessionTokenPending = false;
  state.sessionTokenToMove = false;
  dropWaitingNotice(state);
  batch(() => {
    state.session.value = null;
    state.products.value = [];
    state.installedProducts.value = [];
    state.manifest.value = null;
    state.manifestText.value = null;
    state.manifestSource.value = 'preview';
    state.selectedProductId.value = null;
    state.libraryError.value = '';
    state.libraryFailure.value = null;
    state.actionFailure.value = null;
    state.actionFailureProductId.value = null;
  });
}
