import { useCallback, useMemo, useState } from 'react';
import type { BackendApi } from '../lib/backend';
import type { LocalMod, ModConfigFile } from '../lib/types';
import type { ErrorBanner } from './useErrorBanner';
import { useRegisterReload, type Reloads } from './useReloads';

/** The Mods folder's listing, the config files, and the flows that change them. */
export function useLocalMods(api: BackendApi, { run, showError, setError }: ErrorBanner, reloads: Reloads) {
  const [localMods, setLocalMods] = useState<LocalMod[]>([]);
  const [modsLoading, setModsLoading] = useState(true);
  const [checkingUpdates, setCheckingUpdates] = useState(false);
  const [modConfigs, setModConfigs] = useState<ModConfigFile[]>([]);

  const reloadLocalMods = useCallback(async () => {
    try {
      setLocalMods(await api.listLocalMods());
    } catch {
      setLocalMods([]);
    } finally {
      setModsLoading(false);
    }
  }, [api]);

  const reloadModConfigs = useCallback(async () => {
    try {
      setModConfigs(await api.listModConfigs());
    } catch {
      setModConfigs([]);
    }
  }, [api]);

  useRegisterReload(reloads, 'mods', reloadLocalMods);
  useRegisterReload(reloads, 'configs', reloadModConfigs);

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
  }, [api, showError, setError]);

  // Failures go back to the editor, which shows them.
  const saveModConfig = useCallback(
    async (relPath: string, content: string) => {
      const saved = await api.saveModConfig(relPath, content);
      setModConfigs((prev) => prev.map((c) => (c.relPath === saved.relPath ? saved : c)));
    },
    [api],
  );

  const toggleMod = useCallback(
    (mod: LocalMod) => run(() => api.toggleLocalMod(mod.filename, mod.modid, !mod.enabled), reloads.modsAndProfiles),
    [api, run, reloads],
  );
  const deleteMod = useCallback(
    (mod: LocalMod) => run(() => api.deleteLocalMod(mod.filename, mod.modid, mod.enabled), reloads.modsAndProfiles),
    [api, run, reloads],
  );

  const enabledCount = useMemo(() => localMods.filter((m) => m.enabled).length, [localMods]);

  return {
    localMods,
    setLocalMods,
    modsLoading,
    enabledCount,
    checkingUpdates,
    modConfigs,
    reloadLocalMods,
    reloadModConfigs,
    checkUpdates,
    saveModConfig,
    toggleMod,
    deleteMod,
  };
}
