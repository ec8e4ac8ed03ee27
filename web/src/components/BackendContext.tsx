import { createContext, useContext, type ReactNode } from 'react';
import { backend, type BackendApi } from '../lib/backend';

// The page's components reach the core through this, so that tests can hand them a
// BackendApi over a fake transport; outside a provider it is the page's one shared object.
const BackendContext = createContext<BackendApi>(backend);

export function BackendProvider({ api, children }: { api: BackendApi; children: ReactNode }) {
  return <BackendContext.Provider value={api}>{children}</BackendContext.Provider>;
}

export const useBackend = (): BackendApi => useContext(BackendContext);
