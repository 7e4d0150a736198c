// The page's one state holder. Each variable is a signal (`@preact/signals-core`); views read
// `state.x.value` and are drawn again when it changes. Operations are plain functions that
// take the state as their first argument — `refreshLibrary(state)`, `installProduct(state, row)`,
// `signInWithBrowser(state)` — so they always act on the state they are given and tests make
// their own with `createAppState()`. The page uses the single instance from `pageState()`.
// `refreshTimers`, `refreshOnReturn`, `refreshesRunning` and the session fields at the end are
// plain fields: bookkeeping that never redraws.
import { computed, effect, signal, type ReadonlySignal, type Signal } from '@preact/signals-core';
import { createAccountClient, type AccountClient, type FetchLike } from './account-client';
import { BridgeConsentStore } from './bridge-consent';
import { buildBundleRows, type BundleRow, type BundleScreen } from './bundle-rows';
import type { DownloadProgress } from './download-progress';
import { noOwnedProductsFailure } from './failures';
import type { ManifestSource, ReleaseManifest } from './manifest';
import { NewestManifestStore } from './newest-manifest';
import type {
  ActionState,
  BridgeConsent,
  BridgeQuestion,
  BundleExport,
  Channel,
  ConnectionCheck,
  DawBridge,
  Failure,
  HubUpdateState,
  LoadMode,
  OwnedProduct,
  PluginHostDecision,
  PluginHostPrompt,
  ProductRow,
  Session,
  SessionNotKeptNotice,
  UpdateAllState,
  WinePrefixSetting,
} from './page-records';
import { buildRows } from './product-status';
import type { InstalledProduct } from './records';
import { SessionStore, type KeyValueStorage } from './session-store';
import { pageSettings, type PageSettings } from './settings';

export interface AppState {
  readonly settings: PageSettings;
  readonly account: AccountClient;
  readonly sessionStore: SessionStore;
  /** The newest release manifest date this Hub has verified. */
  readonly newestManifest: NewestManifestStore;

  readonly session: Signal<Session | null>;
  readonly email: Signal<string>;
  readonly password: Signal<string>;
  readonly manifest: Signal<ReleaseManifest | null>;
  /** The manifest's text exactly as the account service served it; null for preview data. */
  readonly manifestText: Signal<string | null>;
  readonly products: Signal<OwnedProduct[]>;
  readonly installedProducts: Signal<InstalledProduct[]>;
  readonly selectedProductId: Signal<string | null>;
  readonly platform: Signal<string>;
  readonly channel: Signal<Channel>;
  readonly loadMode: Signal<LoadMode>;
  readonly manifestSource: Signal<ManifestSource>;
  readonly busyProductId: Signal<string | null>;
  readonly actionState: Signal<ActionState>;
  readonly libraryFailure: Signal<Failure | null>;
  readonly actionFailure: Signal<Failure | null>;
  readonly actionFailureProductId: Signal<string | null>;
  readonly statusMessage: Signal<string>;
  readonly libraryError: Signal<string>;
  readonly signInError: Signal<string>;
  readonly browserSignInPending: Signal<boolean>;
  readonly signInStatus: Signal<string>;
  readonly appVersion: Signal<string>;
  readonly hubUpdate: Signal<HubUpdateState>;
  /** The running install's download, while it runs. */
  readonly downloadProgress: Signal<DownloadProgress | null>;
  readonly updateAllState: Signal<UpdateAllState>;
  /** A program that may have the product loaded runs: the install waits for the user. */
  readonly pluginHostPrompt: Signal<PluginHostPrompt | null>;
  /** "Install from a folder": the bundle read from a folder, while that screen shows. */
  readonly bundle: Signal<BundleScreen>;
  /** The installed products as the last scan for the open bundle found them. */
  readonly bundleInstalled: Signal<InstalledProduct[]>;
  /** "Save installers for another computer", while its panel shows. */
  readonly bundleExport: Signal<BundleExport | null>;
  /** The last connection check, running or ended; it goes into the support log. */
  readonly connectionCheck: Signal<ConnectionCheck | null>;
  /** The Wine prefix installers run in, where the host has one (Linux). */
  readonly winePrefix: Signal<WinePrefixSetting>;
  /** The plug-in bridge to the DAW, where the host finds its tool (Linux). */
  readonly dawBridge: Signal<DawBridge>;
  readonly bridgeConsentStore: BridgeConsentStore;
  /** Whether the Hub may add a plug-in folder to the bridge, as the store keeps it. */
  readonly bridgeConsent: Signal<BridgeConsent>;
  /** The question waiting in a product's panel. */
  readonly bridgeQuestion: Signal<BridgeQuestion | null>;

  readonly rows: ReadonlySignal<ProductRow[]>;
  readonly selectedRow: ReadonlySignal<ProductRow | null>;
  readonly shownLibraryFailure: ReadonlySignal<Failure | null>;
  readonly bundleRows: ReadonlySignal<BundleRow[]>;

