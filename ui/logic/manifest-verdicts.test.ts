// The page's manifest check against the table the host's check reads too (see
// host/tests/manifest_trust_test.cpp): both must give each manifest the same verdict.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { enforceManifestTrust } from './manifest';

interface VerdictTable {
  keyId: string;
  publicKeyPem: string;
  cases: { name: string; text: string; verdict: string; keys: 'trusted' | 'none' }[];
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
});
