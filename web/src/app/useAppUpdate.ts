import { useCallback, useState } from 'react';
import type { BackendApi } from '../lib/backend';
import type { AppUpdateInfo } from '../lib/types';
import type { ErrorBanner } from './useErrorBanner';

/** The application update held from the start-up check, its dialog, and the install flow. */
export function useAppUpdate(api: BackendApi, { showError }: ErrorBanner) {
  const [appUpdate, setAppUpdate] = useState<AppUpdateInfo | null>(null);
  const [dialogShown, setDialogShown] = useState(false);
  const [installing, setInstalling] = useState(false);

  // At every start; a failure is never shown.
  const checkAtStart = useCallback(() => {
    api.checkAppUpdate().then(
      (info) => {
        if (info.updateAvailable) setAppUpdate(info);
      },
      () => {},
    );
  }, [api]);

  const install = useCallback(async () => {
    if (!appUpdate) return;
    if (!appUpdate.downloadUrl) {
      api.openExternalUrl(appUpdate.htmlUrl).catch(() => {});
      return;
    }
    setInstalling(true);
    try {
      // On success the application ends for the hand-over; installing stays set until then.
      await api.installAppUpdate(appUpdate.latestVersion);
    } catch (reason) {
      showError(reason);
      setInstalling(false);
    }
  }, [api, appUpdate, showError]);

  return {
    appUpdate,
    installing,
    dialogShown: dialogShown && appUpdate !== null,
    checkAtStart,
    install,
    openDialog: useCallback(() => setDialogShown(true), []),
    closeDialog: useCallback(() => setDialogShown(false), []),
    // Dropped for the rest of the run: the dialog cannot be opened again either.
    dismiss: useCallback(() => setAppUpdate(null), []),
  };
}
