import { afterEach, describe, expect, it, vi } from 'vitest';
import { SESSION_CREDENTIAL_NAME, SESSION_STORAGE_KEY, SessionStore } from './session-store';
import { FakeHost, installPage, withKeyring } from './testing/fake-host';

const session = { accessToken: 'secret-token', email: 'ada@example.test', displayName: 'Ada', plan: 'pro' };

afterEach(() => vi.unstubAllGlobals());

describe('session store in a plain browser', () => {
  it('keeps the whole record in local storage', async () => {
    const { storage } = installPage();
    const store = new SessionStore(storage);
    await store.save(session);
    expect(JSON.parse(storage.get(SESSION_STORAGE_KEY)!)).toEqual(session);
    expect(new SessionStore(storage).restore()).toEqual({ session, tokenPending: false, tokenToMove: false });
    await store.clear();
    expect(storage.has(SESSION_STORAGE_KEY)).toBe(false);
    expect(store.restore()).toBeNull();
  });

  it.each([['not json'], ['[]'], ['null'], ['{"email":1,"accessToken":"t"}'], ['{"email":"a@b.test"}'], ['{"email":"a@b.test","accessToken":""}']])(
    'removes the unreadable stored value %s and starts signed out',
    (raw) => {
      const { storage } = installPage();
      storage.set(SESSION_STORAGE_KEY, raw);
      expect(new SessionStore(storage).restore()).toBeNull();
      expect(storage.has(SESSION_STORAGE_KEY)).toBe(false);
    },
  );

  it('runs without any storage at all', async () => {
    installPage();
    const store = new SessionStore(null);
    await store.save(session);
    expect(store.restore()).toBeNull();
  });
});

describe('session store inside the host', () => {
  it('puts the token in the credential store and the rest in local storage', async () => {
    const host = new FakeHost();
    const secrets = withKeyring(host);
    const { storage } = installPage(host);
    const store = new SessionStore(storage);
    expect(await store.save(session)).toBe('kept');
    const stored = storage.get(SESSION_STORAGE_KEY)!;
    expect(stored).not.toContain('secret-token');
    expect(JSON.parse(stored)).toEqual({ email: 'ada@example.test', displayName: 'Ada', plan: 'pro' });
    expect([...secrets.values()]).toEqual(['secret-token']);

    const restarted = new SessionStore(storage);
    expect(restarted.restore()).toEqual({ session: { ...session, accessToken: '' }, tokenPending: true, tokenToMove: false });
    expect(await restarted.loadToken()).toEqual({ kind: 'token', token: 'secret-token' });

    await restarted.clear();
    expect(storage.size + secrets.size).toBe(0);
  });

  it('keeps nothing on disk when no credential store answers', async () => {
    const host = new FakeHost().on('credential_store', () => {
      throw 'The name org.freedesktop.secrets was not provided by any .service files';
    });
    const { storage } = installPage(host);
    storage.set(SESSION_STORAGE_KEY, JSON.stringify({ email: 'old@example.test' }));
    const store = new SessionStore(storage);
    expect(await store.save(session)).toBe('this-run-only');
    expect(storage.has(SESSION_STORAGE_KEY)).toBe(false);
    expect(await store.loadToken()).toEqual({ kind: 'unreadable', error: 'command credential_load not found' });
  });

  it.each([
    ['a token', () => 'tok', { kind: 'token', token: 'tok' }],
    ['no such item', () => null, { kind: 'absent' }],
    ['an empty token', () => '', { kind: 'absent' }],
    ['a locked keyring', () => Promise.reject('Cannot create an item in a locked collection'), { kind: 'unreadable', error: 'Cannot create an item in a locked collection' }],
    ['a failure with an error', () => Promise.reject(new Error('bridge gone')), { kind: 'unreadable', error: 'bridge gone' }],
  ])('reads %s from the credential store', async (_name, answer, expected) => {
    const host = new FakeHost().on('credential_load', answer);
    installPage(host);
    expect(await new SessionStore(null).loadToken()).toEqual(expected);
  });

  it('restores a record that still carries its token as one whose token must move', () => {
    const { storage } = installPage(new FakeHost());
    storage.set(SESSION_STORAGE_KEY, JSON.stringify(session));
    expect(new SessionStore(storage).restore()).toEqual({ session, tokenPending: false, tokenToMove: true });
    storage.set(SESSION_STORAGE_KEY, JSON.stringify({ ...session, accessToken: '' }));
    expect(new SessionStore(storage).restore()).toEqual({ session: { ...session, accessToken: '' }, tokenPending: true, tokenToMove: false });
  });

  it('keeps a record from before the credential store when the store refuses its token, so the next start moves it again', async () => {
    const host = new FakeHost().on('credential_store', () => {
      throw 'Cannot create an item in a locked collection';
    });
    const { storage } = installPage(host);
    storage.set(SESSION_STORAGE_KEY, JSON.stringify(session));
    const restored = new SessionStore(storage).restore();
    expect(await new SessionStore(storage).save(restored!.session)).toBe('kept');
    expect(new SessionStore(storage).restore()).toEqual({ session, tokenPending: false, tokenToMove: true });

    // A new sign-in is no move: its token stays out of local storage, and the old record goes.
    expect(await new SessionStore(storage).save({ ...session, accessToken: 'newer-token' })).toBe('this-run-only');
    expect(storage.has(SESSION_STORAGE_KEY)).toBe(false);
  });

  it('says the session lasts this run only when local storage refuses the record', async () => {
    const host = new FakeHost();
    const secrets = withKeyring(host);
    const { storage } = installPage(host);
    storage.setItem = () => {
      throw new DOMException('quota exceeded', 'QuotaExceededError');
    };
    expect(await new SessionStore(storage).save(session)).toBe('this-run-only');
    expect(await new SessionStore(null).save(session)).toBe('this-run-only');
    expect(secrets.get(SESSION_CREDENTIAL_NAME)).toBe('secret-token');
  });

  it('lets a sign-out win over a slow credential store', async () => {
    const host = new FakeHost();
    const secrets = withKeyring(host);
    let release: () => void = () => {};
    host.on('credential_store', ({ name, secret }) => {
      return new Promise<void>((resolve) => (release = () => resolve(void secrets.set(String(name), String(secret)))));
    });
    const { storage } = installPage(host);
    const store = new SessionStore(storage);
    const saving = store.save(session);
    const clearing = store.clear();
    await Promise.resolve();
    release();
    await Promise.all([saving, clearing]);
    expect(storage.has(SESSION_STORAGE_KEY)).toBe(false);
    expect(secrets.size).toBe(0);
    expect(host.names()).toEqual(['credential_store', 'credential_delete']);
  });
});
