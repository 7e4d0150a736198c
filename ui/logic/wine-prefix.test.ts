import { afterEach, describe, expect, it, vi } from 'vitest';
import { installProduct } from './install';
import { refreshLibrary } from './library';
import type { WinePrefix } from './page-records';
import { demoProducts, previewCatalogue } from './preview';
import { createAppState, type AppState } from './state';
import { FakeFetch, json } from './testing/fake-fetch';
import { FakeHost, installPage } from './testing/fake-host';
import { testSettings } from './testing/settings';
import {
  cancelWinePrefixCreation,
  canCreatePrefix,
  canUseDefaultPrefix,
  chooseWinePrefix,
  createWinePrefix,
  loadWinePrefix,
  useDefaultWinePrefix,
} from './wine-prefix';

const home: WinePrefix = { path: '/home/ada/.wine', source: 'default', state: 'ready', notice: null, wineMissing: null };
const chosen: WinePrefix = { path: '/music/prefix', source: 'chosen', state: 'ready', notice: null, wineMissing: null };
const WINE_TEXT = 'Wine is needed to install Windows plug-ins on Linux. Install it with: sudo apt install wine';
const localManifest = { ...previewCatalogue, generatedAt: '2026-06-01T00:00:00.000Z' };

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((done, fail) => ((resolve = done), (reject = fail)));
  return { promise, resolve, reject };
}

function setup(prefix: WinePrefix | null = home): { host: FakeHost; state: AppState; fake: FakeFetch } {
  const fake = new FakeFetch()
    .on('GET', '/releases/manifest', () => json(localManifest))
    .on('GET', '/me/products', () => json({ products: demoProducts }));
  const host = new FakeHost().on('scan_installed_products', ({ products }) =>
    (products as { id: string }[]).map((product) => ({ productId: product.id, installed: false, problems: [] })),
  );
  if (prefix) host.on('wine_prefix', () => prefix);
  installPage(host);
  const state = createAppState({ settings: testSettings(false), fetch: fake.fetch, storage: null });
  return { host, state, fake };
}

afterEach(() => vi.unstubAllGlobals());

describe('loadWinePrefix', () => {
  it('shows the setting only where the host answers wine_prefix', async () => {
    const linux = setup();
    await loadWinePrefix(linux.state);
    expect(linux.state.winePrefix.value).toEqual({ step: 'shown', prefix: home, error: null });

    const windows = setup(null);
    await loadWinePrefix(windows.state);
    expect(windows.state.winePrefix.value).toEqual({ step: 'hidden' });

    vi.unstubAllGlobals();
    installPage();
    const browser = createAppState({ settings: testSettings(false), storage: null });
    await loadWinePrefix(browser);
    expect(browser.winePrefix.value).toEqual({ step: 'hidden' });
  });

  it('offers Create only for a prefix that does not exist yet, and only with Wine present', async () => {
    const cases: [Partial<WinePrefix>, boolean][] = [
      [{ state: 'absent' }, true],
      [{ state: 'ready' }, false],
      [{ state: 'not-prefix' }, false],
      [{ state: 'absent', wineMissing: WINE_TEXT }, false],
    ];
    for (const [change, offered] of cases) {
      const { state } = setup({ ...home, ...change });
      await loadWinePrefix(state);
      expect(canCreatePrefix(state.winePrefix.value), JSON.stringify(change)).toBe(offered);
    }
  });
});

describe('chooseWinePrefix', () => {
  it('takes the saved prefix and rescans the library with it', async () => {
    const { host, state } = setup();
    const answer = deferred<WinePrefix | null>();
    host.on('choose_wine_prefix', () => answer.promise);
    await loadWinePrefix(state);
    state.session.value = { accessToken: 'tok-1', email: 'ada@example.test', displayName: 'Ada' };

    const choosing = chooseWinePrefix(state);
    expect(state.winePrefix.value.step).toBe('choosing');
    // A second press while the dialog shows opens no second one.
    await chooseWinePrefix(state);
    expect(host.names().filter((name) => name === 'choose_wine_prefix')).toHaveLength(1);

    answer.resolve(chosen);
    await choosing;
    expect(state.winePrefix.value).toEqual({ step: 'shown', prefix: chosen, error: null });
    await vi.waitFor(() => expect(host.names()).toContain('scan_installed_products'));
  });

  it('keeps the prefix in use when the dialog is cancelled or the folder refused', async () => {
    const refusal = '/home/ada/Music is not a Wine prefix: it has no system.reg and no drive_c.';
    const answers: [() => unknown, string | null][] = [
      [() => null, null],
      [
        () => {
          throw refusal;
        },
        refusal,
      ],
    ];
    for (const [answer, error] of answers) {
      const { host, state } = setup();
      host.on('choose_wine_prefix', answer);
      await loadWinePrefix(state);
      state.session.value = { accessToken: 'tok-1', email: 'ada@example.test', displayName: 'Ada' };
      await chooseWinePrefix(state);
      expect(state.winePrefix.value).toEqual({ step: 'shown', prefix: home, error });
      // A refresh would have said so at once.
      expect(state.statusMessage.value).not.toBe('Refreshing library');
    }
  });
});

