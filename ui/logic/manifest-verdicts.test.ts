// The page's manifest check against the table the host's check reads too (see
// host/tests/manifest_trust_test.cpp): both must give each manifest the same verdict.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { enforceManifestTrust, wholeNumber, type ReleaseManifest } from './manifest';
import { selectRelease } from './versions';

interface VerdictTable {
  keyId: string;
  publicKeyPem: string;
  cases: { name: string; text: string; verdict: string; keys: 'trusted' | 'none'; sizes?: (number | null)[] }[];
}

const table = JSON.parse(readFileSync('tests/fixtures/manifest-verdicts.json', 'utf8')) as VerdictTable;

describe('the shared manifest verdicts', () => {
  it.each(table.cases.map((row) => [row.name, row] as const))('%s', async (_name, row) => {
    const publicKeys = row.keys === 'none' ? [] : [{ keyId: table.keyId, pem: table.publicKeyPem }];
    const verdict = await enforceManifestTrust(JSON.parse(row.text), { requireSignature: true, publicKeys }).then(
      () => 'ok',
      (error: Error) => error.message,
    );
    expect(verdict).toBe(row.verdict);
  });

  const sized = table.cases.filter((row) => row.sizes !== undefined);
  it.each(sized.map((row) => [row.name, row] as const))('reads the sizes of %s', (_name, row) => {
    const manifest = JSON.parse(row.text) as ReleaseManifest;
    expect(manifest.releases.map((release) => wholeNumber(release.sizeBytes))).toEqual(row.sizes);
    // A release is offered only where its size reads.
    const offered = manifest.releases.map((release) => selectRelease(manifest, release.productId, release.platform, release.channel) !== undefined);
    expect(offered).toEqual(row.sizes!.map((size) => size !== null));
  });
});
