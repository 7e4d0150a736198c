// Build-time settings of the page and the values derived from them. Every reader takes the
// settings table as an argument so that tests can hand in their own; the page itself uses
// the table Vite bakes into the build (`buildSettings`).

/** Names map to texts; the build-mode flags PROD and DEV arrive as booleans. */
export type SettingsTable = Readonly<Record<string, string | boolean | undefined>>;

export const DEVELOPMENT_API_URL = 'http://127.0.0.1:8787';
export const DEFAULT_MANIFEST_KEY_ID = 'production';

export interface ManifestPublicKey {
  keyId: string;
  pem: string;
}

export interface ManifestTrustSettings {
  isProduction: boolean;
  requireSignedManifest?: string | boolean;
  allowUnsignedRemoteManifest?: string | boolean;
  publicKeyId?: string;
  publicKeyPem?: string;
}

export interface PageSettings {
  isProduction: boolean;
  isDevelopment: boolean;
  apiBaseUrl: string;
  allowPreviewMode: boolean;
  showPasswordFallback: boolean;
  /** Empty when the build names no demo account. */
  previewEmail: string;
  previewPassword: string;
  manifestTrust: ManifestTrustSettings;
}

/** `available` is undefined when the switch is unset: the real update check decides. */
export interface HubUpdateMockSettings {
  available?: boolean;
  version?: string;
  currentVersion?: string;
  notes?: string;
  installError?: string;
}

export function buildSettings(): SettingsTable {
  return import.meta.env as unknown as SettingsTable;
}

function text(table: SettingsTable, name: string): string | undefined {
  const value = table[name];
  return typeof value === 'string' ? value : undefined;
}

/** Trimmed, case-blind; an absent or blank value follows the development-build flag. */
export function enablingFlag(value: string | undefined, isDevelopment: boolean): boolean {
  const word = (value ?? '').trim().toLowerCase();
  if (word === '') return isDevelopment;
  return word === 'true' || word === '1' || word === 'yes';
}

/** Untrimmed on purpose: " true" is off. */
export function strictFlag(value: string | boolean | undefined): boolean {
  if (typeof value === 'boolean') return value;
  return value !== undefined && value.toLowerCase() === 'true';
}

const SWITCH_ON = new Set(['true', '1', 'yes', 'available']);
const SWITCH_OFF = new Set(['false', '0', 'no', 'none', 'current', 'unavailable']);

export function triStateSwitch(value: string | undefined): boolean | undefined {
  const word = (value ?? '').trim().toLowerCase();
  if (SWITCH_ON.has(word)) return true;
  if (SWITCH_OFF.has(word)) return false;
  return undefined;
}

function buildModeFlags(table: SettingsTable): { isProduction: boolean; isDevelopment: boolean } {
  return { isProduction: table.PROD === true, isDevelopment: table.DEV === true };
}

export function readManifestTrustSettings(table: SettingsTable): ManifestTrustSettings {
  const value = (name: string): string | boolean | undefined => table[name];
  return {
    isProduction: buildModeFlags(table).isProduction,
    requireSignedManifest: value('SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST'),
    allowUnsignedRemoteManifest: value('SOFTWARE_CENTER_ALLOW_UNSIGNED_REMOTE_MANIFEST'),
    publicKeyId: text(table, 'SOFTWARE_CENTER_MANIFEST_KEY_ID'),
    publicKeyPem: text(table, 'SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM'),
  };
}

/** The allowing setting wins; a production build without either setting requires a signature. */
export function requireSignature(trust: ManifestTrustSettings): boolean {
  if (strictFlag(trust.allowUnsignedRemoteManifest)) return false;
  if (trust.requireSignedManifest === undefined) return trust.isProduction;
  return strictFlag(trust.requireSignedManifest);
}

/** A PEM written on one line carries its line breaks as backslash-n. */
export function normalisePem(pem: string | undefined): string {
  return (pem ?? '').replaceAll('\\n', '\n').trim();
}

export function trustedKeys(trust: ManifestTrustSettings): ManifestPublicKey[] {
  const pem = normalisePem(trust.publicKeyPem);
  if (pem === '') return [];
  const keyId = (trust.publicKeyId ?? '').trim() || DEFAULT_MANIFEST_KEY_ID;
  return [{ keyId, pem }];
}

export function readPageSettings(table: SettingsTable): PageSettings {
  const { isProduction, isDevelopment } = buildModeFlags(table);
  return {
    isProduction,
    isDevelopment,
    apiBaseUrl: text(table, 'SOFTWARE_CENTER_API_URL') ?? DEVELOPMENT_API_URL,
    allowPreviewMode: enablingFlag(text(table, 'SOFTWARE_CENTER_ALLOW_PREVIEW_MODE'), isDevelopment),
    showPasswordFallback: enablingFlag(text(table, 'SOFTWARE_CENTER_SHOW_PASSWORD_FALLBACK'), isDevelopment),
    previewEmail: text(table, 'SOFTWARE_CENTER_PREVIEW_EMAIL') ?? '',
    previewPassword: text(table, 'SOFTWARE_CENTER_PREVIEW_PASSWORD') ?? '',
    manifestTrust: readManifestTrustSettings(table),
  };
}

