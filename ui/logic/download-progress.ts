// What the detail panel shows of a running download: the host's {received, total} messages
// turned into a percentage, a speed that does not jitter, and the time left.

/** One message of the download's progress channel. */
export interface DownloadProgressEvent {
  received: number;
  total: number | null;
}

export interface DownloadProgress {
  received: number;
  total: number | null;
  /** Bytes per second, smoothed; 0 until two messages of this attempt have arrived. */
  speed: number;
  /** When the first message of this attempt arrived; null before it. */
  startedAtMs: number | null;
  /** When the last message arrived, or the download started. */
  updatedAtMs: number;
  /** When bytes last arrived, or the download (or its attempt) started. */
  bytesAtMs: number;
}

/** How long the speed takes to follow a change by about two thirds. */
const SPEED_SMOOTHING_MS = 2000;
/** No time left is offered before a first second of measuring. */
const SETTLING_MS = 1000;
/** After this long without a byte, speed and time left would only be stale. */
export const STALL_MS = 5000;

export function startProgress(nowMs: number): DownloadProgress {
  return { received: 0, total: null, speed: 0, startedAtMs: null, updatedAtMs: nowMs, bytesAtMs: nowMs };
}

/**
 * Folds one message in. The first message of an attempt only sets the baseline: the time
 * before it went to the address request and the connection, not to bytes. The speed is an
 * exponential average weighted by the time between messages, so bursty delivery does not
 * make it jump. A count that falls (a new attempt starting over) restarts the measuring but
 * keeps the bar.
 */
export function advanceProgress(previous: DownloadProgress, event: DownloadProgressEvent, nowMs: number): DownloadProgress {
  const gained = event.received - previous.received;
  const restarted = gained < 0;
  if (previous.startedAtMs === null || restarted) {
    return {
      received: event.received,
      total: event.total,
      speed: 0,
      startedAtMs: nowMs,
      updatedAtMs: nowMs,
      bytesAtMs: gained > 0 || restarted ? nowMs : previous.bytesAtMs,
    };
  }
  const elapsed = nowMs - previous.updatedAtMs;
  let speed = previous.speed;
  if (elapsed > 0) {
    const sample = (gained * 1000) / elapsed;
    const weight = 1 - Math.exp(-elapsed / SPEED_SMOOTHING_MS);
    speed = previous.speed === 0 ? sample : previous.speed + weight * (sample - previous.speed);
  }
  return {
    received: event.received,
    total: event.total,
    speed,
    startedAtMs: previous.startedAtMs,
    updatedAtMs: elapsed > 0 ? nowMs : previous.updatedAtMs,
    bytesAtMs: gained > 0 ? nowMs : previous.bytesAtMs,
  };
}

/** Whole percent, never above 100; null without a total. */
export function progressPercent(progress: DownloadProgress): number | null {
  if (progress.total === null || progress.total <= 0) return null;
  return Math.min(100, Math.floor((progress.received * 100) / progress.total));
}

type Unit = 'kB' | 'MB';

/** Decimal kilobytes below a megabyte, megabytes with one decimal from there. */
function unitFor(bytes: number): Unit {
  return Math.round(bytes / 1000) < 1000 ? 'kB' : 'MB';
}

function inUnit(bytes: number, unit: Unit): string {
  return unit === 'kB' ? String(Math.round(bytes / 1000)) : (bytes / 1_000_000).toFixed(1);
}

function sizeText(received: number, total: number | null): string {
  if (total === null) return `${inUnit(received, unitFor(received))} ${unitFor(received)}`;
  const unit = unitFor(total);
  return `${inUnit(received, unit)} of ${inUnit(total, unit)} ${unit}`;
}

function speedText(bytesPerSecond: number): string {
  const unit = unitFor(bytesPerSecond);
  return `${inUnit(bytesPerSecond, unit)} ${unit}/s`;
}

function timeLeftText(seconds: number): string {
  if (seconds < 60) return `about ${Math.max(1, Math.round(seconds))} s left`;
  return `about ${Math.round(seconds / 60)} min left`;
}

export const WAITING_FOR_SERVER = 'waiting for the server';

/**
 * "42% · 12.3 of 29.1 MB · 3.1 MB/s · about 8 s left" in decimal units, or with
 * "waiting for the server" in place of speed and time left once bytes have stopped coming.
 * Depends on the time as well as on the messages, so a view draws it again as time passes.
 */
export function progressLine(progress: DownloadProgress, nowMs: number): string {
  const { received, total, speed, startedAtMs, updatedAtMs } = progress;
  const percent = progressPercent(progress);
  const parts: string[] = [];
  if (percent !== null) parts.push(`${percent}%`);
  parts.push(sizeText(received, percent === null ? null : total));
  const complete = total !== null && received >= total;
  if (!complete && nowMs - progress.bytesAtMs >= STALL_MS) {
    parts.push(WAITING_FOR_SERVER);
    return parts.join(' · ');
  }
  if (speed > 0) parts.push(speedText(speed));
  const measuredMs = startedAtMs === null ? 0 : updatedAtMs - startedAtMs;
  if (measuredMs >= SETTLING_MS && total !== null && speed > 0 && !complete) {
    parts.push(timeLeftText((total - received) / speed));
  }
  return parts.join(' · ');
}
