// The sidebar's way to the offline bundles: saving installers for a computer without
// internet, and installing from such a folder here.
import { FolderDown, FolderOpen } from 'lucide-preact';
import { canExport, openBundleExport } from '../logic/bundle-export';
import { bundlesAvailable } from '../logic/bundle-host';
import { openBundleFromFolder } from '../logic/bundle-install';
import type { AppState } from '../logic/state';
import { useValue } from './use-value';

export function OfflineActions({ state }: { state: AppState }) {
  // Read for drawing: whether there is anything to save follows the library.
  useValue(state.rows);
  useValue(state.manifestText);
  const exporting = useValue(state.bundleExport) !== null;
  const busyProductId = useValue(state.busyProductId);
  const queue = useValue(state.updateAllState);
  const busy = busyProductId !== null || queue !== 'idle';
  if (!bundlesAvailable()) return null;
  return (
    <div class="offline-actions">
      <button type="button" class="link-button" disabled={exporting || busy || !canExport(state)} onClick={() => openBundleExport(state)}>
        <FolderDown size={15} />
        <span>Save installers for another computer…</span>
      </button>
      <button type="button" class="link-button" disabled={busy} onClick={() => void openBundleFromFolder(state)}>
        <FolderOpen size={15} />
        <span>Install from a folder…</span>
      </button>
    </div>
  );
}
