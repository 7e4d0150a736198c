// "Save installers for another computer": the ticked products' installers, downloaded and
// verified as an install does, go into a folder with the release manifest as the account
// service served it, so that a computer without internet can install from that folder.
//
//   closed --openBundleExport--> choosing (ticks)
//   choosing --saveBundle--> folder dialog (cancelled: choosing) --> downloading (one bar for
//     the bytes of all files) --> finishing --> saved
//   downloading --cancelBundleExport--> the download stops and the folder handle goes, so the
//     host removes what it wrote --> choosing, "Export cancelled"
//   a failure --> failed (its text); the folder handle goes as for a cancel
import { batch } from '@preact/signals-core';
import { chooseFolder, finishBundle, type BundleReleaseKey } from './bundle-host';
import { advanceProgress, startProgress, type DownloadProgress } from './download-progress';
import { classifyActionFailure, failureText } from './failures';
import { cancelDownload, closeHandle, downloadInstaller } from './host';
import { DOWNLOAD_CANCELLED, isRetryableDownloadFailure, obtainCancellable, type CancellableDownload } from './install';
import type { ManifestRelease } from './manifest';
import type { BundleExport, ExportStep, ProductRow } from './page-records';
import type { AppState } from './state';

export const EXPORT_CANCELLED = 'Export cancelled';

const RUNNING: ReadonlySet<ExportStep['kind']> = new Set(['asking-folder', 'downloading', 'finishing']);

export function exportRunning(exported: BundleExport | null): boolean {
  return exported !== null && RUNNING.has(exported.step.kind);
}

/** The owned products with a trusted release for this platform and channel. */
export type ExportableRow = ProductRow & { release: ManifestRelease };

export function exportableRows(rows: readonly ProductRow[]): ExportableRow[] {
  return rows.filter((row): row is ExportableRow => row.release !== undefined);
}

/** Only a manifest the account service served can go into a bundle: preview data cannot. */
export function canExport(state: AppState): boolean {
  return state.manifestText.value !== null && exportableRows(state.rows.value).length > 0;
}

export function openBundleExport(state: AppState): void {
  if (state.bundleExport.peek() !== null || !canExport(state)) return;
  state.bundleExport.value = { ticked: exportableRows(state.rows.peek()).map((row) => row.product.id), step: { kind: 'choosing' } };
}

export function closeBundleExport(state: AppState): void {
  if (exportRunning(state.bundleExport.peek())) return;
  state.bundleExport.value = null;
}

export function toggleExportProduct(state: AppState, productId: string): void {
  const current = state.bundleExport.peek();
  if (!current || exportRunning(current)) return;
  const ticked = current.ticked.includes(productId)
    ? current.ticked.filter((id) => id !== productId)
    : exportableRows(state.rows.peek())
        .map((row) => row.product.id)
        .filter((id) => id === productId || current.ticked.includes(id));
  state.bundleExport.value = { ticked, step: { kind: 'choosing' } };
}

function setStep(state: AppState, step: ExportStep): void {
  const current = state.bundleExport.peek();
  if (current) state.bundleExport.value = { ...current, step };
}

function savedText(count: number, path: string, inFolder: number): string {
  const installers = count === 1 ? '1 installer' : `${count} installers`;
  const rest = inFolder > count ? ` The folder now holds ${inFolder} releases.` : '';
  return `Saved ${installers} to ${path}.${rest} On the other computer, choose "Install from a folder…".`;
}

/** Stops the running download; the export then releases its folder and ends as cancelled. */
export function cancelBundleExport(state: AppState): void {
  const running = state.activeExport;
  if (!running || running.cancelled) return;
  running.cancelled = true;
  if (running.rid !== null) void cancelDownload(running.rid).catch(() => undefined);
}

/**
 * Downloads each ticked product's installer into the chosen folder, then has the host write
 * the bundle. Never rejects. Retries as an install does; one progress for all the files.
 */
export async function saveBundle(state: AppState): Promise<void> {
  const current = state.bundleExport.peek();
  const session = state.session.peek();
  const manifestText = state.manifestText.peek();
  if (!current || exportRunning(current) || !session || manifestText === null || state.activeExport !== null) return;
  const rows = exportableRows(state.rows.peek()).filter((row) => current.ticked.includes(row.product.id));
  if (rows.length === 0) return;
  const running: CancellableDownload = { rid: null, cancelled: false };
  state.activeExport = running;
  setStep(state, { kind: 'asking-folder' });
  let folder: { rid: number; path: string } | null = null;
  let finished = false;
  try {
    folder = await chooseFolder('export');
    if (!folder) {
      setStep(state, { kind: 'choosing' });
      return;
    }
    const path = folder.path;
    const total = rows.reduce((sum, row) => sum + row.release.sizeBytes, 0);
    let done = 0;
    // The whole size is known from the manifest: the bar is determinate from the start.
    let progress: DownloadProgress = { ...startProgress(Date.now()), total };
    for (const row of rows) {
      const { release } = row;
      const current = `Downloading ${row.product.name} ${release.version}`;
      setStep(state, { kind: 'downloading', path, current, progress });
      await withRetries(async () => {
        const { downloadUrl } = await state.account.startDownload(session.accessToken, release);
        const onProgress = ({ received }: { received: number }) => {
          progress = advanceProgress(progress, { received: done + received, total }, Date.now());
          setStep(state, { kind: 'downloading', path, current, progress });
        };
        return obtainCancellable(running, (options) => downloadInstaller(release, downloadUrl, { ...options, onProgress, bundle: folder!.rid }));
      });
      done += release.sizeBytes;
    }
    setStep(state, { kind: 'finishing', path });
    const keys: BundleReleaseKey[] = rows.map(({ release }) => ({
      productId: release.productId,
      version: release.version,
      channel: release.channel,
      platform: release.platform,
    }));
    const result = await finishBundle(folder.rid, manifestText, keys);
    finished = true;
    setStep(state, { kind: 'saved', path: result.path, text: savedText(result.saved, result.path, result.releases) });
  } catch (error) {
    if (running.cancelled) {
      batch(() => {
        setStep(state, { kind: 'cancelled' });
        state.statusMessage.value = EXPORT_CANCELLED;
      });
    } else {
      const failure = classifyActionFailure(error, 'download');
      const title = failure.kind === 'generic' ? 'Installers could not be saved' : failure.title;
      setStep(state, { kind: 'failed', title, text: failure.kind === 'generic' ? failureText(error) || failure.message : failure.message });
    }
  } finally {
    state.activeExport = null;
    // Released before finishing, the handle takes with it every file it wrote.
    if (folder) void closeHandle(folder.rid).catch(() => undefined);
    if (!finished && state.bundleExport.peek()?.step.kind === 'asking-folder') setStep(state, { kind: 'choosing' });
  }
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** As an install: three attempts, 300 ms apart, while the failure may pass. */
async function withRetries<T>(attempt: () => Promise<T>): Promise<T> {
  for (let tries = 1; ; tries += 1) {
    try {
      return await attempt();
    } catch (error) {
      if (tries >= 3 || !isRetryableDownloadFailure(error) || failureText(error) === DOWNLOAD_CANCELLED) throw error;
      await pause(300);
    }
  }
}
