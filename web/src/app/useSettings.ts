import { useCallback, useEffect, useState } from 'react';
import type { BackendApi } from '../lib/backend';
import type { AppSettings } from '../lib/types';
import { applyTheme, readStoredTheme } from '../themes/themes';
import type { ErrorBanner } from './useErrorBanner';
import { useRegisterReload, type Reloads } from './useReloads';

export const DEV_MODE_KEY = 'hfm_dev_mode';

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

/** The settings record, the theme it names, developer mode and the onboarding wizard. */
export function useSettings(api: BackendApi, { setError, showError }: ErrorBanner, reloads: Reloads) {
  const [settings, setSettings] = useState<AppSettings>(initialSettings);
  const [onboardingShown, setOnboardingShown] = useState(false);
  const [devMode, setDevMode] = useState(readDevMode);

  // Throws, so that the flow that asked shows why.
  const reloadSettings = useCallback(async () => {
    setSettings(await api.getSettings());
  }, [api]);
  useRegisterReload(reloads, 'settings', reloadSettings);

  // A settings record without a theme (null) shows the default theme.
  useEffect(() => {
    if (settings.theme !== '') applyTheme(settings.theme);
  }, [settings.theme]);

  // Failures are handed back to the caller, which shows them in the banner.
  const saveSettings = useCallback(
    async (next: AppSettings) => {
      setSettings(await api.saveSettings(next));
      await reloads.lists();
    },
    [api, reloads],
  );

  const resetOnboarding = useCallback(async () => {
    try {
      await saveSettings({ ...settings, onboardingCompleted: false });
      setOnboardingShown(true);
    } catch (reason) {
      showError(reason);
    }
  }, [saveSettings, settings, showError]);

  // A failure keeps the wizard open with its inputs; the reason is shown above it.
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
        await reloads.lists();
      } catch (reason) {
        showError(reason);
        throw reason;
      }
    },
    [api, reloads, setError, showError],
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

  return {
    settings,
    setSettings,
    reloadSettings,
    saveSettings,
    onboardingShown,
    openOnboarding: useCallback(() => setOnboardingShown(true), []),
    resetOnboarding,
    completeOnboarding,
    skipOnboarding,
    devMode,
    unlockDevMode,
    lockDevMode,
  };
}
