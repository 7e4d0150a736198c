// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { SERVICE_UNREACHABLE } from '../logic/account-client';
import { BRIDGE_NAME } from '../logic/host';
import { createAppState } from '../logic/state';
import { FakeFetch, json } from '../logic/testing/fake-fetch';
import { FakeHost } from '../logic/testing/fake-host';
import { testSettings } from '../logic/testing/settings';
import { App } from './app';

const BROWSER_START = 'POST /auth/shopify/start';
const PASSWORD_LOGIN = 'POST /auth/login';

function setup(options: { fallback: boolean; preview?: boolean }) {
  // Both sign-in requests are refused, so each attempt ends with its error line.
  const fake = new FakeFetch()
    .on('POST', '/auth/shopify/start', () => json({ error: 'Browser sign-in is closed' }, 503))
    .on('POST', '/auth/login', () => json({ error: 'Wrong password' }, 401));
  const settings = testSettings(options.preview ?? false, {
    SOFTWARE_CENTER_SHOW_PASSWORD_FALLBACK: String(options.fallback),
  });
  const state = createAppState({ settings, fetch: fake.fetch, storage: null });
  state.email.value = 'ada@example.test';
  state.password.value = 'secret';
  const view = render(<App state={state} />);
  const form = view.container.querySelector('form')!;
  return { fake, state, form };
}

const browserButton = () => screen.getByRole<HTMLButtonElement>('button', { name: /Sign In With Browser|Waiting For Browser/ });

afterEach(cleanup);

describe('sign-in screen', () => {
  const cases = [
    { fallback: false, action: 'submit the form', expected: [BROWSER_START] },
    { fallback: false, action: 'click the browser button', expected: [BROWSER_START] },
    { fallback: true, action: 'submit the form', expected: [PASSWORD_LOGIN] },
    { fallback: true, action: 'click the browser button', expected: [BROWSER_START] },
    { fallback: true, action: 'click the password button', expected: [PASSWORD_LOGIN] },
  ] as const;

  it.each(cases)('with the password fallback $fallback, to $action sends $expected', async ({ fallback, action, expected }) => {
    const { fake, form } = setup({ fallback });
    if (action === 'submit the form') fireEvent.submit(form);
    if (action === 'click the browser button') fireEvent.click(browserButton());
    if (action === 'click the password button') fireEvent.click(screen.getByRole('button', { name: 'Sign In With Password' }));
    await waitFor(() => expect(form.querySelector('.inline-alert')).not.toBeNull());
    expect(fake.paths()).toEqual(expected);
  });

  it('in the shipped build shows only the e-mail field, the browser button and the version', () => {
    const { form } = setup({ fallback: false });
    expect(form.querySelectorAll('input')).toHaveLength(1);
    expect(screen.getAllByRole('button').map((button) => button.textContent)).toEqual(['Sign In With Browser']);
    expect(form.querySelector('.auth-divider')).toBeNull();
    expect(browserButton().getAttribute('type')).toBe('submit');
    expect(screen.getByText('Hub vdev').className).toBe('hub-version');
  });

  it('with the fallback on, the password button alone submits and the browser button is ordinary', () => {
    const { form } = setup({ fallback: true, preview: true });
    expect(form.querySelector('.auth-divider')?.textContent).toBe('Password fallback');
    const submitting = [...form.querySelectorAll('button')].filter((button) => button.type === 'submit');
    expect(submitting.map((button) => button.textContent)).toEqual(['Sign In With Password']);
    expect(browserButton().getAttribute('type')).toBe('button');
    expect(screen.getByRole('button', { name: 'Continue With Dev Bypass' }).getAttribute('type')).toBe('button');
  });

  it('writes each edit of the fields to the state at once', () => {
    const { state, form } = setup({ fallback: true });
    const [email, password] = form.querySelectorAll('input');
    fireEvent.input(email!, { target: { value: 'grace@example.test' } });
    fireEvent.input(password!, { target: { value: 'hunter2' } });
    expect([state.email.value, state.password.value]).toEqual(['grace@example.test', 'hunter2']);
    expect([email!.getAttribute('autocomplete'), password!.getAttribute('autocomplete')]).toEqual(['email', 'current-password']);
  });

  it('while the browser waits, disables only the browser button and turns its icon', async () => {
    const { state, form } = setup({ fallback: true, preview: true });
    state.browserSignInPending.value = true;
    state.signInStatus.value = 'Browser sign-in opened';
    await waitFor(() => expect(browserButton().textContent).toBe('Waiting For Browser'));
    expect(browserButton().disabled).toBe(true);
    expect(browserButton().querySelector('svg')?.classList.contains('spin')).toBe(true);
    const others = screen.getAllByRole<HTMLButtonElement>('button').filter((button) => button !== browserButton());
    expect(others.map((button) => button.disabled)).toEqual([false, false]);
    expect([...form.querySelectorAll('input')].map((input) => input.disabled)).toEqual([false, false]);
    expect(form.querySelector('.inline-status')?.textContent).toBe('Browser sign-in opened');
  });

  it('enters the demo session with the preview button and shows the library', async () => {
    const { state } = setup({ fallback: false, preview: true });
    fireEvent.click(screen.getByRole('button', { name: 'Continue With Dev Bypass' }));
    expect(state.session.value?.email).toBe('demo@halvane.test');
    await waitFor(() => expect(document.querySelector('.app-shell')).not.toBeNull());
    expect(document.querySelector('.auth-shell')).toBeNull();
  });

  it('shows the blank e-mail error of the browser sign-in without sending anything', async () => {
    const { fake, state, form } = setup({ fallback: false });
    state.email.value = '   ';
    fireEvent.submit(form);
    await waitFor(() => expect(form.querySelector('.inline-alert')?.textContent).toBe('Email is required'));
    expect(fake.paths()).toEqual([]);
  });
});

describe('sign-in without an answer', () => {
  it('offers the connection check in the desktop host when the service could not be reached', async () => {
    const host = new FakeHost();
    const { state } = setup({ fallback: true });
    state.signInError.value = 'Wrong password';
    await waitFor(() => expect(screen.getByText('Wrong password')).toBeTruthy());
    expect(screen.queryByRole('button', { name: 'Check connection' })).toBeNull();

    // Outside the host there is no check to run.
    state.signInError.value = SERVICE_UNREACHABLE;
    await waitFor(() => expect(screen.getByText(SERVICE_UNREACHABLE)).toBeTruthy());
    expect(screen.queryByRole('button', { name: 'Check connection' })).toBeNull();

    (window as unknown as Record<string, unknown>)[BRIDGE_NAME] = host;
    try {
      state.signInError.value = '';
      state.signInError.value = SERVICE_UNREACHABLE;
      await waitFor(() => expect(screen.getByRole('button', { name: 'Check connection' })).toBeTruthy());
    } finally {
      delete (window as unknown as Record<string, unknown>)[BRIDGE_NAME];
    }
  });
});
