// For drawings that change as time passes without any new state.
import { useEffect, useReducer } from 'preact/hooks';

export function useRedrawEvery(intervalMs: number): void {
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  useEffect(() => {
    const timer = setInterval(() => redraw(undefined), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
}
