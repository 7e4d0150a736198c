// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { NetworkError, SERVICE_UNREACHABLE } from '../logic/account-client';
import { classifyLibraryFailure, noOwnedProductsFailure } from '../logic/failures';
import { BRIDGE_NAME } from '../logic/host';
import type { HubUpdateState } from '../logic/page-records';
import { demoInstalledProducts, demoProducts, previewCatalogue, previewSession } from '../logic/preview';
import { createAppState } from '../logic/state';
import { FakeFetch } from '../logic/testing/fake-fetch';
import { FakeHost } from '../logic/testing/fake-host';
import { testSettings } from '../logic/testing/settings';
import { App } from './app';

/** Signed in to the demo account with the library loaded; the account service never answers. */
function setup(loaded = true) {
  const fake = new FakeFetch();
  const state = createAppState({ settings: testSettings(true), fetch: fake.fetch, storage: null });
  state.session.value = previewSession('demo@halvane.test');
  if (loaded) {
    state.products.value = demoProducts;
    state.installedProducts.value = demoInstalledProducts;
    state.manifest.value = previewCatalogue;
  }
  const view = render(<App state={state} />);
  return { fake, state, root: view.container };
}

const toolbarButton = (name: string | RegExp) =>
  within(document.querySelector('.toolbar') as HTMLElement).getByRole<HTMLButtonElement>('button', { name });
