import { describe, expect, it } from 'vitest';
import type { ManifestRelease } from './manifest';
import type { OwnedProduct, Session } from './page-records';
import { demoInstalledProducts, demoProducts, previewCatalogue } from './preview';
import { createAppState } from './state';
import { exportSupportLog, supportLogFileName, type SupportLogFile } from './support-log';
import { testSettings } from './testing/settings';

const session: Session = { accessToken: 'secret-token-7f3a', email: 'zoë@example.test', displayName: 'Zoë Ward' };
const moment = new Date(Date.UTC(2026, 4, 22, 9, 45, 45, 906));

function signedIn() {
  const state = createAppState({ settings: testSettings(false), storage: null });
  state.session.value = session;
  state.password.value = 'hunter2-password';
  return state;
}

function exported(state: ReturnType<typeof signedIn>): { file: SupportLogFile; log: Record<string, unknown> } {
  const files: SupportLogFile[] = [];
  exportSupportLog(state, (file) => files.push(file), moment);
  expect(files).toHaveLength(1);
  const file = files[0]!;
  return { file, log: JSON.parse(file.text) as Record<string, unknown> };
}

const keysOf = (value: unknown) => Object.keys(value as object);

describe('support log', () => {
  it('writes the whole state in a fixed member order, as readable JSON, without secrets', () => {
    const state = signedIn();
    state.products.value = [{ ...demoProducts[0]!, name: 'Värnel Ünö' }, ...demoProducts.slice(1)];
    state.installedProducts.value = demoInstalledProducts;
    state.manifest.value = previewCatalogue;
    state.appVersion.value = '0.1.9';
    state.hubUpdate.value = { status: 'available', source: 'mock', version: '0.1.6', notes: 'never written' };
    const { file, log } = exported(state);

    expect(file.name).toBe('halvane-support-2026-05-22T09-45-45-906Z.json');
    expect(file.type).toBe('application/json');
    expect(file.text.endsWith('}\n')).toBe(true);
    expect(file.text).toContain('\n  "app": "Halvane Hub",\n');
    expect(file.text).toContain('"name": "Värnel Ünö"');
    for (const secret of ['secret-token-7f3a', 'hunter2-password', 'Zoë Ward', 'displayName', 'never written']) {
      expect(file.text).not.toContain(secret);
    }

    expect(keysOf(log)).toEqual(['app', 'appVersion', 'generatedAt', 'account', 'runtime', 'products']);
    expect(log.generatedAt).toBe('2026-05-22T09:45:45.906Z');
    expect(log.account).toEqual({ email: 'zoë@example.test' });
    const runtime = log.runtime as Record<string, unknown>;
    expect(keysOf(runtime)).toEqual([
      'loadMode',
      'manifestSource',
      'platform',
      'channel',
      'message',
      'libraryError',
      'actionState',
      'busyProductId',
      'actionFailureProductId',
      'hubUpdate',
      'libraryFailure',
      'actionFailure',
    ]);
    expect(runtime.hubUpdate).toEqual({ status: 'available', source: 'mock', version: '0.1.6', currentVersion: null, message: null });
    expect(keysOf(runtime.hubUpdate)).toEqual(['status', 'source', 'version', 'currentVersion', 'message']);

    const products = log.products as Record<string, unknown>[];
    expect(products.map((product) => [product.id, product.status])).toEqual([
      ['varnel', 'update'],
      ['quillo', 'not-installed'],
      ['brevik', 'missing-release'],
    ]);
    expect(keysOf(products[0])).toEqual(['id', 'name', 'type', 'formats', 'ownedSince', 'status', 'release', 'installed']);
    expect(keysOf(products[0]!.release)).toEqual([
      'version',
      'platform',
      'channel',
      'installerKind',
      'releaseDate',
      'minOs',
      'sizeBytes',
      'sizeLabel',
      'url',
      'sha256',
      'notes',
    ]);
    expect(products[0]!.installed).toEqual({
      installed: true,
      version: '1.0.9',
      format: 'VST3',
      path: 'C:\\Program Files\\Common Files\\VST3\\Varnel.vst3',
      problems: [],
    });
    expect(keysOf(products[0]!.installed)).toEqual(['installed', 'version', 'format', 'path', 'problems']);
  });

  it('right after sign-in, before any refresh, has no products and no library failure', () => {
    const { log } = exported(signedIn());
    const runtime = log.runtime as Record<string, unknown>;
    expect(log.products).toEqual([]);
    expect([runtime.libraryFailure, runtime.actionFailure, runtime.libraryError, runtime.busyProductId]).toEqual([null, null, null, null]);
    expect([log.appVersion, runtime.actionState, runtime.message]).toEqual(['dev', 'idle', '']);
  });

  it('shows the empty account as the failure the screen shows, and a refresh failure with its text', () => {
    const empty = signedIn();
    empty.manifest.value = previewCatalogue;
    expect(empty.libraryFailure.value).toBeNull();
    const emptyRuntime = exported(empty).log.runtime as Record<string, unknown>;
    expect(emptyRuntime.libraryFailure).toEqual({
      kind: 'missing-ownership',
      title: 'No owned products',
      message: expect.any(String),
      blocksInstall: true,
    });
    expect(keysOf(emptyRuntime.libraryFailure)).toEqual(['kind', 'title', 'message', 'blocksInstall']);

    const failed = signedIn();
    failed.libraryError.value = 'The account service could not be reached.';
    failed.actionFailure.value = { kind: 'download-quota', title: 'Download limit reached', message: 'Later.', blocksInstall: false };
    failed.actionFailureProductId.value = 'varnel';
    const runtime = exported(failed).log.runtime as Record<string, unknown>;
    expect(runtime.libraryError).toBe('The account service could not be reached.');
    expect(runtime.actionFailure).toEqual({ kind: 'download-quota', title: 'Download limit reached', message: 'Later.', blocksInstall: false });
    expect(runtime.actionFailureProductId).toBe('varnel');
  });

  it('writes null for a missing release, scan record, size label and version; leaves out a missing ownership date', () => {
    const state = signedIn();
    const bare: OwnedProduct = { ...demoProducts[1]!, id: 'tamsen', ownedSince: undefined as unknown as string };
    const unlabelled: ManifestRelease = { ...previewCatalogue.releases[1]!, sizeLabel: undefined };
    state.manifest.value = { ...previewCatalogue, releases: [previewCatalogue.releases[0]!, unlabelled] };
    state.products.value = [demoProducts[0]!, demoProducts[1]!, demoProducts[2]!, bare];
    state.installedProducts.value = [
      { productId: 'varnel', installed: true, problems: ['unreadable moduleinfo.json'] },
      { productId: 'brevik', installed: false, problems: [] },
    ];
    const products = exported(state).log.products as Record<string, unknown>[];
    const [varnel, quillo, brevik, tamsen] = products;
    expect(varnel!.installed).toEqual({ installed: true, version: null, format: null, path: null, problems: ['unreadable moduleinfo.json'] });
    expect((quillo!.release as Record<string, unknown>).sizeLabel).toBeNull();
    expect(quillo!.installed).toBeNull();
    expect([brevik!.status, brevik!.release, (brevik!.installed as Record<string, unknown>).installed]).toEqual(['missing-release', null, false]);
    expect([tamsen!.status, tamsen!.release, tamsen!.installed]).toEqual(['missing-release', null, null]);
    expect(keysOf(tamsen)).not.toContain('ownedSince');
  });

  it.each([
    ['an empty date is kept', '', ''],
    ['an absent date is left out', undefined, undefined],
    ['a null date is left out', null, undefined],
  ])('ownership date: %s', (_name, ownedSince, written) => {
    const state = signedIn();
    state.manifest.value = previewCatalogue;
    state.products.value = [{ ...demoProducts[0]!, ownedSince: ownedSince as unknown as string }];
    const [entry] = exported(state).log.products as Record<string, unknown>[];
    expect(entry!.ownedSince).toBe(written);
    expect(keysOf(entry).includes('ownedSince')).toBe(written !== undefined);
  });

  it('says so on the status line, keeps that message for the next export, and does nothing signed out', () => {
    const state = signedIn();
    state.statusMessage.value = 'Refreshing library';
    expect((exported(state).log.runtime as Record<string, unknown>).message).toBe('Refreshing library');
    expect(state.statusMessage.value).toBe('Support log exported');
    expect((exported(state).log.runtime as Record<string, unknown>).message).toBe('Support log exported');

    state.session.value = null;
    state.statusMessage.value = '';
    const offered: SupportLogFile[] = [];
    exportSupportLog(state, (file) => offered.push(file), moment);
    expect([offered, state.statusMessage.value]).toEqual([[], '']);
  });

  it('names the file after the moment with every colon and dot replaced', () => {
    expect(supportLogFileName('2026-01-02T03:04:05.006Z')).toBe('halvane-support-2026-01-02T03-04-05-006Z.json');
  });
});
