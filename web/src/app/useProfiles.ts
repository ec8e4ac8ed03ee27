import { useCallback, useState } from 'react';
import type { BackendApi } from '../lib/backend';
import type { ModProfile, ProfileSettings } from '../lib/types';
import type { ErrorBanner } from './useErrorBanner';
import { useRegisterReload, type Reloads } from './useReloads';

/** The profiles and the flows of the Profiles page and the top bar's switcher. */
export function useProfiles(api: BackendApi, { run }: ErrorBanner, reloads: Reloads) {
  const [profiles, setProfiles] = useState<ModProfile[]>([]);

  const reloadProfiles = useCallback(async () => {
    try {
      setProfiles(await api.listProfiles());
    } catch {
      // The last list stays.
    }
  }, [api]);
  useRegisterReload(reloads, 'profiles', reloadProfiles);

  const switchProfile = useCallback(
    (profileId: string) => run(() => api.switchProfile(profileId), reloads.afterInstall),
    [api, run, reloads],
  );
  const createProfile = useCallback(
    (name: string, cloneCurrent: boolean) => run(() => api.createProfile(name, cloneCurrent), reloadProfiles),
    [api, run, reloadProfiles],
  );
  const renameProfile = useCallback(
    (profileId: string, newName: string) => run(async () => setProfiles(await api.renameProfile(profileId, newName))),
    [api, run],
  );
  const deleteProfile = useCallback(
    (profileId: string) =>
      run(
        async () => setProfiles(await api.deleteProfile(profileId)),
        async () => {
          await reloads.settings();
          await reloads.mods();
        },
      ),
    [api, run, reloads],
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

  return {
    profiles,
    reloadProfiles,
    switchProfile,
    createProfile,
    renameProfile,
    deleteProfile,
    updateProfileSettings,
    snapshotProfileVersions,
  };
}

