import { beforeAll, describe, expect, it } from 'vitest';
import {
  assertReleaseSettings,
  readHubUpdateMockSettings,
  readPageSettings,
  readUpdateAllAhead,
  requireSignature,
  trustedKeys,
  type SettingsTable,
} from './settings';
import { makeKeyPair } from './testing/keys';

const production = { PROD: true, DEV: false } as const;
const development = { PROD: false, DEV: true } as const;

describe('enabling flags', () => {
  it.each([
    ['" YES " in a production build', { ...production, SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: ' YES ' }, true],
    ['"1"', { ...production, SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: '1' }, true],
    ['another word in a development build', { ...development, SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: 'on' }, false],
    ['"false" in a development build', { ...development, SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: 'false' }, false],
    ['absent in a development build', { ...development }, true],
    ['absent in a production build', { ...production }, false],
    ['blank in a development build', { ...development, SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: '  ' }, true],
    ['blank in a production build', { ...production, SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: '' }, false],
  ])('preview mode %s', (_name, table: SettingsTable, allowed) => {
    expect(readPageSettings(table).allowPreviewMode).toBe(allowed);
  });

  it('reads the password fall-back by the same rule', () => {
    expect(readPageSettings({ ...production, SOFTWARE_CENTER_SHOW_PASSWORD_FALLBACK: 'True' }).showPasswordFallback).toBe(true);
    expect(readPageSettings({ ...production }).showPasswordFallback).toBe(false);
    expect(readPageSettings({ ...development }).showPasswordFallback).toBe(true);
  });
});

describe('signature requirement', () => {
  const require = (table: SettingsTable) => requireSignature(readPageSettings(table).manifestTrust);
  it.each([
    ['"TRUE" in a development build', { ...development, SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: 'TRUE' }, true],
    ['" true" with a leading blank in a production build', { ...production, SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: ' true' }, false],
    ['"false" in a production build', { ...production, SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: 'false' }, false],
    ['absent in a production build', { ...production }, true],
    ['absent in a development build', { ...development }, false],
    [
      'required but unsigned remote allowed',
      { ...production, SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: 'true', SOFTWARE_CENTER_ALLOW_UNSIGNED_REMOTE_MANIFEST: 'true' },
      false,
    ],
    ['allowing setting with a blank is not allowing', { ...production, SOFTWARE_CENTER_ALLOW_UNSIGNED_REMOTE_MANIFEST: 'true ' }, true],
  ])('%s', (_name, table: SettingsTable, required) => {
    expect(require(table)).toBe(required);
  });

  it('takes a boolean as it is', () => {
    expect(requireSignature({ isProduction: false, requireSignedManifest: true })).toBe(true);
    expect(requireSignature({ isProduction: true, requireSignedManifest: true, allowUnsignedRemoteManifest: true })).toBe(false);
  });
});

