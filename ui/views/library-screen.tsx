// The library: the sidebar with brand, toolbar, channel switch and products, and the content
// area with the top bar, the library's alert and the selected product or the empty notice.
import { answerBridgeQuestion, BRIDGE_STATE_TEXT, syncBridgeNow } from '../logic/daw-bridge';
import { cancelRunningDownload, installProduct } from '../logic/install';
import { checkPluginHostsAgain, installAnyway } from '../logic/plugin-host-guard';
import type { AppState } from '../logic/state';
import { BrandLogo } from './brand-logo';
import { BundleExportPanel } from './bundle-export-panel';
import { ChannelSwitch } from './channel-switch';
import { EmptyLibrary } from './empty-library';
import { FailureNote } from './failure-note';
import { HubVersion } from './hub-version';
import { OfflineActions } from './offline-actions';
import { BridgeSetting } from './bridge-setting';
import { ProductDetail } from './product-detail';
import { ProductList } from './product-list';
import { Toolbar } from './toolbar';
import { TopBar } from './top-bar';
import { useValue } from './use-value';
import { WinePrefixSetting } from './wine-prefix-setting';

function Sidebar({ state }: { state: AppState }) {
  const session = useValue(state.session);
  return (
    <aside class="sidebar">
      <div class="brand-row">
        <BrandLogo />
        <div>
          <h1>Halvane Hub</h1>
          <p>{session?.email}</p>
        </div>
      </div>
      <Toolbar state={state} />
      <ChannelSwitch state={state} />
      <ProductList state={state} />
      <OfflineActions state={state} />
      <WinePrefixSetting state={state} />
      <BridgeSetting state={state} />
    </aside>
  );
}

/** The detail panel's inputs belong to the row's product only. */
function SelectedProduct({ state }: { state: AppState }) {
  const row = useValue(state.selectedRow);
  const busyProductId = useValue(state.busyProductId);
  const actionState = useValue(state.actionState);
  const actionFailure = useValue(state.actionFailure);
  const actionFailureProductId = useValue(state.actionFailureProductId);
  const platform = useValue(state.platform);
  const progress = useValue(state.downloadProgress);
  const pluginHostPrompt = useValue(state.pluginHostPrompt);
  const bridge = useValue(state.dawBridge);
  const question = useValue(state.bridgeQuestion);
  if (!row) return <EmptyLibrary />;
  const id = row.product.id;
  const bridgeState = bridge.step === 'found' && row.installed?.installed ? bridge.products[id] : undefined;
  return (
    <ProductDetail
      row={row}
      actionState={busyProductId === id ? actionState : 'idle'}
      actionFailure={actionFailureProductId === id ? actionFailure : null}
      platform={platform}
      onInstall={() => void installProduct(state, row)}
      progress={busyProductId === id ? progress : null}
      onCancel={() => cancelRunningDownload(state)}
      pluginHostText={pluginHostPrompt?.productId === id ? pluginHostPrompt.text : null}
      onCheckAgain={() => checkPluginHostsAgain(state)}
      checkState={state}
      onInstallAnyway={() => installAnyway(state)}
      bridge={
        bridgeState && bridge.step === 'found'
          ? { stateText: BRIDGE_STATE_TEXT[bridgeState], syncing: bridge.syncing, onSync: () => void syncBridgeNow(state, row.product) }
          : null
      }
      bridgeQuestion={question?.productId === id ? { text: question.text, onAnswer: (agreed) => answerBridgeQuestion(state, agreed) } : null}
    />
  );
}

function Content({ state }: { state: AppState }) {
  const failure = useValue(state.shownLibraryFailure);
  const libraryError = useValue(state.libraryError);
  const exporting = useValue(state.bundleExport) !== null;
  return (
    <section class="content">
      <TopBar state={state} />
      {failure && <FailureNote failure={failure} variant="content-alert" state={state} />}
      {libraryError === '' && (exporting ? <BundleExportPanel state={state} /> : <SelectedProduct state={state} />)}
    </section>
  );
}

export function LibraryScreen({ state }: { state: AppState }) {
  const appVersion = useValue(state.appVersion);
  return (
    <main class="app-shell">
      <Sidebar state={state} />
      <Content state={state} />
      <HubVersion version={appVersion} />
    </main>
  );
}
