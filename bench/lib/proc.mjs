// Process facts from /proc: start time in epoch milliseconds and proportional memory (PSS).
import { readFileSync, readdirSync } from 'node:fs';

const ticksPerSecond = 100; // USER_HZ on Linux
// The moment of boot on the wall clock. Not /proc/stat's btime: that is cut to whole seconds
// and drifts from the wall clock, which put up to a second into every start time.
function bootTimeMs() {
  const uptimeSeconds = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - uptimeSeconds * 1000;
}

export function startedAtMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return bootTimeMs() + (Number(fields[19]) * 1000) / ticksPerSecond;
}

function children(pid) {
  const out = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      out.push(...readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number));
    } catch {
      /* thread ended */
    }
  }
  return out;
}

export function processTree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    try {
      all.push(...children(all[i]));
    } catch {
      /* process ended */
    }
  }
  return all;
}

export function treePssKb(pid) {
  let total = 0;
  for (const member of processTree(pid)) {
    try {
      const rollup = readFileSync(`/proc/${member}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
    } catch {
      /* process ended */
    }
  }
  return total;
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Each process of the tree: its name and its anonymous and file-backed PSS in kB.
export function treePssByProcess(pid) {
  const out = [];
  for (const member of processTree(pid)) {
    try {
      const rollup = readFileSync(`/proc/${member}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
      out.push({ name: readFileSync(`/proc/${member}/comm`, 'utf8').trim(), pss: field('Pss'), anon: field('Pss_Anon'), file: field('Pss_File') });
    } catch {
      /* process ended */
    }
  }
  return out;
}
