import { describe, expect, it } from 'vitest';
import type { ManifestRelease, ReleaseManifest } from './manifest';
import { compareVersions, parseVersion, selectRelease } from './versions';

describe('parseVersion', () => {
  it.each([
    ['1.0.13', [1, 0, 13]],
    ['beta 2.1-rc3', [2, 1]],
    ['1..2', [1]],
    ['v007.010', [7, 10]],
    ['1.2.', [1, 2]],
    ['no digits', [0]],
    ['', [0]],
  ])('reads %j as %j', (text, expected) => {
    expect(parseVersion(text)).toEqual(expected);
  });
});

describe('compareVersions', () => {
  it.each([
    ['1.0.9', '1.0.13', -1],
    ['1.0.13', '1.0.13.0', 0],
    ['1.0', '1.0.0', 0],
    ['2.0', '1.9.9', 1],
    ['abc', '0', 0],
    ['', '0', -1],
    [undefined, '0.0.1', -1],
    ['0.0.1', null, 1],
    [undefined, '', 0],
    ['1.10', '1.9', 1],
  ] as const)('%j against %j gives %d', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});

describe('selectRelease', () => {
  const release = (version: string, extra: Partial<ManifestRelease> = {}): ManifestRelease => ({
    productId: 'varnel',
    version,
    channel: 'stable',
    platform: 'windows-x64',
    url: `https://downloads.example/${version}`,
    sha256: '0'.repeat(64),
    sizeBytes: 1,
    releaseDate: '2026-05-12',
    minOs: 'Windows 10',
    installerKind: 'exe',
    notes: [],
    ...extra,
  });
  const manifest = (releases: ManifestRelease[]): ReleaseManifest => ({
    schemaVersion: 1,
    generatedAt: '2026-05-22T09:45:45.906Z',
    products: [],
    releases,
  });

  it('picks the numerically highest version', () => {
    const chosen = selectRelease(manifest([release('1.0.9'), release('1.0.13'), release('1.0.10')]), 'varnel', 'windows-x64', 'stable');
    expect(chosen?.version).toBe('1.0.13');
  });

  it('keeps the manifest order for equal versions', () => {
    const chosen = selectRelease(
      manifest([release('1.0.1'), release('1.0.1.0', { url: 'first' }), release('1.0.1', { url: 'second' })]),
      'varnel',
      'windows-x64',
      'stable',
    );
    expect(chosen?.url).toBe('https://downloads.example/1.0.1');
  });

  it.each([
    ['another product', 'quillo', 'windows-x64', 'stable'],
    ['another platform', 'varnel', 'macos-universal', 'stable'],
    ['another channel', 'varnel', 'windows-x64', 'beta'],
    ['a platform in other letter case', 'varnel', 'Windows-x64', 'stable'],
  ])('finds nothing for %s', (_name, productId, platform, channel) => {
    expect(selectRelease(manifest([release('1.0.13')]), productId, platform, channel)).toBeUndefined();
  });

  it.each([
    ['1000.0', 1000.0, '1.0.13'],
    ['1e3', 1e3, '1.0.13'],
    ['a fraction', 1000.5, '1.0.9'],
    ['a negative size', -1000, '1.0.9'],
    ['a size as text', '1000', '1.0.9'],
    ['no size', undefined, '1.0.9'],
  ])('takes a release whose size is %s only when it is a whole number', (_name, sizeBytes, chosen) => {
    const newest = release('1.0.13', { sizeBytes: sizeBytes as number });
    expect(selectRelease(manifest([release('1.0.9'), newest]), 'varnel', 'windows-x64', 'stable')?.version).toBe(chosen);
  });

  it('finds nothing without a manifest', () => {
    expect(selectRelease(null, 'varnel', 'windows-x64', 'stable')).toBeUndefined();
  });
});
