// Per-profile overrides: memory cap, target game version, notes, executable and launch
// arguments, and the pinned mod versions (a snapshot of what is installed).
import {
  Camera,
  Check,
  Cpu,
  FolderOpen,
  GitBranch,
  Layers,
  Loader2,
  Terminal,
  type LucideIcon,
} from 'lucide-react';
import { useState, type FormEvent, type ReactNode } from 'react';
import { openDialog } from '../../lib/dialog';
import type { LocalMod, ModProfile, ProfileSettings } from '../../lib/types';
import { useDialogFocus } from '../../lib/dialogFocus';
import { belowBanner } from '../../lib/overlayTop';
import { DialogCloseButton } from '../ModalDialog';

export interface ProfileSettingsDialogProps {
  profile: ModProfile | null;
  localMods: LocalMod[];
  onClose: () => void;
  onSave: (profileId: string, settings: ProfileSettings) => Promise<void>;
  onSnapshotVersions: (profileId: string) => Promise<void>;
}

export const RAM_PRESETS: Array<[string, number | null]> = [
  ['Auto', null],
  ['4 GB', 4096],
  ['6 GB', 6144],
  ['8 GB', 8192],
  ['12 GB', 12288],
  ['16 GB', 16384],
];

const SAVED_MARK_MS = 1800;

interface Fields {
  gameVersion: string;
  exePath: string;
  launchArgs: string;
  notes: string;
  maxRamMb: number | null;
}

const fieldsOf = (p: ModProfile): Fields => ({
  gameVersion: p.settings.gameVersion ?? '',
  exePath: p.settings.exePathOverride ?? '',
  launchArgs: p.settings.launchArgsOverride ?? '',
  notes: p.settings.notes ?? '',
  maxRamMb: p.settings.maxRamMb ?? null,
});

const trimmedOrNull = (s: string): string | null => (s.trim() ? s.trim() : null);

const inputClass =
  'w-full rounded-lg border border-white/10 bg-[#0f1117] px-3 py-2 text-sm text-zinc-100 placeholder:text-zinc-500 focus:border-amber-500/40 focus:outline-none';

