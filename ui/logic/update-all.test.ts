import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cancelRunningDownload } from './install';
import { refreshLibrary, scheduleRefreshOnReturn } from './library';
import type { ProductRow } from './page-records';
import { demoProducts, previewCatalogue } from './preview';
import { createAppState, type AppState } from './state';
import { FakeFetch, json } from './testing/fake-fetch';
import { FakeHost, installPage } from './testing/fake-host';
import { testSettings } from './testing/settings';
import { cancelUpdateAll, updateAll, updateAllLabel } from './update-all';

const baseManifest = { ...previewCatalogue, generatedAt: '2026-06-01T00:00:00.000Z' };
const latest: Record<string, string> = { varnel: '1.0.13', quillo: '1.0.1', brevik: '1.1.0' };
let manifest: typeof baseManifest;

let host: FakeHost;
let state: AppState;
/** What the scan finds: the versions installed so far. */
let installed: Record<string, string>;
/** The order of host steps, as "download varnel", "launch varnel", "ended varnel". */
let steps: string[];
let downloadAnswer: (productId: string) => unknown;
/** How each product's installer ends: the exit code the host answers, and whether it installed. */
let installers: Record<string, { exitCode: number | null; installs: boolean }>;
/** While set, a running installer waits for it. */
let installerRunning: Promise<void> | null;
/** The selected product at each download. */
let selectedAtDownload: (string | null)[];
/** While set, downloads and installers wait here, as "download quillo" or "installer varnel", until let go. */
let held: Map<string, { resolve: () => void; reject: (text: string) => void }> | null;
/** The product each download handle was used for. */
let handleProducts: Map<number, string>;

function hold(step: string): Promise<void> {
  if (!held) return Promise.resolve();
  return new Promise((resolve, reject) => held!.set(step, { resolve, reject }));
}

