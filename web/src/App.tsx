import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useBackend } from './components/BackendContext';
import { ErrorBanner } from './components/frame/ErrorBanner';
import { Sidebar } from './components/frame/Sidebar';
import { APP_VERSION, type TabId } from './components/frame/tabs';
import { TopBar } from './components/frame/TopBar';
import { DependencyPlanDialog } from './components/moddb/DependencyPlanDialog';
import { ModDetailsPanel } from './components/moddb/ModDetailsPanel';
import { OnboardingWizard } from './components/onboarding/OnboardingWizard';
import { errorMessage } from './lib/errors';
import type {
  AppSettings,
  BatchDownloadItem,
  DownloadProgress,
  EnableModItem,
  GameStatus,
  ImportResult,
  InstallPlan,
  LocalMod,
  ModConfigFile,
  ModDbDetail,
  ModDbRelease,
  ModDbSummary,
  ModProfile,
  ProfileSettings,
} from './lib/types';
import { ModConfigEditor } from './pages/ModConfigEditor';
import { InstalledModsPage } from './pages/InstalledModsPage';
import { ModDatabasePage } from './pages/ModDatabasePage';
import { ProfilesPage } from './pages/ProfilesPage';
import { SettingsPage } from './pages/SettingsPage';
import { applyTheme, readStoredTheme } from './themes/themes';

export const DEV_MODE_KEY = 'hfm_dev_mode';
export const GAME_STATUS_POLL_MS = 3000;
// The game-process commands of the core are not there yet: the play button stays disabled and
// the game's status is neither read nor polled.
const GAME_COMMANDS_AVAILABLE = false;

const IDLE: GameStatus = { running: false, pid: null };

function initialSettings(): AppSettings {
  return {
    gameExePath: null,
    dataPath: null,
    activeProfileId: 'default',
    preferredGameVersion: null,
    onboardingCompleted: true,
    launchArgs: null,
    autoCheckUpdates: false,
    githubRepo: null,
    theme: readStoredTheme(),
  };
}

function readDevMode(): boolean {
  try {
    return window.localStorage.getItem(DEV_MODE_KEY) === '1';
  } catch {
    return false;
  }
}

function writeDevMode(on: boolean): void {
  try {
    if (on) window.localStorage.setItem(DEV_MODE_KEY, '1');
    else window.localStorage.removeItem(DEV_MODE_KEY);
  } catch {
    // The mode then lasts only for this run.
  }
}

/** The details panel's record for an installed mod: looked up by its text mod id. */
export function summaryFromLocalMod(mod: LocalMod): ModDbSummary {
  const author = (mod.authors ?? []).join(', ');
  return {
    modid: 0,
    assetid: null,
    downloads: null,
    follows: null,
    trendingpoints: null,
    comments: null,
    name: mod.name,
    summary: mod.description ? mod.description : null,
    modidstrs: mod.modid ? [mod.modid] : [],
    author: author ? author : null,
    urlalias: null,
    side: mod.side ? mod.side : null,
    type: null,
    logo: null,
    tags: [],
    lastreleased: null,
  };
}

