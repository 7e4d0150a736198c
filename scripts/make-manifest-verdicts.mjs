// Writes tests/fixtures/manifest-verdicts.json: release manifests signed with a key made here and
// thrown away, each with the verdict the page and the host must both give. Run it again only to
// add cases; the private key is never kept. fuzz/manifest_trust_fuzz.cpp and its seeds carry
// the public key and texts of this table: copy them over when it is made again.
import { generateKeyPairSync, sign } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import ts from 'typescript';

const root = new URL('..', import.meta.url).pathname;
const scratch = mkdtempSync(join(tmpdir(), 'verdicts-'));
const module = join(scratch, 'canonical-json.mjs');
const source = readFileSync(join(root, 'ui/logic/canonical-json.ts'), 'utf8');
writeFileSync(module, ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } }).outputText);
const { canonicalJson } = await import(module);
rmSync(scratch, { recursive: true });

const keyPair = () => generateKeyPairSync('rsa', { modulusLength: 2048 });
const trusted = keyPair();
const foreign = keyPair();
const pem = trusted.publicKey.export({ type: 'spki', format: 'pem' });

const OK = 'ok';
const REPEATED = 'release manifest lists varnel 1.0.13 (stable, windows-x64) more than once';
const REQUIRED = 'release manifest signature is required';
const KEY_REQUIRED = 'release manifest public verification key is required';
const FAILED = 'release manifest signature verification failed';

function base() {
  return {
    schemaVersion: 1,
    generatedAt: '2026-12-01T09:00:00Z',
    products: [{ id: 'varnel', name: 'Varnel', type: 'Plug-in' }],
    releases: [
      {
        productId: 'varnel',
        version: '1.0.13',
        channel: 'stable',
        platform: 'windows-x64',
        url: 'https://downloads.example/varnel/Varnel_v1.0.13_setup.exe',
        sha256: 'a'.repeat(64),
        sizeBytes: 7340032,
        installerKind: 'exe',
      },
    ],
  };
}

function signed(manifest, { key = trusted.privateKey, algorithm = 'RSASSA-PKCS1-v1_5-SHA256', keyId = 'production' } = {}) {
  const value = sign('sha256', Buffer.from(canonicalJson(manifest), 'utf8'), key).toString('base64');
  return { ...manifest, signature: { algorithm, keyId, value } };
}

// `sizes`: for each release in order, the size both sides read from it, or null where both skip it.
const cases = [];
const add = (name, text, verdict, keys = 'trusted', sizes) => cases.push({ name, text, verdict, keys, ...(sizes ? { sizes } : {}) });
const json = (value) => JSON.stringify(value);
const withRelease = (change) => {
  const manifest = base();
  manifest.releases = change(manifest.releases[0]);
  return manifest;
};
const sized = (sizeBytes) => withRelease((release) => [{ ...release, sizeBytes }]);

