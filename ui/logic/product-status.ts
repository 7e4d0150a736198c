// What the library shows for each owned product: its status against the selected release,
// the summary line, the action label and whether the row may be installed.
import type { ManifestRelease, ReleaseManifest } from './manifest';
import type { Failure, OwnedProduct, ProductRow, ProductStatus } from './page-records';
import type { InstalledProduct } from './records';
import { compareVersions, readableVersion, selectRelease } from './versions';

export function productStatus(
  installed: InstalledProduct | null | undefined,
  release: ManifestRelease | null | undefined,
): ProductStatus {
  if (!release) return 'missing-release';
  if (!installed?.installed) return 'not-installed';
  // An unreadable version would sort below every release and offer a downgrade as an update.
  if (!readableVersion(installed.version)) return 'unknown-version';
  const order = compareVersions(installed.version, release.version);
  if (order < 0) return 'update';
  return order > 0 ? 'newer-local' : 'installed';
}

export function statusSummary(row: ProductRow): string {
  // An empty version text means the scan found none.
  const local = row.installed?.version || '';
  switch (row.status) {
    case 'update':
      return `${local || 'Installed'} -> ${row.release?.version ?? ''}`.trim();
    case 'installed':
      return `Installed ${local}`.trim();
    case 'newer-local':
      return `Local ${local}`.trim();
    case 'missing-release':
      return 'No release for platform';
    case 'not-installed':
      return 'Not installed';
    case 'unknown-version':
      return 'Installed, version unknown';
  }
}

/** What the scan found here: "No", the version, or "Version unknown". */
export function installedVersionText(installed: InstalledProduct | null | undefined): string {
  if (!installed?.installed) return 'No';
  return readableVersion(installed.version) ? installed.version : 'Version unknown';
}

const ACTION_LABELS: Record<ProductStatus, string> = {
  update: 'Update',
  installed: 'Re-install',
  'not-installed': 'Install',
  'newer-local': 'Re-install',
  'missing-release': 'Unavailable',
  'unknown-version': 'Install',
};

export function actionLabel(row: Pick<ProductRow, 'status'>): string {
  return ACTION_LABELS[row.status];
}

export function unsupportedPlatformFailure(platform?: string | null): Failure {
  return {
    kind: 'unsupported-os',
    title: 'Unsupported platform',
    message: platform
      ? `No trusted release is available for ${platform}. Install and update actions are blocked on this machine.`
      : 'This release is not supported on the current operating system.',
    blocksInstall: true,
  };
}

export function rowBlockingFailure(row: ProductRow, platform: string): Failure | undefined {
  return row.status === 'missing-release' ? unsupportedPlatformFailure(platform) : undefined;
}

const INSTALLABLE: ReadonlySet<ProductStatus> = new Set(['not-installed', 'installed', 'update', 'unknown-version']);

export function installableStatus(status: ProductStatus): boolean {
  return INSTALLABLE.has(status);
}

export function isInstallable(row: ProductRow, platform: string): boolean {
  return row.release !== undefined && installableStatus(row.status) && !rowBlockingFailure(row, platform)?.blocksInstall;
}

/** One row per owned product, in the account's order; none until a manifest is loaded. */
export function buildRows(
  products: readonly OwnedProduct[],
  installedProducts: readonly InstalledProduct[],
  manifest: ReleaseManifest | null,
  platform: string,
  channel: string,
): ProductRow[] {
  if (!manifest) return [];
  return products.map((product) => {
    const installed = installedProducts.find((entry) => entry.productId === product.id);
    const release = selectRelease(manifest, product.id, platform, channel);
    return { product, installed, release, status: productStatus(installed, release) };
  });
}
