// The release manifest says which installers exist and what their SHA-256 digests are, so a
// manifest the service marks as remote must carry a valid signature by the release key.
import { canonicalJson } from './canonical-json';
import type { Product, ProductRelease } from './records';
import {
  pageSettings,
  requireSignature as signatureRequired,
  trustedKeys,
  type ManifestPublicKey,
  type ManifestTrustSettings,
} from './settings';

export type { ManifestPublicKey } from './settings';

/** A manifest product: the members the host reads plus the display members. */
export interface ManifestProduct extends Product {
  name: string;
  type: string;
  tagline: string;
  accent: string;
  formats: string[];
}

export interface ManifestRelease extends ProductRelease {
  channel: string;
  sizeBytes: number;
  sizeLabel?: string;
  releaseDate: string;
  minOs: string;
  notes: string[];
}

export interface ManifestSignature {
  algorithm: string;
  keyId: string;
  value: string;
}

export interface ReleaseManifest {
  schemaVersion: number;
  generatedAt: string;
  products: ManifestProduct[];
  releases: ManifestRelease[];
  signature?: ManifestSignature | null;
  [member: string]: unknown;
}

export type ManifestSource = 'remote' | 'local' | 'preview';

export const SIGNATURE_ALGORITHM = 'RSASSA-PKCS1-v1_5-SHA256';

export const SIGNATURE_REQUIRED = 'release manifest signature is required';
export const VERIFICATION_KEY_REQUIRED = 'release manifest public verification key is required';
export const SIGNATURE_VERIFICATION_FAILED = 'release manifest signature verification failed';

export class ManifestTrustError extends Error {
  override readonly name = 'ManifestTrustError';
}

/**
 * A whole number of at least 0 in any notation (1000, 1000.0, 1e3 read alike: the signature
 * covers the canonical form), or null. The host reads sizes by the same rule.
 */
export function wholeNumber(value: unknown): number | null {
  if (typeof value !== 'number' || !Number.isInteger(value) || value < 0 || value > Number.MAX_SAFE_INTEGER) return null;
  return value + 0; // -0 reads as 0
}

/** A release whose size cannot be read is skipped, by the host as by the page. */
export function usableRelease(release: ManifestRelease): boolean {
  return wholeNumber(release.sizeBytes) !== null;
}

const KEY_MEMBERS = ['productId', 'version', 'channel', 'platform'] as const;

/** The refusal for the first release listed a second time, or null. */
export function repeatedReleaseText(manifest: unknown): string | null {
  if (typeof manifest !== 'object' || manifest === null) return null;
  const releases = (manifest as Record<string, unknown>).releases;
  if (!Array.isArray(releases)) return null;
  const seen = new Set<string>();
  for (const entry of releases as unknown[]) {
    if (typeof entry !== 'object' || entry === null || Array.isArray(entry)) continue;
    const members = KEY_MEMBERS.map((name) => (entry as Record<string, unknown>)[name]);
    if (!members.every((member) => typeof member === 'string')) continue;
    const key = JSON.stringify(members);
    if (seen.has(key)) {
      const [productId, version, channel, platform] = members as string[];
      return `release manifest lists ${productId} ${version} (${channel}, ${platform}) more than once`;
    }
    seen.add(key);
  }
  return null;
}

function signatureOf(manifest: unknown): unknown {
  if (typeof manifest !== 'object' || manifest === null) return undefined;
  return (manifest as Record<string, unknown>).signature;
}

/** The bytes the release key signs: the canonical text without the top-level `signature`. */
export function signedBytes(manifest: object): Uint8Array<ArrayBuffer> {
  const rest: Record<string, unknown> = { ...(manifest as Record<string, unknown>) };
  delete rest.signature;
  return new TextEncoder().encode(canonicalJson(rest));
}

const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

