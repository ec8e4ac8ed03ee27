import { useCallback, useState } from 'react';
import type { BackendApi, DownloadModRequest } from '../lib/backend';
import { errorMessage } from '../lib/errors';
import { useBackendEvent } from '../lib/useBackendEvent';
import type {
  BatchDownloadItem,
  DownloadProgress,
  EnableModItem,
  InstallPlan,
  LocalMod,
  ModDbDetail,
  ModDbRelease,
  ModDbSummary,
} from '../lib/types';
import { progressKey } from '../components/moddb/installState';
import type { ErrorBanner } from './useErrorBanner';
import type { Reloads } from './useReloads';

type ModRow = Pick<ModDbSummary, 'modid' | 'modidstrs'>;

const focusedElement = () => (document.activeElement instanceof HTMLElement ? document.activeElement : null);

const needsPlanDialog = (plan: InstallPlan) =>
  plan.dependencies.some((d) => d.status === 'download' || d.status === 'disabled' || d.status === 'missing');

/** The downloads in flight, by mod id, and the flows that install or update a mod. */
export function useInstalls(api: BackendApi, { run, setError, showError }: ErrorBanner, reloads: Reloads) {
  const [downloads, setDownloads] = useState<Record<string, DownloadProgress>>({});
  // The plan awaiting the dialog, and the control that asked for it: that control is disabled
  // while the plan resolves, so it is remembered before, for focus to return to.
  const [installPlan, setInstallPlan] = useState<{ plan: InstallPlan; opener: HTMLElement | null } | null>(null);
  const [resolvingModId, setResolvingModId] = useState<number | null>(null);
  // The text id of the release being resolved, and the download key of the row that asked
  // (an installed mod's details know only its text id, which the release may not carry).
  const [resolvingText, setResolvingText] = useState<string | null>(null);
  const [resolvingRow, setResolvingRow] = useState<string | null>(null);

  useBackendEvent(
    api.onDownloadProgress,
    useCallback((progress: DownloadProgress) => setDownloads((prev) => ({ ...prev, [progress.modid]: progress })), []),
  );

  // Once a download command has answered, none of its runs is still in flight: an entry that
  // the core left open (an event lost on the way, a failure before any event) is closed here,
  // as failed when the answer names it, so that the mod can be tried again.
  const settle = useCallback((modids: string[], failures: Map<string, string>) => {
    setDownloads((prev) => {
      let next = prev;
      for (const modid of modids) {
        const entry = prev[modid];
        const error = failures.get(modid) ?? null;
        if (entry?.done || (!entry && error === null)) continue;
        if (next === prev) next = { ...prev };
        next[modid] = {
          modid,
          filename: entry?.filename ?? '',
          bytesReceived: entry?.bytesReceived ?? 0,
          totalBytes: entry?.totalBytes ?? null,
          done: true,
          error,
        };
      }
      return next;
    });
  }, []);

  // One archive: the command's failure is the run's.
  const downloadOne = useCallback(
    async (request: DownloadModRequest) => {
      try {
        await api.downloadMod(request);
        settle([request.modid], new Map());
      } catch (reason) {
        settle([request.modid], new Map([[request.modid, errorMessage(reason)]]));
        throw reason;
      }
    },
    [api, settle],
  );

  const resolveAndInstall = useCallback(
    async (detail: ModDbDetail, release: ModDbRelease, row: ModRow | undefined, opener: HTMLElement | null) => {
      if (!release.mainfile || !release.filename) return;
      const modid = release.modidstr ? release.modidstr : String(detail.modid);
      setResolvingModId(detail.modid);
      setResolvingText(modid);
      setResolvingRow(row ? progressKey(row) : null);
      setError(null);
      try {
        const plan = await api.resolveModInstallPlan({ modid, modName: detail.name ?? '', release });
        if (needsPlanDialog(plan)) {
          setInstallPlan({ plan, opener });
          return;
        }
        await downloadOne({
          modid: plan.primaryModid,
          url: plan.primaryUrl,
          filename: plan.primaryFilename,
          replaceOldFilename: plan.primaryReplaceOldFilename,
        });
        await reloads.afterInstall();
      } catch (reason) {
        showError(reason);
      } finally {
        setResolvingModId(null);
        setResolvingText(null);
        setResolvingRow(null);
      }
    },
    [api, downloadOne, reloads, setError, showError],
  );

  /** An install asked for by `row` (the details panel's mod), from the focused control. */
  const installRelease = useCallback(
    (detail: ModDbDetail, release: ModDbRelease, row?: ModRow) => resolveAndInstall(detail, release, row, focusedElement()),
    [resolveAndInstall],
  );

  const quickInstall = useCallback(
    async (summary: ModDbSummary) => {
      const opener = focusedElement();
      setResolvingModId(summary.modid);
      setError(null);
      try {
        const detail = await api.getModDbDetail(String(summary.modid));
        const release = detail.releases?.[0];
        if (!release || !release.mainfile || !release.filename) {
          setError(`No downloadable release found for ${summary.name ?? ''}`);
          return;
        }
        await resolveAndInstall(detail, release, summary, opener);
      } catch (reason) {
        showError(reason);
      } finally {
        setResolvingModId(null);
      }
    },
    [api, resolveAndInstall, setError, showError],
  );

  const confirmPlan = useCallback(
    async (items: BatchDownloadItem[], enableMods: EnableModItem[]) => {
      setError(null);
      const modids = items.map((item) => item.modid);
      await run(async () => {
        let result;
        try {
          result = await api.downloadModsBatch({ items, enableMods });
        } catch (reason) {
          const message = errorMessage(reason);
          settle(modids, new Map(modids.map((modid) => [modid, message])));
          throw reason;
        }
        settle(modids, new Map((result.failed ?? []).map((f) => [f.modid, f.error])));
        await reloads.afterInstall();
        if (result.failed?.length) {
          const rows = result.failed.map((f) => `${f.filename ? f.filename : f.modid}: ${f.error}`);
          setError(`Some downloads failed: ${rows.join('; ')}`);
        }
      });
    },
    [api, reloads, run, setError, settle],
  );

  // Reports its own failure and returns normally, so the update dialog closes after every attempt.
  const updateMod = useCallback(
    async (mod: LocalMod) => {
      if (!mod.latestDownloadUrl || !mod.latestFilename) return;
      await run(
        () =>
          downloadOne({
            modid: mod.modid,
            url: mod.latestDownloadUrl ?? '',
            filename: mod.latestFilename ?? '',
            replaceOldFilename: mod.filename,
          }),
        reloads.afterInstall,
      );
    },
    [downloadOne, reloads, run],
  );

  /** Whether an install of this mod is being resolved, by its numeric id, text id or row key. */
  const isResolving = useCallback(
    (summary: ModRow) =>
      (resolvingModId !== null && summary.modid !== 0 && resolvingModId === summary.modid) ||
      (resolvingText !== null && summary.modidstrs.some((id) => id.toLowerCase() === resolvingText.toLowerCase())) ||
      (resolvingRow !== null && progressKey(summary) === resolvingRow),
    [resolvingModId, resolvingText, resolvingRow],
  );

  return {
    downloads,
    isResolving,
    installPlan: installPlan?.plan ?? null,
    planOpener: installPlan?.opener ?? null,
    closeInstallPlan: useCallback(() => setInstallPlan(null), []),
    resolvingModId,
    installRelease,
    quickInstall,
    confirmPlan,
    updateMod,
  };
}
