// Whether a mod of the database is being installed, and how far its download has come.
import type { DownloadProgress, ModDbSummary } from '../../lib/types';
import { downloadPercent } from './ProgressBar';

/** Downloads are keyed by the text mod id when the core knows it, else by the numeric id. */
export function progressFor(
  summary: Pick<ModDbSummary, 'modid' | 'modidstrs'>,
  downloads: Record<string, DownloadProgress>,
): DownloadProgress | undefined {
  const numeric = String(summary.modid);
  const first = summary.modidstrs.length > 0 ? summary.modidstrs[0] : numeric;
  return downloads[first] ?? downloads[numeric];
}

export function installState(
  summary: Pick<ModDbSummary, 'modid' | 'modidstrs'>,
  downloads: Record<string, DownloadProgress>,
  resolving: boolean,
): { busy: boolean; percent: number | null } {
  const progress = progressFor(summary, downloads);
  return { busy: (!!progress && !progress.done) || resolving, percent: downloadPercent(progress) };
}
