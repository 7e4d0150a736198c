// Records that several parts of the page share: the session, the library's rows and the
// failures shown to the user.
import type { DownloadProgress } from './download-progress';
import type { ManifestProduct, ManifestRelease } from './manifest';
import type { InstalledProduct, RunningPluginHost } from './records';

export interface Session {
  accessToken: string;
  email: string;
  displayName: string;
  [member: string]: unknown;
}

/** A product the account owns, as the account service lists it. */
export interface OwnedProduct extends Omit<ManifestProduct, 'installTargets'> {
  ownedSince: string;
  [member: string]: unknown;
}

/** 'unknown-version': installed, but the scan could not read which version. */
export type ProductStatus = 'update' | 'installed' | 'not-installed' | 'newer-local' | 'missing-release' | 'unknown-version';

export interface ProductRow {
  product: OwnedProduct;
  installed?: InstalledProduct;
  release?: ManifestRelease;
  status: ProductStatus;
}

export type FailureKind =
  | 'expired-login'
  | 'missing-ownership'
  | 'invalid-manifest-signature'
  | 'generic'
  | 'unsupported-os'
  | 'checksum-failure'
  | 'download-quota'
  | 'installer-launch-failure'
  | 'installer-exit-failure'
  | 'wine-missing';

export interface Failure {
  kind: FailureKind;
  title: string;
  message: string;
  blocksInstall: boolean;
  /** No answer came, or a download broke off: the failure offers the connection check. */
  offersConnectionCheck?: boolean;
}

/** One step of the host's connection check: proxy, name, connect, tls or http. */
export interface CheckStep {
  step: string;
  outcome: 'passed' | 'failed' | 'skipped';
  cause: string;
  detail: string;
  elapsedMs: number;
}

/** One outside party's check; `running` while its steps are still arriving. */
export interface CheckEntry {
  party: string;
  url: string;
  outcome: 'passed' | 'failed' | 'running';
  failedStep: string | null;
  advice: string;
  elapsedMs: number;
  steps: CheckStep[];
}

export interface ConnectionCheck {
  status: 'running' | 'done' | 'failed';
  startedAt: string;
  entries: CheckEntry[];
  /** Why the check itself could not run. */
  error?: string;
}

export type LoadMode = 'api' | 'preview';
export type Channel = 'stable' | 'beta';
export type ActionState = 'idle' | 'downloading' | 'launching' | 'done' | 'failed';
/** "Update all": idle, working through its queue, or asked to stop. */
export type UpdateAllState = 'idle' | 'running' | 'cancelling';

export interface HubUpdateState {
  status: 'idle' | 'checking' | 'available' | 'current' | 'installing' | 'installed' | 'error';
  source?: 'native' | 'mock' | 'unsupported';
  version?: string;
  currentVersion?: string;
  notes?: string;
  message?: string;
  /** The offer is news only: this copy is updated by the package manager. */
  packageManager?: boolean;
}

/** Where "Save installers for another computer" stands. */
export type ExportStep =
  | { kind: 'choosing' }
  | { kind: 'asking-folder' }
  | { kind: 'downloading'; path: string; current: string; progress: DownloadProgress }
  | { kind: 'finishing'; path: string }
  | { kind: 'saved'; path: string; text: string }
  | { kind: 'failed'; title: string; text: string }
  | { kind: 'cancelled' };

export interface BundleExport {
  /** Product ids, in the library's order. */
  ticked: readonly string[];
  step: ExportStep;
}

/** An install held back while a program that loads plug-ins runs. */
export interface PluginHostPrompt {
  productId: string;
  hosts: RunningPluginHost[];
  text: string;
}

export type PluginHostDecision = 'check-again' | 'install-anyway' | 'cancel';

/** Whether the status line has said that the session lasts for this run only. */
export type SessionNotKeptNotice = 'untold' | 'waiting' | 'told';

/** The Wine prefix setting's records (wine-prefix.ts has the flow). */
export type PrefixSource = 'chosen' | 'environment' | 'default';
export type PrefixState = 'ready' | 'absent' | 'not-prefix';

/** The prefix in use, as the host answers it. */
export interface WinePrefix {
  path: string;
  source: PrefixSource;
  state: PrefixState;
  /** Why a source before this one was passed over (a setting file that cannot be used). */
  notice: string | null;
  /** What to do when Wine is not on this machine; null when it is. */
  wineMissing: string | null;
}

export type WinePrefixSetting =
  | { step: 'loading' }
  | { step: 'hidden' }
  | { step: 'shown'; prefix: WinePrefix; error: string | null }
  | { step: 'choosing'; prefix: WinePrefix }
  | { step: 'creating'; prefix: WinePrefix; seconds: number; rid: number | null; cancelled: boolean };

/** The plug-in bridge to the DAW (daw-bridge.ts has the flow). */
export type BridgeState = 'synced' | 'not_yet_synced' | 'not_bridged';

/** Whether the Hub may add a plug-in folder to the bridge: asked once, then remembered. */
export type BridgeConsent = 'ask' | 'yes' | 'no';

export type DawBridge =
  /** No bridge tool, a host without one (Windows), or a plain browser: nothing shows. */
  | { step: 'absent' }
  | { step: 'found'; folders: string[]; products: Record<string, BridgeState>; syncing: boolean };

/** The question shown in the product's panel until the user answers it. */
export interface BridgeQuestion {
  productId: string;
  folder: string;
  text: string;
}
