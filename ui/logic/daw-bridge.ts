// The plug-in bridge to the DAW, where the host finds its tool (Linux with yabridgectl). After an
// installer ended well the product's plug-in folder must be in the bridge's list and synced,
// or the DAW never sees the plug-in.
//
//   absent <--loadBridgeStatus (no tool, no prefix, no host)-- found (a state per product)
//   installer ended well --> scan --> folder bridged? --yes--------------------> sync
//                                                   \--no--> consent? --yes--> add --> sync
//                                                            (asked once) \--no--> stop
//   sync --> "Varnel is ready in your DAW" | the tool's own error line
import { effect, untracked } from '@preact/signals-core';
import { failureText } from './failures';
import { invokeHost, isDesktopHost, scanInstalledProducts } from './host';
import type { BridgeConsent, BridgeQuestion, BridgeState } from './page-records';
import type { AppState } from './state';

export const BRIDGE_STATE_TEXT: Record<BridgeState, string> = {
  synced: 'Synced',
  not_yet_synced: 'Not yet synced',
  not_bridged: 'Not in a bridged folder',
};

export const readyText = (name: string) => `${name} is ready in your DAW`;
export const notBridgedText = (name: string) => `${name} is installed, but its folder is not bridged to your DAW`;

const STATES: readonly string[] = ['synced', 'not_yet_synced', 'not_bridged'];

interface StatusAnswer {
  folders: string[];
  products: Record<string, BridgeState>;
}

/** The host's answer, checked: anything but a found tool with well-formed lists is no tool. */
function readStatus(answer: unknown): StatusAnswer | null {
  const record = answer as { found?: unknown; folders?: unknown; products?: unknown } | null;
  if (record?.found !== true || !Array.isArray(record.folders) || !Array.isArray(record.products)) return null;
  // The ids are echoed outside input: no prototype to write through.
  const products = Object.create(null) as Record<string, BridgeState>;
  for (const entry of record.products as unknown[]) {
    const product = entry as { id?: unknown; state?: unknown } | null;
    if (typeof product?.id === 'string' && typeof product.state === 'string' && STATES.includes(product.state)) {
      products[product.id] = product.state as BridgeState;
    }
  }
  return { folders: record.folders.filter((folder): folder is string => typeof folder === 'string'), products };
}

/** Where the bridge applies: the Hub runs installers through Wine and the tool was found. */
export function bridgeInUse(state: AppState): boolean {
  const prefix = state.winePrefix.peek().step;
  return state.dawBridge.peek().step === 'found' && prefix !== 'hidden' && prefix !== 'loading';
}

function installedPaths(state: AppState): { id: string; paths: string[] }[] {
  return state.installedProducts
    .peek()
    .filter((entry) => entry.installed && typeof entry.path === 'string' && entry.path !== '')
    .map((entry) => ({ id: entry.productId, paths: [entry.path as string] }));
}

// Each state's latest status call; an earlier one that answers later is dropped.
const statusRounds = new WeakMap<AppState, number>();
// One run of the tool at a time: a sync must not overlap a status read of the same folders.
const toolQueues = new WeakMap<AppState, Promise<unknown>>();

function oneAtATime<T>(state: AppState, call: () => Promise<T>): Promise<T> {
  const previous = toolQueues.get(state) ?? Promise.resolve();
  const next = previous.then(call, call);
  toolQueues.set(
    state,
    next.catch(() => undefined),
  );
  return next;
}

async function askStatus(state: AppState, products: { id: string; paths: string[] }[]): Promise<StatusAnswer | null> {
  return readStatus(await oneAtATime(state, () => invokeHost<unknown>('plugin_bridge_status', { products })));
}

/** Reads the bridge's state of every installed product. Never rejects; the latest call wins. */
export async function loadBridgeStatus(state: AppState): Promise<void> {
  const round = (statusRounds.get(state) ?? 0) + 1;
  statusRounds.set(state, round);
  // Without a Wine prefix (Windows, a plain browser) there is nothing to bridge.
  if (!isDesktopHost() || state.winePrefix.peek().step === 'hidden') {
    state.dawBridge.value = { step: 'absent' };
    return;
  }
  let answer: StatusAnswer | null;
  try {
    answer = await askStatus(state, installedPaths(state));
  } catch {
    answer = null;
  }
  if (round !== statusRounds.get(state)) return;
  const current = state.dawBridge.peek();
  state.dawBridge.value = answer
    ? { step: 'found', folders: answer.folders, products: answer.products, syncing: current.step === 'found' && current.syncing }
    : { step: 'absent' };
}

