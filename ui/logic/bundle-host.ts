// The host's commands for offline bundles. The page names folders only by the handles the
// host gave it, so it can never point the host at a path of its own choosing.
import type { DownloadProgressEvent } from './download-progress';
import { invokeHost, isDesktopHost, withChannel, type DownloadOptions } from './host';
import type { ChannelReceiver } from './channel';
import type { ReleaseManifest } from './manifest';
import type { DownloadedInstaller } from './records';

/** Only the Hub can reach a folder; a plain browser offers no bundles. */
export function bundlesAvailable(): boolean {
  return isDesktopHost();
}

export type FolderPurpose = 'export' | 'import';

export interface ChosenFolder {
  rid: number;
  /** For the user's eyes only. */
  path: string;
}

/** The system's folder dialog; null when the user cancelled it. */
export async function chooseFolder(purpose: FolderPurpose): Promise<ChosenFolder | null> {
  const answer = await invokeHost<ChosenFolder | null>('choose_folder', { purpose });
  return answer ?? null;
}

/** Names one release in a bundle's index. */
export interface BundleReleaseKey {
  productId: string;
  version: string;
  channel: string;
  platform: string;
}

export interface BundledRelease extends BundleReleaseKey {
  file: string;
  sha256: string;
  sizeBytes: number;
  /** Why this release cannot be installed from the bundle, or null. */
  problem: string | null;
}

export interface BundleContents {
  /** The index's own note: signed by no one, so never shown as the bundle's date. */
  created: string;
  manifest: ReleaseManifest;
  releases: BundledRelease[];
}

/** Rejects with one text when the bundle as a whole cannot be trusted. */
export function readBundle(folder: number): Promise<BundleContents> {
  return invokeHost<BundleContents>('read_bundle', { folder });
}

/** Checks the bundled file against the manifest the host verified and copies it into the download folder. */
export function copyBundleInstaller(folder: number, key: Pick<BundleReleaseKey, 'productId' | 'version'>, options: DownloadOptions = {}): Promise<DownloadedInstaller> {
  const args: Record<string, unknown> = { folder, productId: key.productId, version: key.version };
  if (options.rid !== undefined) args.rid = options.rid;
  const receiver: ChannelReceiver<DownloadProgressEvent> | undefined = options.onProgress;
  if (!receiver) return invokeHost<DownloadedInstaller>('copy_bundle_installer', args);
  return withChannel(receiver, (onProgress) => invokeHost<DownloadedInstaller>('copy_bundle_installer', { ...args, onProgress }));
}

export interface FinishedBundle {
  path: string;
  /** The installers this export wrote. */
  saved: number;
  /** The releases the folder now holds, earlier ones kept included. */
  releases: number;
}

/** Renames the downloaded files into place and writes the manifest and the index. */
export function finishBundle(folder: number, manifest: string, releases: BundleReleaseKey[]): Promise<FinishedBundle> {
  return invokeHost<FinishedBundle>('finish_bundle', { folder, manifest, releases });
}
