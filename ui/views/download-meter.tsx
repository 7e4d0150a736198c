// The running download's bar and line under the install button.
import { progressLine, progressPercent, type DownloadProgress } from '../logic/download-progress';
import { useRedrawEvery } from './use-redraw-every';

export function DownloadMeter({ progress }: { progress: DownloadProgress }) {
  const percent = progressPercent(progress);
  // Without new messages the line still changes: it turns to waiting for the server.
  useRedrawEvery(1000);
  const line = progressLine(progress, Date.now());
  // Without a total the bar is indeterminate: it has no value to announce.
  return (
    <div class="download-meter">
      <div
        class={percent === null ? 'progress-track indeterminate' : 'progress-track'}
        role="progressbar"
        aria-label="Download progress"
        aria-valuemin={percent === null ? undefined : 0}
        aria-valuemax={percent === null ? undefined : 100}
        aria-valuenow={percent ?? undefined}
        aria-valuetext={line}
      >
        <div class="progress-fill" style={percent === null ? undefined : { width: `${percent}%` }} />
      </div>
      <p class="progress-line">{line}</p>
    </div>
  );
}
