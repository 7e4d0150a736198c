import { describe, expect, it } from 'vitest';
import type { ManifestRelease } from './manifest';
import type { OwnedProduct, ProductRow } from './page-records';
import { actionLabel, installedVersionText, isInstallable, productStatus, rowBlockingFailure, statusSummary, unsupportedPlatformFailure } from './product-status';
import type { InstalledProduct } from './records';

const product: OwnedProduct = {
  id: 'varnel',
  name: 'Varnel',
  type: 'Audio Effect',
  tagline: 'Warm tape saturation',
  accent: '#d6a743',
  formats: ['VST3'],
  ownedSince: '2026-04-05',
};

function release(version: string): ManifestRelease {
  return {
    productId: 'varnel',
    version,
    channel: 'stable',
    platform: 'windows-x64',
    url: 'https://downloads.example/varnel.exe',
    sha256: '0'.repeat(64),
    sizeBytes: 1,
    releaseDate: '2026-05-12',
    minOs: 'Windows 10',
    installerKind: 'exe',
    notes: [],
  };
}

function installed(version?: string | null): InstalledProduct {
  return { productId: 'varnel', installed: true, version, path: 'C:\\x', format: 'VST3', problems: [] };
}

const notInstalled: InstalledProduct = { productId: 'varnel', installed: false, problems: [] };

function row(local: InstalledProduct | undefined, available: ManifestRelease | undefined): ProductRow {
  return { product, installed: local, release: available, status: productStatus(local, available) };
}

describe('product rows', () => {
  it.each([
    ['an older install', installed('1.0.9'), release('1.0.13'), 'update', '1.0.9 -> 1.0.13', 'Update', true],
    // Never "Update": the release may well be older than what is installed.
    ['an install without a version', installed(null), release('1.0.1'), 'unknown-version', 'Installed, version unknown', 'Install', true],
    ['an install with an empty version', installed(''), release('1.0.1'), 'unknown-version', 'Installed, version unknown', 'Install', true],
    ['an install whose version has no digit', installed('dev build'), release('1.0.1'), 'unknown-version', 'Installed, version unknown', 'Install', true],
    ['an install of version 0', installed('0'), release('1.0.1'), 'update', '0 -> 1.0.1', 'Update', true],
    ['the same version written longer', installed('1.0.13'), release('1.0.13.0'), 'installed', 'Installed 1.0.13', 'Re-install', true],
    ['a newer local install', installed('2.0'), release('1.9.9'), 'newer-local', 'Local 2.0', 'Re-install', false],
    ['no install', undefined, release('1.0.13'), 'not-installed', 'Not installed', 'Install', true],
    ['a scan answer of not installed', notInstalled, release('1.0.13'), 'not-installed', 'Not installed', 'Install', true],
    ['no release, installed or not', installed('1.0.9'), undefined, 'missing-release', 'No release for platform', 'Unavailable', false],
  ] as const)('%s', (_name, local, available, status, summary, label, installable) => {
    const built = row(local, available);
    expect([built.status, statusSummary(built), actionLabel(built), isInstallable(built, 'windows-x64')]).toEqual([
      status,
      summary,
      label,
      installable,
    ]);
    expect(rowBlockingFailure(built, 'windows-x64') !== undefined).toBe(status === 'missing-release');
  });

  it.each([
    ['no scan record', undefined, 'No'],
    ['a scan answer of not installed', notInstalled, 'No'],
    ['a readable version', installed('1.0.9'), '1.0.9'],
    ['no version', installed(null), 'Version unknown'],
    ['an empty version', installed(''), 'Version unknown'],
    ['a version without a digit', installed('dev build'), 'Version unknown'],
  ] as const)('names the installed version for %s', (_name, local, text) => {
    expect(installedVersionText(local)).toBe(text);
  });

  it('blocks a row without a release with a failure naming the platform as given', () => {
    expect(rowBlockingFailure(row(undefined, undefined), 'macos-universal')).toEqual({
      kind: 'unsupported-os',
      title: 'Unsupported platform',
      message: 'No trusted release is available for macos-universal. Install and update actions are blocked on this machine.',
      blocksInstall: true,
    });
  });

  it('speaks of the current operating system when no platform is known', () => {
    expect(unsupportedPlatformFailure().message).toBe('This release is not supported on the current operating system.');
    expect(unsupportedPlatformFailure(null).blocksInstall).toBe(true);
  });
});
