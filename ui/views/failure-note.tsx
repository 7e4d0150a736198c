// A classified failure: the library's alert (`content-alert`) or a detail panel's inline
// failure (`inline-failure`), with the failure's kind as a second class. A failure that may
// come from the network offers the connection check beneath it.
import { TriangleAlert } from 'lucide-preact';
import { connectionCheckAvailable } from '../logic/connection-check';
import type { Failure } from '../logic/page-records';
import type { AppState } from '../logic/state';
import { ConnectionCheckPanel } from './connection-check-panel';

export function FailureNote({ failure, variant, state }: { failure: Failure; variant: 'content-alert' | 'inline-failure'; state?: AppState }) {
  return (
    <div class={`${variant} ${failure.kind}`}>
      <TriangleAlert size={variant === 'content-alert' ? 18 : 16} />
      <div>
        <strong>{failure.title}</strong>
        <span>{failure.message}</span>
        {state && failure.offersConnectionCheck && connectionCheckAvailable() && <ConnectionCheckPanel state={state} />}
      </div>
    </div>
  );
}
