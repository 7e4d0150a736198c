// The Hub's own update, page side: a quiet check at start, the toolbar button, and a
// simulation that runs the whole flow without an update endpoint.
//
//            quiet check / press              offer
//   idle ─────────────────────────▶ checking ───────▶ available ──press──▶ installing
//   current/error/installed ──press─▶   │  no offer ─▶ current                 │
//                                       └─ failure ──▶ error      installed ◀──┤ (native: restart)
//                                                                 current   ◀──┤ nothing offered
//                                                                 error     ◀──┘ failure
import { isDesktopHost } from './host';
import type { HubUpdateState } from './page-records';
import { readHubUpdateMockSettings, type HubUpdateMockSettings } from './settings';
import type { AppState } from './state';
import type { DownloadEvent } from './update-client';

export interface HubUpdateCheck {
  available: boolean;
  source: 'native' | 'mock' | 'unsupported';
  version?: string;
  currentVersion?: string;
  notes?: string;
  message?: string;
  packageManager?: boolean;
}

export interface HubUpdateInstall {
  installed: boolean;
  source: 'native' | 'mock';
  version?: string;
  message: string;
}

export const SIMULATED_VERSION = '0.1.6';
export const SIMULATED_CURRENT_VERSION = '0.1.0';
export const SIMULATED_NOTES = 'Mock Hub update available for deterministic harness checks.';
export const CHECK_TIMEOUT_MS = 7000;
export const INSTALL_TIMEOUT_MS = 120000;

const UP_TO_DATE = 'Hub is up to date.';
const UNSUPPORTED = 'Hub updates are available in the installed desktop app.';
const CHECK_UNAVAILABLE = 'Hub update check unavailable';
const INSTALL_FAILED = 'Hub update install failed';
export const PACKAGE_MANAGER = 'Update Halvane Hub with your package manager';

export interface HubUpdateEnvironment {
  mock: () => HubUpdateMockSettings;
  nativeSupported: () => boolean;
}

export function defaultEnvironment(isDevelopment: boolean): HubUpdateEnvironment {
  return {
    mock: () => readHubUpdateMockSettings(),
    nativeSupported: () => isDesktopHost() && !isDevelopment,
  };
}

function orDefault(value: string | undefined, fallback: string): string {
  const trimmed = value?.trim() ?? '';
  return trimmed === '' ? fallback : trimmed;
}

export async function checkHubUpdate(env: HubUpdateEnvironment): Promise<HubUpdateCheck> {
  const mock = env.mock();
  const currentVersion = orDefault(mock.currentVersion, SIMULATED_CURRENT_VERSION);
  if (mock.available === true) {
    return {
      available: true,
      source: 'mock',
      version: orDefault(mock.version, SIMULATED_VERSION),
      currentVersion,
      notes: orDefault(mock.notes, SIMULATED_NOTES),
    };
  }
  if (mock.available === false) return { available: false, source: 'mock', currentVersion, message: UP_TO_DATE };
  if (!env.nativeSupported()) return { available: false, source: 'unsupported', message: UNSUPPORTED };
  const { check } = await import('./update-client');
  const offer = await check({ timeout: CHECK_TIMEOUT_MS });
  if (!offer) return { available: false, source: 'native', message: UP_TO_DATE };
  return {
    available: true,
    source: 'native',
    version: offer.version,
    currentVersion: offer.currentVersion,
    notes: offer.body ?? undefined,
    ...(offer.packageManager ? { packageManager: true } : {}),
  };
}

function packagedOfferText(version: string | undefined): string {
  return `Halvane Hub ${version ?? ''} is available. ${PACKAGE_MANAGER}.`.replace('  ', ' ');
}

/** Counters as they stand before the event decide the text. */
export function progressText(
  event: DownloadEvent,
  version: string,
  counters: { received: number; total: number },
): string {
  if (event.event === 'Started') return `Downloading Hub update ${version}`;
  if (event.event === 'Finished') return 'Installing Hub update';
  const chunk = event.data.chunkLength;
  const divisor = counters.total !== 0 ? counters.total : chunk;
  if (!(divisor > 0)) return 'Downloading Hub update';
  const percentage = Math.min(99, Math.max(1, Math.floor(((counters.received + chunk) / divisor) * 100 + 0.5)));
  return `Downloading Hub update ${percentage}%`;
}

