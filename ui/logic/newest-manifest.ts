// The newest `generatedAt` of any release manifest this Hub has verified, online or from a
// bundle. The index of a bundle is not signed, so only the manifest's own date can tell that a
// bundle's release list is older than one already seen, and with it that a newer version may exist.
import { defaultStorage, type KeyValueStorage } from './session-store';

export const NEWEST_MANIFEST_STORAGE_KEY = 'hv-newest-manifest-generated-at';

// The service writes ISO 8601; Date.parse alone would also take texts such as "1".
const ISO_DATE = /^\d{4}-\d{2}-\d{2}(?:T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:\d{2}))?$/;

/** Milliseconds since 1970, or null for a text that names no instant. */
export function manifestTime(generatedAt: unknown): number | null {
  if (typeof generatedAt !== 'string' || !ISO_DATE.test(generatedAt)) return null;
  const time = Date.parse(generatedAt);
  return Number.isFinite(time) ? time : null;
}

export class NewestManifestStore {
  constructor(private readonly storage: KeyValueStorage | null = defaultStorage()) {}

  /** The remembered date as the manifest wrote it; a stored value that names no instant counts as none. */
  newest(): string | null {
    const raw = this.attempt(() => this.storage?.getItem(NEWEST_MANIFEST_STORAGE_KEY)) ?? null;
    return manifestTime(raw) === null ? null : raw;
  }

  /** Only ever forward: an older or unreadable date leaves the remembered one. */
  remember(generatedAt: unknown): void {
    const time = manifestTime(generatedAt);
    if (time === null) return;
    const known = manifestTime(this.newest());
    if (known !== null && known >= time) return;
    this.attempt(() => this.storage?.setItem(NEWEST_MANIFEST_STORAGE_KEY, generatedAt as string));
  }

  /** The remembered date when it is later than `generatedAt`, else null. */
  newerThan(generatedAt: unknown): string | null {
    const newest = this.newest();
    const time = manifestTime(generatedAt);
    if (newest === null || time === null) return null;
    return manifestTime(newest)! > time ? newest : null;
  }

  /** Storage can refuse (quota, private mode); the Hub then only forgets. */
  private attempt<T>(action: () => T): T | undefined {
    try {
      return action();
    } catch {
      return undefined;
    }
  }
}