const statusLine = () => document.querySelector('.status-line')?.textContent;
const productButtons = () => within(screen.getByRole('navigation', { name: 'Products' })).queryAllByRole('button');

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('library screen', () => {
  it('reloads the library with the refresh button', async () => {
    const { fake } = setup();
    fireEvent.click(toolbarButton('Refresh library'));
    await waitFor(() => expect(fake.paths()).toContain('GET /releases/manifest'));
  });

  it('offers "Update all" for two or more updates, not for one, and not while an install runs', async () => {
    const { state } = setup();
    expect(document.querySelector('.update-all-button')).toBeNull();
    state.installedProducts.value = demoInstalledProducts.map((record) =>
      record.productId === 'quillo' ? { ...record, installed: true, version: '1.0.0' } : record,
    );
    await waitFor(() => expect(toolbarButton('Update all (2)').disabled).toBe(false));
    state.busyProductId.value = 'varnel';
    await waitFor(() => expect(toolbarButton('Update all (2)').disabled).toBe(true));
  });

  it('offers "Cancel" for the whole queue while "Update all" runs', async () => {
    const { state } = setup();
    expect(within(document.querySelector('.toolbar') as HTMLElement).queryByRole('button', { name: 'Cancel' })).toBeNull();
    state.updateAllState.value = 'running';
    await waitFor(() => expect(toolbarButton('Cancel').disabled).toBe(false));
    fireEvent.click(toolbarButton('Cancel'));
    expect(state.updateAllState.value).toBe('cancelling');
    await waitFor(() => expect(toolbarButton('Cancel').disabled).toBe(true));
  });

  it('signs out to the sign-in screen', async () => {
    const { state } = setup();
    fireEvent.click(toolbarButton('Sign out'));
    expect(state.session.value).toBeNull();
    await waitFor(() => expect(document.querySelector('.auth-shell')).not.toBeNull());
  });

  it('offers the support log as a download, releases its handle at once and says so', async () => {
    setup();
    const created = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:support-log');
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockReturnValue(undefined);
    const clicked = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      expect([this.download, this.href]).toEqual([expect.stringMatching(/^halvane-support-.*Z\.json$/), 'blob:support-log']);
    });
    fireEvent.click(toolbarButton('Export support log'));
    const blob = created.mock.calls[0]?.[0] as Blob;
    expect(blob.type).toBe('application/json');
    expect(JSON.parse(await blob.text())).toMatchObject({ app: 'Halvane Hub', account: { email: 'demo@halvane.test' } });
    expect([clicked.mock.calls.length, revoked.mock.calls]).toEqual([1, [['blob:support-log']]]);
    await waitFor(() => expect(statusLine()).toBe('Support log exported'));
  });

  // With the gold label showing, the button is named by it and the full label is its tooltip.
  const plain = 'icon-button hub-update-button';
  const gold = 'icon-button hub-update-button available';
  const updateCases: { update: HubUpdateState; tooltip: string; name: string; classes: string; disabled: boolean; spins: boolean }[] = [
    { update: { status: 'idle' }, tooltip: 'Check for Hub update', name: 'Check for Hub update', classes: plain, disabled: false, spins: false },
    { update: { status: 'checking' }, tooltip: 'Checking Hub update', name: 'Checking Hub update', classes: plain, disabled: true, spins: true },
    { update: { status: 'installing', version: '0.1.6' }, tooltip: 'Installing Hub update', name: 'Installing Hub update', classes: plain, disabled: true, spins: true },
    { update: { status: 'available', version: '0.1.6' }, tooltip: 'Install Hub update 0.1.6', name: 'Install 0.1.6', classes: gold, disabled: false, spins: false },
    { update: { status: 'available' }, tooltip: 'Install Hub update', name: 'Install update', classes: gold, disabled: false, spins: false },
    {
      update: { status: 'available', version: '0.2.0', packageManager: true },
      tooltip: 'Update Halvane Hub with your package manager',
      name: '0.2.0 available',
      classes: gold,
      disabled: false,
      spins: false,
    },
    { update: { status: 'error', message: 'Hub update check unavailable' }, tooltip: 'Retry Hub update check', name: 'Retry Hub update check', classes: plain, disabled: false, spins: false },
  ];

  it.each(updateCases)('draws the Hub update button for $update.status as "$tooltip"', async ({ update, tooltip, name, classes, disabled, spins }) => {
    const { state } = setup();
    state.hubUpdate.value = update;
    const button = await waitFor(() => toolbarButton(name));
    expect([button.className, button.title, button.disabled]).toEqual([classes, tooltip, disabled]);
    expect(button.querySelector('.hub-update-label')?.textContent ?? null).toBe(classes === gold ? name : null);
    expect(button.querySelector('svg')?.classList.contains('spin')).toBe(spins);
  });

  it('checks for a Hub update with the button and shows the answer on the status line', async () => {
    const { state } = setup();
    fireEvent.click(toolbarButton('Check for Hub update'));
    await waitFor(() => expect(state.hubUpdate.value.status).toBe('current'));
    await waitFor(() => expect(statusLine()).toBe('Hub updates are available in the installed desktop app.'));
  });

  it('switches channel and product without any request', async () => {
    const { fake, root } = setup();
    const [varnel, quillo] = productButtons();
    expect([varnel!.className, quillo!.className]).toEqual(['product-item active', 'product-item']);
    fireEvent.click(quillo!);
    await waitFor(() => expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Quillo'));
    expect(productButtons()[1]!.className).toBe('product-item active');

    fireEvent.click(screen.getByRole('button', { name: 'Beta' }));
    await waitFor(() => expect(root.querySelector('.segmented .active')?.textContent).toBe('Beta'));
    // The catalogue has no beta releases: every row loses its release.
    await waitFor(() => expect(root.querySelectorAll('.product-item .status.warn')).toHaveLength(3));
    expect(fake.paths()).toEqual([]);
  });

  it('shows each product with its status icon and summary', () => {
    setup();
    const rows = productButtons().map((button) => [
      button.querySelector('strong')?.textContent,
      button.querySelector('.product-text > span')?.textContent,
      button.querySelector('svg.status')?.getAttribute('class')?.replace(/lucide\S*\s*/g, ''),
    ]);
    expect(rows).toEqual([
      ['Varnel', '1.0.9 -> 1.0.13', 'status update'],
      ['Quillo', 'Not installed', 'status muted'],
      ['Brevik', 'No release for platform', 'status warn'],
    ]);
  });

  const choiceCases = [
    { name: 'before the first refresh', alert: null, notice: true, detail: false },
    { name: 'after a failed refresh', alert: 'expired-login', notice: false, detail: false },
    { name: 'with an empty account', alert: 'missing-ownership', notice: true, detail: false },
    { name: 'with products', alert: null, notice: false, detail: true },
  ] as const;

  it.each(choiceCases)('$name shows alert $alert, notice $notice, detail $detail', async ({ name, alert, notice, detail }) => {
    const { state } = setup(name === 'with products');
    if (name === 'after a failed refresh') {
      state.libraryFailure.value = { kind: 'expired-login', title: 'Session expired', message: 'Sign in again.', blocksInstall: true };
      state.libraryError.value = 'Sign in again.';
    }
    if (name === 'with an empty account') {
      state.manifest.value = previewCatalogue;
      state.libraryFailure.value = noOwnedProductsFailure();
    }
    await waitFor(() => expect(document.querySelector('.content-alert')?.className ?? null).toBe(alert && `content-alert ${alert}`));
    expect(document.querySelector('.empty-library') !== null).toBe(notice);
    expect(document.querySelector('.detail-grid') !== null).toBe(detail);
    if (alert === 'expired-login') expect(document.querySelector('.content-alert')?.textContent).toBe('Session expiredSign in again.');
    if (!detail) expect(productButtons()).toHaveLength(0);
  });

  it('labels the pills by load mode and platform, and falls back to the Hub update text', async () => {
    const { state } = setup();
    expect([document.querySelector('.service-pill')?.className, document.querySelector('.service-pill')?.textContent]).toEqual([
      'service-pill preview',
      'Preview',
    ]);
    expect(document.querySelector('.platform-pill')?.textContent).toBe('Windows');
    expect(statusLine()).toBe('Library ready');
    state.loadMode.value = 'api';
    state.platform.value = 'macos-universal';
    state.statusMessage.value = 'Refreshing library';
    await waitFor(() => expect(document.querySelector('.service-pill')?.className).toBe('service-pill api'));
    expect(document.querySelector('.service-pill')?.textContent).toBe('Connected');
    expect(document.querySelector('.platform-pill')?.textContent).toBe('macOS');
    expect(statusLine()).toBe('Refreshing library');
  });

  it('hands the detail panel only its own product\'s install state', async () => {
    const { state } = setup();
    const install = () => screen.getByRole('button', { name: /Update|Downloading/ }) as HTMLButtonElement;
    state.busyProductId.value = 'quillo';
    state.actionState.value = 'downloading';
    await waitFor(() => expect(install().textContent).toBe('Update'));
    expect(install().disabled).toBe(false);

    state.busyProductId.value = 'varnel';
    await waitFor(() => expect(install().textContent).toBe('Downloading'));
    expect(install().disabled).toBe(true);
  });

  it('installs the shown product with its button; outside the Hub the failure shows in the panel', async () => {
    setup();
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    await waitFor(() => expect(document.querySelector('.inline-failure.generic')?.textContent).toContain('Installer download failed'));
    expect((screen.getByRole('button', { name: 'Update' }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('connection check under a network failure', () => {
  const alertBox = () => {
    const found = document.querySelector<HTMLElement>('.content-alert');
    if (!found) throw new Error('no alert shown');
    return found;
  };

  it('runs the check, marks each step, says what to do, and copies the details', async () => {
    const host = new FakeHost().on('new_download_handle', () => 5).on('close_handle', () => null);
    let finish: (answer: unknown) => void = () => undefined;
    host.on('diagnose_connection', (args) => {
      host.send(args.onProgress as { id: number }, 0, { entry: 0, url: 'https://api.test/releases/manifest', step: { step: 'proxy', outcome: 'passed', cause: 'no-proxy', detail: 'No proxy.', elapsedMs: 0 } });
      return new Promise((resolve) => (finish = resolve));
    });
    (window as unknown as Record<string, unknown>)[BRIDGE_NAME] = host;
    const copied: string[] = [];
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (text: string) => void copied.push(text) }, configurable: true });
    try {
      const { state } = setup(false);
      state.libraryFailure.value = classifyLibraryFailure(new NetworkError(SERVICE_UNREACHABLE, 'Failed to fetch'));
      state.libraryError.value = SERVICE_UNREACHABLE;
      const alert = await waitFor(alertBox);
      expect(within(alert).queryByRole('button', { name: 'Copy details' })).toBeNull();
      fireEvent.click(within(alert).getByRole('button', { name: 'Check connection' }));

      // The first step shows while the rest still runs.
      await waitFor(() => expect(within(alert).getByRole<HTMLButtonElement>('button', { name: 'Checking connection' }).disabled).toBe(true));
      await waitFor(() => expect(alert.querySelectorAll('.check-step.passed')).toHaveLength(1));
      const steps = [
        { step: 'proxy', outcome: 'passed', cause: 'no-proxy', detail: 'No proxy.', elapsedMs: 0 },
        { step: 'tls', outcome: 'failed', cause: 'untrusted', detail: 'issued by Example Web Gateway CA', elapsedMs: 4 },
      ];
      const advice = 'This network re-signs secure connections with "Example Web Gateway CA", which this computer does not trust.';
      finish({ outcome: 'failed', entries: [{ party: 'account-service', url: 'https://api.test/releases/manifest', outcome: 'failed', failedStep: 'tls', advice, elapsedMs: 4, steps }] });

      await waitFor(() => expect(alert.querySelectorAll('.check-step.failed')).toHaveLength(1));
      expect([...alert.querySelectorAll('.check-step')].map((line) => line.textContent)).toEqual(['ProxyNo proxy.', 'Secure connectionissued by Example Web Gateway CA']);
      expect(alert.querySelector('.check-advice')?.textContent).toBe(advice);
      fireEvent.click(within(alert).getByRole('button', { name: 'Copy details' }));
      await waitFor(() => expect(copied).toHaveLength(1));
      expect(copied[0]).toContain('Secure connection: FAILED, untrusted, 4 ms. issued by Example Web Gateway CA');
    } finally {
      delete (window as unknown as Record<string, unknown>)[BRIDGE_NAME];
    }
  });

  it('is not offered for failures that are no network failure', async () => {
    const { state } = setup(false);
    state.libraryFailure.value = classifyLibraryFailure(new Error('disk full'));
    state.libraryError.value = 'disk full';
    const alert = await waitFor(alertBox);
    expect(within(alert).queryByRole('button', { name: 'Check connection' })).toBeNull();
  });
});

describe('the plug-in bridge to the DAW', () => {
  it('shows an installed product’s state with "Sync now", the question, and the sidebar switch; nothing without the tool', async () => {
    const { state } = setup();
    state.selectedProductId.value = 'varnel';
    expect(document.querySelector('.bridge-state, .bridge-setting, .bridge-question')).toBeNull();

    state.dawBridge.value = { step: 'found', folders: [], products: { varnel: 'not_bridged' }, syncing: false };
    await waitFor(() => expect(document.querySelector('.bridge-state-text')?.textContent).toBe('Not in a bridged folder'));
    expect(document.querySelector('.bridge-consent')?.textContent).toBe('Asks before adding a plug-in folder to yabridge.');
    state.dawBridge.value = { step: 'found', folders: [], products: { varnel: 'synced' }, syncing: true };
    await waitFor(() => expect(document.querySelector('.bridge-state-text')?.textContent).toBe('Synced'));
    expect(document.querySelector<HTMLButtonElement>('.bridge-sync')?.disabled).toBe(true);

    const answers: boolean[] = [];
    state.bridgeAnswer = (agreed) => answers.push(agreed);
    state.bridgeQuestion.value = { productId: 'varnel', folder: 'C:\\VST3', text: 'Add C:\\VST3 to yabridge, so that your DAW finds Varnel?' };
    await waitFor(() => expect(document.querySelector('.bridge-question')).not.toBeNull());
    const question = document.querySelector('.bridge-question') as HTMLElement;
    fireEvent.click(within(question).getByRole('button', { name: 'Add Folder' }));
    expect(answers).toEqual([true]);

    // Another product's panel shows neither the question nor a state it has not got.
    state.selectedProductId.value = 'brevik';
    await waitFor(() => expect(document.querySelector('.bridge-question')).toBeNull());
    expect(document.querySelector('.bridge-state')).toBeNull();
  });
});
