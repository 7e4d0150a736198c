import { beforeEach, describe, expect, it, vi } from 'vitest';
import { INSTALLER_LAUNCHED, installProduct } from './install';
import { refreshLibrary } from './library';
import { checkPluginHostsAgain, installAnyway, pluginHostText } from './plugin-host-guard';
import { demoProducts, previewCatalogue } from './preview';
import { createAppState, type AppState } from './state';
import { FakeFetch, json } from './testing/fake-fetch';
import { FakeHost, installPage } from './testing/fake-host';
import { testSettings } from './testing/settings';
import { cancelUpdateAll, updateAll } from './update-all';

const manifest = { ...previewCatalogue, generatedAt: '2026-06-01T00:00:00.000Z' };
const ableton = { executable: 'Ableton Live 12 Suite.exe', name: 'Ableton Live' };
const bundlePath = (id: string) => `C:\\Program Files\\Common Files\\VST3\\${id}.vst3`;

let host: FakeHost;
let state: AppState;
/** What `running_plugin_hosts` answers now. */
let running: unknown[];
const launched = () => host.calls.filter((call) => call.name === 'launch_installer').map((call) => String(call.args.path));
const asked = () => host.calls.filter((call) => call.name === 'running_plugin_hosts').length;
const row = (id: string) => state.rows.value.find((candidate) => candidate.product.id === id)!;

beforeEach(async () => {
  running = [ableton];
  const fake = new FakeFetch()
    .on('GET', '/releases/manifest', () => json(manifest))
    .on('GET', '/me/products', () => json({ products: demoProducts }))
    .on('POST', '/downloads/start', () => json({ downloadUrl: 'https://127.0.0.1:8443/signed/x' }));
  host = new FakeHost()
    .on('scan_installed_products', ({ products }) =>
      (products as { id: string }[]).map((product) =>
        ['varnel', 'quillo'].includes(product.id)
          ? { productId: product.id, installed: true, version: '1.0.0', path: bundlePath(product.id), problems: [] }
          : { productId: product.id, installed: false, problems: [] },
      ),
    )
    .on('new_download_handle', () => 1)
    .on('close_handle', () => null)
    .on('cancel_download', () => null)
    .on('download_installer', ({ release }) => ({ path: `/downloads/${(release as { productId: string }).productId}.exe`, sha256: 'x', sizeBytes: 1 }))
    .on('running_plugin_hosts', () => running)
    .on('launch_installer', () => 0);
  installPage(host);
  state = createAppState({ settings: testSettings(true), fetch: fake.fetch, storage: null });
  state.session.value = { accessToken: 'hvs_1', email: 'ada@example.test', displayName: 'Ada' };
  await refreshLibrary(state);
});

describe('pluginHostText', () => {
  it.each([
    [[ableton], 'Close Ableton Live before installing Varnel: it may have Varnel loaded'],
    [[ableton, { executable: 'Ableton Live 11 Lite.exe', name: 'Ableton Live' }], 'Close Ableton Live before installing Varnel: it may have Varnel loaded'],
    [
      [ableton, { executable: 'reaper.exe', name: 'REAPER' }, { executable: 'FL64.exe', name: 'FL Studio' }],
      'Close Ableton Live, REAPER and FL Studio before installing Varnel: they may have Varnel loaded',
    ],
  ])('%j', (hosts, text) => {
    expect(pluginHostText(hosts, 'Varnel')).toBe(text);
  });
});

describe('an install while a plug-in host runs', () => {
  it('waits before the installer starts, and "Check again" lets it start once the host has closed', async () => {
    const install = installProduct(state, row('varnel'));
    await vi.waitFor(() => expect(state.pluginHostPrompt.value?.productId).toBe('varnel'));
    const text = 'Close Ableton Live before installing Varnel: it may have Varnel loaded';
    expect(state.pluginHostPrompt.value?.text).toBe(text);
    expect(state.statusMessage.value).toBe(text);
    expect(launched()).toEqual([]);

    checkPluginHostsAgain(state);
    await vi.waitFor(() => expect(asked()).toBe(2));
    expect(state.pluginHostPrompt.value?.productId).toBe('varnel');
    expect(launched()).toEqual([]);

    running = [];
    checkPluginHostsAgain(state);
    await install;
    expect(launched()).toEqual(['/downloads/varnel.exe']);
    expect(state.pluginHostPrompt.value).toBeNull();
    expect(state.statusMessage.value).toBe(INSTALLER_LAUNCHED);
  });

  it('"Install anyway" starts the installer while the host still runs', async () => {
    const install = installProduct(state, row('varnel'));
    await vi.waitFor(() => expect(state.pluginHostPrompt.value).not.toBeNull());
    installAnyway(state);
    await install;
    expect(launched()).toEqual(['/downloads/varnel.exe']);
    expect(state.actionState.value).toBe('done');
  });

  it('starts at once when no host runs, and when the host cannot answer', async () => {
    running = [];
    await installProduct(state, row('varnel'));
    host.on('running_plugin_hosts', () => {
      throw 'command `running_plugin_hosts` not found';
    });
    await installProduct(state, row('quillo'));
    expect(launched()).toEqual(['/downloads/varnel.exe', '/downloads/quillo.exe']);
  });

  it('names where the product is installed, so the host finds a program with it loaded under any name', async () => {
    running = [{ executable: 'Renamed Studio.exe', name: 'Renamed Studio' }];
    const install = installProduct(state, row('varnel'));
    await vi.waitFor(() => expect(state.pluginHostPrompt.value?.text).toBe('Close Renamed Studio before installing Varnel: it may have Varnel loaded'));
    installAnyway(state);
    await install;
    running = [];
    await installProduct(state, { ...row('varnel'), installed: { productId: 'varnel', installed: false, problems: [] } });
    const asks = host.calls.filter((call) => call.name === 'running_plugin_hosts').map((call) => call.args);
    // A product that is not installed has nothing loaded to look for: the name list alone.
    expect(asks).toEqual([{ paths: [bundlePath('varnel')] }, {}]);
  });

  it('"Update all" pauses before each product, and its "Cancel" starts nothing more', async () => {
    const queue = updateAll(state);
    await vi.waitFor(() => expect(state.pluginHostPrompt.value?.productId).toBe('varnel'));
    installAnyway(state);
    await vi.waitFor(() => expect(state.pluginHostPrompt.value?.productId).toBe('quillo'));
    expect(launched()).toEqual(['/downloads/varnel.exe']);
    cancelUpdateAll(state);
    await queue;
    expect(launched()).toEqual(['/downloads/varnel.exe']);
    expect(state.pluginHostPrompt.value).toBeNull();
    expect(state.updateAllState.value).toBe('idle');
  });
});
