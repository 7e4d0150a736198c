// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { advanceProgress, startProgress, type DownloadProgress } from '../logic/download-progress';
import type { ActionState, Failure, ProductRow } from '../logic/page-records';
import { demoProducts, previewCatalogue } from '../logic/preview';
import { buildRows } from '../logic/product-status';
import type { InstalledProduct } from '../logic/records';
import { ProductDetail } from './product-detail';

const varnel = demoProducts[0]!;

/** Varnel's row as the library builds it, with release 1.0.13 on the stable channel. */
function varnelRow(installed: Partial<InstalledProduct> | null, channel = 'stable'): ProductRow {
  const scan = installed ? [{ productId: 'varnel', installed: true, problems: [], ...installed }] : [];
  return buildRows([varnel], scan, previewCatalogue, 'windows-x64', channel)[0]!;
}

function draw(row: ProductRow, actionState: ActionState = 'idle', actionFailure: Failure | null = null) {
  const onInstall = vi.fn();
  const { container } = render(
    <ProductDetail row={row} actionState={actionState} actionFailure={actionFailure} platform="windows-x64" onInstall={onInstall} />,
  );
  const buttons = [...container.querySelectorAll('.action-row button')] as HTMLButtonElement[];
  const install = container.querySelector<HTMLButtonElement>('.primary-button');
  const manage = buttons.find((button) => button.textContent === 'Manage');
  const facts = [...container.querySelectorAll('.meta-item')].map((tile) => [tile.firstChild?.textContent, tile.lastChild?.textContent]);
  return { container, install: install!, manage: manage!, facts, onInstall };
}

afterEach(cleanup);