describe('useDefaultWinePrefix', () => {
  it('is offered only for a chosen folder, forgets it and rescans; a refusal keeps the choice', async () => {
    for (const prefix of [home, { ...home, source: 'environment' as const }]) {
      const { state } = setup(prefix);
      await loadWinePrefix(state);
      expect(canUseDefaultPrefix(state.winePrefix.value), prefix.source).toBe(false);
    }

    const { host, state } = setup(chosen);
    host.on('use_default_wine_prefix', () => home);
    await loadWinePrefix(state);
    state.session.value = { accessToken: 'tok-1', email: 'ada@example.test', displayName: 'Ada' };
    expect(canUseDefaultPrefix(state.winePrefix.value)).toBe(true);
    await useDefaultWinePrefix(state);
    expect(state.winePrefix.value).toEqual({ step: 'shown', prefix: home, error: null });
    await vi.waitFor(() => expect(host.names()).toContain('scan_installed_products'));

    const refused = setup(chosen);
    refused.host.on('use_default_wine_prefix', () => {
      throw 'Permission denied (os error 13)';
    });
    await loadWinePrefix(refused.state);
    await useDefaultWinePrefix(refused.state);
    expect(refused.state.winePrefix.value).toEqual({ step: 'shown', prefix: chosen, error: 'Permission denied (os error 13)' });
  });
});

describe('createWinePrefix', () => {
  const absent: WinePrefix = { ...chosen, state: 'absent' };

  function creatingHost() {
    const made = deferred<WinePrefix | null>();
    const { host, state } = setup(absent);
    let nextRid = 7;
    host
      .on('new_download_handle', () => nextRid++)
      .on('close_handle', () => null)
      .on('create_wine_prefix', () => made.promise)
      .on('cancel_download', () => made.resolve(null));
    return { host, state, made };
  }

  it('reports the seconds on its channel and ends with the made prefix', async () => {
    const { host, state, made } = creatingHost();
    await loadWinePrefix(state);
    const creating = createWinePrefix(state);
    await vi.waitFor(() => expect(host.names()).toContain('create_wine_prefix'));
    const call = host.calls.find((entry) => entry.name === 'create_wine_prefix')!;
    expect(call.args.rid).toBe(7);
    host.send(call.args.onProgress as { id: number }, 0, { seconds: 3 });
    expect(state.winePrefix.value).toMatchObject({ step: 'creating', seconds: 3, rid: 7 });

    made.resolve({ ...absent, state: 'ready' });
    await creating;
    expect(state.winePrefix.value).toEqual({ step: 'shown', prefix: { ...absent, state: 'ready' }, error: null });
    expect(host.calls).toContainEqual({ name: 'close_handle', args: { rid: 7 } });
  });

  it('cancels through its handle and leaves the prefix absent; a failure shows its text', async () => {
    const cancelled = creatingHost();
    await loadWinePrefix(cancelled.state);
    const creating = createWinePrefix(cancelled.state);
    await vi.waitFor(() => expect(cancelled.host.names()).toContain('create_wine_prefix'));
    cancelWinePrefixCreation(cancelled.state);
    await creating;
    expect(cancelled.host.calls).toContainEqual({ name: 'cancel_download', args: { rid: 7 } });
    expect(cancelled.state.winePrefix.value).toEqual({ step: 'shown', prefix: absent, error: null });

    const failing = creatingHost();
    await loadWinePrefix(failing.state);
    const running = createWinePrefix(failing.state);
    failing.made.reject('wineboot could not make a Wine prefix in /music/prefix (exit status 1)');
    await running;
    expect(failing.state.winePrefix.value).toEqual({
      step: 'shown',
      prefix: absent,
      error: 'wineboot could not make a Wine prefix in /music/prefix (exit status 1)',
    });
  });
});

describe('installing without Wine', () => {
  it('says Wine is needed, with the command, before anything is downloaded', async () => {
    const { host, state } = setup({ ...home, wineMissing: WINE_TEXT });
    host.on('download_installer', () => {
      throw 'no download expected';
    });
    await loadWinePrefix(state);
    state.session.value = { accessToken: 'tok-1', email: 'ada@example.test', displayName: 'Ada' };
    await refreshLibrary(state);
    const row = state.rows.value.find((entry) => entry.release !== null)!;
    await installProduct(state, row);
    expect(state.actionFailure.value).toEqual({ kind: 'wine-missing', title: 'Wine is needed', message: WINE_TEXT, blocksInstall: false });
    expect(state.statusMessage.value).toBe('Wine is needed');
    expect(host.names()).not.toContain('download_installer');
  });
});
