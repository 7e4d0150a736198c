// When the credential store refuses the token (no keyring, a size limit) the session lasts
// for this run only. The status line says so once: a refresh still running would empty the
// line when it ends, so then the notice waits for that end.
import type { AppState } from './state';

export const SESSION_NOT_KEPT = 'Signed in for this session only: the session will not be kept after the Hub closes.';

export function tellSessionNotKept(state: AppState): void {
  if (state.sessionNotKeptNotice !== 'untold') return;
  if (state.refreshesRunning > 0) {
    state.sessionNotKeptNotice = 'waiting';
    return;
  }
  state.sessionNotKeptNotice = 'told';
  state.statusMessage.value = SESSION_NOT_KEPT;
}

/** What a successful refresh leaves on the status line when it has nothing to say itself. */
export function quietStatusMessage(state: AppState): string {
  if (state.sessionNotKeptNotice !== 'waiting') return '';
  state.sessionNotKeptNotice = 'told';
  return SESSION_NOT_KEPT;
}

/** A notice still waiting spoke of the session that has just ended. */
export function dropWaitingNotice(state: AppState): void {
  if (state.sessionNotKeptNotice === 'waiting') state.sessionNotKeptNotice = 'untold';
}
