// Test-only: the host's folder handles and bundle commands on a FakeHost, holding to the
// bridge's rules: a folder is named only by a live handle of the right purpose, a copy is
// checked against the manifest the host read (never against the page's arguments), and a
// bundle is finished only from releases downloaded into that same handle. Every breach is
// refused as the host would and recorded.
import type { BundleContents, BundleReleaseKey, FolderPurpose } from '../bundle-host';
import type { ReleaseManifest } from '../manifest';
import type { FakeHost } from './fake-host';

export interface FakeBundleFile {
  productId: string;
  version: string;
  channel?: string;
  platform?: string;
  /** The digest the file on the stick has now; the manifest's when left out. */
  sha256?: string;
  problem?: string | null;
}

export interface FakeFolders {
  /** What the next folder dialogs answer, in order: a path, or null for a cancelled dialog. */
  answers: (string | null)[];
  /** What `read_bundle` finds in an import folder: the whole answer, or a refusal text. */
  bundle: BundleContents | string;
  /** The files on the stick by "productId version". */
  files: Map<string, FakeBundleFile>;
  /** Releases each export handle has downloaded, and what `finish_bundle` received. */
  downloaded: Map<number, BundleReleaseKey[]>;
  finished: { folder: number; manifest: string; releases: BundleReleaseKey[] }[];
  /** Handles released, in order. */
  released: number[];
  breaches: string[];
}

export function withBundleFolders(host: FakeHost, firstRid = 40): FakeFolders {
  const folders: FakeFolders = { answers: [], bundle: 'no bundle', files: new Map(), downloaded: new Map(), finished: [], released: [], breaches: [] };
  const open = new Map<number, { purpose: FolderPurpose; path: string; manifest?: ReleaseManifest }>();
  let nextRid = firstRid;
  const refuse = (text: string): never => {
    folders.breaches.push(text);
    throw text;
  };
  const folderOf = (rid: unknown, purpose: FolderPurpose) => {
    const folder = open.get(Number(rid));
    if (!folder) return refuse(`handle ${String(rid)} is not a folder`);
    if (folder.purpose !== purpose) return refuse(`handle ${String(rid)} was not chosen for ${purpose}`);
    return folder;
  };
  const closeHandle = host.handlerOf('close_handle');
  host
    .on('choose_folder', ({ purpose }) => {
      const path = folders.answers.shift();
      if (path === undefined) return refuse('no folder dialog answer left');
      if (path === null) return null;
      const rid = nextRid++;
      open.set(rid, { purpose: purpose as FolderPurpose, path });
      return { rid, path };
    })
    .on('close_handle', (args) => {
      if (open.delete(Number(args.rid))) {
        folders.released.push(Number(args.rid));
        return null;
      }
      return closeHandle ? closeHandle(args) : null;
    })
    .on('read_bundle', ({ folder }) => {
      const held = folderOf(folder, 'import');
      if (typeof folders.bundle === 'string') throw folders.bundle;
      held.manifest = folders.bundle.manifest;
      return folders.bundle;
    })
    .on('copy_bundle_installer', ({ folder, productId, version }) => {
      const held = folderOf(folder, 'import');
      if (!held.manifest) return refuse('copy before read_bundle');
      const release = held.manifest.releases.find((candidate) => candidate.productId === productId && candidate.version === version);
      if (!release) throw `${String(productId)} ${String(version)} is not in the bundle`;
      const file = folders.files.get(`${String(productId)} ${String(version)}`);
      if (!file) throw `installers/${String(productId)}-${String(version)}.exe is missing from the bundle`;
      const sha256 = file.sha256 ?? release.sha256;
      if (sha256 !== release.sha256) throw `Checksum mismatch for ${String(productId)} ${String(version)}. Expected ${release.sha256}, got ${sha256}`;
      return { path: `/downloads/${String(productId)}.exe`, sha256, sizeBytes: release.sizeBytes };
    })
    .on('finish_bundle', ({ folder, manifest, releases }) => {
      folderOf(folder, 'export');
      const got = folders.downloaded.get(Number(folder)) ?? [];
      for (const key of releases as BundleReleaseKey[]) {
        if (!got.some((done) => done.productId === key.productId && done.version === key.version)) refuse(`${key.productId} was not downloaded into this folder`);
      }
      folders.finished.push({ folder: Number(folder), manifest: String(manifest), releases: releases as BundleReleaseKey[] });
      const saved = (releases as unknown[]).length;
      return { path: open.get(Number(folder))!.path, saved, releases: saved };
    });
  return folders;
}

/** Records a download into an export folder, checking that the folder is a live export handle. */
export function recordBundleDownload(folders: FakeFolders, bundle: unknown, release: BundleReleaseKey): void {
  const rid = Number(bundle);
  if (folders.released.includes(rid)) throw `handle ${rid} is not a folder`;
  folders.downloaded.set(rid, [...(folders.downloaded.get(rid) ?? []), release]);
}
