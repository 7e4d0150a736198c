import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  enforceManifestTrust,
  repeatedReleaseText,
  signedBytes,
  verifyManifestSignature,
  verifyReleaseManifest,
  wholeNumber,
  type ManifestPublicKey,
  type ReleaseManifest,
} from './manifest';
import { readPageSettings } from './settings';
import { makeKeyPair, signBytes, toBase64, type TestKeyPair } from './testing/keys';

function sampleManifest(): ReleaseManifest {
  return {
    schemaVersion: 1,
    generatedAt: '2026-05-22T09:45:45.906Z',
    products: [
      {
        id: 'varnel',
        name: 'Varnel',
        type: 'Audio Effect',
        tagline: 'Tape warmth — with a little "bite"',
        accent: '#d6a743',
        formats: ['VST3', 'AU', 'Standalone'],
        installTargets: [{ platform: 'windows-x64', bundleName: 'Varnel.vst3', formats: ['VST3'], windowsVst3Path: null }],
      },
    ],
    releases: [
      {
        productId: 'varnel',
        version: '1.0.13',
        channel: 'stable',
        platform: 'windows-x64',
        url: 'https://downloads.example/varnel/Varnel_v1.0.13_setup.exe',
        sha256: 'ab'.repeat(32),
        sizeBytes: 28077008,
        releaseDate: '2026-05-12',
        minOs: 'Windows 10',
        installerKind: 'exe',
        notes: ['Première — Größe €', 'Line\nbreak'],
      },
    ],
  };
}

async function signed(manifest: ReleaseManifest, key: TestKeyPair, keyId = 'production'): Promise<ReleaseManifest> {
  const value = await signBytes(key.privateKey, signedBytes(manifest));
  return { ...manifest, signature: { algorithm: 'RSASSA-PKCS1-v1_5-SHA256', keyId, value } };
}

let key: TestKeyPair;
let trusted: ManifestPublicKey[];
let good: ReleaseManifest;

beforeAll(async () => {
  key = await makeKeyPair(3072);
  trusted = [{ keyId: 'production', pem: key.pem }];
  good = await signed(sampleManifest(), key);
});

const reparsed = (manifest: ReleaseManifest): ReleaseManifest => JSON.parse(JSON.stringify(manifest)) as ReleaseManifest;

