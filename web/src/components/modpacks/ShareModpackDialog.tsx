// Shares one profile as a modpack: a share code copied to the clipboard, or a file on disk
// (a bare manifest, or a bundle that also carries the ModConfig files).
import { Archive, Check, Copy, Loader2, Share2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { saveDialog } from '../../lib/dialog';
import { errorMessage } from '../../lib/errors';
import type { ModProfile } from '../../lib/types';
import { useBackend } from '../BackendContext';
import { DialogCloseButton, ModalDialog } from '../ModalDialog';

export interface ShareModpackDialogProps {
  profile: ModProfile;
  onClose: () => void;
  onError: (message: string) => void;
}

const COPIED_AFTER_GENERATE_MS = 2000;
const COPIED_AFTER_LINK_MS = 1500;

/** The proposed file name's stem: lower case, every run outside a-z 0-9 - _ as one "-". */
export function modpackFileStem(packName: string): string {
  return packName.trim().toLowerCase().replace(/[^a-z0-9_-]+/g, '-');
}

export const inputClass =
  'w-full rounded-lg border border-white/10 bg-[#0f1117] px-3 py-2 text-sm text-zinc-100 placeholder:text-zinc-500 focus:border-amber-500/40 focus:outline-none';

export function ShareModpackDialog({ profile, onClose, onError }: ShareModpackDialogProps) {
  const api = useBackend();
  const [packName, setPackName] = useState(profile.name);
  const [author, setAuthor] = useState('');
  const [description, setDescription] = useState(profile.settings.notes ?? '');
  const [includeConfigs, setIncludeConfigs] = useState(false);
  const [code, setCode] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [busy, setBusy] = useState(false);
  const [exportedPath, setExportedPath] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const markCopied = (ms: number) => {
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), ms);
  };

  const blocked = busy || !packName.trim();

  const generate = async () => {
    setBusy(true);
    try {
      const generated = await api.generateModpackCode({ profileId: profile.id, packName, author, description });
      setCode(generated);
      await navigator.clipboard.writeText(generated);
      markCopied(COPIED_AFTER_GENERATE_MS);
    } catch (e) {
      onError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };

  const copyShown = () => {
    if (!code) return;
    navigator.clipboard.writeText(code).catch(() => undefined);
    markCopied(COPIED_AFTER_LINK_MS);
  };

  const exportFile = async () => {
    const extension = includeConfigs ? 'hfmpack.zip' : 'hfmpack.json';
    const filter = includeConfigs
      ? { name: 'HFM Modpack Bundle', extensions: ['zip'] }
      : { name: 'HFM Modpack Manifest', extensions: ['json'] };
    const path = await saveDialog({ defaultPath: `${modpackFileStem(packName)}.${extension}`, filters: [filter] }).catch(
      () => null,
    );
    if (!path) return;
    setBusy(true);
    try {
      await api.exportModpackFile({ profileId: profile.id, destPath: path, packName, author, description, includeConfigs });
      setExportedPath(path);
    } catch (e) {
      onError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <ModalDialog
      label={`Share Modpack — ${profile.name}`}
      className="flex max-h-full w-full max-w-lg flex-col rounded-xl border border-white/10 bg-[#12151c] shadow-2xl"
    >
      <header className="flex items-center gap-2 border-b border-white/5 px-5 py-3">
        <Share2 size={16} className="text-amber-400" />
        <h2 className="min-w-0 flex-1 truncate text-sm font-semibold text-zinc-100">Share Modpack — {profile.name}</h2>
        <DialogCloseButton onClose={onClose} />
      </header>

      <div className="space-y-4 overflow-y-auto px-5 py-4">
        <div className="grid grid-cols-2 gap-3">
          <label className="block text-xs text-zinc-400">
            Pack Name
            <input value={packName} onChange={(e) => setPackName(e.target.value)} className={`${inputClass} mt-1`} />
          </label>
          <label className="block text-xs text-zinc-400">
            Author (optional)
            <input
              value={author}
              onChange={(e) => setAuthor(e.target.value)}
              placeholder="Your name"
              className={`${inputClass} mt-1`}
            />
          </label>
        </div>
        <label className="block text-xs text-zinc-400">
          Description (optional)
          <textarea
            rows={2}
            value={description}
            onChange={(e) => setDescription(e.target.value)}
            placeholder="Short summary of this modpack..."
            className={`${inputClass} mt-1 resize-none`}
          />
        </label>
        <label className="flex cursor-pointer items-start gap-3 rounded-lg border border-white/10 bg-white/[0.02] p-3">
          <input
            type="checkbox"
            checked={includeConfigs}
            onChange={(e) => setIncludeConfigs(e.target.checked)}
            className="mt-0.5 accent-amber-500"
          />
          <span>
            <span className="block text-sm text-zinc-200">Include ModConfig/ files (exports .hfmpack.zip)</span>
            <span className="block text-xs text-zinc-400">Bundles your tweaked mod configs alongside the manifest.</span>
          </span>
        </label>

        {code && (
          <div className="rounded-lg border border-emerald-500/30 bg-emerald-500/5 p-3" data-testid="share-code">
            <div className="mb-1.5 flex items-center justify-between text-xs text-emerald-300">
              <span>Share Code ({profile.enabledModids.length} mods)</span>
              <button type="button" onClick={copyShown} className="inline-flex items-center gap-1 hover:text-emerald-200">
                {copied ? <Check size={12} /> : <Copy size={12} />}
                {copied ? 'Copied!' : 'Copy'}
              </button>
            </div>
            <div className="max-h-20 overflow-y-auto break-all font-mono text-[11px] text-zinc-300">{code}</div>
          </div>
        )}
        {exportedPath && (
          <p className="text-xs text-emerald-300">
            Exported successfully to <span className="font-mono">{exportedPath}</span>
          </p>
        )}
      </div>

      <footer className="flex justify-end gap-2 border-t border-white/5 px-5 py-3">
        <button
          type="button"
          onClick={generate}
          disabled={blocked}
          className="inline-flex items-center gap-1.5 rounded-lg bg-white/5 px-3 py-2 text-sm text-zinc-200 hover:bg-white/8 disabled:opacity-50"
        >
          {busy ? <Loader2 size={14} className="animate-spin" /> : <Copy size={14} />} Copy Share Code
        </button>
        <button
          type="button"
          onClick={exportFile}
          disabled={blocked}
          className="inline-flex items-center gap-1.5 rounded-lg bg-amber-500 px-3 py-2 text-sm font-medium text-zinc-950 hover:bg-amber-400 disabled:opacity-50"
        >
          <Archive size={14} /> {includeConfigs ? 'Export .hfmpack.zip' : 'Export .hfmpack.json'}
        </button>
      </footer>
    </ModalDialog>
  );
}