export function ProfileSettingsDialog({ profile, localMods, onClose, onSave, onSnapshotVersions }: ProfileSettingsDialogProps) {
  const dialogRef = useDialogFocus<HTMLElement>();
  // The fields follow every new record of the profile (open, and after each save or snapshot).
  const [source, setSource] = useState<ModProfile | null>(profile);
  const [fields, setFields] = useState<Fields | null>(profile ? fieldsOf(profile) : null);
  if (source !== profile) {
    setSource(profile);
    setFields(profile ? fieldsOf(profile) : null);
  }
  const [saving, setSaving] = useState(false);
  const [snapshotting, setSnapshotting] = useState(false);
  const [saved, setSaved] = useState(false);

  if (!profile || !fields) return null;
  const set = (patch: Partial<Fields>) => setFields({ ...fields, ...patch });

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (saving || snapshotting) return;
    setSaving(true);
    const record: ProfileSettings = {
      gameVersion: trimmedOrNull(fields.gameVersion),
      exePathOverride: trimmedOrNull(fields.exePath),
      launchArgsOverride: trimmedOrNull(fields.launchArgs),
      notes: trimmedOrNull(fields.notes),
      maxRamMb: fields.maxRamMb !== null && fields.maxRamMb > 0 ? fields.maxRamMb : null,
      pinnedModVersions: profile.settings.pinnedModVersions ?? {},
      sourceUrl: profile.settings.sourceUrl,
    };
    try {
      await onSave(profile.id, record);
      setSaved(true);
      setTimeout(() => setSaved(false), SAVED_MARK_MS);
    } catch {
      // The page has already shown the failure; the fields keep what was typed.
    } finally {
      setSaving(false);
    }
  };

  const snapshot = async () => {
    setSnapshotting(true);
    try {
      await onSnapshotVersions(profile.id);
    } catch {
      // Shown by the page; the pins stay as they were.
    } finally {
      setSnapshotting(false);
    }
  };

  const browse = async () => {
    const path = await openDialog({
      title: `Select Hollowfen.exe for ${profile.name}`,
      filters: [{ name: 'Executable', extensions: ['exe'] }],
    }).catch(() => null);
    if (path) set({ exePath: path });
  };

  const installed = new Map(localMods.filter((m) => m.modid).map((m) => [m.modid.toLowerCase(), m.version]));
  const pins = Object.entries(profile.settings.pinnedModVersions ?? {});

  return (
    <div className="fixed inset-0 z-40 flex animate-fade-in justify-end bg-black/50 backdrop-blur-[2px]" style={belowBanner()}>
      <aside
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-label={`${profile.name} — Profile Settings`}
        className="flex h-full w-full max-w-lg animate-slide-right flex-col border-l border-white/10 bg-[#12151c] shadow-2xl"
      >
        <header className="flex items-start gap-3 border-b border-white/5 px-5 py-4">
          <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-amber-500/10">
            <Layers size={18} className="text-amber-400" />
          </div>
          <div className="min-w-0 flex-1">
            <h2 className="truncate text-base font-semibold text-zinc-100">{profile.name} — Profile Settings</h2>
            <p className="text-xs text-zinc-400">Bespoke version control, RAM cap & launch overrides</p>
          </div>
          <DialogCloseButton onClose={onClose} />
        </header>

        <form onSubmit={submit} className="flex min-h-0 flex-1 flex-col">
          <div className="flex-1 space-y-5 overflow-y-auto px-5 py-4">
            <Section icon={Cpu} title="RAM Allocation (.NET Heap Limit)">
              <div className="flex flex-wrap gap-1.5">
                {RAM_PRESETS.map(([label, mb]) => (
                  <button
                    key={label}
                    type="button"
                    aria-pressed={fields.maxRamMb === mb}
                    onClick={() => set({ maxRamMb: mb })}
                    className={`rounded-lg px-3 py-1.5 text-xs font-medium ${
                      fields.maxRamMb === mb ? 'bg-amber-500 text-zinc-950' : 'bg-white/5 text-zinc-300 hover:bg-white/8'
                    }`}
                  >
                    {label}
                  </button>
                ))}
              </div>
              <div className="mt-2 flex items-center gap-2">
                <input
                  type="number"
                  aria-label="Maximum RAM (MB)"
                  min={512}
                  step={512}
                  value={fields.maxRamMb ?? ''}
                  onChange={(e) => set({ maxRamMb: e.target.value === '' ? null : Number(e.target.value) })}
                  placeholder="Auto (system managed)"
                  className={`${inputClass} max-w-[14rem]`}
                />
                <span className="text-xs text-zinc-400">MB (DOTNET_GCHeapHardLimit)</span>
              </div>
            </Section>

            <Section
              icon={GitBranch}
              title="Version Control"
              action={
                <button
                  type="button"
                  disabled={snapshotting}
                  onClick={snapshot}
                  className="inline-flex items-center gap-1.5 rounded-lg bg-white/5 px-2.5 py-1 text-xs text-zinc-200 hover:bg-white/8 disabled:opacity-50"
                >
                  {snapshotting ? <Loader2 size={12} className="animate-spin" /> : <Camera size={12} />}
                  {snapshotting ? 'Snapshotting...' : 'Snapshot Mod Versions'}
                </button>
              }
            >
              <label className="block space-y-1">
                <span className="text-xs text-zinc-400">Target Game Version</span>
                <input
                  value={fields.gameVersion}
                  onChange={(e) => set({ gameVersion: e.target.value })}
                  placeholder="e.g. 1.22.7"
                  className={inputClass}
                />
              </label>
              <label className="mt-3 block space-y-1">
                <span className="text-xs text-zinc-400">Profile Notes / Pack Version</span>
                <textarea
                  rows={2}
                  value={fields.notes}
                  onChange={(e) => set({ notes: e.target.value })}
                  placeholder="e.g. v1.2 — Added two new mods + config tweaks"
                  className={inputClass}
                />
              </label>
              {pins.length > 0 && (
                <div className="mt-3 max-h-40 overflow-y-auto rounded-lg border border-white/5 bg-[#0f1117] p-3" data-testid="pins">
                  <div className="mb-2 text-xs font-medium text-zinc-300">Pinned Mod Versions ({pins.length})</div>
                  <ul className="space-y-1">
                    {pins.map(([modid, version]) => {
                      const now = installed.get(modid.toLowerCase());
                      const drift = now !== undefined && now !== version;
                      return (
                        <li key={modid} className="flex justify-between gap-2 font-mono text-xs">
                          <span className="truncate text-zinc-300">{modid}</span>
                          <span className={drift ? 'text-amber-400' : 'text-zinc-400'}>
                            v{version}
                            {drift && ` (now v${now})`}
                          </span>
                        </li>
                      );
                    })}
                  </ul>
                </div>
              )}
            </Section>

            <Section icon={Terminal} title="Executable & Launch Overrides">
              <label className="block space-y-1">
                <span className="text-xs text-zinc-400">Custom Hollowfen.exe (optional)</span>
                <div className="flex gap-2">
                  <input
                    value={fields.exePath}
                    onChange={(e) => set({ exePath: e.target.value })}
                    placeholder="Uses global Settings executable if blank"
                    className={inputClass}
                  />
                  <button
                    type="button"
                    onClick={browse}
                    className="inline-flex shrink-0 items-center gap-1.5 rounded-lg bg-white/5 px-3 text-xs text-zinc-200 hover:bg-white/8"
                  >
                    <FolderOpen size={14} /> Browse
                  </button>
                </div>
              </label>
              <label className="mt-3 block space-y-1">
                <span className="text-xs text-zinc-400">Profile Launch Arguments (optional)</span>
                <input
                  value={fields.launchArgs}
                  onChange={(e) => set({ launchArgs: e.target.value })}
                  placeholder={'--openWorld "Homestead"'}
                  className={`${inputClass} font-mono`}
                />
              </label>
            </Section>
          </div>

          <footer className="flex items-center justify-end gap-3 border-t border-white/5 px-5 py-3">
            {saved && (
              <span className="inline-flex items-center gap-1 text-xs text-emerald-400">
                <Check size={14} /> Saved
              </span>
            )}
            <button
              type="submit"
              // A snapshot rewrites the pins; a save sent meanwhile would put the old ones back.
              disabled={saving || snapshotting}
              className="rounded-lg bg-amber-500 px-4 py-2 text-sm font-medium text-zinc-950 hover:bg-amber-400 disabled:opacity-60"
            >
              {saving ? 'Saving...' : 'Save Profile Settings'}
            </button>
          </footer>
        </form>
      </aside>
    </div>
  );
}

function Section({ icon: Icon, title, action, children }: { icon: LucideIcon; title: string; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="border-b border-white/5 pb-5 last:border-b-0">
      <div className="mb-3 flex items-center gap-2">
        <Icon size={14} className="text-amber-400" />
        <h3 className="text-[11px] font-semibold uppercase tracking-wider text-zinc-400">{title}</h3>
        {action && <div className="ml-auto">{action}</div>}
      </div>
      {children}
    </section>
  );
}