describe('verifyManifestSignature', () => {
  it('accepts the same document with other member order, spacing and number notation', async () => {
    expect(await verifyManifestSignature(good, trusted)).toBe(true);
    const { signature, releases, products, ...head } = good;
    const respaced = JSON.stringify({ signature, releases, ...head, products }, null, 3).replace(
      '"schemaVersion": 1,',
      '"schemaVersion": 1.0,',
    );
    expect(respaced).toContain('1.0,');
    expect(await verifyManifestSignature(JSON.parse(respaced), trusted)).toBe(true);
  });

  it.each([
    ['a changed value', (m: ReleaseManifest) => void (m.releases[0]!.sha256 = 'cd'.repeat(32))],
    ['a member added at the top', (m: ReleaseManifest) => void (m.extra = true)],
    ['a member added deep inside', (m: ReleaseManifest) => void Object.assign(m.products[0]!.installTargets[0]!, { x: 1 })],
    ['a reordered list', (m: ReleaseManifest) => void m.releases[0]!.notes.reverse()],
    ['another algorithm name', (m: ReleaseManifest) => void (m.signature!.algorithm = 'RSASSA-PKCS1-v1_5-sha256')],
    ['a key identifier nobody trusts', (m: ReleaseManifest) => void (m.signature!.keyId = 'staging')],
    ['a truncated signature', (m: ReleaseManifest) => void (m.signature!.value = m.signature!.value.slice(0, 100))],
    ['a signature that is not base64', (m: ReleaseManifest) => void (m.signature!.value = 'not base64!')],
    ['no signature', (m: ReleaseManifest) => void delete m.signature],
  ])('refuses %s', async (_name, change) => {
    const manifest = reparsed(good);
    change(manifest);
    expect(await verifyManifestSignature(manifest, trusted)).toBe(false);
  });

  it('refuses the URL-safe alphabet but allows whitespace and missing padding', async () => {
    const value = good.signature!.value;
    const urlSafe = value.replaceAll('+', '-').replaceAll('/', '_');
    expect(urlSafe).not.toBe(value);
    expect(await verifyManifestSignature({ ...good, signature: { ...good.signature!, value: urlSafe } }, trusted)).toBe(false);

    // A 2048-bit signature is 256 bytes, so its base64 form ends in padding.
    const small = await makeKeyPair(2048);
    const padded = await signed(sampleManifest(), small);
    expect(padded.signature!.value).toMatch(/=$/);
    const loose = padded.signature!.value.replace(/=+$/, '').replace(/(.{76})/g, '$1\r\n ');
    const smallKeys = [{ keyId: 'production', pem: small.pem }];
    expect(await verifyManifestSignature({ ...padded, signature: { ...padded.signature!, value: loose } }, smallKeys)).toBe(true);
  });

  it('uses the first trusted key of the named identifier and survives a malformed key', async () => {
    const other = await makeKeyPair(2048);
    const broken = { keyId: 'production', pem: '-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----' };
    expect(await verifyManifestSignature(good, [{ keyId: 'staging', pem: other.pem }, ...trusted])).toBe(true);
    expect(await verifyManifestSignature(good, [{ keyId: 'production', pem: other.pem }, ...trusted])).toBe(false);
    expect(await verifyManifestSignature(good, [broken])).toBe(false);
  });

  it('strips only the top-level signature member', async () => {
    const nested = sampleManifest();
    Object.assign(nested.products[0]!, { signature: { algorithm: 'x', keyId: 'y', value: 'z' } });
    expect(await verifyManifestSignature(await signed(nested, key), trusted)).toBe(true);

    // A signer that also dropped the nested member signed different bytes.
    const strippedEverywhere = structuredClone(nested);
    delete (strippedEverywhere.products[0] as unknown as Record<string, unknown>).signature;
    const value = await signBytes(key.privateKey, signedBytes(strippedEverywhere));
    const manifest = { ...nested, signature: { algorithm: 'RSASSA-PKCS1-v1_5-SHA256', keyId: 'production', value } };
    expect(await verifyManifestSignature(manifest, trusted)).toBe(false);
  });
});

describe('trust rules', () => {
  it.each([
    ['requirement off accepts a broken signature', false, 'keys', 'broken', undefined],
    ['a missing signature is refused first', true, 'none', 'absent', 'release manifest signature is required'],
    ['a null signature counts as missing', true, 'keys', 'null', 'release manifest signature is required'],
    ['no trusted key', true, 'none', 'good', 'release manifest public verification key is required'],
    ['a broken signature', true, 'keys', 'broken', 'release manifest signature verification failed'],
    ['a good signature', true, 'keys', 'good', undefined],
  ] as const)('%s', async (_name, requireSignature, keys, signature, error) => {
    const manifest = reparsed(good);
    if (signature === 'absent') delete manifest.signature;
    if (signature === 'null') manifest.signature = null;
    if (signature === 'broken') manifest.generatedAt = '2027-01-01T00:00:00.000Z';
    const outcome = enforceManifestTrust(manifest, { requireSignature, publicKeys: keys === 'keys' ? trusted : [] });
    if (error) await expect(outcome).rejects.toHaveProperty('message', error);
    else await expect(outcome).resolves.toBeUndefined();
  });

  it('checks a manifest by its source with the shipped settings', async () => {
    const shipped = () =>
      readPageSettings({
        PROD: true,
        DEV: false,
        SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: 'true',
        SOFTWARE_CENTER_ALLOW_UNSIGNED_REMOTE_MANIFEST: 'false',
        SOFTWARE_CENTER_MANIFEST_KEY_ID: 'production',
        SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: key.pem.replaceAll('\r\n', '\\n'),
      }).manifestTrust;
    const unsigned = reparsed(good);
    delete unsigned.signature;
    await expect(verifyReleaseManifest(unsigned, 'remote', shipped())).rejects.toThrow('release manifest signature is required');
    await expect(verifyReleaseManifest(unsigned, 'local', shipped())).resolves.toBeUndefined();
    await expect(verifyReleaseManifest(unsigned, 'preview', shipped())).resolves.toBeUndefined();
    await expect(verifyReleaseManifest(good, 'remote', shipped())).resolves.toBeUndefined();
    const staging = await signed(sampleManifest(), key, 'staging');
    await expect(verifyReleaseManifest(staging, 'remote', shipped())).rejects.toThrow('release manifest signature verification failed');

    const relaxed = { ...shipped(), allowUnsignedRemoteManifest: 'true' };
    const broken = { ...reparsed(good), schemaVersion: 2 };
    await expect(verifyReleaseManifest(broken, 'remote', relaxed)).resolves.toBeUndefined();
  });
});

