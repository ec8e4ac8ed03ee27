// The "profiles" tab: every mod profile as a card; create, rename, delete, activate, the
// per-profile settings, sharing as a modpack, importing one and re-syncing a profile from the
// address it came from. The profile data is the frame's; every change goes through it.
import { Check, Copy, Download, Layers, Pencil, Plus, RefreshCw, Share2, SlidersHorizontal, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useBackend } from '../components/BackendContext';
import { ImportModpackDialog } from '../components/modpacks/ImportModpackDialog';
import { ShareModpackDialog } from '../components/modpacks/ShareModpackDialog';
import { ProfileSettingsDialog } from '../components/profiles/ProfileSettingsDialog';
import { errorMessage } from '../lib/errors';
import type { ImportResult, LocalMod, ModProfile, ProfileSettings } from '../lib/types';

export interface ProfilesPageProps {
  profiles: ModProfile[];
  localMods: LocalMod[];
  activeProfileId: string | null;
  onSwitchProfile: (profileId: string) => Promise<void> | void;
  onCreateProfile: (name: string, cloneCurrent: boolean) => Promise<void> | void;
  onRenameProfile: (profileId: string, newName: string) => Promise<void> | void;
  onDeleteProfile: (profileId: string) => Promise<void> | void;
  /** Rejects with the failure; the page shows it in the error banner. */
  onUpdateProfileSettings: (profileId: string, settings: ProfileSettings) => Promise<void>;
  /** Rejects with the failure; the page shows it in the error banner. */
  onSnapshotProfileVersions: (profileId: string) => Promise<void>;
  onModpackImported: (result: ImportResult) => Promise<void> | void;
  onError: (message: string) => void;
}

/** The card's RAM chip: whole gigabytes, halves rounded up; none for an unset or zero cap. */
export function ramChip(maxRamMb: number | null | undefined): string | null {
  return maxRamMb ? `${Math.round(maxRamMb / 1024)} GB RAM` : null;
}

