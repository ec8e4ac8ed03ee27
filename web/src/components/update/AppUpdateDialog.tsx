// What a newer release brings; the frame performs the update the user asks for.
import { Download, ExternalLink, FileText, Loader2 } from 'lucide-react';
import { useBackend } from '../BackendContext';
import { DialogCloseButton, ModalDialog } from '../ModalDialog';
import type { AppUpdateInfo } from '../../lib/types';

export interface AppUpdateDialogProps {
  updateInfo: AppUpdateInfo;
  installing: boolean;
  onClose: () => void;
  onInstall: () => void;
}

export function AppUpdateDialog({ updateInfo, installing, onClose, onInstall }: AppUpdateDialogProps) {
  const api = useBackend();
  const notes = updateInfo.releaseNotes?.trim() ? updateInfo.releaseNotes.trim() : null;
  const primaryLabel = installing
    ? 'Installing...'
    : updateInfo.downloadUrl
      ? 'Update & Restart'
      : `Download v${updateInfo.latestVersion}`;

  // Neither the backdrop nor Escape closes it: only the two close buttons do.
  return (
    <ModalDialog
      layer="z-[60]"
      labelledBy="app-update-title"
      className="flex max-h-[80vh] w-full max-w-xl animate-scale-in flex-col overflow-hidden rounded-xl border border-white/10 bg-[#12151c] shadow-2xl"
    >
      <header className="flex items-start gap-3 border-b border-white/5 px-5 py-4">
        <FileText size={20} className="mt-0.5 shrink-0 text-amber-400" />
        <div className="min-w-0 flex-1">
          <h2 id="app-update-title" className="truncate text-base font-semibold text-zinc-100">
            What&apos;s New in HFM v{updateInfo.latestVersion}
          </h2>
          <p className="text-xs text-zinc-400">Current version: v{updateInfo.currentVersion}</p>
        </div>
        <DialogCloseButton label="Close dialog" onClose={onClose} />
      </header>

      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
        {notes !== null ? (
          <pre className="whitespace-pre-wrap break-words font-sans text-sm text-zinc-300">{notes}</pre>
        ) : (
          <p className="text-sm text-zinc-400">
            No release notes were included for v{updateInfo.latestVersion}. You can view the release page on GitHub
            for details.
          </p>
        )}
      </div>

      <footer className="flex items-center gap-3 border-t border-white/5 px-5 py-3">
        <button
          type="button"
          onClick={() => {
            api.openExternalUrl(updateInfo.htmlUrl).catch(() => {});
          }}
          className="flex items-center gap-1.5 text-sm text-amber-300 hover:underline"
        >
          <ExternalLink size={14} />
          View on GitHub
        </button>
        <div className="flex-1" />
        <button
          type="button"
          onClick={onClose}
          className="rounded-lg border border-white/10 px-3 py-2 text-sm text-zinc-300 hover:bg-white/5"
        >
          Close
        </button>
        <button
          type="button"
          onClick={onInstall}
          disabled={installing}
          className="flex items-center gap-2 rounded-lg bg-amber-500 px-3 py-2 text-sm font-medium text-zinc-950 hover:bg-amber-400 disabled:opacity-60"
        >
          {installing ? (
            <Loader2 size={14} className="animate-spin" />
          ) : updateInfo.downloadUrl ? (
            <Download size={14} />
          ) : null}
          {primaryLabel}
        </button>
      </footer>
    </ModalDialog>
  );
}