describe('releases the manifest may list', () => {
  const release = sampleManifest().releases[0]!;
  const text = (releases: unknown[]) => repeatedReleaseText({ ...sampleManifest(), releases });

  it.each([
    ['the same release twice', [release, { ...release, url: 'https://elsewhere.example/x.exe' }], 'release manifest lists varnel 1.0.13 (stable, windows-x64) more than once'],
    ['a repeat further down', [release, { ...release, version: '1.0.12' }, { ...release, version: '1.0.12' }], 'release manifest lists varnel 1.0.12 (stable, windows-x64) more than once'],
    ['another version', [release, { ...release, version: '1.0.12' }], null],
    ['another channel', [release, { ...release, channel: 'beta' }], null],
    ['another platform', [release, { ...release, platform: 'macos-universal' }], null],
    ['another product', [release, { ...release, productId: 'quillo' }], null],
    ['a version in other letter case', [{ ...release, version: '1.0.13-RC' }, { ...release, version: '1.0.13-rc' }], null],
    ['entries without a full key', [{ ...release, channel: 1 }, { ...release, channel: 1 }, 'x', null], null],
  ])('with %s', (_name, releases, refusal) => {
    expect(text(releases)).toBe(refusal);
  });

  it('refuses a signed manifest that repeats a release, with or without the signature rule', async () => {
    const repeated = await signed({ ...sampleManifest(), releases: [release, release] }, key);
    for (const requireSignature of [true, false]) {
      await expect(enforceManifestTrust(repeated, { requireSignature, publicKeys: trusted })).rejects.toHaveProperty(
        'message',
        'release manifest lists varnel 1.0.13 (stable, windows-x64) more than once',
      );
    }
  });

  it.each([
    [1000, 1000],
    [1000.0, 1000],
    [JSON.parse('1e3') as number, 1000],
    [-0, 0],
    [0, 0],
    [Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER],
    [Number.MAX_SAFE_INTEGER + 1, null],
    [1000.5, null],
    [-1000, null],
    ['1000', null],
    [null, null],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
  ])('reads %j as the whole number %j', (value, whole) => {
    expect(Object.is(wholeNumber(value), whole)).toBe(true);
  });
});

describe('agreement with an independent signer', () => {
  let dir = '';
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), 'hv-manifest-'));
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it('verifies a manifest signed by the openssl command over the canonical bytes', async () => {
    const openssl = (...args: string[]) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
    openssl('genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:3072', '-out', 'release.key');
    openssl('pkey', '-in', 'release.key', '-pubout', '-out', 'release.pub');
    const manifest = sampleManifest();
    writeFileSync(join(dir, 'signed.bin'), signedBytes(manifest));
    openssl('dgst', '-sha256', '-sign', 'release.key', '-out', 'signature.bin', 'signed.bin');
    const signature = { algorithm: 'RSASSA-PKCS1-v1_5-SHA256', keyId: 'production', value: toBase64(readFileSync(join(dir, 'signature.bin'))) };
    const pem = readFileSync(join(dir, 'release.pub'), 'utf8');
    const trust = readPageSettings({ PROD: true, SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: pem.replaceAll('\n', '\\n') }).manifestTrust;
    // Travels as the service would send it: as JSON text, parsed again by the page.
    const received = JSON.parse(JSON.stringify({ ...manifest, signature }, null, 2)) as unknown;
    await expect(verifyReleaseManifest(received, 'remote', trust)).resolves.toBeUndefined();
    (received as ReleaseManifest).releases[0]!.notes[0] = 'Premiere';
    await expect(verifyReleaseManifest(received, 'remote', trust)).rejects.toThrow('signature verification failed');
  });
});
