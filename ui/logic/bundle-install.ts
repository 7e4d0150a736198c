// "Install from a folder": installs and updates from a bundle that another computer saved,
// with no request of any kind leaving this computer. Trust comes from the bundle's signed
// release manifest, which the host and the page each verify; the host checks each installer
// against it and copies it into the download folder, and the copy is what runs, through the
// same road as an online install (plug-in host guard, exit code). States: bundle-rows.ts.
import { batch } from '@preact/signals-core';
import { chooseFolder, copyBundleInstaller, readBundle } from './bundle-host';
import { bundleProducts, type BundleRow, type OpenBundle } from './bundle-rows';
import { failureText } from './failures';
import { closeHandle, scanInstalledProducts } from './host';
import { runInstall, type InstallerSource, type InstallOutcome } from './install';
import { cancelRefreshOnReturn } from './library';
import { verifyReleaseManifest } from './manifest';
import { readUpdateAllAhead } from './settings';
import type { AppState } from './state';
import { RESTART_NOTE, updateAll, type UpdateQueue } from './update-all';

const busy = (state: AppState) => state.busyProductId.peek() !== null || state.updateAllState.peek() !== 'idle';

function releaseFolder(rid: number): void {
  void closeHandle(rid).catch(() => undefined);
}

/**
 * Asks for a folder, then reads and verifies its bundle and scans what is installed. Never
 * rejects. A cancelled dialog leaves the screen as it was.
 */
export async function openBundleFromFolder(state: AppState): Promise<void> {
  if (busy(state) || state.folderDialogOpen || state.bundle.peek().step === 'reading') return;
  // An earlier online install armed refreshes that would ask the account service.
  cancelRefreshOnReturn(state);
  state.folderDialogOpen = true;
  let folder;
  try {
    folder = await chooseFolder('import');
  } catch (error) {
    state.bundle.value = { step: 'refused', path: '', error: failureText(error) };
    return;
  } finally {
    state.folderDialogOpen = false;
  }
  if (!folder) return;
  const before = state.bundle.peek();
  if (before.step === 'open') releaseFolder(before.folder.rid);
  state.bundle.value = { step: 'reading', path: folder.path };
  try {
    const contents = await readBundle(folder.rid);
    // The host verified it too; the page trusts only what it checked itself.
    await verifyReleaseManifest(contents.manifest, 'remote', state.settings.manifestTrust);
    const { manifest, releases } = contents;
    // Asked before this manifest's own date is remembered, which never moves it back.
    const newerSeen = state.newestManifest.newerThan(manifest.generatedAt);
    state.newestManifest.remember(manifest.generatedAt);
    const open: OpenBundle = { step: 'open', folder, manifest, releases, newerSeen };
    const installed = await scanInstalledProducts(bundleProducts(open));
    batch(() => {
      state.bundleInstalled.value = installed;
      state.bundle.value = open;
      state.statusMessage.value = '';
      state.actionFailure.value = null;
      state.actionFailureProductId.value = null;
    });
  } catch (error) {
    releaseFolder(folder.rid);
    state.bundle.value = { step: 'refused', path: folder.path, error: failureText(error) };
  }
}

/** Back to where the user came from; not while an install runs. */
export function closeBundle(state: AppState): void {
  const screen = state.bundle.peek();
  if (busy(state) || screen.step === 'reading') return;
  if (screen.step === 'open') releaseFolder(screen.folder.rid);
  batch(() => {
    state.bundle.value = { step: 'closed' };
    state.bundleInstalled.value = [];
    state.statusMessage.value = '';
    state.actionFailure.value = null;
    state.actionFailureProductId.value = null;
  });
}

function bundleSource(folder: number): InstallerSource {
  return {
    workingText: (name, version) => `Copying ${name} ${version} from the bundle`,
    // A copy on this computer does not fail by chance: trying again changes nothing.
    maxAttempts: 1,
    failureTitle: 'Installer could not be copied from the bundle',
    obtain: (release, options) => copyBundleInstaller(folder, release, options),
  };
}

/** Scans again for the open bundle's products; whether it could. */
export async function rescanBundle(state: AppState): Promise<boolean> {
  const screen = state.bundle.peek();
  if (screen.step !== 'open') return false;
  try {
    const installed = await scanInstalledProducts(bundleProducts(screen));
    if (state.bundle.peek() === screen) state.bundleInstalled.value = installed;
    return true;
  } catch (error) {
    state.statusMessage.value = `The installed products could not be scanned: ${failureText(error)}`;
    return false;
  }
}

function openFolder(state: AppState): number | null {
  const screen = state.bundle.peek();
  return screen.step === 'open' ? screen.folder.rid : null;
}

function bundleQueue(state: AppState, folder: number): UpdateQueue<BundleRow> {
  return {
    rows: () => state.bundleRows.peek(),
    source: () => bundleSource(folder),
    refresh: () => rescanBundle(state),
    downloadsAhead: readUpdateAllAhead(),
  };
}

function endedText(state: AppState, row: BundleRow, outcome: InstallOutcome): string | null {
  if (outcome !== 'done' && outcome !== 'restart-needed') return null;
  const now = state.bundleRows.peek().find((candidate) => candidate.product.id === row.product.id);
  const version = row.release?.version ?? '';
  const text = now?.status === 'installed' || now?.status === 'newer-local'
    ? `Installed ${row.product.name} ${version}`
    : `${row.product.name}'s installer ended, but the scan does not find ${version} installed`;
  return outcome === 'restart-needed' ? `${text}. ${RESTART_NOTE}` : text;
}

/** One product from the bundle: copied, launched, waited for, then the scan runs again. Never rejects. */
export async function installFromBundle(state: AppState, row: BundleRow): Promise<void> {
  const folder = openFolder(state);
  if (folder === null || busy(state)) return;
  const outcome = await runInstall(state, row, 'wait', bundleSource(folder));
  if (outcome === 'skipped' || outcome === 'cancelled') return;
  if (!(await rescanBundle(state))) return;
  const text = endedText(state, row, outcome);
  if (text !== null) state.statusMessage.value = text;
}

/** "Update all" on the bundle's rows, as the library's queue does online. */
export async function updateAllFromBundle(state: AppState): Promise<void> {
  const folder = openFolder(state);
  if (folder === null) return;
  await updateAll(state, bundleQueue(state, folder));
}
