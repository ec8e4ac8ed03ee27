import { describe, expect, it, vi } from 'vitest';
import { waitForRestart } from './reconnect';

describe('waitForRestart', () => {
  it('reloads once the restarted core answers, and gives up after its attempts', async () => {
    const answers = [false, false, true];
    const api = {
      getGameStatus: vi.fn(async () => {
        if (!answers.shift()) throw new Error('Cannot reach Hollowfen Mod Manager: Failed to fetch');
        return { running: false, pid: null };
      }),
    };
    const reload = vi.fn();
    expect(await waitForRestart(api, { intervalMs: 0, attempts: 5, reload })).toBe(true);
    expect(api.getGameStatus).toHaveBeenCalledTimes(3);
    expect(reload).toHaveBeenCalledTimes(1);

    const down = { getGameStatus: vi.fn(async () => Promise.reject(new Error('down'))) };
    const never = vi.fn();
    expect(await waitForRestart(down, { intervalMs: 0, attempts: 4, reload: never })).toBe(false);
    expect(down.getGameStatus).toHaveBeenCalledTimes(4);
    expect(never).not.toHaveBeenCalled();
  });
});