let pageSettingsCache: PageSettings | undefined;

/** The settings this build was made with; constant for the life of the page. */
export function pageSettings(): PageSettings {
  pageSettingsCache ??= readPageSettings(buildSettings());
  return pageSettingsCache;
}

function currentQuery(): string {
  return typeof location === 'undefined' ? '' : location.search;
}

/** The Vite mode of `npm run build:release`. */
export const RELEASE_MODE = 'release';

function isReleaseBuild(table: SettingsTable): boolean {
  return table.MODE === RELEASE_MODE;
}

/**
 * Read afresh at every use: the page address may change while the page runs. A release build
 * takes no switch from the address: anyone can write a query.
 */
export function readHubUpdateMockSettings(
  table: SettingsTable = buildSettings(),
  query: string = currentQuery(),
): HubUpdateMockSettings {
  const params = new URLSearchParams(isReleaseBuild(table) ? '' : query);
  // A build setting that is defined at all, even empty, hides the query parameter.
  const pick = (setting: string, parameter: string): string | undefined =>
    setting in table && table[setting] !== undefined ? text(table, setting) ?? '' : (params.get(parameter) ?? undefined);
  return {
    available: triStateSwitch(pick('HUB_UPDATE_MOCK_AVAILABLE', 'hub_update_mock')),
    version: pick('HUB_UPDATE_MOCK_VERSION', 'hub_update_version'),
    currentVersion: pick('HUB_UPDATE_MOCK_CURRENT_VERSION', 'hub_update_current_version'),
    notes: pick('HUB_UPDATE_MOCK_NOTES', 'hub_update_notes'),
    installError: pick('HUB_UPDATE_MOCK_INSTALL_ERROR', 'hub_update_install_error'),
  };
}

/**
 * Whether "Update all" downloads the next installer while one runs; the address can turn it
 * off (`update_all_ahead=no`) to measure the queue one product after the other. Read afresh
 * at every use; a release build takes no switch from the address.
 */
export function readUpdateAllAhead(table: SettingsTable = buildSettings(), query: string = currentQuery()): boolean {
  const params = new URLSearchParams(isReleaseBuild(table) ? '' : query);
  return triStateSwitch(params.get('update_all_ahead') ?? undefined) !== false;
}

const PEM_BODY = /^-----BEGIN PUBLIC KEY-----\n([A-Za-z0-9+/=\r\n]+)\n-----END PUBLIC KEY-----$/;

const SIMULATION_PREFIX = 'HUB_UPDATE_MOCK_';

/** Switches that loosen the manifest check, let anyone in without an account or fake an update. */
function testSwitchProblems(table: SettingsTable): string[] {
  const problems: string[] = [];
  if (strictFlag(table.SOFTWARE_CENTER_ALLOW_UNSIGNED_REMOTE_MANIFEST))
    problems.push('SOFTWARE_CENTER_ALLOW_UNSIGNED_REMOTE_MANIFEST must not be on');
  // A release build is never a development build, whatever the table says.
  if (enablingFlag(text(table, 'SOFTWARE_CENTER_ALLOW_PREVIEW_MODE'), false))
    problems.push('SOFTWARE_CENTER_ALLOW_PREVIEW_MODE must not be on');
  const requireSigned = table.SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST;
  if (requireSigned !== undefined && !strictFlag(requireSigned))
    problems.push('SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST must be "true" when it is set');
  // A simulation setting, even an empty one, would stand in for the real update check.
  for (const name of Object.keys(table).filter((key) => key.startsWith(SIMULATION_PREFIX)).sort())
    if (table[name] !== undefined) problems.push(`${name} must not be set`);
  return problems;
}

/**
 * For the release build: refuses a settings table that would ship an empty trust list, talk
 * to the loopback development service or carry a test switch. Throws with every problem named.
 */
export function assertReleaseSettings(table: SettingsTable): void {
  const problems = testSwitchProblems(table);
  const pem = normalisePem(text(table, 'SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM'));
  if (pem === '') problems.push('SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM is not set');
  else if (!PEM_BODY.test(pem.replaceAll('\r\n', '\n')))
    problems.push('SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM is not a PEM block of type PUBLIC KEY');
  const apiUrl = text(table, 'SOFTWARE_CENTER_API_URL')?.trim() ?? '';
  if (apiUrl === '') problems.push('SOFTWARE_CENTER_API_URL is not set');
  else if (!apiUrl.startsWith('https://')) problems.push('SOFTWARE_CENTER_API_URL must be an https address');
  else if (apiUrl.endsWith('/')) problems.push('SOFTWARE_CENTER_API_URL must not end with a slash');
  if (problems.length > 0) throw new Error(`Release build refused: ${problems.join('; ')}.`);
}