beforeEach(async () => {
  manifest = baseManifest;
  installed = { varnel: '1.0.9', quillo: '1.0.0' };
  steps = [];
  held = null;
  handleProducts = new Map();
  installers = {};
  installerRunning = null;
  selectedAtDownload = [];
  downloadAnswer = (productId) => ({ path: `/downloads/${productId}.exe`, sha256: 'x', sizeBytes: 1 });
  const fake = new FakeFetch()
    .on('GET', '/releases/manifest', () => json(manifest))
    .on('GET', '/me/products', () => json({ products: demoProducts }))
    .on('POST', '/downloads/start', () => json({ downloadUrl: 'https://127.0.0.1:8443/signed/x' }));
  host = new FakeHost()
    .on('scan_installed_products', ({ products }) =>
      (products as { id: string }[]).map((product) => {
        const version = installed[product.id];
        return version ? { productId: product.id, installed: true, version, problems: [] } : { productId: product.id, installed: false, problems: [] };
      }),
    )
    .on('new_download_handle', () => 1)
    .on('close_handle', () => null)
    .on('cancel_download', () => null)
    .on('download_installer', ({ release, rid }) => {
      const productId = (release as { productId: string }).productId;
      steps.push(`download ${productId}`);
      selectedAtDownload.push(state.selectedProductId.peek());
      if (typeof rid === 'number') handleProducts.set(rid, productId);
      if (!held) return downloadAnswer(productId);
      return hold(`download ${productId}`).then(() => {
        steps.push(`downloaded ${productId}`);
        return downloadAnswer(productId);
      });
    })
    .on('launch_installer', async ({ path, wait }) => {
      const productId = String(path).replace(/^\/downloads\/|\.exe$/g, '');
      steps.push(`launch ${productId}${wait === true ? ' and wait' : ''}`);
      await (installerRunning ?? Promise.resolve());
      await hold(`installer ${productId}`);
      const { exitCode, installs } = installers[productId] ?? { exitCode: 0, installs: true };
      if (installs) installed[productId] = latest[productId]!;
      steps.push(`ended ${productId}`);
      return exitCode;
    });
  installPage(host);
  state = createAppState({ settings: testSettings(true), fetch: fake.fetch, storage: null });
  state.session.value = { accessToken: 'hvs_1', email: 'ada@example.test', displayName: 'Ada' };
  await refreshLibrary(state);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const statuses = () => state.rows.value.map((row) => `${row.product.id}:${row.status}`);
const scans = () => host.calls.filter((call) => call.name === 'scan_installed_products').length;

describe('updateAllLabel', () => {
  const row = (status: ProductRow['status']) => ({ status }) as ProductRow;
  it.each([
    [[row('update'), row('installed')], null],
    [[row('update'), row('not-installed'), row('update')], 'Update all (2)'],
    [[row('update'), row('update'), row('update')], 'Update all (3)'],
  ])('%#', (rows, label) => {
    expect(updateAllLabel(rows)).toBe(label);
  });
});

describe('updateAll', () => {
  it('installs each outdated product in list order, one after the other, and refreshes once', async () => {
    // The road without downloads ahead, which the queue's benchmark measures against.
    vi.stubGlobal('location', { search: '?update_all_ahead=no' });
    expect(statuses()).toEqual(['varnel:update', 'quillo:update', 'brevik:missing-release']);
    state.selectedProductId.value = 'brevik';
    const scansBefore = scans();
    await updateAll(state);
    expect(steps).toEqual([
      'download varnel',
      'launch varnel and wait',
      'ended varnel',
      'download quillo',
      'launch quillo and wait',
      'ended quillo',
    ]);
    expect(scans() - scansBefore).toBe(1);
    expect(statuses()).toEqual(['varnel:installed', 'quillo:installed', 'brevik:missing-release']);
    expect(state.statusMessage.value).toBe('Updated 2 of 2 products');
    expect([state.updateAllState.value, state.refreshOnReturn]).toEqual(['idle', false]);
    expect(selectedAtDownload).toEqual(['varnel', 'quillo']);
  });

  const retryHint = 'Try again, or run the downloaded installer by hand to see its own message.';
  it.each([
    { exitCode: 0, installs: true, status: 'Updated 2 of 2 products', message: null },
    { exitCode: null, installs: true, status: 'Updated 2 of 2 products', message: null },
    { exitCode: 3010, installs: true, status: 'Updated 2 of 2 products. Restart the computer to finish.', message: null },
    { exitCode: 1641, installs: true, status: 'Updated 2 of 2 products. Restart the computer to finish.', message: null },
    { exitCode: 1602, installs: false, status: "Varnel's installer ended with code 1602", message: `Cancelled by the user. ${retryHint}` },
    { exitCode: 1603, installs: false, status: "Varnel's installer ended with code 1603", message: `Fatal error during installation. ${retryHint}` },
    { exitCode: 1, installs: true, status: "Varnel's installer ended with code 1", message: `The installer reported a failure. ${retryHint}` },
  ])('reads exit code $exitCode of the first installer', async ({ exitCode, installs, status, message }) => {
    installers.varnel = { exitCode, installs };
    state.selectedProductId.value = 'brevik';
    await updateAll(state);
    expect(state.statusMessage.value).toBe(status);
    if (message === null) {
      expect(steps.filter((step) => step.startsWith('ended'))).toEqual(['ended varnel', 'ended quillo']);
      expect(state.actionFailure.value).toBeNull();
      return;
    }
    // Quillo's download ran ahead while Varnel's installer ran; it is never launched.
    expect(steps.filter((step) => step !== 'download quillo')).toEqual(['download varnel', 'launch varnel and wait', 'ended varnel']);
    expect(state.actionFailure.value).toEqual({ kind: 'installer-exit-failure', title: status, message, blocksInstall: false });
    expect([state.actionFailureProductId.value, state.selectedProductId.value, state.actionState.value]).toEqual(['varnel', 'varnel', 'failed']);
  });

  it('counts only the products whose row no longer offers the update', async () => {
    installers.quillo = { exitCode: 0, installs: false };
    await updateAll(state);
    expect(steps.filter((step) => step.startsWith('ended'))).toEqual(['ended varnel', 'ended quillo']);
    expect(statuses()).toEqual(['varnel:installed', 'quillo:update', 'brevik:missing-release']);
    expect(state.statusMessage.value).toBe('Updated 1 of 2 products');
  });

  it('cancels the running download through "Cancel" and starts nothing after it', async () => {
    let endDownload: (text: string) => void = () => undefined;
    downloadAnswer = () => new Promise((_, reject) => (endDownload = reject));
    host.on('cancel_download', () => void endDownload('Download cancelled'));
    const queue = updateAll(state);
    await vi.waitFor(() => expect(steps).toEqual(['download varnel']));
    expect(state.updateAllState.value).toBe('running');
    cancelUpdateAll(state);
    expect(state.updateAllState.value).toBe('cancelling');
    await queue;
    expect(host.calls.filter((call) => call.name === 'cancel_download').map((call) => call.args)).toEqual([{ rid: 1 }]);
    expect(steps).toEqual(['download varnel']);
    expect([state.statusMessage.value, state.actionFailure.value, state.updateAllState.value]).toEqual(['Download cancelled', null, 'idle']);
  });

  it('lets a running installer end after "Cancel", then stops before the next product', async () => {
    let endInstaller: () => void = () => undefined;
    installerRunning = new Promise((resolve) => (endInstaller = resolve));
    const scansBefore = scans();
    const queue = updateAll(state);
    // Quillo's download, run ahead, has ended: there is no download left to stop.
    await vi.waitFor(() => expect([...steps].sort()).toEqual(['download quillo', 'download varnel', 'launch varnel and wait']));
    cancelUpdateAll(state);
    endInstaller();
    await queue;
    expect(steps.at(-1)).toBe('ended varnel');
    expect(steps.filter((step) => step.startsWith('launch'))).toEqual(['launch varnel and wait']);
    expect(host.names()).not.toContain('cancel_download');
    expect(scans() - scansBefore).toBe(1);
    expect(state.statusMessage.value).toBe('Updated 1 of 2 products');
  });

  it("disarms an earlier install's timed refreshes and refreshes once, at the end", async () => {
    vi.useFakeTimers();
    scheduleRefreshOnReturn(state);
    const scansBefore = scans();
    await updateAll(state);
    await vi.advanceTimersByTimeAsync(60000);
    expect(scans() - scansBefore).toBe(1);
    expect(state.statusMessage.value).toBe('Updated 2 of 2 products');
  });

  it('stops at a failure that retrying cannot pass and shows it on that product', async () => {
    downloadAnswer = (productId) => {
      if (productId === 'varnel') throw 'Checksum mismatch for varnel 1.0.13. Expected a, got b';
      return { path: `/downloads/${productId}.exe`, sha256: 'x', sizeBytes: 1 };
    };
    state.selectedProductId.value = 'quillo';
    await updateAll(state);
    expect(steps).toEqual(['download varnel']);
    expect(state.selectedProductId.value).toBe('varnel');
    expect(state.actionFailureProductId.value).toBe('varnel');
    expect(state.actionFailure.value?.title).toBe('Checksum verification failed');
    expect(state.statusMessage.value).toBe('Checksum verification failed');
  });

  it('stops when the running download is cancelled', async () => {
    downloadAnswer = () => {
      cancelRunningDownload(state);
      return Promise.reject('Download cancelled');
    };
    await updateAll(state);
    expect(steps).toEqual(['download varnel']);
    expect(state.actionFailure.value).toBeNull();
    expect(state.statusMessage.value).toBe('Download cancelled');
  });

  it('starts nothing while an install runs', async () => {
    state.busyProductId.value = 'brevik';
    await updateAll(state);
    expect(steps).toEqual([]);
  });
});

describe('updateAll downloading ahead', () => {
  const brevikRelease = {
    ...baseManifest.releases[1]!,
    productId: 'brevik',
    version: '1.1.0',
    url: 'https://127.0.0.1:8443/downloads/brevik/Brevik_v1.1.0_setup.exe',
  };
  const ok = (productId: string) => ({ path: `/downloads/${productId}.exe`, sha256: 'x', sizeBytes: 1 });

  beforeEach(async () => {
    manifest = { ...baseManifest, releases: [...baseManifest.releases, brevikRelease] };
    installed.brevik = '1.0.0';
    held = new Map();
    let nextHandle = 1;
    host
      .on('new_download_handle', () => nextHandle++)
      .on('running_plugin_hosts', () => {
        steps.push('guard');
        return [];
      })
      // As the host does: the download under that handle ends with "Download cancelled".
      .on('cancel_download', ({ rid }) => held?.get(`download ${handleProducts.get(Number(rid))}`)?.reject('Download cancelled'));
    await refreshLibrary(state);
    expect(statuses()).toEqual(['varnel:update', 'quillo:update', 'brevik:update']);
  });

  /** Lets held steps go in this order, each once it is reached; never more than one download or installer held. */
  async function letGo(script: string[]) {
    for (const step of script) {
      await vi.waitFor(() => expect([...held!.keys()]).toContain(step));
      const waiting = [...held!.keys()];
      expect(waiting.filter((name) => name.startsWith('download')).length).toBeLessThanOrEqual(1);
      expect(waiting.filter((name) => name.startsWith('installer')).length).toBeLessThanOrEqual(1);
      held!.get(step)!.resolve();
      held!.delete(step);
    }
  }
  const cancels = () => host.calls.filter((call) => call.name === 'cancel_download').map((call) => handleProducts.get(Number(call.args.rid)));

  it.each([
    {
      name: 'the next download ends while an installer runs',
      script: ['download varnel', 'download quillo', 'installer varnel', 'download brevik', 'installer quillo', 'installer brevik'],
      before: [
        ['downloaded quillo', 'ended varnel'],
        ['ended varnel', 'download brevik'],
      ],
    },
    {
      name: 'an installer ends while the next download runs',
      script: ['download varnel', 'installer varnel', 'download quillo', 'installer quillo', 'download brevik', 'installer brevik'],
      before: [
        ['download quillo', 'ended varnel'],
        ['ended varnel', 'downloaded quillo'],
        ['downloaded quillo', 'download brevik'],
      ],
    },
  ])('$name: one installer at a time, each after the guard, and one download ahead', async ({ script, before }) => {
    const scansBefore = scans();
    const queue = updateAll(state);
    await letGo(script);
    await queue;
    expect(steps.filter((step) => !step.startsWith('download'))).toEqual([
      ...['guard', 'launch varnel and wait', 'ended varnel'],
      ...['guard', 'launch quillo and wait', 'ended quillo'],
      ...['guard', 'launch brevik and wait', 'ended brevik'],
    ]);
    for (const [first, then] of before) {
      expect([steps.includes(first!), steps.includes(then!)]).toEqual([true, true]);
      expect(steps.indexOf(first!), `${first} before ${then}`).toBeLessThan(steps.indexOf(then!));
    }
    expect(scans() - scansBefore).toBe(1);
    expect(statuses()).toEqual(['varnel:installed', 'quillo:installed', 'brevik:installed']);
    expect([state.statusMessage.value, state.updateAllState.value, state.aheadDownload]).toEqual(['Updated 3 of 3 products', 'idle', null]);
    expect(cancels()).toEqual([]);
  });

  it.each([
    { ahead: 'still downloading', script: ['download varnel'], cancelled: ['quillo'] },
    { ahead: 'already downloaded', script: ['download varnel', 'download quillo'], cancelled: [] },
  ])('"Cancel" while an installer runs and the next product is $ahead stops that download and launches nothing more', async ({ script, cancelled }) => {
    const queue = updateAll(state);
    await letGo(script);
    await vi.waitFor(() => expect([...held!.keys()]).toContain('installer varnel'));
    const quilloHandle = () => [...handleProducts].find(([, productId]) => productId === 'quillo')?.[0];
    const released = () => host.calls.some((call) => call.name === 'close_handle' && call.args.rid === quilloHandle());
    await vi.waitFor(() => expect(cancelled.length > 0 ? held!.has('download quillo') : released()).toBe(true));
    cancelUpdateAll(state);
    expect(cancels()).toEqual(cancelled);
    await letGo(['installer varnel']);
    await queue;
    expect(steps.filter((step) => step.startsWith('launch') || step === 'download brevik')).toEqual(['launch varnel and wait']);
    expect([state.statusMessage.value, state.actionFailure.value, state.updateAllState.value]).toEqual(['Updated 1 of 3 products', null, 'idle']);
  });

  it("keeps a download ahead that failed its checksum quiet until its product's turn, then shows it there", async () => {
    downloadAnswer = (productId) => {
      if (productId === 'quillo') throw 'Checksum mismatch for quillo 1.0.1. Expected a, got b';
      return ok(productId);
    };
    const queue = updateAll(state);
    await letGo(['download varnel', 'download quillo']);
    await vi.waitFor(() => expect(steps).toContain('downloaded quillo'));
    expect([state.busyProductId.value, state.statusMessage.value, state.actionFailure.value]).toEqual(['varnel', 'Launching Varnel installer', null]);
    await letGo(['installer varnel']);
    await queue;
    expect(steps.filter((step) => step.startsWith('launch') || step === 'download brevik')).toEqual(['launch varnel and wait']);
    // One attempt: a checksum failure is not retried, ahead or at its turn.
    expect(steps.filter((step) => step === 'download quillo')).toHaveLength(1);
    expect([state.actionFailureProductId.value, state.selectedProductId.value, state.actionFailure.value?.title, state.statusMessage.value]).toEqual([
      'quillo',
      'quillo',
      'Checksum verification failed',
      'Checksum verification failed',
    ]);
  });

  it("shows a download it takes over at its turn as that product's, which the detail panel's cancel stops", async () => {
    const queue = updateAll(state);
    await letGo(['download varnel', 'installer varnel']);
    await vi.waitFor(() => expect(state.busyProductId.value).toBe('quillo'));
    expect([state.actionState.value, state.statusMessage.value, state.selectedProductId.value]).toEqual(['downloading', 'Downloading Quillo 1.0.1', 'quillo']);
    expect(state.activeDownload).not.toBeNull();
    cancelRunningDownload(state);
    await queue;
    expect(cancels()).toEqual(['quillo']);
    expect(steps.filter((step) => step.startsWith('launch') || step === 'download brevik')).toEqual(['launch varnel and wait']);
    expect(state.statusMessage.value).toBe('Download cancelled');
  });
});
