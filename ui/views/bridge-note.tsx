// The plug-in bridge in the product's panel: the question before a folder is added, and the
// product's state with "Sync now".
import { Cable, RefreshCw } from 'lucide-preact';

export interface BridgeQuestionProps {
  text: string;
  onAnswer: (agreed: boolean) => void;
}

export function BridgeQuestionNote({ text, onAnswer }: BridgeQuestionProps) {
  return (
    <div class="bridge-question" role="alert">
      <Cable size={16} />
      <div>
        <strong>{text}</strong>
        <div class="bridge-question-actions">
          <button type="button" class="secondary-button bridge-add" onClick={() => onAnswer(true)}>
            Add Folder
          </button>
          <button type="button" class="secondary-button bridge-decline" onClick={() => onAnswer(false)}>
            Don't Add
          </button>
        </div>
      </div>
    </div>
  );
}

export interface BridgeStateProps {
  stateText: string;
  syncing: boolean;
  onSync: () => void;
}

export function BridgeStateBlock({ stateText, syncing, onSync }: BridgeStateProps) {
  return (
    <div class="bridge-state">
      <span>DAW bridge</span>
      <span class="bridge-state-text">{stateText}</span>
      <button type="button" class="link-button bridge-sync" disabled={syncing} onClick={onSync}>
        <RefreshCw size={13} class={syncing ? 'spin' : undefined} />
        <span>Sync now</span>
      </button>
    </div>
  );
}