describe('product detail panel', () => {
  const factCases = [
    { name: 'an older version installed', installed: { version: '1.0.9' }, facts: ['1.0.9', '1.0.13'], label: 'Update', enabled: true },
    { name: 'no version the scan could read', installed: { version: null }, facts: ['Version unknown', '1.0.13'], label: 'Install', enabled: true },
    { name: 'a version without a digit', installed: { version: 'custom build' }, facts: ['Version unknown', '1.0.13'], label: 'Install', enabled: true },
    { name: 'the released version', installed: { version: '1.0.13' }, facts: ['1.0.13', '1.0.13'], label: 'Re-install', enabled: true },
    { name: 'a newer local version', installed: { version: '2.0.0' }, facts: ['2.0.0', '1.0.13'], label: 'Re-install', enabled: false },
    { name: 'nothing installed', installed: null, facts: ['No', '1.0.13'], label: 'Install', enabled: true },
    { name: 'a scan record saying not installed', installed: { installed: false }, facts: ['No', '1.0.13'], label: 'Install', enabled: true },
  ];

  it.each(factCases)('with $name shows $facts and "$label"', ({ installed, facts, label, enabled }) => {
    const drawn = draw(varnelRow(installed));
    expect(drawn.facts).toEqual([
      ['Installed', facts[0]],
      ['Latest', facts[1]],
      ['Formats', 'VST3 / AU / Standalone'],
    ]);
    expect([drawn.install.textContent, drawn.install.disabled]).toEqual([label, !enabled]);
    expect(drawn.container.querySelector('.release-notes h3')?.textContent).toBe('Release 1.0.13');
  });

  it('without a release for the platform blocks the install, names the platform and shows no notes', () => {
    const drawn = draw(varnelRow(null, 'beta'));
    expect(drawn.facts[1]).toEqual(['Latest', 'Unavailable']);
    expect([drawn.install.textContent, drawn.install.disabled]).toEqual(['Unavailable', true]);
    const failure = drawn.container.querySelector('.inline-failure.unsupported-os');
    expect(failure?.querySelector('strong')?.textContent).toBe('Unsupported platform');
    expect(failure?.textContent).toContain('windows-x64');
    expect(drawn.container.querySelector('.release-notes')).toBeNull();
  });

  const stateCases: { state: ActionState; text: string; enabled: boolean; spins: boolean }[] = [
    { state: 'idle', text: 'Update', enabled: true, spins: false },
    { state: 'downloading', text: 'Downloading', enabled: false, spins: true },
    { state: 'launching', text: 'Launching', enabled: false, spins: true },
    { state: 'done', text: 'Update', enabled: false, spins: false },
  ];

  it.each(stateCases)('while the install is $state the button reads "$text"', ({ state, text, enabled, spins }) => {
    const { install, manage } = draw(varnelRow({ version: '1.0.9' }), state);
    expect([install.textContent, install.disabled]).toEqual([text, !enabled]);
    expect(install.querySelector('svg')?.classList.contains('spin')).toBe(spins);
    expect([manage.textContent, manage.disabled]).toEqual(['Manage', true]);
  });

  it('calls the install action on a click', () => {
    const { install, onInstall } = draw(varnelRow(null));
    fireEvent.click(install);
    expect(onInstall).toHaveBeenCalledTimes(1);
  });

  it('shows a failed install below the buttons and leaves the button enabled for a retry', () => {
    const quota: Failure = { kind: 'download-quota', title: 'Download limit reached', message: 'Try later.', blocksInstall: false };
    const { container, install } = draw(varnelRow({ version: '1.0.9' }), 'idle', quota);
    const failures = [...container.querySelectorAll('.inline-failure')];
    expect(failures.map((failure) => failure.className)).toEqual(['inline-failure download-quota']);
    expect(failures[0]?.textContent).toBe('Download limit reachedTry later.');
    expect(install.disabled).toBe(false);
  });

  it('shows the install path, or "Not installed" without one', () => {
    const path = 'C:\\Program Files\\Common Files\\VST3\\Varnel.vst3';
    expect(draw(varnelRow({ version: '1.0.9', path })).container.querySelector('.install-path')?.textContent).toBe(`Path${path}`);
    cleanup();
    expect(draw(varnelRow({ version: '1.0.9' })).container.querySelector('.install-path')?.textContent).toBe('PathNot installed');
  });

  it('joins the formats with slashes', () => {
    const row = { ...varnelRow(null), product: { ...varnel, formats: ['VST3', 'Standalone'] } };
    expect(draw(row).facts[2]).toEqual(['Formats', 'VST3 / Standalone']);
  });

  describe('while downloading', () => {
    /** A first message just in: no speed yet. */
    const progress = (received: number, total: number | null): DownloadProgress =>
      advanceProgress(startProgress(Date.now()), { received, total }, Date.now());
    function drawDownloading(actionState: ActionState, shown: DownloadProgress | null) {
      const onCancel = vi.fn();
      const { container } = render(
        <ProductDetail
          row={varnelRow({ version: '1.0.9' })}
          actionState={actionState}
          actionFailure={null}
          platform="windows-x64"
          onInstall={vi.fn()}
          progress={shown}
          onCancel={onCancel}
        />,
      );
      const bar = container.querySelector('[role="progressbar"]');
      const cancel = [...container.querySelectorAll('button')].find((button) => button.textContent === 'Cancel download');
      return { container, bar, cancel, onCancel };
    }

    it.each([
      ['a known total', progress(420_000, 1_000_000), '42', '100', '42% · 0.4 of 1.0 MB'],
      ['no total yet', progress(420_000, null), null, null, '420 kB'],
    ])('with %s draws the bar and its line', (_name, shown, now, max, line) => {
      const { container, bar } = drawDownloading('downloading', shown);
      expect([bar?.getAttribute('aria-valuenow'), bar?.getAttribute('aria-valuemax')]).toEqual([now, max]);
      expect(bar?.classList.contains('indeterminate')).toBe(now === null);
      expect(container.querySelector('.progress-line')?.textContent).toBe(line);
    });

    it('turns the line to waiting for the server when no bytes come, without a new message', () => {
      vi.useFakeTimers();
      try {
        const { container } = drawDownloading('downloading', progress(420_000, 1_000_000));
        const line = () => container.querySelector('.progress-line')?.textContent;
        act(() => void vi.advanceTimersByTime(4000));
        expect(line()).toBe('42% · 0.4 of 1.0 MB');
        act(() => void vi.advanceTimersByTime(1000));
        expect(line()).toBe('42% · 0.4 of 1.0 MB · waiting for the server');
      } finally {
        vi.useRealTimers();
      }
    });

    it('offers "Cancel download" in the disabled button\'s place only while the download runs', () => {
      const rowButtons = (container: Element) => [...container.querySelectorAll('.action-row button')].map((button) => button.textContent);
      const running = drawDownloading('downloading', progress(1, 2));
      expect(rowButtons(running.container)).toEqual(['Downloading', 'Cancel download']);
      fireEvent.click(running.cancel!);
      expect(running.onCancel).toHaveBeenCalledOnce();
      cleanup();
      for (const state of ['launching', 'idle', 'done'] as const) {
        const drawn = drawDownloading(state, null);
        expect([drawn.cancel, drawn.bar, rowButtons(drawn.container)[1]]).toEqual([undefined, null, 'Manage']);
        cleanup();
      }
    });
  });
});

describe('a running plug-in host', () => {
  it('shows why the install waits, with "Check again" and "Install anyway"', () => {
    const onCheckAgain = vi.fn();
    const onInstallAnyway = vi.fn();
    const text = 'Close Ableton Live before installing Varnel: it may have Varnel loaded';
    const { container } = render(
      <ProductDetail
        row={varnelRow({ version: '1.0.9' })}
        actionState="launching"
        actionFailure={null}
        platform="windows-x64"
        onInstall={vi.fn()}
        pluginHostText={text}
        onCheckAgain={onCheckAgain}
        onInstallAnyway={onInstallAnyway}
      />,
    );
    const note = container.querySelector('.plugin-host-note[role="alert"]');
    expect(note?.querySelector('strong')?.textContent).toBe(text);
    const buttons = [...(note?.querySelectorAll('button') ?? [])] as HTMLButtonElement[];
    expect(buttons.map((button) => button.textContent)).toEqual(['Check again', 'Install anyway']);
    fireEvent.click(buttons[0]!);
    fireEvent.click(buttons[1]!);
    expect([onCheckAgain.mock.calls.length, onInstallAnyway.mock.calls.length]).toEqual([1, 1]);
  });
});
