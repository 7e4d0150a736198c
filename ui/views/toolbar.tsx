// The sidebar's four icon buttons (refresh, Hub update, support log, sign out) and, with two
// or more updates on offer, the "Update all" row.
import { Download, FileDown, LogOut, RefreshCw, X } from 'lucide-preact';
import { hubUpdateBadgeText, hubUpdateButtonLabel, pressHubUpdateButton } from '../logic/hub-update';
import { refreshLibrary } from '../logic/library';
import { signOut } from '../logic/session';
import type { AppState } from '../logic/state';
import { exportSupportLog } from '../logic/support-log';
import { cancelUpdateAll, updateAll, updateAllLabel } from '../logic/update-all';
import { offerFileDownload } from './file-download';
import { useValue } from './use-value';

function HubUpdateButton({ state }: { state: AppState }) {
  const update = useValue(state.hubUpdate);
  const busy = update.status === 'checking' || update.status === 'installing';
  const available = update.status === 'available';
  const label = hubUpdateButtonLabel(update);
  return (
    <button
      type="button"
      class={available ? 'icon-button hub-update-button available' : 'icon-button hub-update-button'}
      title={label}
      // With the gold label showing, the name is that visible text (so speech control can say
      // what it sees) and the full label is the tooltip, read as the description.
      aria-label={available ? undefined : label}
      disabled={busy}
      onClick={() => void pressHubUpdateButton(state)}
    >
      {busy ? <RefreshCw size={17} class="spin" /> : <Download size={17} />}
      {available && <span class="hub-update-label">{hubUpdateBadgeText(update)}</span>}
    </button>
  );
}

/** While the queue runs, its button turns and "Cancel" stops the whole queue. */
function UpdateAllRow({ state }: { state: AppState }) {
  const rows = useValue(state.rows);
  const queue = useValue(state.updateAllState);
  const busy = useValue(state.busyProductId);
  const label = updateAllLabel(rows);
  if (queue === 'idle' && !label) return null;
  return (
    <div class="update-all-row">
      <button
        type="button"
        class="secondary-button update-all-button"
        disabled={queue !== 'idle' || busy !== null}
        onClick={() => void updateAll(state)}
      >
        {queue === 'idle' ? <Download size={17} /> : <RefreshCw size={17} class="spin" />}
        <span>{label ?? 'Update all'}</span>
      </button>
      {queue !== 'idle' && (
        <button
          type="button"
          class="secondary-button update-all-cancel"
          disabled={queue === 'cancelling'}
          onClick={() => cancelUpdateAll(state)}
        >
          <X size={17} />
          <span>Cancel</span>
        </button>
      )}
    </div>
  );
}

export function Toolbar({ state }: { state: AppState }) {
  return (
    <div class="toolbar">
      <button type="button" class="icon-button" title="Refresh library" onClick={() => void refreshLibrary(state)}>
        <RefreshCw size={17} />
      </button>
      <HubUpdateButton state={state} />
      <button
        type="button"
        class="icon-button"
        title="Export support log"
        aria-label="Export support log"
        onClick={() => exportSupportLog(state, offerFileDownload)}
      >
        <FileDown size={17} />
      </button>
      <button type="button" class="icon-button" title="Sign out" onClick={() => signOut(state)}>
        <LogOut size={17} />
      </button>
      <UpdateAllRow state={state} />
    </div>
  );
}