/** The folder a plug-in lies in: "C:\...\VST3\Varnel.vst3" lies in "C:\...\VST3". */
export function pluginFolder(path: string): string | null {
  const trimmed = path.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('\\'), trimmed.lastIndexOf('/'));
  if (cut <= 0) return null;
  const folder = trimmed.slice(0, cut);
  // "C:" alone is the drive's working folder, not its root.
  return /^[A-Za-z]:$/.test(folder) ? `${folder}\\` : folder;
}

/**
 * Asks in the product's panel; resolves with the answer, which the store keeps. A sign-out
 * meanwhile takes the question away unanswered, so the install it holds can end.
 */
function askConsent(state: AppState, question: BridgeQuestion): Promise<boolean> {
  return new Promise((resolve) => {
    let stopWatching: (() => void) | null = null;
    const finish = (agreed: boolean | null) => {
      stopWatching?.();
      state.bridgeAnswer = null;
      if (agreed !== null) setBridgeConsent(state, agreed ? 'yes' : 'no');
      state.bridgeQuestion.value = null;
      resolve(agreed === true);
    };
    if (state.session.peek() === null) {
      resolve(false);
      return;
    }
    state.bridgeAnswer = finish;
    state.bridgeQuestion.value = question;
    stopWatching = effect(() => {
      if (state.session.value === null) untracked(() => finish(null));
    });
  });
}

export function answerBridgeQuestion(state: AppState, agreed: boolean): void {
  state.bridgeAnswer?.(agreed);
}

function setSyncing(state: AppState, syncing: boolean): void {
  const bridge = state.dawBridge.peek();
  if (bridge.step === 'found') state.dawBridge.value = { ...bridge, syncing };
}

/** Runs the tool's sync; the status line says what came of it, named after `name`. */
async function sync(state: AppState, name: string): Promise<boolean> {
  setSyncing(state, true);
  try {
    const answer = await oneAtATime(state, () => invokeHost<{ outcome?: unknown; error?: unknown }>('plugin_bridge_sync'));
    if (answer?.outcome === 'ok') {
      state.statusMessage.value = readyText(name);
      return true;
    }
    state.statusMessage.value = typeof answer?.error === 'string' && answer.error ? answer.error : 'yabridgectl sync failed';
    return false;
  } catch (error) {
    state.statusMessage.value = failureText(error) || 'yabridgectl sync failed';
    return false;
  } finally {
    setSyncing(state, false);
  }
}

/**
 * After the product's installer ended well: its folder into the bridge's list (once the user
 * agreed), then a sync. Never rejects; the outcome is the status line.
 */
export async function bridgeAfterInstall(state: AppState, product: { id: string; name: string }): Promise<void> {
  if (!bridgeInUse(state)) return;
  try {
    // Where the installer put it: the scan of this product alone, as the library would see it.
    const record = state.manifest.peek()?.products.find((entry) => entry.id === product.id);
    const [installed] = record ? await scanInstalledProducts([record]) : [];
    const path = installed?.installed && installed.path ? installed.path : null;
    const status = path ? await askStatus(state, [{ id: product.id, paths: [path] }]) : null;
    const folder = path ? pluginFolder(path) : null;
    if (status?.products[product.id] === 'not_bridged' && folder) {
      let consent = state.bridgeConsent.peek();
      if (consent === 'ask') {
        const text = `Add ${folder} to yabridge, so that your DAW finds ${product.name}?`;
        consent = (await askConsent(state, { productId: product.id, folder, text })) ? 'yes' : 'no';
      }
      if (consent === 'no') {
        state.statusMessage.value = notBridgedText(product.name);
        return;
      }
      await oneAtATime(state, () => invokeHost('plugin_bridge_add_folder', { folder }));
    }
    await sync(state, product.name);
  } catch (error) {
    state.statusMessage.value = failureText(error) || 'The plug-in bridge could not be reached';
  } finally {
    void loadBridgeStatus(state);
  }
}

/** The panel's "Sync now". Never rejects. */
export async function syncBridgeNow(state: AppState, product: { name: string }): Promise<void> {
  const bridge = state.dawBridge.peek();
  if (bridge.step !== 'found' || bridge.syncing) return;
  await sync(state, product.name);
  await loadBridgeStatus(state);
}

/** The sidebar's switch: stop adding folders, or be asked again. */
export function setBridgeConsent(state: AppState, consent: BridgeConsent): void {
  state.bridgeConsentStore.set(consent);
  state.bridgeConsent.value = consent;
}

export function bridgeConsentText(consent: BridgeConsent): string {
  if (consent === 'yes') return 'Adds the folders of new plug-ins to yabridge.';
  if (consent === 'no') return 'Never adds plug-in folders to yabridge.';
  return 'Asks before adding a plug-in folder to yabridge.';
}
