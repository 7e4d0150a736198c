// Keeps the signed-in session across restarts. Inside the host the access token goes to the
// operating system's credential store and local storage keeps only the rest of the record,
// so no bearer token sits on disk in the clear. Where the credential store refuses the token,
// it lives in memory for this run only; a record from before tokens went to the credential
// store keeps its token until the store takes it. In a plain browser (development and
// preview) local storage keeps the whole record.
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
  /** Inside the host, a record written before tokens went to the credential store. */
  tokenToMove: boolean;
}

export type TokenLoad =
  | { kind: 'token'; token: string }
  | { kind: 'absent' }
  /** The store did not answer (a locked keyring, no session bus): the token may still be there. */
  | { kind: 'unreadable'; error: string };

/** Whether the next start will find the session. */
export type SaveOutcome = 'kept' | 'this-run-only';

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
    const hasToken = typeof record?.accessToken === 'string' && record.accessToken !== '';
    if (!record || (!inHost && !hasToken)) {
      this.attempt(() => this.storage?.removeItem(SESSION_STORAGE_KEY));
      return null;
    }
    if (!inHost) return { session: record as Session, tokenPending: false, tokenToMove: false };
    if (hasToken) return { session: record as Session, tokenPending: false, tokenToMove: true };
    return { session: { ...record, accessToken: '' } as Session, tokenPending: true, tokenToMove: false };
  }

  /** Only "no such item" counts as no token; any failure of the store leaves everything kept. */
  async loadToken(): Promise<TokenLoad> {
    if (!isDesktopHost()) return { kind: 'absent' };
    try {
      const token = await invokeHost<unknown>('credential_load', { name: SESSION_CREDENTIAL_NAME });
      return typeof token === 'string' && token !== '' ? { kind: 'token', token } : { kind: 'absent' };
    } catch (failure) {
      return { kind: 'unreadable', error: failure instanceof Error ? failure.message : String(failure) };
    }
  }

  save(session: Session): Promise<SaveOutcome> {
    return this.enqueue(async () => {
      if (!isDesktopHost()) return this.writeRecord(session);
      const { accessToken, ...record } = session;
      try {
        await invokeHost('credential_store', { name: SESSION_CREDENTIAL_NAME, secret: accessToken });
      } catch {
        // A record from before tokens went to the credential store stays as it is: removing
        // it would sign the user out for good, and the next start tries the move again.
        if (this.storedInTheClear(accessToken)) return 'kept';
        // Otherwise the token stays in memory only, and no record is kept that would bring the
        // next start to a library it cannot load, nor a token in the clear.
        this.attempt(() => this.storage?.removeItem(SESSION_STORAGE_KEY));
        return 'this-run-only';
      }
      return this.writeRecord(record);
    });
  }

  clear(): Promise<void> {
    return this.enqueue(async () => {
      this.attempt(() => this.storage?.removeItem(SESSION_STORAGE_KEY));
      if (!isDesktopHost()) return;
      await invokeHost('credential_delete', { name: SESSION_CREDENTIAL_NAME }).catch(() => undefined);
    });
  }

  private storedInTheClear(token: string): boolean {
    const raw = this.attempt(() => this.storage?.getItem(SESSION_STORAGE_KEY)) ?? null;
    return token !== '' && raw !== null && readRecord(raw)?.accessToken === token;
  }

  private writeRecord(record: object): SaveOutcome {
    const storage = this.storage;
    if (!storage) return 'this-run-only';
    const written = this.attempt(() => {
      storage.setItem(SESSION_STORAGE_KEY, JSON.stringify(record));
      return true;
    });
    return written ? 'kept' : 'this-run-only';
  }

  private enqueue<T>(step: () => Promise<T>): Promise<T> {
    const next = this.queue.then(step, step);
    this.queue = next.then(
      () => undefined,
      () => undefined,
    );
    return next;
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
