// Version texts compared as lists of whole numbers, and the release that applies to a
// product on this platform and channel.
import { usableRelease, type ManifestRelease, type ReleaseManifest } from './manifest';

const VERSION_RUN = /\d+(?:\.\d+)*/;

/** The first run of dotted digits: "beta 2.1-rc3" reads as 2, 1; no digit at all reads as 0. */
export function parseVersion(text: string): number[] {
  const run = VERSION_RUN.exec(text);
  if (!run) return [0];
  return run[0].split('.').map((piece) => Number.parseInt(piece, 10));
}

/** Whether the text holds a version at all: "", null or "unknown" do not. */
export function readableVersion(text: string | null | undefined): text is string {
  return typeof text === 'string' && VERSION_RUN.test(text);
}

/** An absent or empty version sorts below every other, even "0". */
export function compareVersions(a: string | null | undefined, b: string | null | undefined): -1 | 0 | 1 {
  const hasA = a !== undefined && a !== null && a !== '';
  const hasB = b !== undefined && b !== null && b !== '';
  if (!hasA || !hasB) return hasA === hasB ? 0 : hasA ? 1 : -1;
  const left = parseVersion(a);
  const right = parseVersion(b);
  for (let index = 0; index < Math.max(left.length, right.length); index += 1) {
    const x = left[index] ?? 0;
    const y = right[index] ?? 0;
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

/** Highest version first; equal versions keep the manifest's order (the sort is stable). A release whose size cannot be read is skipped. */
export function selectRelease(
  manifest: ReleaseManifest | null | undefined,
  productId: string,
  platform: string,
  channel: string,
): ManifestRelease | undefined {
  if (!manifest) return undefined;
  const candidates = manifest.releases.filter(
    (release) => release.productId === productId && release.platform === platform && release.channel === channel && usableRelease(release),
  );
  return candidates.sort((a, b) => compareVersions(b.version, a.version))[0];
}
