import { ArrowUp, FileText, Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { errorMessage } from '../../lib/errors';
import { changelogToText } from '../../lib/sanitize';
import type { LocalMod, ModDbRelease } from '../../lib/types';
import { useBackend } from '../BackendContext';
import { DialogCloseButton, ModalDialog } from '../ModalDialog';

export const MAX_RELEASES_SHOWN = 5;

/** The releases newer than the installed version, newest first (at most five); else the newest. */
export function releasesToShow(releases: readonly ModDbRelease[], installedVersion: string): ModDbRelease[] {
  const newer: ModDbRelease[] = [];
  for (const release of releases) {
    if (release.modversion === installedVersion || newer.length >= MAX_RELEASES_SHOWN) break;
    newer.push(release);
  }
  if (newer.length) return newer;
  return releases.length ? [releases[0]] : [];
}

export interface ModUpdateDialogProps {
  mod: LocalMod;
  onClose: () => void;
  onConfirmUpdate: (mod: LocalMod) => Promise<void>;
}

// Shown instead of closing as if updated when the newer release has no download address.
export const NO_DOWNLOAD_MESSAGE = 'This release has no download address or file name, so it cannot be installed.';

export function ModUpdateDialog({ mod, onClose, onConfirmUpdate }: ModUpdateDialogProps) {
  const api = useBackend();
  const [releases, setReleases] = useState<ModDbRelease[] | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [updating, setUpdating] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setLoading(true);
    setError(null);
    api.getModDbDetail(mod.modid).then(
      (detail) => {
        if (!live) return;
        setReleases(releasesToShow(detail.releases ?? [], mod.version));
        setLoading(false);
      },
      (reason: unknown) => {
        if (!live) return;
        setError(errorMessage(reason));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [api, mod.modid, mod.version]);

  const confirm = async () => {
    if (!mod.latestDownloadUrl || !mod.latestFilename) {
      setRefusal(NO_DOWNLOAD_MESSAGE);
      return;
    }
    setUpdating(true);
    try {
      await onConfirmUpdate(mod);
      onClose();
    } catch {
      // The dialog stays open; the frame has shown the failure.
    } finally {
      setUpdating(false);
    }
  };

  return (
    <ModalDialog
      label={`Update ${mod.name}`}
      className="flex max-h-[min(82vh,100%)] w-full max-w-lg animate-scale-in flex-col rounded-xl border border-white/8 bg-[#12151c] shadow-2xl"
    >
      <div className="flex items-start gap-3 border-b border-white/5 px-5 py-4">
        <FileText size={20} className="mt-0.5 shrink-0 text-amber-400" />
        <div className="min-w-0 flex-1">
          <h2 className="truncate font-semibold text-zinc-100">Update {mod.name}</h2>
          <p className="font-mono text-xs text-zinc-400">
            v{mod.version} → v{mod.latestVersion ?? ''}
          </p>
        </div>
        <DialogCloseButton onClose={onClose} />
      </div>
      <div className="min-h-0 flex-1 space-y-3 overflow-y-auto px-5 py-4 text-sm">
        {loading ? (
          <div className="flex items-center gap-2 text-zinc-400">
            <Loader2 size={16} className="animate-spin" /> Fetching release changelog from Mod DB...
          </div>
        ) : error !== null ? (
          <div className="rounded-lg border border-rose-500/30 bg-rose-500/10 px-3 py-2 text-rose-200">
            Could not load changelog: {error}. You can still proceed with the update.
          </div>
        ) : !releases || releases.length === 0 ? (
          <p className="text-zinc-400">No release notes found.</p>
        ) : (
          releases.map((release) => (
            <div key={release.releaseid} className="rounded-lg border border-white/5 bg-[#161922] p-3" data-testid="release-card">
              <div className="mb-1 flex justify-between text-xs">
                <span className="font-semibold text-amber-400">v{release.modversion || mod.latestVersion}</span>
                {release.created && <span className="text-zinc-400">{release.created.split(' ')[0]}</span>}
              </div>
              <p className="whitespace-pre-wrap text-zinc-300">{changelogToText(release.changelog)}</p>
            </div>
          ))
        )}
      </div>
      {refusal && (
        <p role="alert" className="border-t border-white/5 px-5 pt-3 text-sm text-rose-300">
          {refusal}
        </p>
      )}
      <div className="flex justify-end gap-2 border-t border-white/5 px-5 py-3">
        <button type="button" onClick={onClose} className="rounded-lg px-3 py-1.5 text-sm text-zinc-300 hover:bg-white/5">
          Cancel
        </button>
        <button
          type="button"
          onClick={confirm}
          disabled={updating}
          className="flex items-center gap-2 rounded-lg bg-amber-500 px-3 py-1.5 text-sm font-semibold text-zinc-950 hover:bg-amber-400 disabled:opacity-60"
        >
          {updating ? <Loader2 size={14} className="animate-spin" /> : <ArrowUp size={14} />}
          {updating ? 'Updating...' : `Update to v${mod.latestVersion ?? ''}`}
        </button>
      </div>
    </ModalDialog>
  );
}
