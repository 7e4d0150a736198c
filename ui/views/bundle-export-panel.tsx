// "Save installers for another computer": the ticks, the folder button, one bar for the
// whole bundle, and the outcome.
import { CircleCheck, FolderDown, RefreshCw, TriangleAlert, X } from 'lucide-preact';
import {
  cancelBundleExport,
  closeBundleExport,
  exportableRows,
  exportRunning,
  saveBundle,
  toggleExportProduct,
} from '../logic/bundle-export';
import type { ExportStep } from '../logic/page-records';
import type { AppState } from '../logic/state';
import { DownloadMeter } from './download-meter';
import { useValue } from './use-value';

function Outcome({ step }: { step: ExportStep }) {
  switch (step.kind) {
    case 'saved':
      return (
        <p class="inline-status" role="status">
          <CircleCheck size={16} />
          <span>{step.text}</span>
        </p>
      );
    case 'failed':
      return (
        <div class="inline-failure generic" role="alert">
          <TriangleAlert size={16} />
          <div>
            <strong>{step.title}</strong>
            <span>{step.text}</span>
          </div>
        </div>
      );
    case 'cancelled':
      return (
        <p class="inline-status" role="status">
          <X size={16} />
          <span>Export cancelled. Nothing was left in the folder.</span>
        </p>
      );
    default:
      return null;
  }
}

function runningText(step: ExportStep): string | null {
  if (step.kind === 'asking-folder') return 'Choose a folder…';
  if (step.kind === 'downloading') return `${step.current} into ${step.path}`;
  if (step.kind === 'finishing') return `Writing the bundle in ${step.path}`;
  return null;
}

export function BundleExportPanel({ state }: { state: AppState }) {
  const exported = useValue(state.bundleExport);
  const rows = exportableRows(useValue(state.rows));
  if (!exported) return null;
  const running = exportRunning(exported);
  const { step } = exported;
  const line = runningText(step);
  return (
    <section class="bundle-panel" aria-labelledby="export-heading">
      <h2 id="export-heading">Save installers for another computer</h2>
      <p class="bundle-intro">
        Each installer is downloaded and checked as for an install, and saved with the signed release manifest. On the
        computer without internet, choose “Install from a folder…”.
      </p>
      <fieldset class="export-choices" disabled={running}>
        <legend>Products</legend>
        {rows.map((row) => (
          <label key={row.product.id} class="export-choice">
            <input
              type="checkbox"
              checked={exported.ticked.includes(row.product.id)}
              onChange={() => toggleExportProduct(state, row.product.id)}
            />
            <span class="product-dot" style={{ backgroundColor: row.product.accent }} />
            <strong>{row.product.name}</strong>
            <span>
              {row.release.version}
              {row.release.sizeLabel ? ` · ${row.release.sizeLabel}` : ''}
            </span>
          </label>
        ))}
      </fieldset>
      <div class="action-row">
        <button
          type="button"
          class="primary-button"
          disabled={running || exported.ticked.length === 0}
          onClick={() => void saveBundle(state)}
        >
          {running ? <RefreshCw size={17} class="spin" /> : <FolderDown size={17} />}
          <span>{running ? 'Saving' : 'Choose folder and save'}</span>
        </button>
        {step.kind === 'downloading' ? (
          <button type="button" class="secondary-button cancel-button" onClick={() => cancelBundleExport(state)}>
            <X size={17} />
            <span>Cancel</span>
          </button>
        ) : (
          <button type="button" class="secondary-button" disabled={running} onClick={() => closeBundleExport(state)}>
            <span>Close</span>
          </button>
        )}
      </div>
      {line && <p class="bundle-running">{line}</p>}
      {step.kind === 'downloading' && <DownloadMeter progress={step.progress} />}
      <Outcome step={step} />
    </section>
  );
}