export function ProfilesPage({
  profiles,
  localMods,
  activeProfileId,
  onSwitchProfile,
  onCreateProfile,
  onRenameProfile,
  onDeleteProfile,
  onUpdateProfileSettings,
  onSnapshotProfileVersions,
  onModpackImported,
  onError,
}: ProfilesPageProps) {
  const api = useBackend();
  const [name, setName] = useState('');
  const [cloneCurrent, setCloneCurrent] = useState(true);
  const [creating, setCreating] = useState(false);
  const [renameId, setRenameId] = useState<string | null>(null);
  const [renameText, setRenameText] = useState('');
  const [settingsId, setSettingsId] = useState<string | null>(null);
  const [shareTarget, setShareTarget] = useState<ModProfile | null>(null);
  const [importOpen, setImportOpen] = useState(false);
  const [syncing, setSyncing] = useState<string | null>(null);
  // Guards the one re-sync of the page before the state update shows.
  const syncRunning = useRef(false);

  const resync = async (profile: ModProfile) => {
    const source = profile.settings.sourceUrl;
    if (!source || syncRunning.current) return;
    syncRunning.current = true;
    setSyncing(profile.id);
    try {
      const result = await api.applyModpackImport({
        source,
        profileName: `${profile.name} (Synced)`,
        restoreConfigs: false,
        expectedManifestHash: null,
      });
      await onModpackImported(result);
    } catch (err) {
      onError(errorMessage(err));
    } finally {
      syncRunning.current = false;
      setSyncing(null);
    }
  };

  const create = async (e: FormEvent) => {
    e.preventDefault();
    if (!name.trim() || creating) return;
    setCreating(true);
    try {
      await onCreateProfile(name.trim(), cloneCurrent);
    } catch (err) {
      onError(errorMessage(err));
    } finally {
      setName('');
      setCreating(false);
    }
  };

  const commitRename = async (profile: ModProfile) => {
    const text = renameText.trim();
    if (!text) {
      setRenameId(null);
      return;
    }
    try {
      await onRenameProfile(profile.id, text);
    } catch (err) {
      onError(errorMessage(err));
    } finally {
      setRenameId((id) => (id === profile.id ? null : id));
    }
  };

  // Failures of the dialog's calls go to the banner, and still reach the dialog so that it
  // shows no saved mark.
  const reported =
    <A extends unknown[]>(call: (...args: A) => Promise<void>) =>
    async (...args: A) => {
      try {
        await call(...args);
      } catch (e) {
        onError(errorMessage(e));
        throw e;
      }
    };

  const settingsProfile = settingsId ? (profiles.find((p) => p.id === settingsId) ?? null) : null;

  return (
    <div className="h-full overflow-y-auto px-6 py-5">
      <div className="mx-auto max-w-4xl space-y-5">
        <form onSubmit={create} className="flex flex-wrap items-center gap-3 rounded-xl border border-white/5 bg-[#141720] p-3">
          <input
            value={name}
            onChange={(e) => setName(e.target.value)}
            placeholder="New profile name (e.g. Homestead Server)..."
            className="min-w-[14rem] flex-1 rounded-lg border border-white/10 bg-[#0f1117] px-3 py-2 text-sm text-zinc-100 placeholder:text-zinc-500 focus:border-amber-500/40 focus:outline-none"
          />
          <label className="inline-flex items-center gap-1.5 text-sm text-zinc-300">
            <input
              type="checkbox"
              checked={cloneCurrent}
              onChange={(e) => setCloneCurrent(e.target.checked)}
              className="accent-amber-500"
            />
            <Copy size={14} className="text-zinc-500" />
            Snapshot enabled mods
          </label>
          <button
            type="submit"
            disabled={!name.trim() || creating}
            className="inline-flex items-center gap-1.5 rounded-lg bg-amber-500 px-3 py-2 text-sm font-medium text-zinc-950 hover:bg-amber-400 disabled:opacity-50"
          >
            <Plus size={14} /> Create Profile
          </button>
          <button
            type="button"
            onClick={() => setImportOpen(true)}
            className="inline-flex items-center gap-1.5 rounded-lg bg-white/5 px-3 py-2 text-sm text-zinc-200 hover:bg-white/8"
          >
            <Download size={14} /> Import Modpack
          </button>
        </form>

        <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
          {profiles.map((p) => (
            <ProfileCard
              key={p.id}
              profile={p}
              active={p.id === activeProfileId}
              renaming={renameId === p.id}
              renameText={renameText}
              onRenameText={setRenameText}
              onStartRename={() => {
                setRenameId(p.id);
                setRenameText(p.name);
              }}
              onCommitRename={() => commitRename(p)}
              onCancelRename={() => setRenameId(null)}
              syncing={syncing === p.id}
              onResync={() => resync(p)}
              onShare={() => setShareTarget(p)}
              onSettings={() => setSettingsId(p.id)}
              onDelete={() => onDeleteProfile(p.id)}
              onActivate={() => onSwitchProfile(p.id)}
            />
          ))}
        </div>
      </div>

      {/* A fresh dialog per opening: no saved mark or running save carries over to the next. */}
      <ProfileSettingsDialog
        key={settingsId ?? ''}
        profile={settingsProfile}
        localMods={localMods}
        onClose={() => setSettingsId(null)}
        onSave={reported(onUpdateProfileSettings)}
        onSnapshotVersions={reported(onSnapshotProfileVersions)}
      />
      {shareTarget && <ShareModpackDialog profile={shareTarget} onClose={() => setShareTarget(null)} onError={onError} />}
      {importOpen && (
        <ImportModpackDialog onClose={() => setImportOpen(false)} onImported={onModpackImported} onError={onError} />
      )}
    </div>
  );
}

interface CardProps {
  profile: ModProfile;
  active: boolean;
  renaming: boolean;
  renameText: string;
  onRenameText: (text: string) => void;
  onStartRename: () => void;
  onCommitRename: () => void;
  onCancelRename: () => void;
  syncing: boolean;
  onResync: () => void;
  onShare: () => void;
  onSettings: () => void;
  onDelete: () => void;
  onActivate: () => void;
}

