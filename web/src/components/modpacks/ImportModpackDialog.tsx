// Imports a modpack as a new profile: inspect a share code, a file or an https address,
// show how each mod would be obtained, then install and create the profile.
import { AlertTriangle, Download, FolderOpen, Loader2, PackageCheck } from 'lucide-react';
import { useState } from 'react';
import { openDialog } from '../../lib/dialog';
import { errorMessage } from '../../lib/errors';
import type { ImportResult, ModpackPreview, ModpackPreviewItem } from '../../lib/types';
import { useBackend } from '../BackendContext';
import { DialogCloseButton, ModalDialog } from '../ModalDialog';
import { inputClass } from './ShareModpackDialog';

export interface ImportModpackDialogProps {
  onClose: () => void;
  onImported: (result: ImportResult) => Promise<void> | void;
  onError: (message: string) => void;
}

function StatusChip({ status }: { status: ModpackPreviewItem['status'] }) {
  const chip = 'inline-flex shrink-0 items-center gap-1 rounded px-1.5 py-0.5 text-[10px] font-medium';
  switch (status) {
    case 'installed':
      return (
        <span className={`${chip} bg-emerald-500/10 text-emerald-300`}>
          <PackageCheck size={12} /> Installed
        </span>
      );
    case 'downloadable':
      return (
        <span className={`${chip} bg-amber-500/10 text-amber-300`}>
          <Download size={12} /> Will Download
        </span>
      );
    case 'missing':
      return (
        <span className={`${chip} bg-rose-500/10 text-rose-300`}>
          <AlertTriangle size={12} /> Manual Install
        </span>
      );
    default:
      return null;
  }
}

export function ImportModpackDialog({ onClose, onImported, onError }: ImportModpackDialogProps) {
  const api = useBackend();
  const [source, setSource] = useState('');
  const [preview, setPreview] = useState<ModpackPreview | null>(null);
  const [profileName, setProfileName] = useState('');
  const [restoreConfigs, setRestoreConfigs] = useState(true);
  const [inspecting, setInspecting] = useState(false);
  const [applying, setApplying] = useState(false);

  const inspect = async (text: string) => {
    const trimmed = text.trim();
    if (!trimmed) return;
    setInspecting(true);
    try {
      const next = await api.previewModpackImport(trimmed);
      setPreview(next);
      setProfileName(next.manifest.name);
      setRestoreConfigs(next.hasConfigs);
    } catch (e) {
      onError(errorMessage(e));
    } finally {
      setInspecting(false);
    }
  };

  const chooseFile = async () => {
    const path = await openDialog({ filters: [{ name: 'HFM Modpack', extensions: ['json', 'zip'] }] }).catch(() => null);
    if (!path) return;
    setSource(path);
    await inspect(path);
  };

  const install = async () => {
    if (!preview) return;
    setApplying(true);
    try {
      const result = await api.applyModpackImport({
        source: source.trim(),
        profileName: profileName.trim() || preview.manifest.name,
        restoreConfigs,
        expectedManifestHash: preview.manifestHash,
      });
      await onImported(result);
      onClose();
    } catch (e) {
      onError(errorMessage(e));
    } finally {
      setApplying(false);
    }
  };

  const configCount = preview?.manifest.includedConfigs.length ?? 0;

  return (
    <ModalDialog
      label="Import Modpack"
      className="flex max-h-[85vh] w-full max-w-xl flex-col rounded-xl border border-white/10 bg-[#12151c] shadow-2xl"
    >
      <header className="flex items-center gap-2 border-b border-white/5 px-5 py-3">
        <Download size={16} className="text-amber-400" />
        <h2 className="flex-1 text-sm font-semibold text-zinc-100">Import Modpack</h2>
        <DialogCloseButton onClose={onClose} />
      </header>

      <div className="min-h-0 flex-1 space-y-4 overflow-y-auto px-5 py-4">
        <div className="flex gap-2">
          <input
            aria-label="Modpack source"
            value={source}
            onChange={(e) => setSource(e.target.value)}
            placeholder="Paste hfm1:... code, GitHub raw/Gist URL, or choose a file..."
            className={`${inputClass} min-w-0 flex-1 font-mono text-xs`}
          />
          <button
            type="button"
            onClick={chooseFile}
            className="inline-flex items-center gap-1.5 rounded-lg bg-white/5 px-3 py-2 text-sm text-zinc-200 hover:bg-white/8"
          >
            <FolderOpen size={14} /> File
          </button>
          <button
            type="button"
            onClick={() => inspect(source)}
            disabled={!source.trim() || inspecting}
            className="inline-flex min-w-[5rem] items-center justify-center rounded-lg bg-amber-500 px-3 py-2 text-sm font-medium text-zinc-950 hover:bg-amber-400 disabled:opacity-50"
          >
            {inspecting ? <Loader2 size={14} className="animate-spin" aria-label="Inspecting" /> : 'Inspect'}
          </button>
        </div>

        {preview && (
          <>
            <div className="space-y-3 rounded-lg border border-white/10 bg-white/[0.02] p-3" data-testid="modpack-summary">
              <div className="flex items-center gap-2">
                <h3 className="min-w-0 flex-1 truncate font-semibold text-zinc-100">{preview.manifest.name}</h3>
                {preview.manifest.gameVersion && (
                  <span className="shrink-0 rounded bg-white/5 px-1.5 py-0.5 text-[10px] text-zinc-300">
                    HF {preview.manifest.gameVersion}
                  </span>
                )}
              </div>
              {preview.manifest.description && <p className="text-xs text-zinc-400">{preview.manifest.description}</p>}
              <label className="block text-xs text-zinc-400">
                New Profile Name
                <input value={profileName} onChange={(e) => setProfileName(e.target.value)} className={`${inputClass} mt-1`} />
              </label>
              {preview.hasConfigs && (
                <label className="flex items-center gap-2 text-sm text-zinc-200">
                  <input
                    type="checkbox"
                    checked={restoreConfigs}
                    onChange={(e) => setRestoreConfigs(e.target.checked)}
                    className="accent-amber-500"
                  />
                  Restore {configCount} bundled ModConfig/ file(s)
                </label>
              )}
            </div>
            <ul className="max-h-56 divide-y divide-white/5 overflow-y-auto rounded-lg border border-white/10" aria-label="Modpack mods">
              {preview.items.map((item, i) => (
                <li key={`${item.modid}-${i}`} className="flex items-center gap-3 px-3 py-2">
                  <div className="min-w-0 flex-1">
                    <div className="truncate text-sm text-zinc-100">{item.name}</div>
                    <div className="truncate font-mono text-[11px] text-zinc-400">
                      {item.modid}
                      {item.resolvedVersion ? ` • v${item.resolvedVersion}` : ''}
                    </div>
                  </div>
                  <StatusChip status={item.status} />
                </li>
              ))}
            </ul>
          </>
        )}
      </div>

      <footer className="flex justify-end gap-2 border-t border-white/5 px-5 py-3">
        <button type="button" onClick={onClose} className="rounded-lg bg-white/5 px-3 py-2 text-sm text-zinc-200 hover:bg-white/8">
          Cancel
        </button>
        <button
          type="button"
          onClick={install}
          disabled={!preview || applying}
          className="inline-flex items-center gap-1.5 rounded-lg bg-amber-500 px-3 py-2 text-sm font-medium text-zinc-950 hover:bg-amber-400 disabled:opacity-50"
        >
          {applying ? <Loader2 size={14} className="animate-spin" /> : <Download size={14} />}
          {applying ? 'Installing Mods...' : 'Install & Create Profile'}
        </button>
      </footer>
    </ModalDialog>
  );
}
