import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { useAppUpdate } from './app/useAppUpdate';
import { useErrorBanner } from './app/useErrorBanner';
import { useGame } from './app/useGame';
import { useInstalls } from './app/useInstalls';
import { useLocalMods } from './app/useLocalMods';
import { useProfiles } from './app/useProfiles';
import { useReloads } from './app/useReloads';
import { useSettings } from './app/useSettings';
import { useBackend } from './components/BackendContext';
import { ErrorBanner } from './components/frame/ErrorBanner';
import { Sidebar } from './components/frame/Sidebar';
import { APP_VERSION, type TabId } from './components/frame/tabs';
import { TopBar } from './components/frame/TopBar';
import { DependencyPlanDialog } from './components/moddb/DependencyPlanDialog';
import { summaryFromLocalMod } from './components/moddb/installState';
import { ModDetailsPanel } from './components/moddb/ModDetailsPanel';
import { OnboardingWizard } from './components/onboarding/OnboardingWizard';
import { AppUpdateBanner, RestartNotice } from './components/update/AppUpdateBanner';
import { AppUpdateDialog } from './components/update/AppUpdateDialog';
import type { ImportResult, LocalMod, ModDbSummary } from './lib/types';
import { InstalledModsPage } from './pages/InstalledModsPage';
import { LogsPage } from './pages/LogsPage';
import { ModConfigEditor } from './pages/ModConfigEditor';
import { ModDatabasePage } from './pages/ModDatabasePage';
import { MultiplayerPage } from './pages/MultiplayerPage';
import { ProfilesPage } from './pages/ProfilesPage';
import { SettingsPage } from './pages/SettingsPage';

