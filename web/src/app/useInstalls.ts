import { useCallback, useEffect, useState } from 'react';
import type { BackendApi } from '../lib/backend';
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
import type { ErrorBanner } from './useErrorBanner';
import type { Reloads } from './useReloads';

const needsPlanDialog = (plan: InstallPlan) =>
  plan.dependencies.some((d) => d.status === 'download' || d.status === 'disabled' || d.status === 'missing');

/** The downloads in flight, by mod id, and the flows that install or update a mod. */
export function useInstalls(api: BackendApi, { run, setError, showError }: ErrorBanner, reloads: Reloads) {
  const [downloads, setDownloads] = useState<Record<string, DownloadProgress>>({});
  const [installPlan, setInstallPlan] = useState<InstallPlan | null>(null);
  const [resolvingModId, setResolvingModId] = useState<number | null>(null);

  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    api
      .onDownloadProgress((progress) => {
        if (live) setDownloads((prev) => ({ ...prev, [progress.modid]: progress }));
      })
      .then(
        (remove) => {
          if (live) unlisten = remove;
          else remove();
        },
        () => {},
      );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [api]);

  const installRelease = useCallback(
    async (detail: ModDbDetail, release: ModDbRelease) => {
      if (!release.mainfile || !release.filename) return;
      const modid = release.modidstr ? release.modidstr : String(detail.modid);
      setResolvingModId(detail.modid);
      setError(null);
      try {
        const plan = await api.resolveModInstallPlan({ modid, modName: detail.name ?? '', release });
        if (needsPlanDialog(plan)) {
          setInstallPlan(plan);
          return;
        }
        await api.downloadMod({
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
      }
    },
    [api, reloads, setError, showError],
  );

  const quickInstall = useCallback(
    async (summary: ModDbSummary) => {
      setResolvingModId(summary.modid);
      setError(null);
      try {
        const detail = await api.getModDbDetail(String(summary.modid));
        const release = detail.releases?.[0];
        if (!release || !release.mainfile || !release.filename) {
          setError(`No downloadable release found for ${summary.name ?? ''}`);
          return;
        }
        await installRelease(detail, release);
      } catch (reason) {
        showError(reason);
      } finally {
        setResolvingModId(null);
      }
    },
    [api, installRelease, setError, showError],
  );

  const confirmPlan = useCallback(
    async (items: BatchDownloadItem[], enableMods: EnableModItem[]) => {
      setError(null);
      await run(async () => {
        const result = await api.downloadModsBatch({ items, enableMods });
        await reloads.afterInstall();
        if (result.failed?.length) {
          const rows = result.failed.map((f) => `${f.filename ? f.filename : f.modid}: ${f.error}`);
          setError(`Some downloads failed: ${rows.join('; ')}`);
        }
      });
    },
    [api, reloads, run, setError],
  );

  // Reports its own failure and returns normally, so the update dialog closes after every attempt.
  const updateMod = useCallback(
    async (mod: LocalMod) => {
      if (!mod.latestDownloadUrl || !mod.latestFilename) return;
      await run(
        () =>
          api.downloadMod({
            modid: mod.modid,
            url: mod.latestDownloadUrl ?? '',
            filename: mod.latestFilename ?? '',
            replaceOldFilename: mod.filename,
          }),
        reloads.modsAndProfiles,
      );
    },
    [api, reloads, run],
  );

  return {
    downloads,
    installPlan,
    closeInstallPlan: useCallback(() => setInstallPlan(null), []),
    resolvingModId,
    installRelease,
    quickInstall,
    confirmPlan,
    updateMod,
  };
}
