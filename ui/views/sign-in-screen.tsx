// The sign-in screen. With the password fallback off the browser button submits the form;
// with it on, the password button does and the browser button acts on its own click, so
// Enter in either field signs in with the password.
import { CircleCheck, ExternalLink, RefreshCw, ShieldCheck, TriangleAlert } from 'lucide-preact';
import { bundlesAvailable } from '../logic/bundle-host';
import { openBundleFromFolder } from '../logic/bundle-install';
import { connectionCheckAvailable, signInOffersConnectionCheck } from '../logic/connection-check';
import { enterPreview, signInWithBrowser, signInWithPassword } from '../logic/session';
import type { AppState } from '../logic/state';
import { BrandLogo } from './brand-logo';
import { ConnectionCheckPanel } from './connection-check-panel';
import { HubVersion } from './hub-version';
import { useValue } from './use-value';

const inputText = (event: Event) => (event.currentTarget as HTMLInputElement).value;

export function SignInScreen({ state }: { state: AppState }) {
  const { showPasswordFallback, allowPreviewMode } = state.settings;
  const email = useValue(state.email);
  const password = useValue(state.password);
  const signInError = useValue(state.signInError);
  const signInStatus = useValue(state.signInStatus);
  const pending = useValue(state.browserSignInPending);
  const appVersion = useValue(state.appVersion);

  const submit = (event: Event) => {
    event.preventDefault();
    void (showPasswordFallback ? signInWithPassword(state) : signInWithBrowser(state));
  };

  return (
    <main class="auth-shell">
      <section class="auth-panel" aria-labelledby="auth-heading">
        <div class="auth-brand">
          <BrandLogo />
          <h1 id="auth-heading">Halvane Hub</h1>
        </div>
        <form class="auth-form" onSubmit={submit}>
          <label>
            Email
            <input
              type="email"
              name="email"
              autocomplete="email"
              value={email}
              onInput={(event) => (state.email.value = inputText(event))}
            />
          </label>
          <button
            type={showPasswordFallback ? 'button' : 'submit'}
            class="primary-button full-width"
            disabled={pending}
            onClick={showPasswordFallback ? () => void signInWithBrowser(state) : undefined}
          >
            {pending ? <RefreshCw size={17} class="spin" /> : <ExternalLink size={17} />}
            <span>{pending ? 'Waiting For Browser' : 'Sign In With Browser'}</span>
          </button>
          {signInStatus !== '' && (
            <p class="inline-status">
              <CircleCheck size={16} />
              <span>{signInStatus}</span>
            </p>
          )}
          {showPasswordFallback && <div class="auth-divider">Password fallback</div>}
          {showPasswordFallback && (
            <label>
              Password
              <input
                type="password"
                name="password"
                autocomplete="current-password"
                value={password}
                onInput={(event) => (state.password.value = inputText(event))}
              />
            </label>
          )}
          {signInError !== '' && (
            <p class="inline-alert">
              <TriangleAlert size={16} />
              <span>{signInError}</span>
            </p>
          )}
          {signInOffersConnectionCheck(signInError) && connectionCheckAvailable() && <ConnectionCheckPanel state={state} />}
          {showPasswordFallback && (
            <button type="submit" class="secondary-button full-width">
              <ShieldCheck size={17} />
              <span>Sign In With Password</span>
            </button>
          )}
          {allowPreviewMode && (
            <button type="button" class="secondary-button full-width" onClick={() => enterPreview(state)}>
              <span>Continue With Dev Bypass</span>
            </button>
          )}
        </form>
        {bundlesAvailable() && (
          <p class="offline-hint">
            No internet on this computer?{' '}
            <button type="button" class="link-button" onClick={() => void openBundleFromFolder(state)}>
              Install from a folder
            </button>
          </p>
        )}
      </section>
      <HubVersion version={appVersion} />
    </main>
  );
}
