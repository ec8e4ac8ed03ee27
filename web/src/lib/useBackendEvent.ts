import { useEffect } from 'react';
import type { Unlisten } from './transport';

/**
 * Hands each payload of a backend event to `handler` while the component is mounted; a
 * subscription that answers after the unmount is removed at once. `handler` should be stable.
 */
export function useBackendEvent<P>(
  subscribe: (handler: (payload: P) => void) => Promise<Unlisten>,
  handler: (payload: P) => void,
): void {
  useEffect(() => {
    let live = true;
    let unlisten: Unlisten | null = null;
    subscribe((payload) => {
      if (live) handler(payload);
    }).then(
      (remove) => {
        if (live) unlisten = remove;
        else remove();
      },
      () => {},
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [subscribe, handler]);
}
