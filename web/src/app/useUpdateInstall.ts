import { useCallback, useRef, useState } from 'react';
import type { BackendApi } from '../lib/backend';
import { waitForRestart } from '../lib/reconnect';

/**
 * The one application update install of the page, whichever button started it: while it
 * runs every install button is busy and a second one is not sent. Once the core has handed
 * over it ends and starts again; in the browser mode it comes back on the same address and
 * token, and the page reloads itself from there.
 */
export function useUpdateInstall(api: BackendApi) {
  const [installing, setInstalling] = useState(false);
  const [restarting, setRestarting] = useState(false);
  const busy = useRef(false);

  /** Rejects with the failure of the install, or of the reconnection. */
  const install = useCallback(
    async (version: string) => {
      if (busy.current) return;
      busy.current = true;
      setInstalling(true);
      try {
        await api.installAppUpdate(version);
      } catch (reason) {
        busy.current = false;
        setInstalling(false);
        throw reason;
      }
      if (api.transportKind() !== 'browser') return;
      setRestarting(true);
      if (await waitForRestart(api)) return;
      setRestarting(false);
      throw new Error('Hollowfen Mod Manager did not start again: open the address it printed in its terminal.');
    },
    [api],
  );

  return { installing, restarting, install };
}

export type UpdateInstall = ReturnType<typeof useUpdateInstall>;
