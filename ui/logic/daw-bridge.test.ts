import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_CONSENT_KEY } from './bridge-consent';
import { answerBridgeQuestion, loadBridgeStatus, pluginFolder, setBridgeConsent, syncBridgeNow } from './daw-bridge';
import { installProduct } from './install';
import { refreshLibrary } from './library';
import type { WinePrefix } from './page-records';
import { demoProducts, previewCatalogue } from './preview';
import { createAppState, type AppState } from './state';
import { FakeFetch, json } from './testing/fake-fetch';
import { FakeHost, installPage, type FakePage } from './testing/fake-host';
import { testSettings } from './testing/settings';
import { loadWinePrefix } from './wine-prefix';

const prefix: WinePrefix = { path: '/home/ada/.wine', source: 'default', state: 'ready', notice: null, wineMissing: null };
const VST3 = 'C:\\Program Files\\Common Files\\VST3';
const VARNEL = `${VST3}\\Varnel.vst3`;
const SYNC_ERROR = "Error: Failure while searching for plugins: Could not find 'winedump'.";
const localManifest = { ...previewCatalogue, generatedAt: '2026-06-01T00:00:00.000Z' };

/**
 * A Linux host with the bridge's tool: what the installer wrote shows in the next scan, and
 * the bridge's status follows the folders it was given, as the tool's does.
 */
class BridgeHost extends FakeHost {
  folders: string[] = [];
  synced = false;
  installed = false;
  exitCode = 0;
  syncAnswer: unknown = { outcome: 'ok', summary: 'Finished setting up 1 plugins (1 new), skipped 0 non-plugin .dll files' };

  constructor(found = true) {
    super();
    this.on('wine_prefix', () => prefix)
      .on('new_download_handle', () => 7)
      .on('close_handle', () => null)
      .on('running_plugin_hosts', () => [])
      .on('download_installer', () => ({ path: '/home/ada/Downloads/Halvane/Hub/Varnel_v1.0.13_setup.exe', sha256: 'x', sizeBytes: 1 }))
      // As the host: the exit code only to a caller that waited.
      .on('launch_installer', ({ wait }) => {
        this.installed = this.exitCode === 0 || this.exitCode === 3010;
        return wait === true ? this.exitCode : null;
      })
      .on('scan_installed_products', ({ products }) =>
        (products as { id: string }[]).map((product) =>
          product.id === 'varnel' && this.installed
            ? { productId: 'varnel', installed: true, version: '1.0.13', path: VARNEL, problems: [] }
            : { productId: product.id, installed: false, problems: [] },
        ),
      )
      .on('plugin_bridge_status', ({ products }) =>
        found
          ? {
              found: true,
              tool: '/usr/bin/yabridgectl',
              folders: [...this.folders],
              plugins: [],
              products: (products as { id: string; paths: string[] }[]).map(({ id, paths }) => ({
                id,
                state: paths.some((path) => this.folders.some((folder) => path.startsWith(folder))) ? (this.synced ? 'synced' : 'not_yet_synced') : 'not_bridged',
                paths: [],
              })),
            }
          : { found: false, reason: 'not_found', message: 'yabridgectl was not found on PATH or in ~/.local/share/yabridge' },
      )
      .on('plugin_bridge_add_folder', ({ folder }) => {
        this.folders.push(String(folder));
        return { folder, added: true, folders: this.folders };
      })
      .on('plugin_bridge_sync', () => {
        if ((this.syncAnswer as { outcome?: string }).outcome === 'ok') this.synced = true;
        return this.syncAnswer;
      });
  }

  /** The most runs of the tool at once; each answer waits a turn of the event loop. */
  maxRunning = 0;
  private running = 0;

  override async invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    if (!name.startsWith('plugin_bridge_')) return super.invoke(name, args);
    this.running += 1;
    this.maxRunning = Math.max(this.maxRunning, this.running);
    try {
      await new Promise((resolve) => setTimeout(resolve, 1));
      return await super.invoke(name, args);
    } finally {
      this.running -= 1;
    }
  }

  count(name: string): number {
    return this.names().filter((entry) => entry === name).length;
  }
}

