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
  /** Bytes per second, smoothed; 0 until two messages have arrived. */
  speed: number;
  startedAtMs: number;
  updatedAtMs: number;
}

/** How long the speed takes to follow a change by about two thirds. */
const SPEED_SMOOTHING_MS = 2000;
/** No time left is offered before a first second of measuring. */
const SETTLING_MS = 1000;

export function startProgress(nowMs: number): DownloadProgress {
  return { received: 0, total: null, speed: 0, startedAtMs: nowMs, updatedAtMs: nowMs };
}

/**
 * Folds one message in. The speed is an exponential average weighted by the time between
 * messages, so bursty delivery does not make it jump. A count that falls (a new attempt
 * starting over) restarts the measuring but keeps the bar.
 */
export function advanceProgress(previous: DownloadProgress, event: DownloadProgressEvent, nowMs: number): DownloadProgress {
  const elapsed = nowMs - previous.updatedAtMs;
  const gained = event.received - previous.received;
  let speed = previous.speed;
  if (gained < 0) {
    speed = 0;
  } else if (elapsed > 0) {
    const sample = (gained * 1000) / elapsed;
    const weight = 1 - Math.exp(-elapsed / SPEED_SMOOTHING_MS);
    speed = previous.speed === 0 ? sample : previous.speed + weight * (sample - previous.speed);
  }
  return {
    received: event.received,
    total: event.total,
    speed,
    startedAtMs: gained < 0 ? nowMs : previous.startedAtMs,
    updatedAtMs: elapsed > 0 || gained < 0 ? nowMs : previous.updatedAtMs,
  };
}

/** Whole percent, never above 100; null without a total. */
export function progressPercent(progress: DownloadProgress): number | null {
  if (progress.total === null || progress.total <= 0) return null;
  return Math.min(100, Math.floor((progress.received * 100) / progress.total));
}

const megabytes = (bytes: number) => (bytes / 1_000_000).toFixed(1);

function speedText(bytesPerSecond: number): string {
  if (bytesPerSecond >= 1_000_000) return `${megabytes(bytesPerSecond)} MB/s`;
  return `${Math.round(bytesPerSecond / 1000)} kB/s`;
}

function timeLeftText(seconds: number): string {
  if (seconds < 60) return `about ${Math.max(1, Math.round(seconds))} s left`;
  return `about ${Math.round(seconds / 60)} min left`;
}

/** "42% · 12.3 of 29.1 MB · 3.1 MB/s · about 8 s left", in decimal megabytes. */
export function progressLine(progress: DownloadProgress, nowMs: number): string {
  const percent = progressPercent(progress);
  const parts: string[] = [];
  if (percent !== null && progress.total !== null) {
    parts.push(`${percent}%`, `${megabytes(progress.received)} of ${megabytes(progress.total)} MB`);
  } else {
    parts.push(`${megabytes(progress.received)} MB`);
  }
  if (progress.speed > 0) parts.push(speedText(progress.speed));
  const settled = nowMs - progress.startedAtMs >= SETTLING_MS;
  if (settled && progress.total !== null && progress.speed > 0 && progress.received < progress.total) {
    parts.push(timeLeftText((progress.total - progress.received) / progress.speed));
  }
  return parts.join(' · ');
}
