import { render } from 'preact';
import { runHubUpdateCheck } from './logic/hub-update';
import { readStoredSessionEarly, startPage } from './logic/page-start';
import { markStart } from './logic/start-marks';
import { pageState } from './logic/state';
import './theme/index.css';
import { App } from './views/app';

const root = document.getElementById('app');
markStart('script-start');
if (root) {
  const state = pageState();
  readStoredSessionEarly(state);
  render(<App state={state} />, root);
  const stop = startPage(state, { checkHubUpdate: (started) => runHubUpdateCheck(started, false) });
  addEventListener('pagehide', stop, { once: true });
}
