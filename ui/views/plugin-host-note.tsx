// A program that may have the product loaded runs: the install waits until the user has
// closed it or chooses to go on.
import { AudioLines } from 'lucide-preact';

export interface PluginHostNoteProps {
  text: string;
  onCheckAgain: () => void;
  onInstallAnyway: () => void;
}

export function PluginHostNote({ text, onCheckAgain, onInstallAnyway }: PluginHostNoteProps) {
  return (
    <div class="plugin-host-note" role="alert">
      <AudioLines size={16} />
      <div>
        <strong>{text}</strong>
        <div class="plugin-host-actions">
          <button type="button" class="secondary-button" onClick={onCheckAgain}>
            Check again
          </button>
          <button type="button" class="secondary-button" onClick={onInstallAnyway}>
            Install anyway
          </button>
        </div>
      </div>
    </div>
  );
}
