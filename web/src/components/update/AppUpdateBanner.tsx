import { Download, FileText, Loader2, RefreshCw, X } from 'lucide-react';
import type { AppUpdateInfo } from '../../lib/types';

export interface AppUpdateBannerProps {
  update: AppUpdateInfo;
  installing: boolean;
  onOpenChangelog: () => void;
  onInstall: () => void;
  onDismiss: () => void;
}

/** The frame's notice of an available application update. */
export function AppUpdateBanner({ update, installing, onOpenChangelog, onInstall, onDismiss }: AppUpdateBannerProps) {
  return (
    <div
      role="status"
      data-testid="update-banner"
      className="mx-6 mt-3 flex animate-slide-up flex-wrap items-center gap-3 rounded-lg border border-emerald-500/30 bg-emerald-500/10 px-4 py-2.5 text-sm text-emerald-200"
    >
      <Download size={16} className="shrink-0 text-emerald-400" />
      <span className="min-w-0 flex-1">
        HFM v{update.latestVersion} is available (you are on v{update.currentVersion}).
      </span>
      <button
        type="button"
        onClick={onOpenChangelog}
        className="flex items-center gap-1.5 rounded-md border border-emerald-500/30 px-2.5 py-1 text-xs hover:bg-emerald-500/10"
      >
        <FileText size={13} />
        Changelog
      </button>
      <button
        type="button"
        onClick={onInstall}
        disabled={installing}
        className="flex items-center gap-1.5 rounded-md bg-emerald-700 px-2.5 py-1 text-xs font-medium text-white hover:bg-emerald-600 disabled:opacity-60"
      >
        {installing ? <Loader2 size={13} className="animate-spin" /> : <Download size={13} />}
        {installing ? 'Installing & Restarting...' : 'Update & Restart'}
      </button>
      <button type="button" aria-label="Dismiss update" onClick={onDismiss} className="rounded p-1 hover:bg-white/5">
        <X size={14} />
      </button>
    </div>
  );
}

/** Shown in the banner's place once the update was handed over and the page waits for the new version. */
export function RestartNotice() {
  return (
    <div
      role="status"
      data-testid="restart-notice"
      className="mx-6 mt-3 flex animate-slide-up items-center gap-3 rounded-lg border border-emerald-500/30 bg-emerald-500/10 px-4 py-2.5 text-sm text-emerald-200"
    >
      <RefreshCw size={16} className="shrink-0 animate-spin text-emerald-400" />
      <span>Hollowfen Mod Manager is restarting with the update; this page reconnects by itself.</span>
    </div>
  );
}
