import {
  Bug,
  Check,
  Copy,
  FolderOpen,
  Lock,
  Palette,
  RefreshCw,
  RotateCcw,
  Sparkles,
  Terminal,
  Trash2,
  WandSparkles,
} from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { useBackend } from '../components/BackendContext';
import { DATA_DIALOG, EXE_DIALOG, PathField } from '../components/onboarding/OnboardingWizard';
import type { UpdateInstall } from '../app/useUpdateInstall';
import { CheckForUpdatesButton, UpdateStatus, useUpdateCheck } from '../components/update/UpdatesCard';
import { openDialog } from '../lib/dialog';
import { errorMessage } from '../lib/errors';
import { useMark } from '../lib/useMark';
import type { AppSettings } from '../lib/types';
import { applyTheme, normalizeThemeId, THEMES } from '../themes/themes';

export const MARK_MS = 2000;

export interface SettingsPageProps {
  settings: AppSettings;
  devMode?: boolean;
  /** Rejects with the failure. */
  onSaveSettings: (settings: AppSettings) => Promise<void>;
  onOpenOnboarding: () => void;
  onResetOnboarding?: () => Promise<void>;
  onRefreshMods?: () => Promise<void>;
  onDisableDevMode?: () => void;
  /** Shows a failure that this page has no place for. */
  onError: (message: string) => void;
  /** The frame's application update install, so that its banner and this card are busy together. */
  updateInstall?: UpdateInstall;
}

const trimmedOrNull = (text: string): string | null => (text.trim() ? text.trim() : null);

/** The clipboard text of "Copy Diagnostics JSON". */
export function diagnosticsText(settings: AppSettings, userAgent: string, now: Date): string {
  return JSON.stringify({ settings, userAgent, timestamp: now.toISOString() }, null, 2);
}

function Card({
  title,
  subtitle,
  icon,
  accent,
  action,
  children,
}: {
  title: string;
  subtitle: string;
  icon?: ReactNode;
  accent?: boolean;
  /** Shown on the right of the title row. */
  action?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section
      className={`rounded-xl border p-5 ${accent ? 'animate-slide-up border-amber-500/30 bg-[#141720]' : 'border-white/5 bg-[#141720]'}`}
    >
      <div className="mb-4 flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <h2 className={`flex items-center gap-2 text-sm font-semibold ${accent ? 'text-amber-300' : 'text-zinc-100'}`}>
            {icon}
            {title}
          </h2>
          <p className="text-xs text-zinc-400">{subtitle}</p>
        </div>
        {action}
      </div>
      {children}
    </section>
  );
}

const buttonClass =
  'flex items-center gap-2 rounded-lg border border-white/8 bg-[#161922] px-3 py-2 text-sm text-zinc-300 hover:bg-[#171b26] disabled:opacity-60';

