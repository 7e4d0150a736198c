// "Check connection" under a network failure: the host's check, each step with a tick or a
// cross as it ends, what to do, and the details for the help desk.
import { Check, Copy, LoaderCircle, Minus, Wifi, X } from 'lucide-preact';
import { cancelConnectionCheck, checkDetailsText, partyLabel, runConnectionCheck, stepLabel } from '../logic/connection-check';
import type { CheckEntry, CheckStep } from '../logic/page-records';
import type { AppState } from '../logic/state';
import { copyText } from './copy-text';
import { useValue } from './use-value';

function StepLine({ step }: { step: CheckStep }) {
  // A step that does not apply (no TLS on a plain address) is neither a tick nor a cross.
  const mark =
    step.outcome === 'passed' ? <Check size={14} aria-label="passed" /> : step.outcome === 'skipped' ? <Minus size={14} aria-label="skipped" /> : <X size={14} aria-label="failed" />;
  return (
    <li class={`check-step ${step.outcome}`}>
      {mark}
      <span class="check-step-name">{stepLabel(step.step)}</span>
      <span class="check-step-detail">{step.detail}</span>
    </li>
  );
}

function EntryBlock({ entry }: { entry: CheckEntry }) {
  return (
    <div class={`check-entry ${entry.outcome}`}>
      <strong>
        {partyLabel(entry.party)} <span class="check-url">{entry.url}</span>
      </strong>
      <ul>
        {entry.steps.map((step) => (
          <StepLine key={step.step} step={step} />
        ))}
      </ul>
      {entry.outcome === 'failed' && entry.advice !== '' && <p class="check-advice">{entry.advice}</p>}
    </div>
  );
}

export function ConnectionCheckPanel({ state }: { state: AppState }) {
  const check = useValue(state.connectionCheck);
  const running = check?.status === 'running';
  return (
    <div class="connection-check">
      <div class="connection-check-actions">
        <button type="button" class="secondary-button" disabled={running} onClick={() => void runConnectionCheck(state)}>
          {running ? <LoaderCircle size={15} class="spin" /> : <Wifi size={15} />}
          <span>{running ? 'Checking connection' : 'Check connection'}</span>
        </button>
        {running && (
          <button type="button" class="secondary-button" onClick={() => void cancelConnectionCheck(state)}>
            <X size={15} />
            <span>Cancel</span>
          </button>
        )}
        {check && !running && (
          <button type="button" class="secondary-button" onClick={() => void copyText(checkDetailsText(check))}>
            <Copy size={15} />
            <span>Copy details</span>
          </button>
        )}
      </div>
      {check?.error && <p class="check-advice">{check.error}</p>}
      {check?.entries.map((entry, index) => (
        <EntryBlock key={index} entry={entry} />
      ))}
    </div>
  );
}
