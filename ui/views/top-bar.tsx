import { hubUpdateStatusText } from '../logic/hub-update';
import type { AppState } from '../logic/state';
import { useValue } from './use-value';

export function TopBar({ state }: { state: AppState }) {
  const loadMode = useValue(state.loadMode);
  const platform = useValue(state.platform);
  const update = useValue(state.hubUpdate);
  const message = useValue(state.statusMessage);
  return (
    <header class="topbar">
      <span class={`service-pill ${loadMode}`}>{loadMode === 'api' ? 'Connected' : 'Preview'}</span>
      <span class="platform-pill">{platform === 'windows-x64' ? 'Windows' : 'macOS'}</span>
      <p class="status-line">{hubUpdateStatusText(update, message)}</p>
    </header>
  );
}
