// After an application update the core ends and the next version starts on the same
// address with the same token; the page waits for it and loads itself again from there.
import type { BackendApi } from './backend';

export interface RestartWait {
  intervalMs: number;
  attempts: number;
  reload: () => void;
}

const defaults: RestartWait = {
  intervalMs: 1000,
  attempts: 180,
  reload: () => window.location.reload(),
};

/**
 * Asks the core every interval until it answers, then reloads the page; false when it never
 * did. The core that handed over takes no request after its answer, so the first answer
 * comes from the new one.
 */
export async function waitForRestart(api: Pick<BackendApi, 'getGameStatus'>, options: Partial<RestartWait> = {}) {
  const { intervalMs, attempts, reload } = { ...defaults, ...options };
  for (let i = 0; i < attempts; i++) {
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
    try {
      await api.getGameStatus();
    } catch {
      continue;
    }
    reload();
    return true;
  }
  return false;
}
