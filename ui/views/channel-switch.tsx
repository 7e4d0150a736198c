import type { Channel } from '../logic/page-records';
import type { AppState } from '../logic/state';
import { useValue } from './use-value';

const CHANNELS: readonly [Channel, string][] = [
  ['stable', 'Stable'],
  ['beta', 'Beta'],
];

/** Only the rows are recomputed on a switch; nothing is loaded. */
export function ChannelSwitch({ state }: { state: AppState }) {
  const channel = useValue(state.channel);
  return (
    <div class="segmented">
      {CHANNELS.map(([value, text]) => (
        <button
          key={value}
          type="button"
          class={value === channel ? 'active' : undefined}
          aria-pressed={value === channel}
          onClick={() => (state.channel.value = value)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}
