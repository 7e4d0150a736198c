import { afterEach, describe, expect, it, vi } from 'vitest';
import { cancelConnectionCheck, CHECK_NEEDS_HOST, checkDetailsText, checkPassed, runConnectionCheck } from './connection-check';
import { BRIDGE_NAME } from './host';
import type { CheckEntry, CheckStep } from './page-records';
import { createAppState } from './state';
import { exportSupportLog, type SupportLogFile } from './support-log';
import { FakeHost } from './testing/fake-host';
import { testSettings } from './testing/settings';

const moment = new Date(Date.UTC(2027, 0, 4, 8, 0, 0));
const step = (name: string, outcome: CheckStep['outcome'], cause: string, detail = ''): CheckStep => ({ step: name, outcome, cause, detail, elapsedMs: 3 });

const gateway: CheckEntry = {
  party: 'account-service',
  url: 'https://user:pw@api.test/releases/manifest?token=s3cret#x',
  outcome: 'failed',
  failedStep: 'tls',
  advice: 'This network re-signs secure connections with "Example Web Gateway CA", which this computer does not trust.',
  elapsedMs: 40,
  steps: [step('proxy', 'passed', 'no-proxy'), step('name', 'passed', 'resolved'), step('connect', 'passed', 'connected'), step('tls', 'failed', 'untrusted', 'issued by Example Web Gateway CA')],
};
const updates: CheckEntry = { ...gateway, party: 'update-endpoint', url: 'https://u.test/hub/latest.json', outcome: 'passed', failedStep: null, advice: '', steps: [step('http', 'passed', 'service-answers')] };

function setup() {
  const host = new FakeHost().on('new_download_handle', () => 17).on('close_handle', () => null);
  vi.stubGlobal('window', { [BRIDGE_NAME]: host });
  const state = createAppState({ settings: testSettings(false), storage: null });
  return { host, state };
}

afterEach(() => vi.unstubAllGlobals());

describe('connection check', () => {
  it('shows each step as it ends, then the answer, with addresses stripped of credentials and query', async () => {
    const { host, state } = setup();
    state.lastDownloadOrigin = 'https://dl.test';
    const seen: number[] = [];
    let finish: (answer: unknown) => void = () => undefined;
    host.on('diagnose_connection', (args) => {
      const channel = args.onProgress as { id: number };
      host.send(channel, 1, { entry: 0, url: gateway.url, step: gateway.steps[1] });
      host.send(channel, 0, { entry: 0, url: gateway.url, step: gateway.steps[0] });
      seen.push(state.connectionCheck.value!.entries[0]!.steps.length);
      return new Promise((resolve) => (finish = resolve));
    });
    const running = runConnectionCheck(state, () => moment);
    await vi.waitFor(() => expect(seen).toEqual([2]));
    const shown = state.connectionCheck.value!;
    expect([shown.status, shown.entries[0]!.url, shown.entries[0]!.steps.map((s) => s.step)]).toEqual([
      'running',
      'https://api.test/releases/manifest',
      ['proxy', 'name'],
    ]);
    // A second press while it runs starts nothing.
    await runConnectionCheck(state);
    finish({ outcome: 'failed', entries: [gateway, updates] });
    await running;

    const { args } = host.calls.find((call) => call.name === 'diagnose_connection')!;
    expect([args.apiBaseUrl, args.downloadUrl, args.rid]).toEqual([state.settings.apiBaseUrl, 'https://dl.test/', 17]);
    expect(host.names().filter((name) => name === 'diagnose_connection')).toHaveLength(1);
    expect(host.calls.at(-1)).toEqual({ name: 'close_handle', args: { rid: 17 } });
    const done = state.connectionCheck.value!;
    expect([done.status, done.entries.map((entry) => entry.url), checkPassed(done)]).toEqual([
      'done',
      ['https://api.test/releases/manifest', 'https://u.test/hub/latest.json'],
      false,
    ]);
    expect(checkPassed({ ...done, entries: [updates] })).toBe(true);
    expect(checkDetailsText(done)).toBe(
      [
        'Connection check, 2027-01-04T08:00:00.000Z',
        '',
        'Account service: https://api.test/releases/manifest (failed)',
        '  Proxy: ok, no-proxy, 3 ms.',
        '  Name lookup: ok, resolved, 3 ms.',
        '  Connection: ok, connected, 3 ms.',
        '  Secure connection: FAILED, untrusted, 3 ms. issued by Example Web Gateway CA',
        `  ${gateway.advice}`,
        '',
        'Hub updates: https://u.test/hub/latest.json (passed)',
        '  Service answer: ok, service-answers, 3 ms.',
        '',
      ].join('\n'),
    );
  });

  it('keeps what it found when the host refuses, says so outside the host, and cancels through its handle', async () => {
    const { host, state } = setup();
    host.on('diagnose_connection', () => {
      throw 'The connection check is not available on this build yet.';
    });
    await runConnectionCheck(state, () => moment);
    expect(state.connectionCheck.value).toEqual({
      status: 'failed',
      startedAt: moment.toISOString(),
      entries: [],
      error: 'The connection check is not available on this build yet.',
    });

    let cancelled: unknown = null;
    let release: (answer: unknown) => void = () => undefined;
    host.on('diagnose_connection', () => new Promise((resolve) => (release = resolve)));
    host.on('cancel_download', (args) => {
      cancelled = args;
      release({ outcome: 'failed', entries: [] });
      return null;
    });
    const running = runConnectionCheck(state);
    await vi.waitFor(() => expect(state.activeConnectionCheck).toBe(17));
    await cancelConnectionCheck(state);
    await running;
    expect([cancelled, state.connectionCheck.value?.status, state.activeConnectionCheck]).toEqual([{ rid: 17 }, 'done', null]);

    vi.unstubAllGlobals();
    const outside = createAppState({ settings: testSettings(false), storage: null });
    await runConnectionCheck(outside, () => moment);
    expect(outside.connectionCheck.value).toMatchObject({ status: 'failed', error: CHECK_NEEDS_HOST });
  });

  it('goes into the support log without query strings or credentials', async () => {
    const { host, state } = setup();
    host.on('diagnose_connection', () => ({ outcome: 'failed', entries: [gateway] }));
    state.session.value = { accessToken: 'secret-token', email: 'a@b.test', displayName: 'A' };
    await runConnectionCheck(state, () => moment);
    const files: SupportLogFile[] = [];
    exportSupportLog(state, (file) => files.push(file), moment);
    const log = JSON.parse(files[0]!.text) as { connectionCheck: { entries: CheckEntry[] } };
    expect(log.connectionCheck.entries[0]).toMatchObject({ url: 'https://api.test/releases/manifest', failedStep: 'tls', advice: gateway.advice });
    expect(files[0]!.text).not.toMatch(/s3cret|user:pw|secret-token/);
  });
});