add('a manifest signed by the trusted key', json(signed(base())), OK, 'trusted', [7340032]);
add('the same manifest with other spacing and member order', (() => {
  const { signature, ...rest } = signed(base());
  return JSON.stringify({ signature, releases: rest.releases, products: rest.products, generatedAt: rest.generatedAt, schemaVersion: 1 }, null, 3);
})(), OK);
add('no trusted key configured', json(signed(base())), KEY_REQUIRED, 'none');
add('no signature member', json(base()), REQUIRED);
add('a null signature', json({ ...base(), signature: null }), REQUIRED);
add('a tampered digest', (() => {
  const manifest = signed(base());
  manifest.releases[0].sha256 = 'b'.repeat(64);
  return json(manifest);
})(), FAILED);
add('a tampered size', json(signed(base())).replace('7340032', '7340033'), FAILED);
add('signed by a foreign key', json(signed(base(), { key: foreign.privateKey })), FAILED);
add('another algorithm named', json(signed(base(), { algorithm: 'RSASSA-PSS-SHA256' })), FAILED);
add('an unknown keyId', json(signed(base(), { keyId: 'staging' })), FAILED);
add('a signature that is not an object', json({ ...base(), signature: 'abc' }), FAILED);
add('a signature value that is not Base64', (() => {
  const manifest = signed(base());
  manifest.signature.value = `!${manifest.signature.value.slice(1)}`;
  return json(manifest);
})(), FAILED);
add('a signature value with line breaks and no padding', (() => {
  const manifest = signed(base());
  manifest.signature.value = manifest.signature.value.replace(/=+$/, '').replace(/(.{64})/g, '$1\n');
  return json(manifest);
})(), OK);
add('an extra member that was signed', json(signed({ ...base(), channelNotes: { stable: 'weekly' } })), OK);
add('an extra member added after signing', json({ ...signed(base()), mirror: 'https://elsewhere.example' }), FAILED);
add('an extra member inside the signature', (() => {
  const manifest = signed(base());
  manifest.signature.comment = 'not signed';
  return json(manifest);
})(), OK);
add('member names ordered by UTF-16 code units', json(signed({ ...base(), names: { '\u{1F3B9}': 1, '\uE000': 2, é: 3, z: 4, Z: 5, '': 6 } })), OK);
add('Unicode written as escapes', json(signed({ ...base(), tagline: 'Sättigung \u{1F3B9} "quoted" \\ \u0001\u001f\u007f\u2028' })).replace(/[\u007f-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`), OK);
add('numbers in every notation', (() => {
  const numbers = { whole: 1.0, big: 1e21, justBelow: 999999999999999900000, small: 1e-7, tenth: 0.1, third: 1 / 3, negativeZero: -0, tiny: 5e-324, huge: 1.7976931348623157e308, beyondInt: 12345678901234567890 };
  const manifest = signed({ ...base(), numbers });
  return json(manifest).replace('"whole":1', '"whole":1.0').replace('"tenth":0.1', '"tenth":1E-1').replace('"negativeZero":0', '"negativeZero":-0');
})(), OK);
add('a number changed in its last digit', json(signed({ ...base(), ratio: 0.30000000000000004 })).replace('0.30000000000000004', '0.3'), FAILED);
add('a repeated member: the last one counts', (() => {
  const text = json(signed({ ...base(), note: 'second' }));
  return text.replace('"note":"second"', '"note":"first","note":"second"');
})(), OK);
add('a manifest that is a list', json([signed(base())]), REQUIRED);
add('a size written as 1000.0', json(signed(sized(1000))).replace('"sizeBytes":1000', '"sizeBytes":1000.0'), OK, 'trusted', [1000]);
add('a size written as 1e3', json(signed(sized(1000))).replace('"sizeBytes":1000', '"sizeBytes":1e3'), OK, 'trusted', [1000]);
add('a size written as -0', json(signed(sized(0))).replace('"sizeBytes":0', '"sizeBytes":-0'), OK, 'trusted', [0]);
add('a size with a fraction', json(signed(sized(1000.5))), OK, 'trusted', [null]);
add('a negative size', json(signed(sized(-1000))), OK, 'trusted', [null]);
add('a size written as text', json(signed(sized('1000'))), OK, 'trusted', [null]);
add('a size beyond exact whole numbers', json(signed(sized(2 ** 53))), OK, 'trusted', [null]);
add('the largest exact whole size', json(signed(sized(2 ** 53 - 1))), OK, 'trusted', [2 ** 53 - 1]);
add('a release listed twice', json(signed(withRelease((release) => [release, { ...release, sha256: 'b'.repeat(64) }]))), REPEATED);
add('a release listed twice with sizes written apart', json(signed(withRelease((release) => [release, release]))).replace('"sizeBytes":7340032', '"sizeBytes":7340032.0'), REPEATED);
add('a release listed twice, unsigned', json(withRelease((release) => [release, release])), REQUIRED);
add('a release listed twice, by a foreign key', json(signed(withRelease((release) => [release, release]), { key: foreign.privateKey })), FAILED);
add('one version on two platforms and two channels', json(signed(withRelease((release) => [
  release,
  { ...release, platform: 'macos-universal', sizeBytes: 9437184 },
  { ...release, channel: 'beta', sizeBytes: 8388608 },
]))), OK, 'trusted', [7340032, 9437184, 8388608]);

writeFileSync(
  join(root, 'tests/fixtures/manifest-verdicts.json'),
  `${JSON.stringify({ keyId: 'production', publicKeyPem: pem, cases }, null, 2)}\n`,
);
console.log(`${cases.length} cases written`);