async function signedIn(host: FakeHost, storage: FakePage['storage'] | null = null): Promise<AppState> {
  const fake = new FakeFetch()
    .on('GET', '/releases/manifest', () => json(localManifest))
    .on('GET', '/me/products', () => json({ products: demoProducts }))
    .on('POST', '/downloads/start', () => json({ downloadUrl: 'https://127.0.0.1:8443/signed/varnel' }));
  const state = createAppState({ settings: testSettings(false), fetch: fake.fetch, storage });
  await loadWinePrefix(state);
  state.session.value = { accessToken: 'tok-1', email: 'ada@example.test', displayName: 'Ada' };
  await refreshLibrary(state);
  await loadBridgeStatus(state);
  return state;
}

const varnelRow = (state: AppState) => state.rows.value.find((row) => row.product.id === 'varnel')!;

afterEach(() => vi.unstubAllGlobals());

describe('loadBridgeStatus', () => {
  it('shows the bridge only where a Wine host found the tool, with each installed product’s state', async () => {
    const linux = new BridgeHost();
    linux.installed = true;
    linux.folders = [VST3];
    installPage(linux);
    const found = await signedIn(linux);
    expect(found.dawBridge.value).toEqual({ step: 'found', folders: [VST3], products: { varnel: 'not_yet_synced' }, syncing: false });
    expect(linux.calls.find((call) => call.name === 'plugin_bridge_status')?.args).toEqual({ products: [{ id: 'varnel', paths: [VARNEL] }] });

    const noTool = new BridgeHost(false);
    installPage(noTool);
    expect((await signedIn(noTool)).dawBridge.value).toEqual({ step: 'absent' });

    // Windows: no prefix, so the host is never asked.
    const windows = new BridgeHost();
    windows.on('wine_prefix', () => {
      throw 'command wine_prefix not found';
    });
    installPage(windows);
    expect((await signedIn(windows)).dawBridge.value).toEqual({ step: 'absent' });
    expect(windows.count('plugin_bridge_status')).toBe(0);
  });
});