export async function installHubUpdate(
  env: HubUpdateEnvironment,
  onProgress: (text: string) => void = () => undefined,
): Promise<HubUpdateInstall> {
  const mock = env.mock();
  if (mock.available === false) return { installed: false, source: 'mock', message: UP_TO_DATE };
  if (mock.available === true) {
    const installError = mock.installError?.trim() ?? '';
    if (installError !== '') throw new Error(installError);
    const version = orDefault(mock.version, SIMULATED_VERSION);
    onProgress(`Installing Hub update ${version}`);
    return { installed: true, source: 'mock', version, message: 'Hub update installed.' };
  }
  if (!env.nativeSupported()) throw new Error(UNSUPPORTED);

  const { check } = await import('./update-client');
  const offer = await check({ timeout: CHECK_TIMEOUT_MS });
  if (!offer) return { installed: false, source: 'native', message: UP_TO_DATE };
  const counters = { received: 0, total: 0 };
  await offer.downloadAndInstall(
    (event) => {
      const text = progressText(event, offer.version, counters);
      if (event.event === 'Started') {
        counters.received = 0;
        counters.total = event.data.contentLength ?? 0;
      } else if (event.event === 'Progress') {
        counters.received += event.data.chunkLength;
      }
      onProgress(text);
    },
    { timeout: INSTALL_TIMEOUT_MS },
  );
  const message = 'Hub update installed. Restarting.';
  onProgress(message);
  const { relaunch } = await import('./restart-client');
  await relaunch();
  return { installed: true, source: 'native', version: offer.version, message };
}

export function hubUpdateStatusText(update: HubUpdateState, statusMessage: string): string {
  if (statusMessage.trim() !== '') return statusMessage;
  const version = update.version ?? '';
  switch (update.status) {
    case 'available':
      if (update.packageManager) return packagedOfferText(update.version);
      return `Hub update ${version} available`.trim();
    case 'checking':
      return 'Checking Hub update';
    case 'installing':
      return 'Installing Hub update';
    case 'installed':
      return 'Hub update installed. Restarting.';
    case 'error':
      return update.message ?? CHECK_UNAVAILABLE;
    default:
      return 'Library ready';
  }
}

export function hubUpdateButtonLabel(update: HubUpdateState): string {
  switch (update.status) {
    case 'available':
      if (update.packageManager) return PACKAGE_MANAGER;
      return `Install Hub update ${update.version ?? ''}`.trim();
    case 'checking':
      return 'Checking Hub update';
    case 'installing':
      return 'Installing Hub update';
    case 'error':
      return 'Retry Hub update check';
    default:
      return 'Check for Hub update';
  }
}

/** The gold label beside the button while an update is on offer. */
export function hubUpdateBadgeText(update: HubUpdateState): string {
  if (update.packageManager) return update.version ? `${update.version} available` : 'Update available';
  return update.version ? `Install ${update.version}` : 'Install update';
}

// The page raises Error objects of its own; the host rejects with a bare text.
const raisedByPage = (failure: unknown): failure is Error => failure instanceof Error;

function environmentOf(state: AppState): HubUpdateEnvironment {
  return defaultEnvironment(state.settings.isDevelopment);
}

export async function runHubUpdateCheck(
  state: AppState,
  announce: boolean,
  env: HubUpdateEnvironment = environmentOf(state),
): Promise<void> {
  state.hubUpdate.value = { status: 'checking' };
  if (announce) state.statusMessage.value = 'Checking Hub update';
  try {
    const answer = await checkHubUpdate(env);
    if (answer.available) {
      state.hubUpdate.value = {
        status: 'available',
        source: answer.source,
        version: answer.version,
        currentVersion: answer.currentVersion,
        notes: answer.notes,
        ...(answer.packageManager ? { packageManager: true } : {}),
      };
      state.statusMessage.value = answer.packageManager
        ? packagedOfferText(answer.version)
        : `Hub update ${answer.version ?? ''} available`.trim();
      return;
    }
    state.hubUpdate.value = {
      status: 'current',
      source: answer.source,
      currentVersion: answer.currentVersion,
      message: answer.message,
    };
    if (announce) state.statusMessage.value = answer.message ?? UP_TO_DATE;
  } catch (failure) {
    state.hubUpdate.value = { status: 'error', message: raisedByPage(failure) ? failure.message : CHECK_UNAVAILABLE };
    if (announce) state.statusMessage.value = CHECK_UNAVAILABLE;
  }
}

export async function pressHubUpdateButton(
  state: AppState,
  env: HubUpdateEnvironment = environmentOf(state),
): Promise<void> {
  const current = state.hubUpdate.peek();
  if (current.status === 'checking' || current.status === 'installing') return;
  if (current.status !== 'available') {
    await runHubUpdateCheck(state, true, env);
    return;
  }
  if (current.packageManager) {
    state.statusMessage.value = packagedOfferText(current.version);
    return;
  }
  state.hubUpdate.value = { ...current, status: 'installing' };
  state.statusMessage.value = `Installing Hub update ${current.version ?? ''}. The app will restart after installation.`;
  try {
    const answer = await installHubUpdate(env, (text) => (state.statusMessage.value = text));
    state.hubUpdate.value = {
      status: answer.installed ? 'installed' : 'current',
      source: answer.source,
      version: answer.version,
      message: answer.message,
    };
    state.statusMessage.value = answer.message || (answer.installed ? 'Hub update installed. Restarting.' : UP_TO_DATE);
  } catch (failure) {
    const text = raisedByPage(failure) ? failure.message : INSTALL_FAILED;
    state.hubUpdate.value = { ...state.hubUpdate.peek(), status: 'error', message: text };
    state.statusMessage.value = text;
  }
}
