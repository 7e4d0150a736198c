import { describe, expect, it } from 'vitest';
import { advanceProgress, progressLine, progressPercent, startProgress, type DownloadProgress } from './download-progress';

const MB = 1_000_000;

/** A download that has run `seconds` at a steady `rate` bytes a second, one message each 100 ms. */
function steady(rate: number, seconds: number, total: number | null): DownloadProgress {
  let progress = startProgress(0);
  for (let ms = 100; ms <= seconds * 1000; ms += 100) {
    progress = advanceProgress(progress, { received: (rate * ms) / 1000, total }, ms);
  }
  return progress;
}

describe('progressLine', () => {
  it.each([
    ['with a total, after the first second', steady(3.1 * MB, 4, 29.1 * MB), 4000, '42% · 12.4 of 29.1 MB · 3.1 MB/s · about 5 s left'],
    ['in the first second, no time left yet', steady(3.1 * MB, 0.5, 29.1 * MB), 500, '5% · 1.6 of 29.1 MB · 3.1 MB/s'],
    ['without a total, no share and no time left', steady(3.1 * MB, 4, null), 4000, '12.4 MB · 3.1 MB/s'],
    ['slow transfers in kilobytes a second', steady(200_000, 2, 100 * MB), 2000, '0% · 0.4 of 100.0 MB · 200 kB/s · about 8 min left'],
    ['before any speed is known', startProgress(0), 0, '0.0 MB'],
  ])('%s', (_name, progress, now, line) => {
    expect(progressLine(progress, now)).toBe(line);
  });
});

describe('progressPercent', () => {
  it.each([
    [0, 100, 0],
    [999, 1000, 99],
    [1000, 1000, 100],
    [1200, 1000, 100],
    [5, null, null],
    [5, 0, null],
  ])('%d of %j is %j', (received, total, percent) => {
    expect(progressPercent({ ...startProgress(0), received, total })).toBe(percent);
  });
});

describe('advanceProgress', () => {
  it('smooths a burst instead of jumping with it, and follows a lasting change', () => {
    const settled = steady(1 * MB, 5, null);
    const burst = advanceProgress(settled, { received: settled.received + 1 * MB, total: null }, 5100);
    expect(burst.speed).toBeLessThan(1.5 * MB);
    let slower = settled;
    for (let ms = 5100; ms <= 15000; ms += 100) {
      slower = advanceProgress(slower, { received: slower.received + 50_000, total: null }, ms);
    }
    expect(slower.speed).toBeGreaterThan(0.49 * MB);
    expect(slower.speed).toBeLessThan(0.55 * MB);
  });

  it('starts measuring again when a new attempt counts from zero', () => {
    const before = steady(1 * MB, 3, 10 * MB);
    const restarted = advanceProgress(before, { received: 0, total: 10 * MB }, 3500);
    expect(restarted).toMatchObject({ received: 0, speed: 0, startedAtMs: 3500 });
    expect(progressLine(restarted, 3600)).toBe('0% · 0.0 of 10.0 MB');
  });
});
