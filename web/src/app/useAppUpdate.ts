import { useCallback, useState } from 'react';
import type { BackendApi } from '../lib/backend';
import type { AppUpdateInfo } from '../lib/types';
import type { ErrorBanner } from './useErrorBanner';
import { useUpdateInstall } from './useUpdateInstall';

/** The application update held from the start-up check, its dialog, and the install flow. */
export function useAppUpdate(api: BackendApi, { showError }: ErrorBanner) {
  const [appUpdate, setAppUpdate] = useState<AppUpdateInfo | null>(null);
  const [dialogShown, setDialogShown] = useState(false);
  const shared = useUpdateInstall(api);
  const { install: installVersion } = shared;

  // At every start; a failure is never shown. An update that failed after the last run
  // ended is told once.
  const checkAtStart = useCallback(() => {
    api.checkAppUpdate().then(
      (info) => {
        if (info.updateAvailable) setAppUpdate(info);
      },
      () => {},
    );
    api.getUpdateFailure().then(
      (failure) => {
        if (failure) showError(failure);
      },
      () => {},
    );
  }, [api, showError]);

  const install = useCallback(async () => {
    if (!appUpdate) return;
    if (!appUpdate.downloadUrl) {
      api.openExternalUrl(appUpdate.htmlUrl).catch(() => {});
      return;
    }
    try {
      // On success the application ends for the hand-over; installing stays set until then.
      await installVersion(appUpdate.latestVersion);
    } catch (reason) {
      showError(reason);
    }
  }, [api, appUpdate, installVersion, showError]);

  return {
    appUpdate,
    installing: shared.installing,
    restarting: shared.restarting,
    /** For the Settings page's card: the same install, the same busy state. */
    shared,
    dialogShown: dialogShown && appUpdate !== null,
    checkAtStart,
    install,
    openDialog: useCallback(() => setDialogShown(true), []),
    closeDialog: useCallback(() => setDialogShown(false), []),
    // Dropped for the rest of the run: the dialog cannot be opened again either.
    dismiss: useCallback(() => setAppUpdate(null), []),
  };
}
