// The page's root: the sign-in screen while nobody is signed in, the library while a
// session exists.
import type { AppState } from '../logic/state';
import { LibraryScreen } from './library-screen';
import { SignInScreen } from './sign-in-screen';
import { useValue } from './use-value';

export function App({ state }: { state: AppState }) {
  const signedIn = useValue(state.session) !== null;
  return signedIn ? <LibraryScreen state={state} /> : <SignInScreen state={state} />;
}
