// The connection check, page side. The host walks proxy, name, connect, TLS and HTTP for each
// outside party the Hub uses and reports every step as it ends; the page shows them as they
// come, then the answer's sentences on what to do.
//
//   none ──run──▶ running ──answer──▶ done
//                    └──── refusal ──▶ failed
//   (cancel asks the host to stop; its answer still arrives, with the steps it had)
import { closeHandle, invokeHost, isDesktopHost, newDownloadHandle, withChannel, cancelDownload } from './host';
import { SERVICE_UNREACHABLE } from './account-client';
import type { CheckEntry, CheckStep, ConnectionCheck } from './page-records';
import type { AppState } from './state';

export const CHECK_NEEDS_HOST = 'The connection check runs in the installed Halvane Hub.';

const STEP_LABELS: Record<string, string> = {
  proxy: 'Proxy',
  name: 'Name lookup',
  connect: 'Connection',
  tls: 'Secure connection',
  http: 'Service answer',
};

const PARTY_LABELS: Record<string, string> = {
  'account-service': 'Account service',
  'download-host': 'Download host',
  'update-endpoint': 'Hub updates',
  address: 'Address',
};

export const stepLabel = (step: string): string => STEP_LABELS[step] ?? step;
export const partyLabel = (party: string): string => PARTY_LABELS[party] ?? party;

interface ProgressMessage {
  entry: number;
  url: string;
  step: CheckStep;
}

interface CheckAnswer {
  outcome: 'passed' | 'failed';
  entries: CheckEntry[];
}

/** An address as it may be shown and logged: no credentials, no query, no fragment. */
export function shownAddress(url: string): string {
  try {
    const parsed = new URL(url);
    return `${parsed.protocol}//${parsed.host}${parsed.pathname}`;
  } catch {
    return '';
  }
}

function withStep(entries: CheckEntry[], message: ProgressMessage): CheckEntry[] {
  const next = [...entries];
  while (next.length <= message.entry) {
    next.push({ party: '', url: '', outcome: 'running', failedStep: null, advice: '', elapsedMs: 0, steps: [] });
  }
  const entry = next[message.entry]!;
  next[message.entry] = { ...entry, url: entry.url || shownAddress(message.url), steps: [...entry.steps, message.step] };
  return next;
}

function cleaned(entry: CheckEntry): CheckEntry {
  return { ...entry, url: shownAddress(entry.url) };
}

/**
 * Checks the account service of the page's settings, the host of the last download when there
 * was one, and the Hub's update endpoint. One check at a time; the last one stays for the log.
 */
export async function runConnectionCheck(state: AppState, now: () => Date = () => new Date()): Promise<void> {
  if (state.connectionCheck.peek()?.status === 'running') return;
  const startedAt = now().toISOString();
  if (!isDesktopHost()) {
    state.connectionCheck.value = { status: 'failed', startedAt, entries: [], error: CHECK_NEEDS_HOST };
    return;
  }
  state.connectionCheck.value = { status: 'running', startedAt, entries: [] };
  let rid: number | null = null;
  try {
    rid = await newDownloadHandle();
    state.activeConnectionCheck = rid;
    const args: Record<string, unknown> = { apiBaseUrl: state.settings.apiBaseUrl, rid };
    if (state.lastDownloadOrigin) args.downloadUrl = `${state.lastDownloadOrigin}/`;
    const answer = await withChannel<ProgressMessage, CheckAnswer>(
      (message) => {
        const shown = state.connectionCheck.peek();
        if (shown?.status === 'running') state.connectionCheck.value = { ...shown, entries: withStep(shown.entries, message) };
      },
      (onProgress) => invokeHost<CheckAnswer>('diagnose_connection', { ...args, onProgress }),
    );
    state.connectionCheck.value = { status: 'done', startedAt, entries: answer.entries.map(cleaned) };
  } catch (failure) {
    const error = failure instanceof Error ? failure.message : String(failure);
    state.connectionCheck.value = { status: 'failed', startedAt, entries: state.connectionCheck.peek()?.entries ?? [], error };
  } finally {
    state.activeConnectionCheck = null;
    if (rid !== null) await closeHandle(rid).catch(() => undefined);
  }
}

/** Asks the host to end the running check; what it found so far is still shown. */
export async function cancelConnectionCheck(state: AppState): Promise<void> {
  const rid = state.activeConnectionCheck;
  if (rid !== null) await cancelDownload(rid).catch(() => undefined);
}

/** The check needs the host's own HTTP client; a plain browser has none to lend. */
export const connectionCheckAvailable = (): boolean => isDesktopHost();

/** A sign-in that got no answer offers the check too. */
export const signInOffersConnectionCheck = (signInError: string): boolean => signInError === SERVICE_UNREACHABLE;

/** Whether the whole check passed: then the failure came from elsewhere, or has gone. */
export const checkPassed = (check: ConnectionCheck): boolean =>
  check.status === 'done' && check.entries.length > 0 && check.entries.every((entry) => entry.outcome === 'passed');

/** The check as plain text, for the help desk: one line per step, then what to do. */
export function checkDetailsText(check: ConnectionCheck): string {
  const lines = [`Connection check, ${check.startedAt}`];
  if (check.error) lines.push(check.error);
  for (const entry of check.entries) {
    lines.push('', `${partyLabel(entry.party)}: ${entry.url} (${entry.outcome})`);
    for (const step of entry.steps) {
      const mark = step.outcome === 'passed' ? 'ok' : step.outcome === 'failed' ? 'FAILED' : step.outcome;
      lines.push(`  ${stepLabel(step.step)}: ${mark}, ${step.cause}, ${step.elapsedMs} ms. ${step.detail}`.trimEnd());
    }
    if (entry.outcome === 'failed' && entry.advice) lines.push(`  ${entry.advice}`);
  }
  return `${lines.join('\n')}\n`;
}
