// The selected product: heading, facts, the install action with its progress, failures,
// release notes, and where it is installed.
import { Download, Package, RefreshCw, Settings, X } from 'lucide-preact';
import type { DownloadProgress } from '../logic/download-progress';
import type { ActionState, Failure, ProductRow } from '../logic/page-records';
import type { AppState } from '../logic/state';
import { actionLabel, installedVersionText, isInstallable, rowBlockingFailure } from '../logic/product-status';
import { BridgeQuestionNote, BridgeStateBlock, type BridgeQuestionProps, type BridgeStateProps } from './bridge-note';
import { DownloadMeter } from './download-meter';
import { FailureNote } from './failure-note';
import { PluginHostNote } from './plugin-host-note';

export interface ProductDetailProps {
  row: ProductRow;
  actionState: ActionState;
  actionFailure: Failure | null;
  platform: string;
  onInstall: () => void;
  /** The download of this product's install, while it runs. */
  progress?: DownloadProgress | null;
  onCancel?: () => void;
  /** A running plug-in host holds this product's install back. */
  pluginHostText?: string | null;
  onCheckAgain?: () => void;
  onInstallAnyway?: () => void;
  /** The page's state, for the connection check that a failed download offers. */
  checkState?: AppState;
  /** The product's state in the plug-in bridge to the DAW, where there is one. */
  bridge?: BridgeStateProps | null;
  /** May the Hub add the product's folder to the bridge: asked here until answered. */
  bridgeQuestion?: BridgeQuestionProps | null;
}

function Fact({ label, value }: { label: string; value: string }) {
  return (
    <div class="meta-item">
      <span>{label}</span>
      <strong>{value}</strong>
    </div>
  );
}

function InstallButton({ row, actionState, platform, onInstall }: Pick<ProductDetailProps, 'row' | 'actionState' | 'platform' | 'onInstall'>) {
  const working = actionState === 'downloading' || actionState === 'launching';
  const text = actionState === 'downloading' ? 'Downloading' : actionState === 'launching' ? 'Launching' : actionLabel(row);
  return (
    <button
      type="button"
      class="primary-button"
      disabled={!(isInstallable(row, platform) && actionState === 'idle')}
      onClick={onInstall}
    >
      {working ? <RefreshCw size={17} class="spin" /> : <Download size={17} />}
      <span>{text}</span>
    </button>
  );
}

export function ProductDetail(props: ProductDetailProps) {
  const { row, actionFailure, platform, actionState, progress, onCancel, pluginHostText, checkState, bridge, bridgeQuestion } = props;
  const { product, release } = row;
  const productFailure = rowBlockingFailure(row, platform);
  const headingId = `product-${product.id}`;
  return (
    // Focusable so that the keyboard can scroll it even when no button in it can take focus.
    <div class="detail-grid" tabIndex={0} role="group" aria-labelledby={headingId}>
      <section class="product-main" aria-labelledby={headingId}>
        <div class="product-heading">
          <div>
            <span class="eyebrow">{product.type}</span>
            <h2 id={headingId}>{product.name}</h2>
            <p class="tagline">{product.tagline}</p>
          </div>
          <Package size={44} class="product-glyph" color={product.accent} />
        </div>
        <div class="meta-grid">
          <Fact label="Installed" value={installedVersionText(row.installed)} />
          <Fact label="Latest" value={release?.version ?? 'Unavailable'} />
          <Fact label="Formats" value={product.formats.join(' / ')} />
        </div>
        <div class="action-row">
          <InstallButton {...props} />
          {/* Three buttons do not fit one line at the Hub's own window size, so while the
              download runs its cancel button takes the place of the disabled one. */}
          {actionState === 'downloading' && onCancel ? (
            <button type="button" class="secondary-button cancel-button" onClick={onCancel}>
              <X size={17} />
              <span>Cancel download</span>
            </button>
          ) : (
            <button type="button" class="secondary-button" disabled>
              <Settings size={17} />
              <span>Manage</span>
            </button>
          )}
        </div>
        {actionState === 'downloading' && progress && <DownloadMeter progress={progress} />}
        {pluginHostText && (
          <PluginHostNote
            text={pluginHostText}
            onCheckAgain={() => props.onCheckAgain?.()}
            onInstallAnyway={() => props.onInstallAnyway?.()}
          />
        )}
        {bridgeQuestion && <BridgeQuestionNote {...bridgeQuestion} />}
        {productFailure && <FailureNote failure={productFailure} variant="inline-failure" />}
        {actionFailure && <FailureNote failure={actionFailure} variant="inline-failure" state={checkState} />}
        {release && (
          <div class="release-notes">
            <h3>Release {release.version}</h3>
            <ul>
              {release.notes.map((note, index) => (
                <li key={index}>{note}</li>
              ))}
            </ul>
          </div>
        )}
      </section>
      <aside class="side-panel">
        {bridge && <BridgeStateBlock {...bridge} />}
        <div class="install-path">
          <span>Path</span>
          <span>{row.installed?.path || 'Not installed'}</span>
        </div>
      </aside>
    </div>
  );
}