// The frame: the sidebar, the top bar, the banner, the active page and the overlays. The state
// and the flows live in one hook per concern (src/app); the frame only wires them to the pages.
export default function App() {
  const api = useBackend();
  const [activeTab, setActiveTab] = useState<TabId>('installed');
  const [selectedMod, setSelectedMod] = useState<ModDbSummary | null>(null);
  const [selectedConfig, setSelectedConfig] = useState<string | null>(null);

  const banner = useErrorBanner();
  const { error, setError, showError } = banner;
  const reloads = useReloads();
  const prefs = useSettings(api, banner, reloads);
  const mods = useLocalMods(api, banner, reloads);
  const profiles = useProfiles(api, banner, reloads);
  const installs = useInstalls(api, banner, reloads);
  const showSettings = useCallback(() => setActiveTab('settings'), []);
  const game = useGame(api, setError, showSettings);
  const update = useAppUpdate(api, banner);

  // Start-up: the settings first (they say whether onboarding runs), then every list.
  const { setSettings, openOnboarding } = prefs;
  const { setLocalMods } = mods;
  const { checkAtStart: checkAppUpdate } = update;
  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const loaded = await api.getSettings();
        if (!live) return;
        setSettings(loaded);
        if (!loaded.onboardingCompleted) openOnboarding();
        await reloads.lists();
        if (loaded.autoCheckUpdates) {
          api.checkModUpdates().then(
            (checked) => live && setLocalMods(checked),
            () => {},
          );
        }
        checkAppUpdate();
      } catch (reason) {
        if (!live) return;
        showError(reason);
        await reloads.lists();
      }
    })();
    return () => {
      live = false;
    };
  }, [api, reloads, setSettings, openOnboarding, setLocalMods, checkAppUpdate, showError]);

  const configureMod = useCallback((relPath: string) => {
    setSelectedConfig(relPath);
    setActiveTab('configs');
  }, []);
  const selectInstalledMod = useCallback((mod: LocalMod) => setSelectedMod(summaryFromLocalMod(mod)), []);
  const modpackImported = useCallback(
    async (result: ImportResult) => {
      // The import stores the new profile as the active one; the settings are read back too.
      setSettings((prev) => ({ ...prev, activeProfileId: result.profile.id }));
      await Promise.all([reloads.settings().catch(() => {}), reloads.lists()]);
    },
    [reloads, setSettings],
  );
  const openFolder = (open: () => Promise<void>) => () => {
    open().catch(showError);
  };

  // One entry per tab of the sidebar; a tab without an entry shows nothing.
  const pages: Partial<Record<TabId, () => ReactNode>> = {
    installed: () => (
      <InstalledModsPage
        mods={mods.localMods}
        configs={mods.modConfigs}
        loading={mods.modsLoading}
        checkingUpdates={mods.checkingUpdates}
        downloads={installs.downloads}
        onToggleMod={mods.toggleMod}
        onDeleteMod={mods.deleteMod}
        onUpdateMod={installs.updateMod}
        onConfigureMod={configureMod}
        onSelectMod={selectInstalledMod}
        onCheckUpdates={mods.checkUpdates}
        onOpenFolder={openFolder(api.openModsFolder)}
      />
    ),
    browse: () => (
      <ModDatabasePage
        installedMods={mods.localMods}
        downloads={installs.downloads}
        resolvingModId={installs.resolvingModId}
        onSelectMod={setSelectedMod}
        onQuickInstall={installs.quickInstall}
      />
    ),
    configs: () => (
      <ModConfigEditor
        configs={mods.modConfigs}
        selectedRelPath={selectedConfig}
        onSelectConfig={setSelectedConfig}
        onSaveConfig={mods.saveModConfig}
        onRefresh={mods.reloadModConfigs}
        onOpenFolder={openFolder(api.openModConfigsFolder)}
      />
    ),
    profiles: () => (
      <ProfilesPage
        profiles={profiles.profiles}
        localMods={mods.localMods}
        activeProfileId={prefs.settings.activeProfileId}
        onSwitchProfile={profiles.switchProfile}
        onCreateProfile={profiles.createProfile}
        onRenameProfile={profiles.renameProfile}
        onDeleteProfile={profiles.deleteProfile}
        onUpdateProfileSettings={profiles.updateProfileSettings}
        onSnapshotProfileVersions={profiles.snapshotProfileVersions}
        onModpackImported={modpackImported}
        onError={setError}
      />
    ),
    multiplayer: () => (
      <MultiplayerPage
        activeProfile={profiles.profiles.find((p) => p.id === prefs.settings.activeProfileId) ?? null}
        onError={setError}
      />
    ),
    logs: () => (
      <LogsPage installedMods={mods.localMods} onToggleMod={mods.toggleMod} onSelectInstalledMod={selectInstalledMod} />
    ),
    settings: () => (
      <SettingsPage
        settings={prefs.settings}
        devMode={prefs.devMode}
        onSaveSettings={prefs.saveSettings}
        onOpenOnboarding={prefs.openOnboarding}
        onResetOnboarding={prefs.resetOnboarding}
        onRefreshMods={mods.reloadLocalMods}
        onDisableDevMode={prefs.lockDevMode}
        onError={setError}
        updateInstall={update.shared}
      />
    ),
  };

  return (
    <div className="flex h-screen w-screen overflow-hidden bg-[#0e1015] text-zinc-100">
      <Sidebar
        activeTab={activeTab}
        onSelectTab={setActiveTab}
        enabledCount={mods.enabledCount}
        totalCount={mods.localMods.length}
        gameStatus={game.gameStatus}
        devMode={prefs.devMode}
        onUnlockDevMode={prefs.unlockDevMode}
      />
      <div className="flex min-w-0 flex-1 flex-col">
        <TopBar
          activeTab={activeTab}
          profiles={profiles.profiles}
          activeProfileId={prefs.settings.activeProfileId}
          onSwitchProfile={profiles.switchProfile}
          onLaunch={game.launch}
          launching={game.launching}
          gameStatus={game.gameStatus}
        />
        {update.restarting && <RestartNotice />}
        {!update.restarting && update.appUpdate?.updateAvailable && (
          <AppUpdateBanner
            update={update.appUpdate}
            installing={update.installing}
            onOpenChangelog={update.openDialog}
            onInstall={update.install}
            onDismiss={update.dismiss}
          />
        )}
        {error !== null && <ErrorBanner message={error} onClose={() => setError(null)} />}
        <main key={activeTab} className="min-h-0 flex-1 overflow-hidden" data-testid={`page-${activeTab}`}>
          {pages[activeTab]?.() ?? null}
        </main>
        <footer className="flex justify-between border-t border-white/5 px-6 py-2 text-[11px] text-zinc-400">
          <span>Hollowfen Mod Manager (HFM) • v{APP_VERSION}</span>
          <span>Modpack Sharing &amp; Encrypted P2P Multiplayer</span>
        </footer>
      </div>
      <ModDetailsPanel
        modSummary={selectedMod}
        installedMods={mods.localMods}
        downloads={installs.downloads}
        resolvingInstall={selectedMod !== null && installs.isResolving(selectedMod)}
        onClose={() => setSelectedMod(null)}
        onInstallRelease={installs.installRelease}
      />
      {installs.installPlan && (
        <DependencyPlanDialog
          plan={installs.installPlan}
          downloads={installs.downloads}
          onClose={installs.closeInstallPlan}
          onConfirmInstall={installs.confirmPlan}
          opener={installs.planOpener}
        />
      )}
      {update.dialogShown && update.appUpdate && (
        <AppUpdateDialog
          updateInfo={update.appUpdate}
          installing={update.installing}
          onClose={update.closeDialog}
          onInstall={update.install}
        />
      )}
      {prefs.onboardingShown && (
        <OnboardingWizard settings={prefs.settings} onComplete={prefs.completeOnboarding} onSkip={prefs.skipOnboarding} />
      )}
    </div>
  );
}