  refreshTimers: ReturnType<typeof setTimeout>[];
  refreshOnReturn: boolean;
  refreshesRunning: number;
  /** Inside the host a restored session waits for its token from the credential store. */
  sessionTokenPending: boolean;
  /** A restored record still carries its token; start-up moves it to the credential store. */
  sessionTokenToMove: boolean;
  sessionNotKeptNotice: SessionNotKeptNotice;
  /** The running download's handle (once the host gave one) and whether a cancel came. */
  activeDownload: { rid: number | null; cancelled: boolean } | null;
  /** The download "Update all" runs ahead of its product's turn, while it has one. */
  aheadDownload: { rid: number | null; cancelled: boolean } | null;
  /** Answers the waiting plug-in host prompt. */
  pluginHostDecide: ((decision: PluginHostDecision) => void) | null;
  /** The running export's download handle (once the host gave one) and whether a cancel came. */
  activeExport: { rid: number | null; cancelled: boolean } | null;
  /** The system's folder dialog is showing; a second one is not opened. */
  folderDialogOpen: boolean;
  /** The running connection check's handle, through which it is cancelled. */
  activeConnectionCheck: number | null;
  /** The origin of the last download address, which the connection check also tries. */
  lastDownloadOrigin: string | null;

  /** Answers the waiting bridge question. */
  bridgeAnswer: ((agreed: boolean) => void) | null;

  /** Stops the automatic selection; the page-wide state lives as long as the page. */
  dispose(): void;
}

export interface AppStateOptions {
  settings?: PageSettings;
  fetch?: FetchLike;
  /** Where the session record and the newest manifest date are kept; local storage by default. */
  storage?: KeyValueStorage | null;
}

export function createAppState(options: AppStateOptions = {}): AppState {
  const settings = options.settings ?? pageSettings();
  const sessionStore = new SessionStore(options.storage);
  const restored = sessionStore.restore();
  const bridgeConsentStore = new BridgeConsentStore(options.storage);

  const session = signal<Session | null>(restored?.session ?? null);
  const manifest = signal<ReleaseManifest | null>(null);
  const products = signal<OwnedProduct[]>([]);
  const installedProducts = signal<InstalledProduct[]>([]);
  const selectedProductId = signal<string | null>(null);
  const platform = signal('windows-x64');
  const channel = signal<Channel>('stable');
  const libraryFailure = signal<Failure | null>(null);
  const libraryError = signal('');
  const bundle = signal<BundleScreen>({ step: 'closed' });
  const bundleInstalled = signal<InstalledProduct[]>([]);

  const rows = computed(() =>
    buildRows(products.value, installedProducts.value, manifest.value, platform.value, channel.value),
  );
  const selectedRow = computed(() => {
    const all = rows.value;
    return all.find((row) => row.product.id === selectedProductId.value) ?? all[0] ?? null;
  });
  const shownLibraryFailure = computed(() => {
    if (libraryFailure.value) return libraryFailure.value;
    const emptyLibrary = session.value !== null && manifest.value !== null && products.value.length === 0;
    return libraryError.value === '' && emptyLibrary ? noOwnedProductsFailure() : null;
  });

  const bundleRows = computed(() => buildBundleRows(bundle.value, bundleInstalled.value, platform.value));

  // Whenever the rows change while nothing is selected, the first product is selected.
  const stopAutomaticSelection = effect(() => {
    const first = rows.value[0];
    if (first && selectedProductId.peek() === null) selectedProductId.value = first.product.id;
  });

  return {
    settings,
    account: createAccountClient({ settings, fetch: options.fetch }),
    sessionStore,
    newestManifest: new NewestManifestStore(options.storage),
    session,
    email: signal(settings.allowPreviewMode ? settings.previewEmail : ''),
    password: signal(settings.allowPreviewMode ? settings.previewPassword : ''),
    manifest,
    manifestText: signal<string | null>(null),
    products,
    installedProducts,
    selectedProductId,
    platform,
    channel,
    loadMode: signal<LoadMode>('preview'),
    manifestSource: signal<ManifestSource>('preview'),
    busyProductId: signal<string | null>(null),
    actionState: signal<ActionState>('idle'),
    libraryFailure,
    actionFailure: signal<Failure | null>(null),
    actionFailureProductId: signal<string | null>(null),
    statusMessage: signal(''),
    libraryError,
    signInError: signal(''),
    browserSignInPending: signal(false),
    signInStatus: signal(''),
    appVersion: signal('dev'),
    hubUpdate: signal<HubUpdateState>({ status: 'idle' }),
    downloadProgress: signal<DownloadProgress | null>(null),
    updateAllState: signal<UpdateAllState>('idle'),
    pluginHostPrompt: signal<PluginHostPrompt | null>(null),
    bundle,
    bundleInstalled,
    bundleExport: signal<BundleExport | null>(null),
    connectionCheck: signal<ConnectionCheck | null>(null),
    winePrefix: signal<WinePrefixSetting>({ step: 'loading' }),
    dawBridge: signal<DawBridge>({ step: 'absent' }),
    bridgeConsentStore,
    bridgeConsent: signal<BridgeConsent>(bridgeConsentStore.get()),
    bridgeQuestion: signal<BridgeQuestion | null>(null),
    rows,
    selectedRow,
    shownLibraryFailure,
    bundleRows,
    refreshTimers: [],
    refreshOnReturn: false,
    refreshesRunning: 0,
    sessionTokenPending: restored?.tokenPending ?? false,
    sessionTokenToMove: restored?.tokenToMove ?? false,
    sessionNotKeptNotice: 'untold',
    activeDownload: null,
    aheadDownload: null,
    pluginHostDecide: null,
    activeExport: null,
    folderDialogOpen: false,
    activeConnectionCheck: null,
    lastDownloadOrigin: null,
    bridgeAnswer: null,
    dispose: stopAutomaticSelection,
  };
}

let pageStateInstance: AppState | undefined;

/** The page-wide state, made on first use. */
export function pageState(): AppState {
  pageStateInstance ??= createAppState();
  return pageStateInstance;
}
