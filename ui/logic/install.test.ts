import { effect } from '@preact/signals-core';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  failureStage,
  installProduct,
  InstallerWorkflowError,
  isRetryableDownloadFailure,
  runInstallerWorkflow,
  workflowFailureText,
} from './install';
import type { ProductRow } from './page-records';
import { demoProducts, previewCatalogue } from './preview';
import { createAppState, type AppState } from './state';
import { FakeFetch, json } from './testing/fake-fetch';
import { FakeHost, installPage } from './testing/fake-host';
import { testSettings } from './testing/settings';

const release = previewCatalogue.releases[0]!;
const row: ProductRow = { product: demoProducts[0]!, release, status: 'update' };
const saved = { path: '/home/ada/Downloads/Halvane/Hub/Varnel_v1.0.13_setup.exe', sha256: release.sha256, sizeBytes: 10 };
const NETWORK = 'error sending request for url (https://127.0.0.1:8443/downloads/varnel/Varnel_v1.0.13_setup.exe)';

let fake: FakeFetch;
let host: FakeHost;
let state: AppState;
let statuses: string[];
let actionStates: string[];

/** Answers download attempts in order; a text answer is a host refusal. */
function downloads(...answers: (string | typeof saved)[]) {
  let index = 0;
  host.on('download_installer', () => {
    const answer = answers[Math.min(index++, answers.length - 1)]!;
    if (typeof answer === 'string') throw answer;
    return answer;
  });
}

const hostCalls = (name: string) => host.calls.filter((call) => call.name === name);
const addressRequests = () => fake.requests.filter((request) => request.path === '/downloads/start');

