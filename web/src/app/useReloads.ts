import { useEffect, useMemo, useRef } from 'react';

/** What the page reads back from the core after a change. */
export type ListName = 'settings' | 'mods' | 'profiles' | 'configs';

export interface Reloads {
  /** Each concern's hook registers the reload of what it holds. */
  register(name: ListName, reload: () => Promise<void>): () => void;
  settings(): Promise<void>;
  mods(): Promise<void>;
  profiles(): Promise<void>;
  configs(): Promise<void>;
  /** After a change to the Mods folder: the listing and the profiles' mod lists. */
  modsAndProfiles(): Promise<void>;
  /** After installing, updating or switching: the core may also have rewritten the settings. */
  afterInstall(): Promise<void>;
  /** Every list but the settings. */
  lists(): Promise<void>;
}

/**
 * One stable set of reloads for every flow, whichever concern's hook holds the list: a flow
 * of one concern often changes what another shows (a toggle changes the profile's mod list).
 */
export function useReloads(): Reloads {
  const table = useRef(new Map<ListName, () => Promise<void>>());
  return useMemo(() => {
    const one = (name: ListName) => () => table.current.get(name)?.() ?? Promise.resolve();
    const all = (...names: ListName[]) => () => Promise.all(names.map((n) => one(n)())).then(() => undefined);
    return {
      register(name, reload) {
        table.current.set(name, reload);
        return () => {
          if (table.current.get(name) === reload) table.current.delete(name);
        };
      },
      settings: one('settings'),
      mods: one('mods'),
      profiles: one('profiles'),
      configs: one('configs'),
      modsAndProfiles: all('mods', 'profiles'),
      afterInstall: all('settings', 'mods', 'profiles'),
      lists: all('mods', 'profiles', 'configs'),
    };
  }, []);
}

/** Registers a hook's reload for as long as the hook lives. */
export function useRegisterReload(reloads: Reloads, name: ListName, reload: () => Promise<void>) {
  useEffect(() => reloads.register(name, reload), [reloads, name, reload]);
}
