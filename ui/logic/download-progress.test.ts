import { describe, expect, it } from 'vitest';
import { advanceProgress, progressLine, progressPercent, startProgress, type DownloadProgress } from './download-progress';

const MB = 1_000_000;

/**
 * A download clicked at 0 whose bytes start to come at `firstMs` and then arrive at a steady
 * `rate` bytes a second, one message each 100 ms, until `untilMs`.
 */
function steady(rate: number, untilMs: number, total: number | null, firstMs = 100): DownloadProgress {
  let progress = startProgress(0);
  for (let ms = firstMs; ms <= untilMs; ms += 100) {
    progress = advanceProgress(progress, { received: (rate * (ms - firstMs + 100)) / 1000, total }, ms);
  }
  return progress;
}

describe('progressLine', () => {
  it.each([
    ['with a total, after the first second', steady(3.1 * MB, 4000, 29.1 * MB), 4000, '42% · 12.4 of 29.1 MB · 3.1 MB/s · about 5 s left'],
    ['in the first second, no time left yet', steady(3.1 * MB, 500, 29.1 * MB), 500, '5% · 1.6 of 29.1 MB · 3.1 MB/s'],
    // The address request and the connection took 3 s: that is no measuring.
    ['less than a second after a late first message', steady(3.1 * MB, 3900, 29.1 * MB, 3000), 3900, '10% · 3.1 of 29.1 MB · 3.1 MB/s'],
    ['a second after a late first message', steady(3.1 * MB, 4000, 29.1 * MB, 3000), 4000, '11% · 3.4 of 29.1 MB · 3.1 MB/s · about 8 s left'],
    ['without a total, no share and no time left', steady(3.1 * MB, 4000, null), 4000, '12.4 MB · 3.1 MB/s'],
    ['slow transfers in kilobytes a second', steady(200_000, 2000, 100 * MB), 2000, '0% · 0.4 of 100.0 MB · 200 kB/s · about 8 min left'],
    ['an installer below a megabyte in kilobytes', steady(10_000, 2300, 100_000), 2300, '23% · 23 of 100 kB · 10 kB/s · about 8 s left'],
    ['below a megabyte without a total', steady(100_000, 2300, null), 2300, '230 kB · 100 kB/s'],
    ['a megabyte without a total', steady(100_000, 10000, null), 10000, '1.0 MB · 100 kB/s'],
    ['before any message', startProgress(0), 0, '0 kB'],
    ['after a first message only', steady(1 * MB, 100, 10 * MB), 100, '1% · 0.1 of 10.0 MB'],
  ])('%s', (_name, progress, now, line) => {
    expect(progressLine(progress, now)).toBe(line);
  });

  describe('when bytes stop coming', () => {
    const stopped = steady(3.1 * MB, 4000, 29.1 * MB);
    it.each([
      ['shows speed and time left up to 5 s', stopped, 8999, '42% · 12.4 of 29.1 MB · 3.1 MB/s · about 5 s left'],
      ['says it waits for the server after 5 s', stopped, 9000, '42% · 12.4 of 29.1 MB · waiting for the server'],
      // A message that repeats the count brings no bytes.
      ['counts from the last new byte', advanceProgress(stopped, { received: stopped.received, total: 29.1 * MB }, 6000), 9000, '42% · 12.4 of 29.1 MB · waiting for the server'],
      ['counts from the click while nothing came', startProgress(0), 5000, '0 kB · waiting for the server'],
      ['says nothing of waiting once every byte is in', steady(1 * MB, 1000, 1 * MB), 9000, '100% · 1.0 of 1.0 MB · 1.0 MB/s'],
    ])('%s', (_name, progress, now, line) => {
      expect(progressLine(progress, now)).toBe(line);
    });

    it('measures again when bytes come back', () => {
      const resumed = advanceProgress(stopped, { received: stopped.received + 1 * MB, total: 29.1 * MB }, 10_000);
      expect(progressLine(resumed, 10_000)).toBe('46% · 13.4 of 29.1 MB · 313 kB/s · about 50 s left');
    });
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
    const settled = steady(1 * MB, 5000, null);
    const burst = advanceProgress(settled, { received: settled.received + 1 * MB, total: null }, 5100);
    expect(burst.speed).toBeLessThan(1.5 * MB);
    let slower = settled;
    for (let ms = 5100; ms <= 15000; ms += 100) {
      slower = advanceProgress(slower, { received: slower.received + 50_000, total: null }, ms);
    }
    expect(slower.speed).toBeGreaterThan(0.49 * MB);
    expect(slower.speed).toBeLessThan(0.55 * MB);
  });

  it('takes the first message as the baseline, not the time since the click', () => {
    const first = advanceProgress(startProgress(0), { received: 2 * MB, total: null }, 4000);
    expect(first).toMatchObject({ received: 2 * MB, speed: 0, startedAtMs: 4000 });
    expect(advanceProgress(first, { received: 2.1 * MB, total: null }, 4100).speed).toBeCloseTo(1 * MB);
  });

  it('starts measuring again when a new attempt counts from zero', () => {
    const before = steady(1 * MB, 3000, 10 * MB);
    const restarted = advanceProgress(before, { received: 0, total: 10 * MB }, 3500);
    expect(restarted).toMatchObject({ received: 0, speed: 0, startedAtMs: 3500 });
    expect(progressLine(restarted, 3600)).toBe('0% · 0.0 of 10.0 MB');
    let measured = restarted;
    for (let ms = 3600; ms <= 4400; ms += 100) measured = advanceProgress(measured, { received: (ms - 3500) * 1000, total: 10 * MB }, ms);
    // Less than a second of this attempt's samples: no time left yet.
    expect(progressLine(measured, 4400)).toBe('9% · 0.9 of 10.0 MB · 1.0 MB/s');
  });
});
