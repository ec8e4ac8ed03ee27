// Whether a mod of the database is being installed, and how far its download has come.
import type { DownloadProgress, LocalMod, ModDbSummary } from '../../lib/types';
import { downloadPercent } from './ProgressBar';

/** Downloads are keyed by the text mod id when the core knows it, else by the numeric id. */
export const progressKey = (summary: Pick<ModDbSummary, 'modid' | 'modidstrs'>): string =>
  summary.modidstrs.length > 0 ? summary.modidstrs[0] : String(summary.modid);

export function progressFor(
  summary: Pick<ModDbSummary, 'modid' | 'modidstrs'>,
  downloads: Record<string, DownloadProgress>,
): DownloadProgress | undefined {
  return downloads[progressKey(summary)] ?? downloads[String(summary.modid)];
}

export function installState(
  summary: Pick<ModDbSummary, 'modid' | 'modidstrs'>,
  downloads: Record<string, DownloadProgress>,
  resolving: boolean,
): { busy: boolean; percent: number | null } {
  const progress = progressFor(summary, downloads);
  return { busy: (!!progress && !progress.done) || resolving, percent: downloadPercent(progress) };
}

/** The details panel's record for an installed mod: looked up by its text mod id. */
export function summaryFromLocalMod(mod: LocalMod): ModDbSummary {
  const author = (mod.authors ?? []).join(', ');
  return {
    modid: 0,
    assetid: null,
    downloads: null,
    follows: null,
    trendingpoints: null,
    comments: null,
    name: mod.name,
    summary: mod.description ? mod.description : null,
    modidstrs: mod.modid ? [mod.modid] : [],
    author: author ? author : null,
    urlalias: null,
    side: mod.side ? mod.side : null,
    type: null,
    logo: null,
    tags: [],
    lastreleased: null,
  };
}
