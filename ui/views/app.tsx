// The page's root: the sign-in screen while nobody is signed in, the library while a
// session exists, and the bundle a folder holds over either while it is open.
import type { AppState } from '../logic/state';
import { BundleScreen } from './bundle-screen';
import { LibraryScreen } from './library-screen';
import { SignInScreen } from './sign-in-screen';
import { useValue } from './use-value';

export function App({ state }: { state: AppState }) {
  const signedIn = useValue(state.session) !== null;
  const bundle = useValue(state.bundle);
  if (bundle.step !== 'closed') return <BundleScreen state={state} />;
  return signedIn ? <LibraryScreen state={state} /> : <SignInScreen state={state} />;
}
