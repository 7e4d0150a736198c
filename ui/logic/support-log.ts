// The support log: one JSON document for the help desk, built from the page state alone.
// It carries the account's e-mail and nothing else of the session: no token, no password,
// no display name. Members are written in a fixed order; JSON.stringify leaves out members
// whose value is undefined, which is how a member the source record lacks stays out.
import type { ManifestRelease } from './manifest';
import { shownAddress } from './connection-check';
import type { CheckEntry, ConnectionCheck, Failure, ProductRow } from './page-records';
import type { InstalledProduct } from './records';
import type { AppState } from './state';

export const SUPPORT_LOG_EXPORTED = 'Support log exported';
export const SUPPORT_LOG_MEDIA_TYPE = 'application/json';

export interface SupportLogFailure {
  kind: string;
  title: string;
  message: string;
  blocksInstall: boolean;
}

export interface SupportLogRelease {
  version: string;
  platform: string;
  channel: string;
  installerKind: string;
  releaseDate: string;
  minOs: string;
  sizeBytes: number;
  sizeLabel: string | null;
  url: string;
  sha256: string;
  notes: string[];
}

export interface SupportLogInstalled {
  installed: boolean;
  version: string | null;
  format: string | null;
  path: string | null;
  problems: string[];
}

export interface SupportLogProduct {
  id: string;
  name: string;
  type: string;
  formats: string[];
  ownedSince?: string;
  status: string;
  release: SupportLogRelease | null;
  installed: SupportLogInstalled | null;
}

export interface SupportLog {
  app: 'Halvane Hub';
  appVersion: string | null;
  generatedAt: string;
  account: { email: string | null };
  runtime: {
    loadMode: string;
    manifestSource: string;
    platform: string;
    channel: string;
    message: string;
    libraryError: string | null;
    actionState: string | null;
    busyProductId: string | null;
    actionFailureProductId: string | null;
    hubUpdate: {
      status: string;
      source: string | null;
      version: string | null;
      currentVersion: string | null;
      message: string | null;
    } | null;
    libraryFailure: SupportLogFailure | null;
    actionFailure: SupportLogFailure | null;
  };
  products: SupportLogProduct[];
  /** The last connection check, when one ran: addresses without query, no tokens. */
  connectionCheck?: ConnectionCheck;
}

export interface SupportLogFile {
  name: string;
  type: string;
  text: string;
}

function checkRecord(check: ConnectionCheck | null): { connectionCheck?: ConnectionCheck } {
  if (!check) return {};
  const entries = check.entries.map((entry: CheckEntry) => ({
    party: entry.party,
    url: shownAddress(entry.url),
    outcome: entry.outcome,
    failedStep: entry.failedStep,
    advice: entry.advice,
    elapsedMs: entry.elapsedMs,
    steps: entry.steps.map(({ step, outcome, cause, detail, elapsedMs }) => ({ step, outcome, cause, detail, elapsedMs })),
  }));
  return { connectionCheck: { status: check.status, startedAt: check.startedAt, entries, ...(check.error ? { error: check.error } : {}) } };
}

function failureRecord(failure: Failure | null): SupportLogFailure | null {
  if (!failure) return null;
  const { kind, title, message, blocksInstall } = failure;
  return { kind, title, message, blocksInstall: Boolean(blocksInstall) };
}

function releaseRecord(release: ManifestRelease | undefined): SupportLogRelease | null {
  if (!release) return null;
  // `productId` is left out on purpose: the entry around it names the product.
  return {
    version: release.version,
    platform: release.platform,
    channel: release.channel,
    installerKind: release.installerKind,
    releaseDate: release.releaseDate,
    minOs: release.minOs,
    sizeBytes: release.sizeBytes,
    sizeLabel: release.sizeLabel ?? null,
    url: release.url,
    sha256: release.sha256,
    notes: release.notes,
  };
}

function installedRecord(installed: InstalledProduct | undefined): SupportLogInstalled | null {
  if (!installed) return null;
  return {
    installed: installed.installed,
    version: installed.version ?? null,
    format: installed.format ?? null,
    path: installed.path ?? null,
    problems: installed.problems,
  };
}

function productRecord(row: ProductRow): SupportLogProduct {
  const { product } = row;
  return {
    id: product.id,
    name: product.name,
    type: product.type,
    formats: product.formats,
    // An empty date is still what the service said; only a missing one stays out.
    ownedSince: product.ownedSince ?? undefined,
    status: row.status,
    release: releaseRecord(row.release),
    installed: installedRecord(row.installed),
  };
}

export function buildSupportLog(state: AppState, now: Date): SupportLog {
  const update = state.hubUpdate.peek();
  const libraryError = state.libraryError.peek();
  return {
    app: 'Halvane Hub',
    appVersion: state.appVersion.peek() ?? null,
    generatedAt: now.toISOString(),
    account: { email: state.session.peek()?.email ?? null },
    runtime: {
      loadMode: state.loadMode.peek(),
      manifestSource: state.manifestSource.peek(),
      platform: state.platform.peek(),
      channel: state.channel.peek(),
      message: state.statusMessage.peek(),
      libraryError: libraryError === '' ? null : libraryError,
      actionState: state.actionState.peek() ?? null,
      busyProductId: state.busyProductId.peek(),
      actionFailureProductId: state.actionFailureProductId.peek(),
      hubUpdate: {
        status: update.status,
        source: update.source ?? null,
        version: update.version ?? null,
        currentVersion: update.currentVersion ?? null,
        message: update.message ?? null,
      },
      libraryFailure: failureRecord(state.shownLibraryFailure.peek()),
      actionFailure: failureRecord(state.actionFailure.peek()),
    },
    products: state.rows.peek().map(productRecord),
    ...checkRecord(state.connectionCheck.peek()),
  };
}

/** Two-space JSON, characters outside ASCII as they are, one final line feed. */
export function supportLogText(log: SupportLog): string {
  return `${JSON.stringify(log, null, 2)}\n`;
}

export function supportLogFileName(generatedAt: string): string {
  return `halvane-support-${generatedAt.replace(/[:.]/g, '-')}.json`;
}

/**
 * The toolbar's export action. `offerDownload` hands the file to the web view, which decides
 * where it goes; nothing reports back, so the status line always says it was exported.
 */
export function exportSupportLog(
  state: AppState,
  offerDownload: (file: SupportLogFile) => void,
  now: Date = new Date(),
): void {
  if (!state.session.peek()) return;
  const log = buildSupportLog(state, now);
  offerDownload({ name: supportLogFileName(log.generatedAt), type: SUPPORT_LOG_MEDIA_TYPE, text: supportLogText(log) });
  state.statusMessage.value = SUPPORT_LOG_EXPORTED;
}
