// Whether the Hub may add a plug-in folder to the bridge to the DAW: asked once, then kept.
import type { BridgeConsent } from './page-records';
import { defaultStorage, type KeyValueStorage } from './session-store';

export const BRIDGE_CONSENT_KEY = 'hv-daw-bridge-add-folders';

/**
 * The answer lives in the web view's local storage, beside the session record: it survives a
 * restart as the session does, and it is the page's own question, which the host only carries
 * out. Without storage it holds for this run.
 */
export class BridgeConsentStore {
  private memory: BridgeConsent = 'ask';

  constructor(private readonly storage: KeyValueStorage | null = defaultStorage()) {}

  get(): BridgeConsent {
    try {
      const stored = this.storage?.getItem(BRIDGE_CONSENT_KEY);
      if (stored === 'yes' || stored === 'no') return stored;
      if (this.storage) return 'ask';
    } catch {
      // storage refused: the run's own answer stands
    }
    return this.memory;
  }

  set(consent: BridgeConsent): void {
    this.memory = consent;
    try {
      if (consent === 'ask') this.storage?.removeItem(BRIDGE_CONSENT_KEY);
      else this.storage?.setItem(BRIDGE_CONSENT_KEY, consent);
    } catch {
      // kept in memory for this run
    }
  }
}
