// The machine's load when a benchmark starts. Chromium suffers more from load than the Hub
// does, so a ratio taken on a busy machine flatters the Hub: such ratios are marked.
import { readFileSync } from 'node:fs';

export const QUIET_LOAD = 0.5;

export function machineLoad() {
  const [one, five, fifteen] = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).map(Number);
  return { one, five, fifteen, loaded: one > QUIET_LOAD };
}

export function loadLine(load) {
  const head = `load average at start: ${load.one.toFixed(2)} ${load.five.toFixed(2)} ${load.fifteen.toFixed(2)}`;
  return load.loaded
    ? `${head}: LOADED (above ${QUIET_LOAD}); only ratios from a quiet machine count`
    : `${head}: quiet`;
}

/** " (loaded)" behind a ratio measured on a busy machine. */
export const loadMark = (load) => (load.loaded ? ' (loaded)' : '');