/** Standard alphabet only; whitespace ignored; the trailing padding may be left out. */
function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  // ASCII blanks only, as the host reads it: both must give a manifest the same verdict.
  const compact = text.replace(/[\t\n\v\f\r ]+/g, '');
  const unpadded = compact.replace(/=+$/, '');
  if (!BASE64.test(compact) || unpadded.length % 4 === 1) throw new Error('not base64');
  const binary = atob(unpadded.padEnd(Math.ceil(unpadded.length / 4) * 4, '='));
  return Uint8Array.from(binary, (char) => char.charCodeAt(0));
}

function pemToDer(pem: string): Uint8Array<ArrayBuffer> {
  return decodeBase64(pem.replaceAll('-----BEGIN PUBLIC KEY-----', '').replaceAll('-----END PUBLIC KEY-----', ''));
}

function isSignature(value: unknown): value is ManifestSignature {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.algorithm === 'string' && typeof record.keyId === 'string' && typeof record.value === 'string';
}

const RSA_SHA256 = { name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' };
// Imported keys by their PEM text: a key needs importing once per page, not once per refresh.
const importedKeys = new Map<string, Promise<CryptoKey>>();

function importedKey(pem: string): Promise<CryptoKey> {
  let key = importedKeys.get(pem);
  if (!key) {
    key = Promise.resolve().then(() => crypto.subtle.importKey('spki', pemToDer(pem), RSA_SHA256, false, ['verify']));
    // A refused key is not kept: the refusal must not outlive the call that met it.
    key.catch(() => importedKeys.delete(pem));
    importedKeys.set(pem, key);
  }
  return key;
}

/**
 * Starts importing the trusted keys, so that the first manifest's check only verifies. Never
 * rejects; a key that cannot be imported fails that check as before.
 */
export function prepareManifestKeys(trust: ManifestTrustSettings): void {
  if (!signatureRequired(trust) || typeof crypto === 'undefined' || !crypto.subtle) return;
  for (const key of trustedKeys(trust)) importedKey(key.pem).catch(() => undefined);
}

/** Whether the signature is valid under the trusted key its `keyId` names. Never rejects. */
export async function verifyManifestSignature(manifest: unknown, publicKeys: readonly ManifestPublicKey[]): Promise<boolean> {
  const signature = signatureOf(manifest);
  if (!isSignature(signature) || signature.algorithm !== SIGNATURE_ALGORITHM) return false;
  const key = publicKeys.find((candidate) => candidate.keyId === signature.keyId);
  if (!key) return false;
  try {
    const publicKey = await importedKey(key.pem);
    return await crypto.subtle.verify(RSA_SHA256, publicKey, decodeBase64(signature.value), signedBytes(manifest as object));
  } catch {
    return false;
  }
}

export interface ManifestTrustOptions {
  requireSignature: boolean;
  publicKeys: readonly ManifestPublicKey[];
}

/**
 * Rejects with one of the three lower-case trust errors or the repeated-release one, or resolves
 * when the manifest may be used. A repeated release would leave open which digest and size count.
 */
export async function enforceManifestTrust(manifest: unknown, options: ManifestTrustOptions): Promise<void> {
  if (options.requireSignature) {
    const signature = signatureOf(manifest);
    if (signature === undefined || signature === null) throw new ManifestTrustError(SIGNATURE_REQUIRED);
    if (options.publicKeys.length === 0) throw new ManifestTrustError(VERIFICATION_KEY_REQUIRED);
    if (!(await verifyManifestSignature(manifest, options.publicKeys))) {
      throw new ManifestTrustError(SIGNATURE_VERIFICATION_FAILED);
    }
  }
  const repeated = repeatedReleaseText(manifest);
  if (repeated !== null) throw new ManifestTrustError(repeated);
}

/** Only a manifest the service marks as remote is checked; local and preview ones pass. */
export async function verifyReleaseManifest(
  manifest: unknown,
  source: ManifestSource,
  trust: ManifestTrustSettings = pageSettings().manifestTrust,
): Promise<void> {
  if (source !== 'remote') return;
  await enforceManifestTrust(manifest, { requireSignature: signatureRequired(trust), publicKeys: trustedKeys(trust) });
}
