// The sidebar's "Wine prefix" setting, where the host runs installers through Wine: the
// prefix in use and where it came from, "Choose…", and "Create" while it does not exist yet.
import { FolderCog } from 'lucide-preact';
import {
  canCreatePrefix,
  canUseDefaultPrefix,
  cancelWinePrefixCreation,
  chooseWinePrefix,
  createWinePrefix,
  creatingText,
  PREFIX_SOURCE_TEXT,
  prefixStateText,
  useDefaultWinePrefix,
} from '../logic/wine-prefix';
import type { AppState } from '../logic/state';
import { useValue } from './use-value';

export function WinePrefixSetting({ state }: { state: AppState }) {
  const setting = useValue(state.winePrefix);
  const busyProductId = useValue(state.busyProductId);
  if (setting.step === 'hidden' || setting.step === 'loading') return null;
  const { prefix } = setting;
  const stateText = prefixStateText(prefix.state);
  return (
    <section class="wine-prefix-setting" aria-label="Wine prefix">
      <div class="wine-prefix-head">
        <FolderCog size={15} />
        <strong>Wine prefix</strong>
        <span class={`wine-prefix-source ${prefix.source}`}>{PREFIX_SOURCE_TEXT[prefix.source]}</span>
      </div>
      <p class="wine-prefix-path" title={prefix.path}>
        {prefix.path}
      </p>
      {stateText && <p class="wine-prefix-state">{stateText}</p>}
      {prefix.notice && <p class="wine-prefix-notice">{prefix.notice}</p>}
      {prefix.wineMissing && <p class="wine-prefix-wine">{prefix.wineMissing}</p>}
      {setting.step === 'shown' && setting.error && <p class="wine-prefix-error">{setting.error}</p>}
      {setting.step === 'creating' ? (
        <div class="wine-prefix-actions">
          <span class="wine-prefix-progress">{creatingText(setting.seconds)}</span>
          <button type="button" class="link-button wine-prefix-cancel" disabled={setting.cancelled} onClick={() => cancelWinePrefixCreation(state)}>
            Cancel
          </button>
        </div>
      ) : (
        <div class="wine-prefix-actions">
          <button
            type="button"
            class="link-button wine-prefix-choose"
            disabled={setting.step !== 'shown' || busyProductId !== null}
            onClick={() => void chooseWinePrefix(state)}
          >
            Choose…
          </button>
          {canUseDefaultPrefix(setting) && (
            <button
              type="button"
              class="link-button wine-prefix-default"
              disabled={busyProductId !== null}
              onClick={() => void useDefaultWinePrefix(state)}
            >
              Use default
            </button>
          )}
          {canCreatePrefix(setting) && (
            <button type="button" class="link-button wine-prefix-create" disabled={busyProductId !== null} onClick={() => void createWinePrefix(state)}>
              Create
            </button>
          )}
        </div>
      )}
    </section>
  );
}