function ProfileCard({
  profile: p,
  active,
  renaming,
  renameText,
  onRenameText,
  onStartRename,
  onCommitRename,
  onCancelRename,
  syncing,
  onResync,
  onShare,
  onSettings,
  onDelete,
  onActivate,
}: CardProps) {
  const inputRef = useRef<HTMLInputElement>(null);
  // Escape leaves without a call; the blur that follows must not commit.
  const cancelled = useRef(false);
  useEffect(() => {
    if (renaming) {
      cancelled.current = false;
      inputRef.current?.focus();
    }
  }, [renaming]);

  const count = p.enabledModids.length;
  const pins = Object.keys(p.settings.pinnedModVersions ?? {}).length;
  const ram = ramChip(p.settings.maxRamMb);
  const chips = [
    p.settings.gameVersion ? { text: `HF ${p.settings.gameVersion}`, accent: false } : null,
    ram ? { text: ram, accent: false } : null,
    pins > 0 ? { text: `${pins} pinned`, accent: true } : null,
  ].filter((c): c is { text: string; accent: boolean } => c !== null);
  const iconButton = 'rounded-md p-1.5 text-zinc-400 hover:bg-white/5 hover:text-zinc-200';

  return (
    <div
      data-testid="profile-card"
      className={`flex flex-col gap-3 rounded-xl border p-4 transition hover:-translate-y-0.5 ${
        active ? 'border-amber-500/40 bg-amber-500/8' : 'border-white/5 bg-[#161922] hover:border-white/12'
      }`}
    >
      <div className="flex items-start gap-3">
        <div
          className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-lg ${
            active ? 'bg-amber-500/15 text-amber-400' : 'bg-white/5 text-zinc-400'
          }`}
        >
          <Layers size={18} />
        </div>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            {renaming ? (
              <input
                ref={inputRef}
                aria-label="Profile name"
                value={renameText}
                onChange={(e) => onRenameText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    e.currentTarget.blur();
                  } else if (e.key === 'Escape') {
                    cancelled.current = true;
                    onCancelRename();
                  }
                }}
                onBlur={() => {
                  if (!cancelled.current) onCommitRename();
                }}
                className="w-full rounded-md border border-amber-500/40 bg-[#0f1117] px-2 py-1 text-sm text-zinc-100 focus:outline-none"
              />
            ) : (
              <h3 className={`truncate font-semibold ${active ? 'text-amber-300' : 'text-zinc-100'}`}>{p.name}</h3>
            )}
            {p.isBuiltin && (
              <span className="shrink-0 rounded bg-white/5 px-1.5 py-0.5 text-[10px] text-zinc-400">Built-in</span>
            )}
          </div>
          <p className="mt-0.5 text-xs text-zinc-400">
            {p.id === 'vanilla'
              ? 'All mods moved to ModsDisabled'
              : `${count} enabled mod${count === 1 ? '' : 's'}`}
          </p>
        </div>
        <div className="flex shrink-0 items-center">
          {p.settings.sourceUrl && (
            <button
              type="button"
              title="Sync latest modpack from GitHub URL"
              aria-label="Sync latest modpack"
              onClick={onResync}
              disabled={syncing}
              className={`${iconButton} text-emerald-400 hover:text-emerald-300 disabled:opacity-60`}
            >
              <RefreshCw size={14} className={syncing ? 'animate-spin' : ''} />
            </button>
          )}
          <button type="button" title="Share / Export Modpack" aria-label="Share modpack" onClick={onShare} className={iconButton}>
            <Share2 size={14} />
          </button>
          <button
            type="button"
            title="Profile settings (RAM, version control, launch overrides)"
            aria-label="Profile settings"
            onClick={onSettings}
            className={iconButton}
          >
            <SlidersHorizontal size={14} />
          </button>
          {!p.isBuiltin && (
            <>
              <button type="button" title="Rename profile" aria-label="Rename profile" onClick={onStartRename} className={iconButton}>
                <Pencil size={14} />
              </button>
              <button
                type="button"
                title="Delete profile"
                aria-label="Delete profile"
                onClick={onDelete}
                className={`${iconButton} hover:text-rose-400`}
              >
                <Trash2 size={14} />
              </button>
            </>
          )}
        </div>
      </div>

      {chips.length > 0 && (
        <div className="flex flex-wrap gap-1.5" data-testid="profile-chips">
          {chips.map((c) => (
            <span
              key={c.text}
              className={`rounded px-1.5 py-0.5 text-[10px] ${c.accent ? 'bg-amber-500/10 text-amber-300' : 'bg-white/5 text-zinc-300'}`}
            >
              {c.text}
            </span>
          ))}
        </div>
      )}

      <div className="mt-auto flex justify-end">
        {active ? (
          <span className="inline-flex items-center gap-1 text-xs font-medium text-amber-300">
            <Check size={14} /> Active Profile
          </span>
        ) : (
          <button
            type="button"
            onClick={onActivate}
            className="rounded-lg bg-white/5 px-3 py-1.5 text-xs font-medium text-zinc-200 hover:bg-white/8"
          >
            Activate
          </button>
        )}
      </div>
    </div>
  );
}