describe('trusted keys and base address', () => {
  let pem = '';
  beforeAll(async () => {
    pem = (await makeKeyPair(2048)).pem;
  });

  it('reads a one-line PEM with backslash-n like the multi-line form', () => {
    const oneLine = pem.replaceAll('\r\n', '\\n');
    const keys = (value: string) =>
      trustedKeys(readPageSettings({ ...production, SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: value }).manifestTrust);
    expect(oneLine).not.toContain('\n');
    expect(keys(oneLine)[0]?.pem.replaceAll('\r', '')).toBe(keys(pem)[0]?.pem.replaceAll('\r', ''));
    expect(keys(`\\n${oneLine}\\n`)).toHaveLength(1);
  });

  it.each([
    ['absent', undefined, 'production'],
    ['blanks only', '   ', 'production'],
    ['padded', ' staging ', 'staging'],
  ])('names the key from a key identifier setting that is %s', (_name, keyId, expected) => {
    const keys = trustedKeys(
      readPageSettings({ ...production, SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: pem, SOFTWARE_CENTER_MANIFEST_KEY_ID: keyId })
        .manifestTrust,
    );
    expect(keys.map((key) => key.keyId)).toEqual([expected]);
  });

  it.each([undefined, '', ' \\n \n '])('trusts nothing when the key setting is %j', (value) => {
    expect(trustedKeys(readPageSettings({ ...production, SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: value }).manifestTrust)).toEqual([]);
  });

  it('uses the loopback development service unless a base address is set', () => {
    expect(readPageSettings({ ...production }).apiBaseUrl).toBe('http://127.0.0.1:8787');
    expect(readPageSettings({ ...production, SOFTWARE_CENTER_API_URL: 'https://accounts.example' }).apiBaseUrl).toBe(
      'https://accounts.example',
    );
  });

  it('refuses a release table without a key or a proper service address', () => {
    const good = { SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: pem, SOFTWARE_CENTER_API_URL: 'https://accounts.example' };
    expect(() => assertReleaseSettings(good)).not.toThrow();
    expect(() => assertReleaseSettings({ ...good, SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: pem.replaceAll('\r\n', '\\n') })).not.toThrow();
    expect(() => assertReleaseSettings({ ...good, SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: undefined })).toThrow(
      /SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM is not set/,
    );
    expect(() => assertReleaseSettings({ ...good, SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: 'ssh-rsa AAAA' })).toThrow(/PUBLIC KEY/);
    expect(() => assertReleaseSettings({ ...good, SOFTWARE_CENTER_API_URL: undefined })).toThrow(/API_URL is not set/);
    expect(() => assertReleaseSettings({ ...good, SOFTWARE_CENTER_API_URL: 'http://accounts.example' })).toThrow(/https/);
  });

  const releaseTable = (extra: SettingsTable = {}): SettingsTable => ({
    PROD: true,
    SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: pem,
    SOFTWARE_CENTER_API_URL: 'https://accounts.example',
    ...extra,
  });

  it.each([
    ['allows an unsigned remote manifest', { SOFTWARE_CENTER_ALLOW_UNSIGNED_REMOTE_MANIFEST: 'TRUE' }, /ALLOW_UNSIGNED_REMOTE_MANIFEST/],
    ['allows preview mode', { SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: ' yes ' }, /ALLOW_PREVIEW_MODE/],
    ['turns the signature requirement off', { SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: 'false' }, /REQUIRE_SIGNED_MANIFEST/],
    ['names the signature requirement with a blank', { SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: ' true' }, /REQUIRE_SIGNED_MANIFEST/],
    ['names the signature requirement empty', { SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: '' }, /REQUIRE_SIGNED_MANIFEST/],
    ['simulates a Hub update', { HUB_UPDATE_MOCK_AVAILABLE: 'yes' }, /HUB_UPDATE_MOCK_AVAILABLE must not be set/],
    ['names a simulated install error', { HUB_UPDATE_MOCK_INSTALL_ERROR: 'disk full' }, /HUB_UPDATE_MOCK_INSTALL_ERROR must not be set/],
    ['names a simulation setting empty', { HUB_UPDATE_MOCK_NOTES: '' }, /HUB_UPDATE_MOCK_NOTES must not be set/],
  ])('refuses a release table that %s', (_name, extra: SettingsTable, named) => {
    expect(() => assertReleaseSettings(releaseTable())).not.toThrow();
    expect(() => assertReleaseSettings(releaseTable(extra))).toThrow(named);
  });

  it.each([
    [
      'the switches as shipped',
      {
        SOFTWARE_CENTER_ALLOW_UNSIGNED_REMOTE_MANIFEST: 'false',
        SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: 'false',
        SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: 'true',
      },
    ],
    ['the signature requirement in capitals', { SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: 'TRUE' }],
    ['a blank preview switch', { SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: '  ' }],
  ])('builds a release with %s', (_name, extra: SettingsTable) => {
    expect(() => assertReleaseSettings(releaseTable(extra))).not.toThrow();
  });
});

describe('Hub update simulation switches', () => {
  it.each([
    ['"none" in the query means no update', {}, '?hub_update_mock=none', false],
    ['" Available " in the query means an update', {}, '?hub_update_mock=%20Available%20', true],
    ['a word outside both lists leaves the real check in charge', {}, '?hub_update_mock=maybe', undefined],
    ['no query leaves the real check in charge', {}, '', undefined],
    ['a build setting beats the query', { HUB_UPDATE_MOCK_AVAILABLE: 'current' }, '?hub_update_mock=yes', false],
    ['an empty build setting still hides the query', { HUB_UPDATE_MOCK_AVAILABLE: '' }, '?hub_update_mock=yes', undefined],
  ])('%s', (_name, table: SettingsTable, query, available) => {
    expect(readHubUpdateMockSettings(table, query).available).toBe(available);
  });

  it('takes nothing from the query in a release build', () => {
    const query = '?hub_update_mock=available&hub_update_version=9.9.9&hub_update_install_error=boom';
    expect(readHubUpdateMockSettings({ PROD: true, MODE: 'preview' }, query).available).toBe(true);
    expect(readHubUpdateMockSettings({ PROD: true, MODE: 'release' }, query)).toEqual({
      available: undefined,
      version: undefined,
      currentVersion: undefined,
      notes: undefined,
      installError: undefined,
    });
  });

  it('takes texts from the build first, then the first query parameter of the name', () => {
    const settings = readHubUpdateMockSettings(
      { HUB_UPDATE_MOCK_NOTES: '' },
      '?hub_update_version=0.2.0&hub_update_version=0.3.0&hub_update_notes=ignored&hub_update_install_error=disk%20full',
    );
    expect(settings).toEqual({
      available: undefined,
      version: '0.2.0',
      currentVersion: undefined,
      notes: '',
      installError: 'disk full',
    });
  });
});

describe('"Update all" download-ahead switch', () => {
  it.each([
    [{}, '', true],
    [{}, '?update_all_ahead=no', false],
    [{}, '?update_all_ahead=0', false],
    [{}, '?update_all_ahead=yes', true],
    [{}, '?update_all_ahead=maybe', true],
    [{ PROD: true, MODE: 'release' }, '?update_all_ahead=no', true],
  ])('%o with %s downloads ahead: %s', (table: SettingsTable, query, ahead) => {
    expect(readUpdateAllAhead(table, query)).toBe(ahead);
  });
});
