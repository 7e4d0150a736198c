// What the "Install from a folder" screen lists: one row per bundled product, with the
// version installed here, the bundled version it would install, and why a bundled release
// cannot be installed.
import type { BundledRelease, ChosenFolder } from './bundle-host';
import { usableRelease, type ManifestProduct, type ManifestRelease, type ReleaseManifest } from './manifest';
import type { ProductStatus } from './page-records';
import { productStatus } from './product-status';
import type { InstalledProduct } from './records';
import { compareVersions } from './versions';

/**
 *   any --openBundleFromFolder--> the folder dialog (cancelled: as before)
 *     --> reading (read, verify, scan) --> open | refused (one text, nothing installable)
 *   open|refused --closeBundle--> closed
 */
export type BundleScreen =
  | { step: 'closed' }
  | { step: 'reading'; path: string }
  | { step: 'refused'; path: string; error: string }
  | {
      step: 'open';
      folder: ChosenFolder;
      manifest: ReleaseManifest;
      releases: BundledRelease[];
      /** The newest manifest date this Hub had verified when its own is older, else null. */
      newerSeen: string | null;
    };

export type OpenBundle = Extract<BundleScreen, { step: 'open' }>;

export interface BundleRow {
  product: ManifestProduct;
  installed?: InstalledProduct;
  /** The release the row installs, as the verified manifest lists it. */
  release?: ManifestRelease;
  /** The bundled version shown, even when it cannot be installed. */
  bundledVersion: string;
  status: ProductStatus;
  /** One text per bundled release of this product that cannot be installed. */
  problems: string[];
}

const PLATFORM_NAMES: Record<string, string> = { 'windows-x64': 'Windows', 'macos-universal': 'macOS' };

export function platformName(platform: string): string {
  return PLATFORM_NAMES[platform] ?? platform;
}

function sameRelease(release: ManifestRelease, bundled: BundledRelease): boolean {
  const { productId, version, channel, platform } = bundled;
  const same = release.productId === productId && release.version === version && release.channel === channel && release.platform === platform;
  // The host skips such a release too: it is not in the manifest as far as either reads it.
  return same && usableRelease(release);
}

/**
 * The host's verdict first; the page checks the same facts against the manifest it verified
 * itself, so a release passes only when both agree.
 */
function problemOf(bundled: BundledRelease, release: ManifestRelease | undefined, name: string, platform: string): string | null {
  if (bundled.problem) return bundled.problem;
  if (bundled.platform !== platform) {
    return `${name} ${bundled.version} in this bundle is for ${platformName(bundled.platform)}, not for this computer (${platformName(platform)})`;
  }
  if (!release) return `${name} ${bundled.version} is not in the bundle's release manifest`;
  return null;
}

function productOf(manifest: ReleaseManifest, productId: string): ManifestProduct {
  const product = manifest.products.find((candidate) => candidate.id === productId);
  return product ?? { id: productId, name: productId, type: '', tagline: '', accent: '#8a93a6', formats: [], installTargets: [] };
}

/** Per product, the highest bundled version that can be installed; the index's order. */
export function buildBundleRows(screen: BundleScreen, installedProducts: readonly InstalledProduct[], platform: string): BundleRow[] {
  if (screen.step !== 'open') return [];
  const { manifest, releases } = screen;
  const productIds = [...new Set(releases.map((release) => release.productId))];
  return productIds.map((productId) => {
    const product = productOf(manifest, productId);
    const installed = installedProducts.find((entry) => entry.productId === productId);
    let best: ManifestRelease | undefined;
    let shown = '';
    const problems: string[] = [];
    for (const bundled of releases.filter((candidate) => candidate.productId === productId)) {
      const release = manifest.releases.find((candidate) => sameRelease(candidate, bundled));
      if (compareVersions(bundled.version, shown) > 0) shown = bundled.version;
      const problem = problemOf(bundled, release, product.name, platform);
      if (problem) problems.push(problem);
      else if (release && compareVersions(release.version, best?.version) > 0) best = release;
    }
    return {
      product,
      installed,
      release: best,
      bundledVersion: best?.version ?? shown,
      status: productStatus(installed, best),
      problems,
    };
  });
}

/** The products the scan looks for: those of the bundle's releases that the manifest describes. */
export function bundleProducts(screen: OpenBundle): ManifestProduct[] {
  const ids = new Set(screen.releases.map((release) => release.productId));
  return screen.manifest.products.filter((product) => ids.has(product.id));
}

/** "12 June 2026"; a date that cannot be read is shown as written. */
export function dayLabel(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleDateString('en-GB', { day: 'numeric', month: 'long', year: 'numeric' });
}

/** The signed manifest's date: the index's own is covered by no signature. */
export function bundleMadeLabel(generatedAt: string): string {
  return `From a bundle made ${dayLabel(generatedAt)}`;
}

/** Null unless this Hub has verified a manifest newer than the bundle's. */
export function olderBundleWarning(screen: BundleScreen): string | null {
  if (screen.step !== 'open' || screen.newerSeen === null) return null;
  return `This bundle's release list is older than one this Hub has already seen (${dayLabel(screen.newerSeen)}). A newer version may exist.`;
}
