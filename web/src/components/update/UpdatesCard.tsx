// The Settings page's "HFM Updates" card: a manual release check, and the install of a
// newer release from there.
import { Download, Loader2, RefreshCw } from 'lucide-react';
import { useState } from 'react';
import { useUpdateInstall, type UpdateInstall } from '../../app/useUpdateInstall';
import type { BackendApi } from '../../lib/backend';
import { errorMessage } from '../../lib/errors';
import type { AppUpdateInfo } from '../../lib/types';

/** `shared`: the frame's install; without it (the page alone) the card has one of its own. */
export function useUpdateCheck(api: BackendApi, shared?: UpdateInstall) {
  const [checking, setChecking] = useState(false);
  const own = useUpdateInstall(api);
  const { installing, install: installVersion } = shared ?? own;
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<AppUpdateInfo | null>(null);

  const check = async () => {
    setChecking(true);
    setError(null);
    try {
      setInfo(await api.checkAppUpdate());
    } catch (reason) {
      setError(errorMessage(reason));
    } finally {
      setChecking(false);
    }
  };

  const install = async () => {
    if (!info) return;
    if (!info.downloadUrl) {
      api.openExternalUrl(info.htmlUrl).catch(() => {});
      return;
    }
    setError(null);
    try {
      // On success the application ends for the hand-over; the button keeps its text until then.
      await installVersion(info.latestVersion);
    } catch (reason) {
      setError(errorMessage(reason));
    }
  };

  return { checking, installing, error, info, check, install };
}

export type UpdateCheck = ReturnType<typeof useUpdateCheck>;

export function CheckForUpdatesButton({ update }: { update: UpdateCheck }) {
  return (
    <button
      type="button"
      onClick={() => void update.check()}
      disabled={update.checking}
      className="flex items-center gap-2 rounded-lg bg-amber-500 px-3 py-2 text-sm font-medium text-zinc-950 hover:bg-amber-400 disabled:opacity-60"
    >
      {update.checking ? <Loader2 size={15} className="animate-spin" /> : <RefreshCw size={15} />}
      Check for Updates
    </button>
  );
}

export function UpdateStatus({ update }: { update: UpdateCheck }) {
  const { error, info, installing } = update;
  return (
    <div className="space-y-3">
      {error !== null && (
        <div role="alert" className="rounded-lg border border-rose-500/30 bg-rose-500/10 px-3 py-2 text-sm text-rose-200">
          {error}
        </div>
      )}
      {info && (
        <div data-testid="update-info" className="space-y-3 rounded-lg border border-white/8 bg-[#0f1117] p-3">
          <p className="text-sm text-zinc-200">
            {info.updateAvailable
              ? `Update available: v${info.latestVersion} (current v${info.currentVersion})`
              : `You are up to date (v${info.currentVersion})`}
          </p>
          {info.updateAvailable && (
            <button
              type="button"
              onClick={() => void update.install()}
              disabled={installing}
              className="flex items-center gap-2 rounded-lg bg-emerald-700 px-3 py-2 text-sm font-medium text-white hover:bg-emerald-600 disabled:opacity-60"
            >
              {installing ? (
                <Loader2 size={15} className="animate-spin" />
              ) : info.downloadUrl ? (
                <Download size={15} />
              ) : null}
              {installing
                ? 'Installing & Restarting...'
                : info.downloadUrl
                  ? `Update & Restart (v${info.latestVersion})`
                  : `Download v${info.latestVersion}`}
            </button>
          )}
          {info.releaseNotes && (
            <pre className="max-h-28 overflow-y-auto whitespace-pre-wrap break-words font-sans text-xs text-zinc-400">
              {info.releaseNotes}
            </pre>
          )}
        </div>
      )}
    </div>
  );
}