export default function App() {
  const api = useBackend();
  const [activeTab, setActiveTab] = useState<TabId>('installed');
  const [settings, setSettings] = useState<AppSettings>(initialSettings);
  const [onboardingShown, setOnboardingShown] = useState(false);
  const [devMode, setDevMode] = useState(readDevMode);
  const [localMods, setLocalMods] = useState<LocalMod[]>([]);
  const [modConfigs, setModConfigs] = useState<ModConfigFile[]>([]);
  const [selectedConfig, setSelectedConfig] = useState<string | null>(null);
  const [profiles, setProfiles] = useState<ModProfile[]>([]);
  const [modsLoading, setModsLoading] = useState(true);
  const [checkingUpdates, setCheckingUpdates] = useState(false);
  const [launching, setLaunching] = useState(false);
  const [gameStatus, setGameStatus] = useState<GameStatus>(IDLE);
  const [downloads, setDownloads] = useState<Record<string, DownloadProgress>>({});
  const [selectedMod, setSelectedMod] = useState<ModDbSummary | null>(null);
  const [installPlan, setInstallPlan] = useState<InstallPlan | null>(null);
  const [resolvingModId, setResolvingModId] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);

  const showError = useCallback((reason: unknown) => setError(errorMessage(reason)), []);

  const reloadLocalMods = useCallback(async () => {
    try {
      setLocalMods(await api.listLocalMods());
    } catch {
      setLocalMods([]);
    } finally {
      setModsLoading(false);
    }
  }, [api]);

  const reloadProfiles = useCallback(async () => {
    try {
      setProfiles(await api.listProfiles());
    } catch {
      // The last list stays.
    }
  }, [api]);

  const reloadModConfigs = useCallback(async () => {
    try {
      setModConfigs(await api.listModConfigs());
    } catch {
      setModConfigs([]);
    }
  }, [api]);

  const reloadAll = useCallback(
    () => Promise.all([reloadLocalMods(), reloadProfiles(), reloadModConfigs()]).then(() => undefined),
    [reloadLocalMods, reloadProfiles, reloadModConfigs],
  );
  const reloadModsAndProfiles = useCallback(
    () => Promise.all([reloadLocalMods(), reloadProfiles()]).then(() => undefined),
    [reloadLocalMods, reloadProfiles],
  );

  // Start-up, the status poll and the download progress, for the life of the page.
  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const loaded = await api.getSettings();
        if (!live) return;
        setSettings(loaded);
        if (!loaded.onboardingCompleted) setOnboardingShown(true);
        await reloadAll();
        if (loaded.autoCheckUpdates) {
          api.checkModUpdates().then(
            (mods) => live && setLocalMods(mods),
            () => {},
          );
        }
      } catch (reason) {
        if (!live) return;
        showError(reason);
        await reloadAll();
      }
      if (!GAME_COMMANDS_AVAILABLE) return;
      try {
        const status = await api.getGameStatus();
        if (live) setGameStatus(status);
      } catch {
        if (live) setGameStatus(IDLE);
      }
    })();

    const poll = GAME_COMMANDS_AVAILABLE
      ? setInterval(() => {
          api.getGameStatus().then(
            (status) => live && setGameStatus(status),
            () => {},
          );
        }, GAME_STATUS_POLL_MS)
      : undefined;

    let unlisten: (() => void) | null = null;
    api
      .onDownloadProgress((progress) => {
        if (live) setDownloads((prev) => ({ ...prev, [progress.modid]: progress }));
      })
      .then(
        (remove) => {
          if (live) unlisten = remove;
          else remove();
        },
        () => {},
      );

    return () => {
      live = false;
      clearInterval(poll);
      unlisten?.();
    };
  }, [api, reloadAll, showError]);

  // A settings record without a theme (null) shows the default theme.
  useEffect(() => {
    if (settings.theme !== '') applyTheme(settings.theme);
  }, [settings.theme]);

  const enabledCount = useMemo(() => localMods.filter((m) => m.enabled).length, [localMods]);

  // --- Installing from the mod database -------------------------------------------------

  const installRelease = useCallback(
    async (detail: ModDbDetail, release: ModDbRelease) => {
      if (!release.mainfile || !release.filename) return;
      const modid = release.modidstr ? release.modidstr : String(detail.modid);
      setResolvingModId(detail.modid);
      setError(null);
      try {
        const plan = await api.resolveModInstallPlan({ modid, modName: detail.name ?? '', release });
        if (plan.dependencies.some((d) => d.status === 'download' || d.status === 'disabled' || d.status === 'missing')) {
          setInstallPlan(plan);
          return;
        }
        await api.downloadMod({
          modid: plan.primaryModid,
          url: plan.primaryUrl,
          filename: plan.primaryFilename,
          replaceOldFilename: plan.primaryReplaceOldFilename,
        });
        setSettings(await api.getSettings());
        await reloadModsAndProfiles();
      } catch (reason) {
        showError(reason);
      } finally {
        setResolvingModId(null);
      }
    },
    [api, reloadModsAndProfiles, showError],
  );

  const quickInstall = useCallback(
    async (summary: ModDbSummary) => {
      setResolvingModId(summary.modid);
      setError(null);
      try {
        const detail = await api.getModDbDetail(String(summary.modid));
        const release = detail.releases?.[0];
        if (!release || !release.mainfile || !release.filename) {
          setError(`No downloadable release found for ${summary.name ?? ''}`);
          return;
        }
        await installRelease(detail, release);
      } catch (reason) {
        showError(reason);
      } finally {
        setResolvingModId(null);
      }
    },
    [api, installRelease, showError],
  );

  const confirmPlan = useCallback(
    async (items: BatchDownloadItem[], enableMods: EnableModItem[]) => {
      setError(null);
      try {
        const result = await api.downloadModsBatch({ items, enableMods });
        setSettings(await api.getSettings());
        await reloadModsAndProfiles();
        if (result.failed?.length) {
          const rows = result.failed.map((f) => `${f.filename ? f.filename : f.modid}: ${f.error}`);
          setError(`Some downloads failed: ${rows.join('; ')}`);
        }
      } catch (reason) {
        showError(reason);
      }
    },
    [api, reloadModsAndProfiles, showError],
  );

  // --- Installed mods ---------------------------------------------------------------------

  // Reports its own failure and returns normally, so the update dialog closes after every attempt.
  const updateMod = useCallback(
    async (mod: LocalMod) => {
      if (!mod.latestDownloadUrl || !mod.latestFilename) return;
      try {
        await api.downloadMod({
          modid: mod.modid,
          url: mod.latestDownloadUrl,
          filename: mod.latestFilename,
          replaceOldFilename: mod.filename,
        });
        await reloadModsAndProfiles();
      } catch (reason) {
        showError(reason);
      }
    },
    [api, reloadModsAndProfiles, showError],
  );

  const toggleMod = useCallback(
    async (mod: LocalMod) => {
      try {
        await api.toggleLocalMod(mod.filename, mod.modid, !mod.enabled);
        await reloadModsAndProfiles();
      } catch (reason) {
        showError(reason);
      }
    },
    [api, reloadModsAndProfiles, showError],
  );

  const deleteMod = useCallback(
    async (mod: LocalMod) => {
      try {
        await api.deleteLocalMod(mod.filename, mod.modid, mod.enabled);
        await reloadModsAndProfiles();
      } catch (reason) {
        showError(reason);
      }
    },
    [api, reloadModsAndProfiles, showError],
  );

  const checkUpdates = useCallback(async () => {
    setCheckingUpdates(true);
    setError(null);
    try {
      setLocalMods(await api.checkModUpdates());
    } catch (reason) {
      showError(reason);
    } finally {
      setCheckingUpdates(false);
    }
  }, [api, showError]);

  const configureMod = useCallback((relPath: string) => {
    setSelectedConfig(relPath);
    setActiveTab('configs');
  }, []);

  const selectInstalledMod = useCallback((mod: LocalMod) => setSelectedMod(summaryFromLocalMod(mod)), []);

  // --- Profiles -----------------------------------------------------------------------------

  const switchProfile = useCallback(
    async (profileId: string) => {
      try {
        await api.switchProfile(profileId);
        setSettings(await api.getSettings());
        await reloadModsAndProfiles();
      } catch (reason) {
        showError(reason);
      }
    },
    [api, reloadModsAndProfiles, showError],
  );

  const createProfile = useCallback(
    async (name: string, cloneCurrent: boolean) => {
      try {
        await api.createProfile(name, cloneCurrent);
        await reloadProfiles();
      } catch (reason) {
        showError(reason);
      }
    },
    [api, reloadProfiles, showError],
  );

  const renameProfile = useCallback(
    async (profileId: string, newName: string) => {
      try {
        setProfiles(await api.renameProfile(profileId, newName));
      } catch (reason) {
        showError(reason);
      }
    },
    [api, showError],
  );

  const deleteProfile = useCallback(
    async (profileId: string) => {
      try {
        setProfiles(await api.deleteProfile(profileId));
        setSettings(await api.getSettings());
        await reloadLocalMods();
      } catch (reason) {
        showError(reason);
      }
    },
    [api, reloadLocalMods, showError],
  );

  // Failures go back to the calling dialog, which shows them.
  const updateProfileSettings = useCallback(
    async (profileId: string, profileSettings: ProfileSettings) => {
      setProfiles(await api.updateProfileSettings(profileId, profileSettings));
    },
    [api],
  );
  const snapshotProfileVersions = useCallback(
    async (profileId: string) => {
      setProfiles(await api.snapshotProfileVersions(profileId));
    },
    [api],
  );

  const modpackImported = useCallback(
    async (result: ImportResult) => {
      setSettings((prev) => ({ ...prev, activeProfileId: result.profile.id }));
      await reloadAll();
    },
    [reloadAll],
  );

  // --- Settings and onboarding ----------------------------------------------------------------

  // Failures are handed back to the caller, which shows them in the banner.
  const saveSettings = useCallback(
    async (next: AppSettings) => {
      setSettings(await api.saveSettings(next));
      await reloadAll();
    },
    [api, reloadAll],
  );

  const resetOnboarding = useCallback(async () => {
    try {
      await saveSettings({ ...settings, onboardingCompleted: false });
      setOnboardingShown(true);
    } catch (reason) {
      showError(reason);
    }
  }, [saveSettings, settings, showError]);

  const completeOnboarding = useCallback(
    async (next: AppSettings, profileId?: string | null) => {
      try {
        let saved = await api.saveSettings(next);
        setSettings(saved);
        if (profileId && profileId !== saved.activeProfileId) {
          await api.switchProfile(profileId);
          saved = await api.getSettings();
          setSettings(saved);
        }
        setError(null);
        setOnboardingShown(false);
        await reloadAll();
      } catch (reason) {
        // The wizard stays open with its inputs; the reason is shown above it.
        showError(reason);
        throw reason;
      }
    },
    [api, reloadAll, showError],
  );

  const skipOnboarding = useCallback(async () => {
    try {
      setSettings(await api.saveSettings({ ...settings, onboardingCompleted: true }));
      setOnboardingShown(false);
    } catch (reason) {
      showError(reason);
      throw reason;
    }
  }, [api, settings, showError]);

  const unlockDevMode = useCallback(() => {
    setDevMode(true);
    writeDevMode(true);
  }, []);
  const lockDevMode = useCallback(() => {
    setDevMode(false);
    writeDevMode(false);
  }, []);

  // --- Configs ---------------------------------------------------------------------------------

  const saveModConfig = useCallback(
    async (relPath: string, content: string) => {
      const saved = await api.saveModConfig(relPath, content);
      setModConfigs((prev) => prev.map((c) => (c.relPath === saved.relPath ? saved : c)));
    },
    [api],
  );

  const openFolder = useCallback(
    (open: () => Promise<void>) => () => {
      open().catch(showError);
    },
    [showError],
  );

  // --- The game ----------------------------------------------------------------------------------

  const launchBusy = useRef(false);
  const launch = useCallback(async () => {
    if (launchBusy.current) return;
    launchBusy.current = true;
    setLaunching(true);
    setError(null);
    try {
      setGameStatus(await api.launchGame());
    } catch (reason) {
      const message = errorMessage(reason);
      setError(message);
      const lower = message.toLowerCase();
      if (lower.includes('not configured') || lower.includes('not found')) setActiveTab('settings');
    } finally {
      launchBusy.current = false;
      setLaunching(false);
    }
  }, [api]);

  const page = (() => {
    switch (activeTab) {
      case 'installed':
        return (
          <InstalledModsPage
            mods={localMods}
            configs={modConfigs}
            loading={modsLoading}
            checkingUpdates={checkingUpdates}
            downloads={downloads}
            onToggleMod={toggleMod}
            onDeleteMod={deleteMod}
            onUpdateMod={updateMod}
            onConfigureMod={configureMod}
            onSelectMod={selectInstalledMod}
            onCheckUpdates={checkUpdates}
            onOpenFolder={openFolder(api.openModsFolder)}
          />
        );
      case 'browse':
        return (
          <ModDatabasePage
            installedMods={localMods}
            downloads={downloads}
            resolvingModId={resolvingModId}
            onSelectMod={setSelectedMod}
            onQuickInstall={quickInstall}
          />
        );
      case 'configs':
        return (
          <ModConfigEditor
            configs={modConfigs}
            selectedRelPath={selectedConfig}
            onSelectConfig={setSelectedConfig}
            onSaveConfig={saveModConfig}
            onRefresh={reloadModConfigs}
            onOpenFolder={openFolder(api.openModConfigsFolder)}
          />
        );
      case 'profiles':
        return (
          <ProfilesPage
            profiles={profiles}
            localMods={localMods}
            activeProfileId={settings.activeProfileId}
            onSwitchProfile={switchProfile}
            onCreateProfile={createProfile}
            onRenameProfile={renameProfile}
            onDeleteProfile={deleteProfile}
            onUpdateProfileSettings={updateProfileSettings}
            onSnapshotProfileVersions={snapshotProfileVersions}
            onModpackImported={modpackImported}
            onError={setError}
          />
        );
      case 'settings':
        return (
          <SettingsPage
            settings={settings}
            devMode={devMode}
            onSaveSettings={saveSettings}
            onOpenOnboarding={() => setOnboardingShown(true)}
            onResetOnboarding={resetOnboarding}
            onRefreshMods={reloadLocalMods}
            onDisableDevMode={lockDevMode}
            onError={setError}
          />
        );
      default:
        return null;
    }
  })();

  return (
    <div className="flex h-screen w-screen overflow-hidden bg-[#0e1015] text-zinc-100">
      <Sidebar
        activeTab={activeTab}
        onSelectTab={setActiveTab}
        enabledCount={enabledCount}
        totalCount={localMods.length}
        gameStatus={gameStatus}
        devMode={devMode}
        onUnlockDevMode={unlockDevMode}
      />
      <div className="flex min-w-0 flex-1 flex-col">
        <TopBar
          activeTab={activeTab}
          profiles={profiles}
          activeProfileId={settings.activeProfileId}
          onSwitchProfile={switchProfile}
          onLaunch={GAME_COMMANDS_AVAILABLE ? launch : undefined}
          launching={launching}
          gameStatus={gameStatus}
        />
        {error !== null && <ErrorBanner message={error} onClose={() => setError(null)} />}
        <main key={activeTab} className="min-h-0 flex-1 overflow-hidden" data-testid={`page-${activeTab}`}>
          {page}
        </main>
        <footer className="flex justify-between border-t border-white/5 px-6 py-2 text-[11px] text-zinc-600">
          <span>Hollowfen Mod Manager (HFM) • v{APP_VERSION}</span>
          <span>Modpack Sharing &amp; Encrypted P2P Multiplayer</span>
        </footer>
      </div>
      <ModDetailsPanel
        modSummary={selectedMod}
        installedMods={localMods}
        downloads={downloads}
        resolvingInstall={selectedMod !== null && resolvingModId !== null && resolvingModId === selectedMod.modid}
        onClose={() => setSelectedMod(null)}
        onInstallRelease={installRelease}
      />
      {installPlan && (
        <DependencyPlanDialog
          plan={installPlan}
          downloads={downloads}
          onClose={() => setInstallPlan(null)}
          onConfirmInstall={confirmPlan}
        />
      )}
      {onboardingShown && (
        <OnboardingWizard settings={settings} onComplete={completeOnboarding} onSkip={skipOnboarding} />
      )}
    </div>
  );
}
