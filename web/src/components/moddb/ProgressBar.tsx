// One download's progress: a thin track with its state underneath.
import type { DownloadProgress } from '../../lib/types';

/** Whole percent of a download, or null while its size is unknown. */
export function downloadPercent(progress: DownloadProgress | undefined): number | null {
  if (!progress || !progress.totalBytes) return null;
  return Math.min(100, Math.round((progress.bytesReceived / progress.totalBytes) * 100));
}

// The fill is drawn at the value it is given: a width transition would restart on every event
// and keep the bar far behind the percentage beside it.
export function ProgressBar({ progress }: { progress: DownloadProgress | undefined }) {
  if (!progress) return null;
  const percent = downloadPercent(progress);
  const width = percent !== null ? percent : progress.done ? 100 : 35;
  const fill = progress.error ? 'bg-rose-500' : progress.done ? 'bg-emerald-500' : 'bg-amber-500';
  return (
    <div className="mt-2" data-testid="progress">
      <div className="h-1 overflow-hidden rounded-full bg-white/5">
        <div className={`h-full ${fill} transition-colors`} style={{ width: `${width}%` }} />
      </div>
      <div className="mt-1 flex justify-between text-[10px] text-zinc-400">
        <span>{progress.error ? `Error: ${progress.error}` : progress.done ? 'Downloaded & verified' : 'Downloading...'}</span>
        {percent !== null && <span>{percent}%</span>}
      </div>
    </div>
  );
}
