// The "Wine prefix" setting. Only the Linux host serves `wine_prefix`: there installers run
// through Wine in a prefix, which the user can choose or have made. Elsewhere (Windows, a
// plain browser) the command is missing and the setting stays hidden.
//
//   hidden <--loadWinePrefix (no such command)-- loading --loadWinePrefix--> shown
//   shown --chooseWinePrefix--> choosing --saved--> shown (library rescans)
//                                        \--cancelled or refused--> shown (refusal as error)
//   shown (source "chosen") --useDefaultWinePrefix--> shown (WINEPREFIX or ~/.wine; rescans)
//   shown (state "absent") --createWinePrefix--> creating (seconds) --made--> shown (rescans)
//                                                   \--cancelWinePrefix or failed--> shown
import { failureText } from './failures';
import { cancelDownload, closeHandle, invokeHost, isDesktopHost, newDownloadHandle, withChannel } from './host';
import { refreshLibrary } from './library';
import type { PrefixSource, PrefixState, WinePrefix, WinePrefixSetting } from './page-records';
import type { AppState } from './state';

export const PREFIX_SOURCE_TEXT: Record<PrefixSource, string> = {
  chosen: 'Chosen',
  environment: 'WINEPREFIX',
  default: 'Default',
};

export function prefixStateText(state: PrefixState): string {
  if (state === 'absent') return 'There is no Wine prefix in this folder yet.';
  if (state === 'not-prefix') return 'This folder is not a Wine prefix.';
  return '';
}

export function creatingText(seconds: number): string {
  return seconds > 0 ? `Making the Wine prefix… ${seconds} s` : 'Making the Wine prefix…';
}

function isWinePrefix(value: unknown): value is WinePrefix {
  const prefix = value as Partial<WinePrefix> | null;
  return (
    typeof prefix?.path === 'string' &&
    (prefix.source === 'chosen' || prefix.source === 'environment' || prefix.source === 'default') &&
    (prefix.state === 'ready' || prefix.state === 'absent' || prefix.state === 'not-prefix')
  );
}

function shown(prefix: WinePrefix, error: string | null = null): WinePrefixSetting {
  return { step: 'shown', prefix: { ...prefix, notice: prefix.notice ?? null, wineMissing: prefix.wineMissing ?? null }, error };
}

/** The Wine text when this host needs Wine and has none; null otherwise. */
export function wineMissingText(state: AppState): string | null {
  const setting = state.winePrefix.peek();
  return setting.step === 'hidden' || setting.step === 'loading' ? null : setting.prefix.wineMissing;
}

export function canCreatePrefix(setting: WinePrefixSetting): boolean {
  return setting.step === 'shown' && setting.prefix.state === 'absent' && setting.prefix.wineMissing === null;
}

/** Asks the host for the prefix in use. Never rejects: a host without the command hides the setting. */
export async function loadWinePrefix(state: AppState): Promise<void> {
  if (!isDesktopHost()) {
    state.winePrefix.value = { step: 'hidden' };
    return;
  }
  try {
    const answer = await invokeHost<unknown>('wine_prefix');
    state.winePrefix.value = isWinePrefix(answer) ? shown(answer) : { step: 'hidden' };
  } catch {
    state.winePrefix.value = { step: 'hidden' };
  }
}

function changed(state: AppState, prefix: WinePrefix): void {
  state.winePrefix.value = shown(prefix);
  // What is installed depends on the prefix; the rows follow the new one.
  if (state.session.peek()) void refreshLibrary(state);
}

/** The folder dialog; the chosen folder becomes the prefix unless the host refuses it. Never rejects. */
export async function chooseWinePrefix(state: AppState): Promise<void> {
  const setting = state.winePrefix.peek();
  if (setting.step !== 'shown' || state.folderDialogOpen) return;
  state.folderDialogOpen = true;
  state.winePrefix.value = { step: 'choosing', prefix: setting.prefix };
  try {
    const answer = await invokeHost<unknown>('choose_wine_prefix');
    if (isWinePrefix(answer)) changed(state, answer);
    else state.winePrefix.value = shown(setting.prefix);
  } catch (error) {
    state.winePrefix.value = shown(setting.prefix, failureText(error) || 'The folder could not be used as the Wine prefix.');
  } finally {
    state.folderDialogOpen = false;
  }
}

/** Only a chosen folder can be forgotten; the others are the defaults already. */
export function canUseDefaultPrefix(setting: WinePrefixSetting): boolean {
  return setting.step === 'shown' && setting.prefix.source === 'chosen';
}

/** Forgets the chosen folder: WINEPREFIX, else ~/.wine, serves again. Never rejects. */
export async function useDefaultWinePrefix(state: AppState): Promise<void> {
  const setting = state.winePrefix.peek();
  if (!canUseDefaultPrefix(setting) || setting.step !== 'shown') return;
  try {
    const answer = await invokeHost<unknown>('use_default_wine_prefix');
    if (isWinePrefix(answer)) changed(state, answer);
  } catch (error) {
    state.winePrefix.value = shown(setting.prefix, failureText(error) || 'The chosen Wine prefix could not be forgotten.');
  }
}

/** Makes the prefix in use with wineboot, reporting the seconds it takes. Never rejects. */
export async function createWinePrefix(state: AppState): Promise<void> {
  const setting = state.winePrefix.peek();
  if (!canCreatePrefix(setting) || setting.step !== 'shown') return;
  const creating = { step: 'creating' as const, prefix: setting.prefix, seconds: 0, rid: null as number | null, cancelled: false };
  state.winePrefix.value = creating;
  const current = () => state.winePrefix.peek() as typeof creating;
  try {
    const rid = await newDownloadHandle();
    state.winePrefix.value = { ...current(), rid };
    if (current().cancelled) {
      state.winePrefix.value = shown(setting.prefix);
      void closeHandle(rid).catch(() => undefined);
      return;
    }
    try {
      const answer = await withChannel<{ seconds?: number }, unknown>(
        (event) => {
          if (typeof event.seconds === 'number' && state.winePrefix.peek().step === 'creating') {
            state.winePrefix.value = { ...current(), seconds: event.seconds };
          }
        },
        (onProgress) => invokeHost<unknown>('create_wine_prefix', { rid, onProgress }),
      );
      if (isWinePrefix(answer)) changed(state, answer);
      else state.winePrefix.value = shown(setting.prefix);
    } finally {
      void closeHandle(rid).catch(() => undefined);
    }
  } catch (error) {
    state.winePrefix.value = shown(setting.prefix, failureText(error) || 'The Wine prefix could not be made.');
  }
}

/** Stops the running wineboot; the folder is left as it was found. */
export function cancelWinePrefixCreation(state: AppState): void {
  const setting = state.winePrefix.peek();
  if (setting.step !== 'creating' || setting.cancelled) return;
  state.winePrefix.value = { ...setting, cancelled: true };
  if (setting.rid !== null) void cancelDownload(setting.rid).catch(() => undefined);
}
