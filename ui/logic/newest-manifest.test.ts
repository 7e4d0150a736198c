import { describe, expect, it } from 'vitest';
import { manifestTime, NEWEST_MANIFEST_STORAGE_KEY, NewestManifestStore } from './newest-manifest';
import type { KeyValueStorage } from './session-store';

function memory(initial?: string): Map<string, string> & KeyValueStorage {
  const map = new Map<string, string>() as Map<string, string> & KeyValueStorage;
  map.getItem = (key) => map.get(key) ?? null;
  map.setItem = (key, value) => void map.set(key, value);
  map.removeItem = (key) => void map.delete(key);
  if (initial !== undefined) map.set(NEWEST_MANIFEST_STORAGE_KEY, initial);
  return map;
}

describe('the newest manifest date', () => {
  it.each([
    ['nothing stored', undefined, '2026-06-01T00:00:00.000Z', '2026-06-01T00:00:00.000Z'],
    ['an older date stored', '2026-05-22T09:45:45.906Z', '2026-06-01T00:00:00.000Z', '2026-06-01T00:00:00.000Z'],
    ['a newer date stored', '2026-09-03T08:00:00Z', '2026-06-01T00:00:00.000Z', '2026-09-03T08:00:00Z'],
    ['the same instant written otherwise', '2026-06-01T02:00:00+02:00', '2026-06-01T00:00:00.000Z', '2026-06-01T02:00:00+02:00'],
    ['a stored text that names no date', 'yesterday', '2026-06-01T00:00:00.000Z', '2026-06-01T00:00:00.000Z'],
    ['a stored number', '1', '2026-06-01T00:00:00.000Z', '2026-06-01T00:00:00.000Z'],
    ['a manifest date that names no date', '2026-05-22T09:45:45.906Z', 'changed', '2026-05-22T09:45:45.906Z'],
    ['a manifest date that is no text', '2026-05-22T09:45:45.906Z', 20260601, '2026-05-22T09:45:45.906Z'],
  ])('with %s only ever moves forward', (_name, stored, seen, kept) => {
    const storage = memory(stored);
    new NewestManifestStore(storage).remember(seen);
    expect(storage.get(NEWEST_MANIFEST_STORAGE_KEY)).toBe(kept);
  });

  it.each([
    ['nothing stored', undefined, '2026-06-01T00:00:00Z', null],
    ['a newer date stored', '2026-09-03T08:00:00Z', '2026-06-01T00:00:00Z', '2026-09-03T08:00:00Z'],
    ['the same date stored', '2026-06-01T00:00:00Z', '2026-06-01T00:00:00.000Z', null],
    ['an older date stored', '2026-05-01T00:00:00Z', '2026-06-01T00:00:00Z', null],
    ['a stored text that names no date', 'not a date', '2026-06-01T00:00:00Z', null],
    ['a manifest date that names no date', '2026-09-03T08:00:00Z', 'changed', null],
  ])('with %s names a newer date seen', (_name, stored, manifestDate, newer) => {
    expect(new NewestManifestStore(memory(stored)).newerThan(manifestDate)).toBe(newer);
  });

  it('forgets quietly where storage refuses or is missing', () => {
    const refusing: KeyValueStorage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
      removeItem: () => undefined,
    };
    for (const storage of [refusing, null]) {
      const store = new NewestManifestStore(storage);
      store.remember('2026-06-01T00:00:00Z');
      expect([store.newest(), store.newerThan('2020-01-01T00:00:00Z')]).toEqual([null, null]);
    }
  });

  it.each([
    ['2026-06-01', Date.UTC(2026, 5, 1)],
    ['2026-06-01T00:00:00.000Z', Date.UTC(2026, 5, 1)],
    ['2026-06-01T02:00+02:00', Date.UTC(2026, 5, 1)],
    ['2026-13-01T00:00:00Z', null],
    ['June 1, 2026', null],
    ['', null],
    [null, null],
  ])('reads %s as an instant or none', (text, time) => {
    expect(manifestTime(text)).toBe(time);
  });
});