describe('after an installer that ended well', () => {
  it('asks once to add the folder, adds it, syncs, and says the product is ready', async () => {
    const host = new BridgeHost();
    const page = installPage(host);
    const state = await signedIn(host, page.storage);
    const install = installProduct(state, varnelRow(state));
    await vi.waitFor(() => expect(state.bridgeQuestion.value).not.toBeNull());
    expect(state.bridgeQuestion.value).toEqual({
      productId: 'varnel',
      folder: VST3,
      text: `Add ${VST3} to yabridge, so that your DAW finds Varnel?`,
    });
    // The installer was waited for: its exit code decides.
    expect(host.calls.find((call) => call.name === 'launch_installer')?.args).toMatchObject({ wait: true });
    expect(host.count('plugin_bridge_add_folder')).toBe(0);
    answerBridgeQuestion(state, true);
    await install;
    expect(host.calls.filter((call) => call.name === 'plugin_bridge_add_folder').map((call) => call.args)).toEqual([{ folder: VST3 }]);
    expect(host.count('plugin_bridge_sync')).toBe(1);
    expect(state.statusMessage.value).toBe('Varnel is ready in your DAW');
    expect(page.storage.getItem(BRIDGE_CONSENT_KEY)).toBe('yes');
    await vi.waitFor(() => expect(state.dawBridge.value).toMatchObject({ products: { varnel: 'synced' } }));

    // A restart keeps the answer: the next folder is added without a question.
    host.folders = [];
    const restarted = await signedIn(host, page.storage);
    expect(restarted.bridgeConsent.value).toBe('yes');
    await installProduct(restarted, varnelRow(restarted));
    expect(restarted.bridgeQuestion.value).toBeNull();
    expect(host.count('plugin_bridge_add_folder')).toBe(2);
  });

  it('adds nothing and syncs nothing once the user said no, and asks no more', async () => {
    const host = new BridgeHost();
    const page = installPage(host);
    const state = await signedIn(host, page.storage);
    const install = installProduct(state, varnelRow(state));
    await vi.waitFor(() => expect(state.bridgeQuestion.value).not.toBeNull());
    answerBridgeQuestion(state, false);
    await install;
    expect(host.count('plugin_bridge_add_folder') + host.count('plugin_bridge_sync')).toBe(0);
    expect(state.statusMessage.value).toBe('Varnel is installed, but its folder is not bridged to your DAW');

    await installProduct(state, varnelRow(state));
    expect(state.bridgeQuestion.value).toBeNull();
    expect(host.count('plugin_bridge_add_folder')).toBe(0);
    // The sidebar's switch asks again; a sign-out takes the question away unanswered.
    setBridgeConsent(state, 'ask');
    const held = installProduct(state, varnelRow(state));
    await vi.waitFor(() => expect(state.bridgeQuestion.value).not.toBeNull());
    state.session.value = null;
    await held;
    expect(state.bridgeQuestion.value).toBeNull();
    expect(state.busyProductId.value).toBeNull();
    expect(state.bridgeConsent.value).toBe('ask');
    setBridgeConsent(state, 'ask');
    expect(page.storage.getItem(BRIDGE_CONSENT_KEY)).toBeNull();
  });

  it('syncs a folder already bridged without asking; a failed sync shows the tool’s line, a failed installer nothing', async () => {
    const cases: { exitCode: number; syncAnswer: unknown; status: string; syncs: number }[] = [
      { exitCode: 0, syncAnswer: { outcome: 'failed', error: SYNC_ERROR }, status: SYNC_ERROR, syncs: 1 },
      { exitCode: 3010, syncAnswer: { outcome: 'ok', summary: '' }, status: 'Varnel is ready in your DAW', syncs: 1 },
      { exitCode: 1603, syncAnswer: { outcome: 'ok', summary: '' }, status: "Varnel's installer ended with code 1603", syncs: 0 },
    ];
    for (const { exitCode, syncAnswer, status, syncs } of cases) {
      const host = new BridgeHost();
      Object.assign(host, { folders: [VST3], exitCode, syncAnswer });
      installPage(host);
      const state = await signedIn(host);
      await installProduct(state, varnelRow(state));
      expect(state.bridgeQuestion.value, String(exitCode)).toBeNull();
      expect(host.count('plugin_bridge_add_folder'), String(exitCode)).toBe(0);
      expect(host.count('plugin_bridge_sync'), String(exitCode)).toBe(syncs);
      expect(state.statusMessage.value, String(exitCode)).toBe(status);
      vi.unstubAllGlobals();
    }
  });

  it('leaves a Hub without the tool as it was: the installer is launched, not waited for', async () => {
    const host = new BridgeHost(false);
    installPage(host);
    const state = await signedIn(host);
    await installProduct(state, varnelRow(state));
    expect(host.calls.find((call) => call.name === 'launch_installer')?.args).not.toHaveProperty('wait');
    expect(state.statusMessage.value).toBe('Installer launched. Hub will refresh when you return.');
    expect(host.count('plugin_bridge_sync')).toBe(0);
  });
});

describe('syncBridgeNow', () => {
  it('syncs once at a time, never beside a status read, and shows the new state', async () => {
    const host = new BridgeHost();
    Object.assign(host, { installed: true, folders: [VST3] });
    installPage(host);
    const state = await signedIn(host);
    const product = { name: 'Varnel' };
    const reading = loadBridgeStatus(state);
    const first = syncBridgeNow(state, product);
    void syncBridgeNow(state, product);
    await Promise.all([reading, first, loadBridgeStatus(state)]);
    expect(host.count('plugin_bridge_sync')).toBe(1);
    expect(host.maxRunning).toBe(1);
    expect(state.statusMessage.value).toBe('Varnel is ready in your DAW');
    expect(state.dawBridge.value).toMatchObject({ products: { varnel: 'synced' }, syncing: false });
  });
});

describe('pluginFolder', () => {
  it.each([
    [VARNEL, VST3],
    [`${VARNEL}\\`, VST3],
    ['C:\\Varnel.vst3', 'C:\\'],
    ['/home/ada/.vst3/Varnel.vst3', '/home/ada/.vst3'],
    ['Varnel.vst3', null],
  ])('%s lies in %s', (path, folder) => {
    expect(pluginFolder(path)).toBe(folder);
  });
});
