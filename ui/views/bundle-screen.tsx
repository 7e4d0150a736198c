// "Install from a folder": the bundle's products with the version installed here and the
// bundled one, each with its action, and "Update all" as the library offers it.
import { ArrowLeft, Download, FolderOpen, RefreshCw, TriangleAlert, X } from 'lucide-preact';
import { closeBundle, installFromBundle, openBundleFromFolder, updateAllFromBundle } from '../logic/bundle-install';
import { bundleMadeLabel, olderBundleWarning, type BundleRow, type BundleScreen as Screen } from '../logic/bundle-rows';
import { cancelRunningDownload } from '../logic/install';
import { checkPluginHostsAgain, installAnyway } from '../logic/plugin-host-guard';
import { actionLabel, installedVersionText, installableStatus } from '../logic/product-status';
import type { AppState } from '../logic/state';
import { cancelUpdateAll, updateAllLabel } from '../logic/update-all';
import { BrandLogo } from './brand-logo';
import { DownloadMeter } from './download-meter';
import { FailureNote } from './failure-note';
import { HubVersion } from './hub-version';
import { PluginHostNote } from './plugin-host-note';
import { useValue } from './use-value';

function BundleItem({ state, row }: { state: AppState; row: BundleRow }) {
  const busyProductId = useValue(state.busyProductId);
  const queue = useValue(state.updateAllState);
  const actionState = useValue(state.actionState);
  const progress = useValue(state.downloadProgress);
  const failure = useValue(state.actionFailure);
  const failureProductId = useValue(state.actionFailureProductId);
  const prompt = useValue(state.pluginHostPrompt);
  const { product } = row;
  const mine = busyProductId === product.id;
  const installable = row.release !== undefined && installableStatus(row.status);
  const headingId = `bundle-${product.id}`;
  return (
    <li class="bundle-item" aria-labelledby={headingId}>
      <div class="bundle-item-head">
        <span class="product-dot" style={{ backgroundColor: product.accent }} />
        <div class="product-text">
          <strong id={headingId}>{product.name}</strong>
          <span>
            Installed: {installedVersionText(row.installed)} · In the bundle: {row.bundledVersion}
          </span>
        </div>
        {installable && (
          <button
            type="button"
            class="primary-button"
            disabled={busyProductId !== null || queue !== 'idle'}
            onClick={() => void installFromBundle(state, row)}
          >
            {mine ? <RefreshCw size={17} class="spin" /> : <Download size={17} />}
            <span>{mine ? (actionState === 'launching' ? 'Installing' : 'Copying') : actionLabel(row)}</span>
          </button>
        )}
        {mine && actionState === 'downloading' && (
          <button type="button" class="secondary-button cancel-button" onClick={() => cancelRunningDownload(state)}>
            <X size={17} />
            <span>Cancel</span>
          </button>
        )}
      </div>
      {mine && actionState === 'downloading' && progress && <DownloadMeter progress={progress} />}
      {prompt?.productId === product.id && (
        <PluginHostNote text={prompt.text} onCheckAgain={() => checkPluginHostsAgain(state)} onInstallAnyway={() => installAnyway(state)} />
      )}
      {failure && failureProductId === product.id && <FailureNote failure={failure} variant="inline-failure" />}
      {row.problems.map((problem) => (
        <p key={problem} class="bundle-problem">
          <TriangleAlert size={15} />
          <span>{problem}</span>
        </p>
      ))}
    </li>
  );
}

function UpdateAllFromBundle({ state }: { state: AppState }) {
  const rows = useValue(state.bundleRows);
  const queue = useValue(state.updateAllState);
  const busy = useValue(state.busyProductId);
  const label = updateAllLabel(rows);
  if (queue === 'idle' && !label) return null;
  return (
    <div class="update-all-row">
      <button
        type="button"
        class="secondary-button update-all-button"
        disabled={queue !== 'idle' || busy !== null}
        onClick={() => void updateAllFromBundle(state)}
      >
        {queue === 'idle' ? <Download size={17} /> : <RefreshCw size={17} class="spin" />}
        <span>{label ?? 'Update all'}</span>
      </button>
      {queue !== 'idle' && (
        <button type="button" class="secondary-button update-all-cancel" disabled={queue === 'cancelling'} onClick={() => cancelUpdateAll(state)}>
          <X size={17} />
          <span>Cancel</span>
        </button>
      )}
    </div>
  );
}

function Body({ state, screen }: { state: AppState; screen: Screen }) {
  const rows = useValue(state.bundleRows);
  switch (screen.step) {
    case 'reading':
      return (
        <p class="inline-status" role="status">
          <RefreshCw size={16} class="spin" />
          <span>Reading the bundle in {screen.path}</span>
        </p>
      );
    case 'refused':
      return (
        <FailureNote
          failure={{ kind: 'generic', title: 'This folder cannot be installed from', message: screen.error, blocksInstall: true }}
          variant="content-alert"
        />
      );
    case 'open': {
      const older = olderBundleWarning(screen);
      return (
        <>
          <p class="bundle-made">{bundleMadeLabel(screen.manifest.generatedAt)}</p>
          {older !== null && (
            <p class="bundle-older" role="note">
              <TriangleAlert size={16} />
              <span>{older}</span>
            </p>
          )}
          <UpdateAllFromBundle state={state} />
          <ul class="bundle-list" aria-label="Products in the bundle">
            {rows.map((row) => (
              <BundleItem key={row.product.id} state={state} row={row} />
            ))}
          </ul>
        </>
      );
    }
    default:
      return null;
  }
}

export function BundleScreen({ state }: { state: AppState }) {
  const screen = useValue(state.bundle);
  const message = useValue(state.statusMessage);
  const busyProductId = useValue(state.busyProductId);
  const queue = useValue(state.updateAllState);
  const appVersion = useValue(state.appVersion);
  const busy = busyProductId !== null || queue !== 'idle' || screen.step === 'reading';
  const path = screen.step === 'open' ? screen.folder.path : screen.step === 'closed' ? '' : screen.path;
  return (
    <main class="bundle-shell">
      <section class="bundle-frame" aria-labelledby="bundle-heading">
        <header class="bundle-header">
          <BrandLogo />
          <div class="bundle-title">
            <h1 id="bundle-heading">Install from a folder</h1>
            {path !== '' && <p>{path}</p>}
          </div>
          <button type="button" class="secondary-button" disabled={busy} onClick={() => void openBundleFromFolder(state)}>
            <FolderOpen size={17} />
            <span>Other folder…</span>
          </button>
          <button type="button" class="secondary-button" disabled={busy} onClick={() => closeBundle(state)}>
            <ArrowLeft size={17} />
            <span>Back</span>
          </button>
        </header>
        {message !== '' && <p class="status-line bundle-status">{message}</p>}
        <Body state={state} screen={screen} />
      </section>
      <HubVersion version={appVersion} />
    </main>
  );
}
