// The sidebar's switch for the plug-in bridge, shown only where the host found the tool:
// whether the Hub adds plug-in folders, with the way back.
import { Cable } from 'lucide-preact';
import { bridgeConsentText, setBridgeConsent } from '../logic/daw-bridge';
import type { AppState } from '../logic/state';
import { useValue } from './use-value';

export function BridgeSetting({ state }: { state: AppState }) {
  const bridge = useValue(state.dawBridge);
  const consent = useValue(state.bridgeConsent);
  if (bridge.step !== 'found') return null;
  return (
    <section class="bridge-setting" aria-label="DAW bridge">
      <div class="wine-prefix-head">
        <Cable size={15} />
        <strong>DAW bridge</strong>
      </div>
      <p class="bridge-consent">{bridgeConsentText(consent)}</p>
      {consent === 'yes' && (
        <button type="button" class="link-button bridge-stop" onClick={() => setBridgeConsent(state, 'no')}>
          Stop adding
        </button>
      )}
      {consent === 'no' && (
        <button type="button" class="link-button bridge-ask" onClick={() => setBridgeConsent(state, 'ask')}>
          Ask again
        </button>
      )}
    </section>
  );
}
