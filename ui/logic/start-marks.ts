// Moments of a returning user's start, as performance marks that the start-up benchmark reads
// from the page. Each name is marked once per page, so later refreshes add nothing and the
// page's timeline stays a handful of entries.
export type StartMark =
  | 'script-start'
  | 'session-read-start'
  | 'session-read-end'
  | 'manifest-request-start'
  | 'manifest-response'
  | 'manifest-verified'
  | 'products-request-start'
  | 'products-response'
  | 'scan-start'
  | 'scan-end'
  | 'library-written';

export const START_MARK_PREFIX = 'hub:';

const marked = new Set<StartMark>();

export function markStart(name: StartMark): void {
  if (marked.has(name)) return;
  marked.add(name);
  try {
    globalThis.performance?.mark(START_MARK_PREFIX + name);
  } catch {
    // A timeline that refuses a mark costs the page nothing.
  }
}