beforeEach(() => {
  vi.useFakeTimers();
  fake = new FakeFetch().on('POST', '/downloads/start', () => json({ downloadUrl: 'https://127.0.0.1:8443/dl/varnel?token=abc' }));
  host = new FakeHost().on('launch_installer', () => null);
  installPage(host);
  state = createAppState({ settings: testSettings(false), fetch: fake.fetch, storage: null });
  state.session.value = { accessToken: 'hvs_1', email: 'ada@example.test', displayName: 'Ada' };
  state.loadMode.value = 'api';
  statuses = [];
  actionStates = [];
  effect(() => void statuses.push(state.statusMessage.value));
  effect(() => void actionStates.push(state.actionState.value));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function install() {
  const running = installProduct(state, row);
  expect(state.busyProductId.value).toBe('varnel');
  await vi.advanceTimersByTimeAsync(1000);
  await running;
  expect(state.busyProductId.value).toBeNull();
}

describe('installProduct', () => {
  it('retries two network failures with one download address, launches and arms the refresh', async () => {
    downloads(NETWORK, NETWORK, saved);
    await install();
    expect(statuses.slice(1)).toEqual([
      'Downloading Varnel 1.0.13',
      'Retrying Varnel download (2/3)',
      'Retrying Varnel download (3/3)',
      'Launching Varnel installer',
      'Installer launched. Hub will refresh when you return.',
    ]);
    expect(actionStates).toEqual(['idle', 'downloading', 'launching', 'done']);
    expect(addressRequests()).toHaveLength(1);
    expect(addressRequests()[0]).toMatchObject({ headers: { authorization: 'Bearer hvs_1' } });
    expect(hostCalls('download_installer').map((call) => call.args)).toMatchObject(
      Array(3).fill({ release, downloadUrl: 'https://127.0.0.1:8443/dl/varnel?token=abc' }),
    );
    expect(hostCalls('launch_installer').map((call) => call.args)).toEqual([{ path: saved.path }]);
    expect([state.refreshOnReturn, state.actionFailure.value]).toEqual([true, null]);
  });

  it('gives up after three retryable failures with the last text', async () => {
    downloads(NETWORK, 'server answered 502', 'server answered 503');
    await install();
    expect(state.actionFailure.value).toEqual({
      kind: 'generic',
      title: 'Installer download failed',
      message: 'server answered 503',
      blocksInstall: false,
      offersConnectionCheck: true,
    });
    expect([state.actionFailureProductId.value, state.actionState.value, statuses.at(-1)]).toEqual([
      'varnel',
      'failed',
      'Installer download failed',
    ]);
    expect(state.refreshOnReturn).toBe(false);
  });

  it('stops at a checksum mismatch and launches nothing', async () => {
    downloads('Checksum mismatch for varnel 1.0.13', saved);
    await install();
    expect(hostCalls('download_installer')).toHaveLength(1);
    expect(hostCalls('launch_installer')).toEqual([]);
    expect(state.actionFailure.value).toMatchObject({ title: 'Checksum verification failed', blocksInstall: true });
  });

  it('stops at once when the download address is refused for the download limit', async () => {
    fake.on('POST', '/downloads/start', () => json({ error: 'Daily download limit reached for this account' }, 429));
    downloads(saved);
    await install();
    expect([addressRequests().length, hostCalls('download_installer').length]).toEqual([1, 0]);
    expect(state.actionFailure.value).toMatchObject({ title: 'Download limit reached', blocksInstall: false });
  });

  it('asks for the address again after a failed request, and reads "no trusted release" as the platform', async () => {
    fake.on('POST', '/downloads/start', () => json({ error: 'No trusted release is available for windows-x64' }, 404));
    await install();
    expect(addressRequests()).toHaveLength(3);
    expect(state.actionFailure.value).toEqual({
      kind: 'unsupported-os',
      title: 'Unsupported platform',
      message: 'This release is not supported on the current operating system.',
      blocksInstall: true,
    });
  });

  it('reports a launch failure as "Installer could not launch" without arming the refresh', async () => {
    downloads(saved);
    host.on('launch_installer', () => {
      throw 'Windows shell launch failed with code 1223';
    });
    await install();
    expect(state.actionFailure.value).toMatchObject({ title: 'Installer could not launch', blocksInstall: false });
    expect([state.refreshOnReturn, state.actionState.value]).toEqual([false, 'failed']);
  });

  it('downloads from the release address in preview mode, without asking for one', async () => {
    state.loadMode.value = 'preview';
    downloads(saved);
    await install();
    expect(addressRequests()).toEqual([]);
    expect(hostCalls('download_installer')[0]?.args).toMatchObject({ release, downloadUrl: null });
  });

  it('fails at once outside the host', async () => {
    vi.unstubAllGlobals();
    installPage();
    state.loadMode.value = 'preview';
    await install();
    expect(state.actionFailure.value).toEqual({
      kind: 'generic',
      title: 'Installer download failed',
      message: 'Installer launch requires the native desktop shell.',
      blocksInstall: false,
    });
    expect(statuses).not.toContain('Retrying Varnel download (2/3)');
  });

  it('does nothing without a release, without a session, or while an install runs', async () => {
    downloads(saved);
    await installProduct(state, { ...row, release: undefined, status: 'missing-release' });
    state.busyProductId.value = 'quillo';
    await installProduct(state, row);
    state.busyProductId.value = null;
    state.session.value = null;
    await installProduct(state, row);
    expect([host.calls, fake.requests, state.actionState.value]).toEqual([[], [], 'idle']);
  });
});

describe('runInstallerWorkflow', () => {
  it('pauses 300 ms between attempts and not after the last', async () => {
    const attempts: number[] = [];
    const outcome = runInstallerWorkflow({
      release,
      downloadInstaller: () => {
        attempts.push(Date.now());
        return Promise.reject(new Error('connection reset'));
      },
      launchInstaller: () => Promise.resolve(),
    }).catch((error: unknown) => error);
    const start = Date.now();
    await vi.advanceTimersByTimeAsync(299);
    expect(attempts).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(301);
    const failure = await outcome;
    expect(attempts.map((time) => time - start)).toEqual([0, 300, 600]);
    expect(failure).toBeInstanceOf(InstallerWorkflowError);
    expect(failure).toMatchObject({ name: 'InstallerWorkflowError', message: 'connection reset', stage: 'download' });
    expect((failure as InstallerWorkflowError).originalError).toEqual(new Error('connection reset'));
  });

  it('reports each stage and honours the option limits', async () => {
    const events: unknown[] = [];
    const download = vi.fn().mockRejectedValueOnce('timeout').mockResolvedValue(saved);
    const launch = vi.fn().mockResolvedValue(null);
    const result = await runInstallerWorkflow({
      release,
      downloadInstaller: download,
      launchInstaller: launch,
      maxDownloadAttempts: 2,
      retryDelayMs: 0,
      onState: (event) => events.push(event),
    });
    expect(result).toBe(saved);
    expect(events).toEqual([
      { stage: 'downloading', attempt: 1, maxAttempts: 2 },
      { stage: 'downloading', attempt: 2, maxAttempts: 2 },
      { stage: 'launching', attempt: 1, maxAttempts: 1 },
    ]);
    expect(launch).toHaveBeenCalledWith(saved.path);

    const once = runInstallerWorkflow({ release, downloadInstaller: () => Promise.reject('timeout'), launchInstaller: launch, maxDownloadAttempts: 0 });
    await expect(once).rejects.toMatchObject({ message: 'timeout' });
    const empty = runInstallerWorkflow({ release, downloadInstaller: () => Promise.resolve(null), launchInstaller: launch });
    await expect(empty).rejects.toMatchObject({ message: 'Installer workflow failed', stage: 'download' });
  });

  it.each([
    ['Checksum mismatch for varnel 1.0.13', false],
    ['Download QUOTA exceeded', false],
    ['too many downloads', false],
    ['Unsupported platform', false],
    ['Installer platform macos-universal does not match this machine', false],
    [new Error('Installer launch requires the native desktop shell.'), false],
    ['No trusted release is available for windows-x64', true],
    [new TypeError('Failed to fetch'), true],
    [undefined, true],
  ])('treats %j as retryable: %s', (failure, retryable) => {
    expect(isRetryableDownloadFailure(failure)).toBe(retryable);
  });

  it('reads texts and stages of any raised value', () => {
    expect([workflowFailureText(new Error('x')), workflowFailureText('bare'), workflowFailureText(null)]).toEqual([
      'x',
      'bare',
      'Installer workflow failed',
    ]);
    expect([failureStage(new InstallerWorkflowError('x', 'launch', null)), failureStage(new Error('x'))]).toEqual(['launch', 'download']);
  });
});
