import { render } from 'preact';
import { runHubUpdateCheck } from './logic/hub-update';
import { startPage } from './logic/page-start';
import { pageState } from './logic/state';
import './theme/index.css';
import { App } from './views/app';

const root = document.getElementById('app');
if (root) {
  const state = pageState();
  render(<App state={state} />, root);
  const stop = startPage(state, { checkHubUpdate: (started) => runHubUpdateCheck(started, false) });
  addEventListener('pagehide', stop, { once: true });
}
