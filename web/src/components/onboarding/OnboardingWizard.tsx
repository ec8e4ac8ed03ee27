import {
  ArrowLeft,
  ArrowRight,
  Check,
  Compass,
  Flame,
  FolderOpen,
  Globe,
  Layers,
  ShieldAlert,
  Sparkles,
  type LucideIcon,
} from 'lucide-react';
import { useRef, useState, type ReactNode } from 'react';
import { openDialog } from '../../lib/dialog';
import type { AppSettings } from '../../lib/types';
import { applyTheme, normalizeThemeId, THEMES, type ThemeId } from '../../themes/themes';
import { useBackend } from '../BackendContext';
import { APP_VERSION } from '../frame/tabs';
import { useDialogFocus } from '../../lib/dialogFocus';
import { belowBanner } from '../../lib/overlayTop';

export interface OnboardingWizardProps {
  settings: AppSettings;
  onComplete: (settings: AppSettings, profileId: string | null) => Promise<void>;
  onSkip: () => Promise<void>;
}

const trimmedOrNull = (text: string): string | null => (text.trim() ? text.trim() : null);

export const EXE_DIALOG = { title: 'Select Hollowfen.exe', directory: false, multiple: false, filters: [{ name: 'Executable', extensions: ['exe'] }] };
export const DATA_DIALOG = { title: 'Select HollowfenData folder', directory: true, multiple: false };

export function PathField(props: {
  label: string;
  tag?: ReactNode;
  value: string;
  placeholder: string;
  onChange: (value: string) => void;
  onBrowse: () => void;
}) {
  return (
    <div>
      <div className="mb-1.5 flex items-center justify-between">
        <label className="text-xs font-medium text-zinc-300">{props.label}</label>
        {props.tag}
      </div>
      <div className="flex gap-2">
        <input
          aria-label={props.label}
          className="min-w-0 flex-1 rounded-lg border border-white/8 bg-[#0f1117] px-3 py-2 font-mono text-xs text-zinc-200 outline-none placeholder:text-zinc-600 focus:border-amber-500/40"
          value={props.value}
          placeholder={props.placeholder}
          spellCheck={false}
          onChange={(e) => props.onChange(e.target.value)}
        />
        <button
          type="button"
          onClick={props.onBrowse}
          className="flex items-center gap-1.5 rounded-lg border border-white/8 bg-[#141720] px-3 py-2 text-xs text-zinc-300 hover:bg-[#171b26]"
        >
          <FolderOpen size={14} /> Browse
        </button>
      </div>
    </div>
  );
}

const Tag = ({ tone, children }: { tone: 'success' | 'warning' | 'danger'; children: ReactNode }) => {
  const tones = {
    success: 'bg-emerald-500/10 text-emerald-300',
    warning: 'bg-amber-500/10 text-amber-300',
    danger: 'bg-rose-500/10 text-rose-300',
  };
  return <span className={`rounded px-1.5 py-0.5 text-[10px] font-semibold ${tones[tone]}`}>{children}</span>;
};

const PROFILE_OPTIONS = [
  {
    id: 'default',
    title: 'Default (Keep Existing Mods)',
    text: 'Preserves whatever mods are currently in your Mods/ folder.',
  },
  {
    id: 'vanilla',
    title: 'Vanilla (Clean Slate)',
    text: 'Safely moves all current mods into ModsDisabled/ so you can start fresh.',
  },
];

