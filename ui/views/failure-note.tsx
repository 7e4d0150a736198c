// A classified failure: the library's alert (`content-alert`) or a detail panel's inline
// failure (`inline-failure`), with the failure's kind as a second class.
import { TriangleAlert } from 'lucide-preact';
import type { Failure } from '../logic/page-records';

export function FailureNote({ failure, variant }: { failure: Failure; variant: 'content-alert' | 'inline-failure' }) {
  return (
    <div class={`${variant} ${failure.kind}`}>
      <TriangleAlert size={variant === 'content-alert' ? 18 : 16} />
      <div>
        <strong>{failure.title}</strong>
        <span>{failure.message}</span>
      </div>
    </div>
  );
}
