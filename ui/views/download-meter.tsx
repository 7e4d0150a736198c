// The running download's bar and line under the install button.
import { progressLine, progressPercent, type DownloadProgress } from '../logic/download-progress';

export function DownloadMeter({ progress }: { progress: DownloadProgress }) {
  const percent = progressPercent(progress);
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