const FEATURES: Array<{ icon: LucideIcon; title: string; text: ReactNode }> = [
  {
    icon: Compass,
    title: 'Smart Search & Mod Pages',
    text: 'Fuzzy, relevance-ranked Mod DB search—and click any installed mod to inspect its Mod DB page & dependencies.',
  },
  {
    icon: ShieldAlert,
    title: 'Logs & Crash Assistant',
    text: 'Browse client/server logs and automatically spot suspect mods behind crashes with one-click disable.',
  },
  {
    icon: Globe,
    title: 'P2P Multiplayer & Modpacks',
    text: 'Host or join encrypted peer-to-peer rooms and share curated modpacks with friends.',
  },
  {
    icon: Layers,
    title: 'Safe Profiles & Configs',
    text: (
      <>
        Switch profiles via <span className="font-mono">ModsDisabled/</span> and edit{' '}
        <span className="font-mono">ModConfig/*.json</span> before launching.
      </>
    ),
  },
];

export function OnboardingWizard({ settings, onComplete, onSkip }: OnboardingWizardProps) {
  const dialogRef = useDialogFocus<HTMLDivElement>();
  const api = useBackend();
  const [step, setStep] = useState(1);
  const [exePath, setExePath] = useState(settings.gameExePath ?? '');
  const [dataPath, setDataPath] = useState(settings.dataPath ?? '');
  const [profileId, setProfileId] = useState(settings.activeProfileId ?? 'default');
  const [themeId, setThemeId] = useState<ThemeId>(normalizeThemeId(settings.theme));
  const [finishing, setFinishing] = useState(false);
  const finishingNow = useRef(false);
  const skipping = useRef(false);

  const browse = async (options: typeof EXE_DIALOG | typeof DATA_DIALOG, set: (path: string) => void) => {
    try {
      const path = await openDialog(options);
      if (path) set(path);
    } catch {
      // A dialog that cannot open leaves the field as it was.
    }
  };

  const autoDetect = async () => {
    try {
      const found = await api.detectPaths();
      if (found.gameExePath) setExePath(found.gameExePath);
      if (found.dataPath) setDataPath(found.dataPath);
    } catch {
      // Nothing found is the same as nothing detected.
    }
  };

  const finish = async () => {
    if (finishingNow.current) return;
    finishingNow.current = true;
    setFinishing(true);
    try {
      await onComplete(
        { ...settings, gameExePath: trimmedOrNull(exePath), dataPath: trimmedOrNull(dataPath), theme: themeId, onboardingCompleted: true },
        profileId,
      );
    } catch {
      // The frame shows the reason; the wizard stays as it was.
    } finally {
      finishingNow.current = false;
      setFinishing(false);
    }
  };

  // While finishing, a skip would race the finish's own save and profile switch.
  const skip = async () => {
    if (finishingNow.current || skipping.current) return;
    skipping.current = true;
    try {
      await onSkip();
    } catch {
      // The wizard stays open as it was.
    } finally {
      skipping.current = false;
    }
  };

  return (
    <div
      className="fixed inset-0 z-50 flex animate-fade-in items-center justify-center bg-black/70 p-4 backdrop-blur-sm"
      style={belowBanner('1rem')}
    >
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-label="Welcome to Hollowfen Mod Manager"
        className="w-full max-w-xl animate-scale-in rounded-2xl border border-white/8 bg-[#12151c] shadow-2xl"
      >
        <div className="flex items-start gap-3 border-b border-white/5 px-6 py-5">
          <div className="flex h-10 w-10 items-center justify-center rounded-lg bg-amber-500 text-zinc-950">
            <Flame size={20} />
          </div>
          <div className="min-w-0 flex-1">
            <h2 className="flex items-center gap-2 font-semibold text-zinc-100">
              Welcome to Hollowfen Mod Manager
              <span className="rounded bg-amber-500/15 px-1.5 py-0.5 text-[10px] font-semibold text-amber-300">v{APP_VERSION}</span>
            </h2>
            <p className="text-xs text-zinc-400">Quick setup • Step {step} of 3</p>
          </div>
          <button
            type="button"
            onClick={skip}
            aria-disabled={finishing}
            className="text-xs text-zinc-400 hover:text-zinc-200"
          >
            Skip for now
          </button>
        </div>

        {/* One height for every step, so the dialog and its buttons stay where they are. */}
        <div key={step} className="h-[23rem] animate-slide-up overflow-y-auto px-6 py-5">
          {step === 1 && (
            <div className="space-y-4">
              <div className="flex items-start justify-between gap-3">
                <div>
                  <h3 className="font-semibold text-zinc-100">Locate Hollowfen</h3>
                  <p className="text-xs text-zinc-400">Confirm your game executable and data folder.</p>
                </div>
                <button
                  type="button"
                  onClick={autoDetect}
                  className="flex items-center gap-1.5 rounded-lg border border-amber-500/30 bg-amber-500/10 px-3 py-1.5 text-xs font-medium text-amber-300 hover:bg-amber-500/20"
                >
                  <Sparkles size={14} /> Auto-Detect
                </button>
              </div>
              <PathField
                label="Hollowfen.exe"
                tag={exePath ? <Tag tone="success">Detected</Tag> : <Tag tone="warning">Optional — set to launch</Tag>}
                value={exePath}
                placeholder="C:\...\Hollowfen\Hollowfen.exe"
                onChange={setExePath}
                onBrowse={() => browse(EXE_DIALOG, setExePath)}
              />
              <PathField
                label="HollowfenData Folder"
                tag={dataPath ? <Tag tone="success">Detected</Tag> : <Tag tone="danger">Required for mods</Tag>}
                value={dataPath}
                placeholder="%APPDATA%\HollowfenData"
                onChange={setDataPath}
                onBrowse={() => browse(DATA_DIALOG, setDataPath)}
              />
            </div>
          )}

          {step === 2 && (
            <div className="space-y-4">
              <div>
                <h3 className="font-semibold text-zinc-100">Choose Your Starting Profile</h3>
                <p className="text-xs text-zinc-400">
                  Profiles switch mod sets instantly by moving files between Mods/ and ModsDisabled/.
                </p>
              </div>
              <div className="space-y-2">
                {PROFILE_OPTIONS.map((option) => {
                  const chosen = profileId === option.id;
                  return (
                    <button
                      key={option.id}
                      type="button"
                      aria-pressed={chosen}
                      onClick={() => setProfileId(option.id)}
                      className={`flex w-full items-center gap-3 rounded-xl border px-4 py-3 text-left ${
                        chosen ? 'border-amber-500/40 bg-amber-500/10' : 'border-white/8 bg-[#141720] hover:bg-[#171b26]'
                      }`}
                    >
                      <div className="min-w-0 flex-1">
                        <div className={`text-sm font-medium ${chosen ? 'text-amber-300' : 'text-zinc-200'}`}>{option.title}</div>
                        <div className="text-xs text-zinc-400">{option.text}</div>
                      </div>
                      {chosen && <Check size={16} className="text-amber-400" />}
                    </button>
                  );
                })}
              </div>
              <div className="border-t border-white/5 pt-4">
                <div className="mb-2 flex items-center justify-between">
                  <span className="text-sm font-medium text-zinc-200">Choose a Theme</span>
                  <span className="text-[11px] text-zinc-400">Can be changed anytime in Settings</span>
                </div>
                <div className="grid grid-cols-5 gap-2">
                  {THEMES.map((theme) => {
                    const chosen = theme.id === themeId;
                    return (
                      <button
                        key={theme.id}
                        type="button"
                        aria-pressed={chosen}
                        title={theme.name}
                        onClick={() => {
                          setThemeId(theme.id);
                          applyTheme(theme.id);
                        }}
                        className={`flex min-w-0 flex-col items-center gap-1.5 rounded-lg border px-2 py-2 ${
                          chosen ? 'border-amber-500/40 bg-amber-500/10' : 'border-white/8 bg-[#141720] hover:bg-[#171b26]'
                        }`}
                      >
                        <span className="flex gap-1">
                          <span className="h-3 w-3 rounded-sm border border-white/10" style={{ background: theme.swatch.bg }} />
                          <span className="h-3 w-3 rounded-sm" style={{ background: theme.swatch.accent }} />
                        </span>
                        <span className="w-full truncate text-center text-[11px] text-zinc-300">{theme.name}</span>
                      </button>
                    );
                  })}
                </div>
              </div>
            </div>
          )}

          {step === 3 && (
            <div className="space-y-4">
              <div>
                <h3 className="font-semibold text-zinc-100">You're Ready to Mod</h3>
                <p className="text-xs text-zinc-400">A quick look at what's built into HFM:</p>
              </div>
              <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
                {FEATURES.map(({ icon: Icon, title, text }) => (
                  <div key={title} className="rounded-xl border border-white/5 bg-[#141720] p-3">
                    <Icon size={18} className="mb-1.5 text-amber-400" />
                    <div className="text-sm font-medium text-zinc-200">{title}</div>
                    <div className="text-xs text-zinc-400">{text}</div>
                  </div>
                ))}
              </div>
            </div>
          )}
        </div>

        <div className="flex items-center justify-between border-t border-white/5 px-6 py-4">
          <div className="flex items-center gap-1.5" aria-hidden="true">
            {[1, 2, 3].map((n) => (
              <span key={n} className={`h-1.5 rounded-full ${n === step ? 'w-6 bg-amber-500' : 'w-1.5 bg-zinc-700'}`} />
            ))}
          </div>
          <div className="flex items-center gap-2">
            {step > 1 && (
              <button
                type="button"
                onClick={() => setStep(step - 1)}
                className="flex items-center gap-1.5 rounded-lg px-3 py-1.5 text-sm text-zinc-300 hover:bg-white/5"
              >
                <ArrowLeft size={14} /> Back
              </button>
            )}
            {step < 3 ? (
              <button
                type="button"
                onClick={() => setStep(step + 1)}
                className="flex items-center gap-1.5 rounded-lg bg-amber-500 px-4 py-1.5 text-sm font-semibold text-zinc-950 hover:bg-amber-400"
              >
                Continue <ArrowRight size={14} />
              </button>
            ) : (
              <button
                type="button"
                onClick={finish}
                disabled={finishing}
                className="flex items-center gap-1.5 rounded-lg bg-amber-500 px-4 py-1.5 text-sm font-semibold text-zinc-950 hover:bg-amber-400 disabled:opacity-60"
              >
                <Check size={14} /> {finishing ? 'Finishing...' : 'Finish Setup'}
              </button>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
