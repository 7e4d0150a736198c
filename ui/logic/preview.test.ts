import { afterEach, describe, expect, it, vi } from 'vitest';
import { refreshLibrary } from './library';
import { actionLabel, rowBlockingFailure, statusSummary } from './product-status';
import { demoProducts, PREVIEW_DOWNLOAD_BASE, previewCatalogue } from './preview';
import { enterPreview } from './session';
import { createAppState } from './state';
import { FakeFetch } from './testing/fake-fetch';
import { installPage } from './testing/fake-host';
import { testSettings } from './testing/settings';

afterEach(() => vi.unstubAllGlobals());

async function previewLibrary() {
  installPage();
  // Shipped signature settings, but no service at all: the catalogue is never verified.
  const fake = new FakeFetch();
  const state = createAppState({ settings: testSettings(true), fetch: fake.fetch, storage: null });
  enterPreview(state);
  await refreshLibrary(state);
  return { state, fake };
}

describe('preview mode outside the host', () => {
  it('shows an update, an install and a missing release on windows-x64, stable', async () => {
    const { state, fake } = await previewLibrary();
    expect(fake.paths()).toEqual(['GET /releases/manifest']);
    expect([state.loadMode.value, state.manifestSource.value, state.libraryFailure.value]).toEqual(['preview', 'preview', null]);
    const rows = state.rows.value.map((row) => [row.product.id, row.status, statusSummary(row), actionLabel(row)]);
    expect(rows).toEqual([
      ['varnel', 'update', '1.0.9 -> 1.0.13', 'Update'],
      ['quillo', 'not-installed', 'Not installed', 'Install'],
      ['brevik', 'missing-release', 'No release for platform', 'Unavailable'],
    ]);
    expect(rowBlockingFailure(state.rows.value[2]!, state.platform.value)).toMatchObject({
      title: 'Unsupported platform',
      message: 'No trusted release is available for windows-x64. Install and update actions are blocked on this machine.',
    });
  });

  it('has no release at all on the beta channel', async () => {
    const { state } = await previewLibrary();
    state.channel.value = 'beta';
    expect(state.rows.value.map((row) => row.status)).toEqual(['missing-release', 'missing-release', 'missing-release']);
  });
});

describe('preview catalogue', () => {
  it('installs each product from its own bundle on both platforms', () => {
    for (const product of previewCatalogue.products) {
      const [windows, mac] = product.installTargets;
      expect(windows).toMatchObject({ platform: 'windows-x64', bundleName: `${product.name}.vst3`, installerKind: 'exe' });
      expect(windows?.windowsVst3Path).toBe(`C:\\Program Files\\Common Files\\VST3\\${product.name}.vst3`);
      expect(windows?.formats).toEqual(product.id === 'brevik' ? ['VST3'] : ['VST3', 'Standalone']);
      expect(mac?.macosAuPath).toBe(`/Library/Audio/Plug-Ins/Components/${product.name}.component`);
    }
    expect(demoProducts.map((product) => [product.id, product.ownedSince, product.installTargets !== undefined])).toEqual([
      ['varnel', '2026-04-05', true],
      ['quillo', '2026-05-12', true],
      ['brevik', '2026-03-09', true],
    ]);
  });

  it('offers its releases on the stand-in download host with well-formed digests', () => {
    for (const release of previewCatalogue.releases) {
      expect(release.url.startsWith(`${PREVIEW_DOWNLOAD_BASE}/${release.productId}/`)).toBe(true);
      expect(release.sha256).toMatch(/^[0-9a-f]{64}$/);
    }
    expect(previewCatalogue.signature).toBeUndefined();
  });
});
