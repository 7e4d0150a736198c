// Keeps the signed-in session across restarts. Inside the host the access token goes to the
// operating system's credential store and local storage keeps only the rest of the record,
// so no bearer token sits on disk in the clear. Where no credential store answers, the token
// lives in memory for this run only. In a plain browser (development and preview) local
// storage keeps the whole record.
import { invokeHost, isDesktopHost } from './host';
import type { Session } from './page-records';

export const SESSION_STORAGE_KEY = 'hv-software-center-session';
export const SESSION_CREDENTIAL_NAME = 'hv-software-center-session';

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface RestoredSession {
  session: Session;
  /** Inside the host the token still has to come from the credential store. */
  tokenPending: boolean;
}

export function defaultStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null; // storage disabled for this origin
  }
}

function readRecord(raw: string): Record<string, unknown> | undefined {
  try {
    const value: unknown = JSON.parse(raw);
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return undefined;
    const record = value as Record<string, unknown>;
    return typeof record.email === 'string' ? record : undefined;
  } catch {
    return undefined;
  }
}

export class SessionStore {
  // Writes and removals run one after another, so a sign-out cannot be overtaken by the
  // credential store's answer to the sign-in before it.
  private queue: Promise<void> = Promise.resolve();

  constructor(private readonly storage: KeyValueStorage | null = defaultStorage()) {}

  /** An unreadable stored value is removed and the page starts signed out. */
  restore(): RestoredSession | null {
    const raw = this.attempt(() => this.storage?.getItem(SESSION_STORAGE_KEY)) ?? null;
    if (raw === null) return null;
    const record = readRecord(raw);
    const inHost = isDesktopHost();
    if (!record || (!inHost && typeof record.accessToken !== 'string')) {
      this.attempt(() => this.storage?.removeItem(SESSION_STORAGE_KEY));
      return null;
    }
    if (!inHost) return { session: record as Session, tokenPending: false };
    return { session: { ...record, accessToken: '' } as Session, tokenPending: true };
  }

  /** The stored token, or null when the credential store has none or does not answer. */
  async loadToken(): Promise<string | null> {
    if (!isDesktopHost()) return null;
    try {
      const token = await invokeHost<unknown>('credential_load', { name: SESSION_CREDENTIAL_NAME });
      return typeof token === 'string' && token !== '' ? token : null;
    } catch {
      return null;
    }
  }

  save(session: Session): Promise<void> {
    return this.enqueue(async () => {
      if (!isDesktopHost()) {
        this.attempt(() => this.storage?.setItem(SESSION_STORAGE_KEY, JSON.stringify(session)));
        return;
      }
      const { accessToken, ...record } = session;
      try {
        await invokeHost('credential_store', { name: SESSION_CREDENTIAL_NAME, secret: accessToken });
      } catch {
        // No credential store: keep the token in memory only, and keep no record that would
        // bring the next start to a library it cannot load.
        this.attempt(() => this.storage?.removeItem(SESSION_STORAGE_KEY));
        return;
      }
      this.attempt(() => this.storage?.setItem(SESSION_STORAGE_KEY, JSON.stringify(record)));
    });
  }

  clear(): Promise<void> {
    return this.enqueue(async () => {
      this.attempt(() => this.storage?.removeItem(SESSION_STORAGE_KEY));
      if (!isDesktopHost()) return;
      await invokeHost('credential_delete', { name: SESSION_CREDENTIAL_NAME }).catch(() => undefined);
    });
  }

  private enqueue(step: () => Promise<void>): Promise<void> {
    this.queue = this.queue.then(step, step);
    return this.queue;
  }

  /** Storage can refuse (quota, private mode); the session then lasts for this run only. */
  private attempt<T>(action: () => T): T | undefined {
    try {
      return action();
    } catch {
      return undefined;
    }
  }
}