export function SettingsPage({
  settings,
  devMode = false,
  onSaveSettings,
  onOpenOnboarding,
  onResetOnboarding,
  onRefreshMods,
  onDisableDevMode,
  onError,
  updateInstall,
}: SettingsPageProps) {
  const api = useBackend();
  const [exePath, setExePath] = useState(settings.gameExePath ?? '');
  const [dataPath, setDataPath] = useState(settings.dataPath ?? '');
  const [launchArgs, setLaunchArgs] = useState(settings.launchArgs ?? '');
  const [autoCheck, setAutoCheck] = useState(settings.autoCheckUpdates ?? false);
  const [saving, setSaving] = useState(false);
  const [rescanning, setRescanning] = useState(false);
  const [saved, markSaved] = useMark(MARK_MS);
  const [cacheCleared, markCacheCleared] = useMark(MARK_MS);
  const [copied, markCopied] = useMark(MARK_MS);
  const shown = useRef(true);
  useEffect(
    () => () => {
      shown.current = false;
    },
    [],
  );

  const updates = useUpdateCheck(api, updateInstall);
  const currentTheme = normalizeThemeId(settings.theme);
  const report = (reason: unknown) => onError(errorMessage(reason));

  const save = async (event?: FormEvent) => {
    event?.preventDefault();
    if (saving) return;
    setSaving(true);
    try {
      await onSaveSettings({
        ...settings,
        gameExePath: trimmedOrNull(exePath),
        dataPath: trimmedOrNull(dataPath),
        launchArgs: trimmedOrNull(launchArgs),
        autoCheckUpdates: autoCheck,
      });
      if (shown.current) markSaved(true);
    } catch (reason) {
      report(reason);
    } finally {
      if (shown.current) setSaving(false);
    }
  };

  const browse = async (options: typeof EXE_DIALOG | typeof DATA_DIALOG, set: (path: string) => void) => {
    try {
      const path = await openDialog(options);
      if (path) set(path);
    } catch (reason) {
      report(reason);
    }
  };

  const autoDetect = async () => {
    try {
      const found = await api.detectPaths();
      if (found.gameExePath) setExePath(found.gameExePath);
      if (found.dataPath) setDataPath(found.dataPath);
    } catch (reason) {
      report(reason);
    }
  };

  const chooseTheme = (id: string) => {
    applyTheme(id);
    onSaveSettings({ ...settings, theme: id }).catch(report);
  };

  const clearCache = async () => {
    try {
      await api.clearModDbCache();
      if (shown.current) markCacheCleared(true);
    } catch (reason) {
      report(reason);
    }
  };

  const rescan = async () => {
    if (!onRefreshMods) return;
    setRescanning(true);
    try {
      await onRefreshMods();
    } catch {
      // A failed listing leaves the list empty; the page itself shows nothing.
    } finally {
      if (shown.current) setRescanning(false);
    }
  };

  const copyDiagnostics = async () => {
    try {
      await navigator.clipboard.writeText(diagnosticsText(settings, navigator.userAgent, new Date()));
      if (shown.current) markCopied(true);
    } catch {
      // Nothing was copied; the button stays as it is.
    }
  };

  const folders: Array<[string, () => Promise<void>]> = [
    ['Mods', api.openModsFolder],
    ['ModConfig', api.openModConfigsFolder],
    ['Logs', api.openLogsFolder],
    ['Data Folder', api.openDataFolder],
  ];

  return (
    <div className="h-full overflow-y-auto px-6 py-5">
      <div className="mx-auto max-w-2xl space-y-4">
        <Card title="Game, Data & Launch Options" subtitle="Configure where Hollowfen lives and how it launches.">
          <form className="space-y-4" onSubmit={save}>
            <PathField
              label="Hollowfen Executable (Hollowfen.exe)"
              value={exePath}
              placeholder="C:\...\Hollowfen\Hollowfen.exe"
              onChange={setExePath}
              onBrowse={() => browse(EXE_DIALOG, setExePath)}
            />
            <PathField
              label="HollowfenData Folder"
              value={dataPath}
              placeholder="%APPDATA%\HollowfenData"
              onChange={setDataPath}
              onBrowse={() => browse(DATA_DIALOG, setDataPath)}
            />
            <div>
              <label htmlFor="launch-args" className="mb-1.5 flex items-center gap-1.5 text-xs font-medium text-zinc-300">
                <Terminal size={13} /> Custom Launch Arguments
              </label>
              <input
                id="launch-args"
                className="w-full rounded-lg border border-white/8 bg-[#0f1117] px-3 py-2 font-mono text-xs text-zinc-200 outline-none placeholder:text-zinc-600 focus:border-amber-500/40"
                placeholder={'--openWorld "My World" --tracelog'}
                value={launchArgs}
                spellCheck={false}
                onChange={(e) => setLaunchArgs(e.target.value)}
              />
            </div>
            <div className="flex items-center justify-between gap-4">
              <div>
                <div className="text-sm text-zinc-200">Auto-check for mod updates on startup</div>
                <div className="text-xs text-zinc-400">Checks installed mods against Mod DB cache when the app opens.</div>
              </div>
              <button
                type="button"
                role="switch"
                aria-checked={autoCheck}
                aria-label="Auto-check for mod updates on startup"
                onClick={() => setAutoCheck(!autoCheck)}
                className={`relative h-5 w-9 shrink-0 rounded-full transition-colors ${autoCheck ? 'bg-amber-500' : 'bg-zinc-700'}`}
              >
                <span className={`absolute top-0.5 h-4 w-4 rounded-full bg-white transition-all ${autoCheck ? 'left-[18px]' : 'left-0.5'}`} />
              </button>
            </div>
            <div className="flex items-center justify-between border-t border-white/5 pt-4">
              <button type="button" onClick={autoDetect} className={buttonClass}>
                <Sparkles size={15} /> Auto-Detect
              </button>
              <div className="flex items-center gap-3">
                {saved && (
                  <span className="flex items-center gap-1 text-xs text-emerald-300">
                    <Check size={14} /> Saved
                  </span>
                )}
                <button
                  type="submit"
                  disabled={saving}
                  className="rounded-lg bg-amber-500 px-4 py-2 text-sm font-semibold text-zinc-950 hover:bg-amber-400 disabled:opacity-60"
                >
                  {saving ? 'Saving...' : 'Save Settings'}
                </button>
              </div>
            </div>
          </form>
        </Card>

        <Card
          title="Appearance"
          icon={<Palette size={15} />}
          subtitle="Choose one of the 5 Hollowfen-inspired starter themes. Changes apply immediately."
        >
          <div className="grid grid-cols-1 gap-2 sm:grid-cols-2 lg:grid-cols-3">
            {THEMES.map((theme) => {
              const current = theme.id === currentTheme;
              return (
                <button
                  key={theme.id}
                  type="button"
                  aria-pressed={current}
                  onClick={() => chooseTheme(theme.id)}
                  className={`rounded-lg border p-3 text-left ${
                    current ? 'border-amber-500/40 bg-amber-500/10' : 'border-white/8 bg-[#161922] hover:bg-[#171b26]'
                  }`}
                >
                  <div className="flex items-center justify-between text-sm font-medium text-zinc-200">
                    {theme.name}
                    {current && <Check size={14} className="text-amber-400" />}
                  </div>
                  <div className="mt-2 flex items-center gap-1">
                    <span title="Background" className="h-3.5 w-3.5 rounded-sm border border-white/10" style={{ background: theme.swatch.bg }} />
                    <span title="Surface" className="h-3.5 w-3.5 rounded-sm border border-white/10" style={{ background: theme.swatch.surface }} />
                    <span title="Accent" className="h-3.5 w-3.5 rounded-sm" style={{ background: theme.swatch.accent }} />
                    <span className="ml-1 text-[11px] text-zinc-400">{theme.light ? 'Light' : 'Dark'}</span>
                  </div>
                  <p className="mt-1.5 text-xs text-zinc-400">{theme.description}</p>
                </button>
              );
            })}
          </div>
        </Card>

        <Card title="Folders" subtitle="Quick shortcuts to your Hollowfen directories.">
          <div className="flex flex-wrap gap-2">
            {folders.map(([label, open]) => (
              <button key={label} type="button" className={buttonClass} onClick={() => void open().catch(report)}>
                <FolderOpen size={15} /> {label}
              </button>
            ))}
          </div>
        </Card>

        <Card
          title="HFM Updates"
          subtitle="Check for new Hollowfen Mod Manager releases."
          action={<CheckForUpdatesButton update={updates} />}
        >
          <UpdateStatus update={updates} />
        </Card>

        {devMode && (
          <Card
            accent
            title="Developer Mode"
            icon={<Bug size={15} />}
            subtitle="Internal tools for testing onboarding, resetting caches, and diagnostics."
          >
            {onDisableDevMode && (
              <button type="button" onClick={onDisableDevMode} className={`${buttonClass} mb-3`}>
                <Lock size={15} /> Lock Developer Mode
              </button>
            )}
            <div className="flex flex-wrap gap-2">
              <button type="button" className={buttonClass} onClick={onOpenOnboarding}>
                <WandSparkles size={15} /> Preview Onboarding Wizard
              </button>
              {onResetOnboarding && (
                <button
                  type="button"
                  className="flex items-center gap-2 rounded-lg border border-amber-500/30 bg-amber-500/10 px-3 py-2 text-sm text-amber-300 hover:bg-amber-500/20"
                  onClick={() => void onResetOnboarding()}
                >
                  <RotateCcw size={15} /> Reset Onboarding State
                </button>
              )}
              <button type="button" className={`${buttonClass} hover:text-rose-300`} onClick={clearCache}>
                {cacheCleared ? (
                  <span className="flex items-center gap-2 text-emerald-300">
                    <Check size={15} /> Cache Cleared
                  </span>
                ) : (
                  <>
                    <Trash2 size={15} /> Clear Mod DB Cache
                  </>
                )}
              </button>
              {onRefreshMods && (
                <button type="button" className={buttonClass} onClick={rescan} disabled={rescanning}>
                  <RefreshCw size={15} className={rescanning ? 'animate-spin' : ''} /> Force Rescan Mods
                </button>
              )}
              <button type="button" className={buttonClass} onClick={copyDiagnostics}>
                {copied ? (
                  <span className="flex items-center gap-2 text-emerald-300">
                    <Check size={15} /> Copied Diagnostics
                  </span>
                ) : (
                  <>
                    <Copy size={15} /> Copy Diagnostics JSON
                  </>
                )}
              </button>
            </div>
          </Card>
        )}
      </div>
    </div>
  );
}
