// Reads a signal for drawing and draws the component again when the signal changes.
import type { ReadonlySignal } from '@preact/signals-core';
import { useEffect, useReducer, useRef } from 'preact/hooks';

export function useValue<T>(source: ReadonlySignal<T>): T {
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const value = source.peek();
  const drawn = useRef(value);
  drawn.current = value;
  // `subscribe` calls at once too; a change between drawing and subscribing is caught there.
  useEffect(() => source.subscribe((next) => next !== drawn.current && redraw(undefined)), [source]);
  return value;
}
