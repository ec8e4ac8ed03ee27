import { useCallback, useEffect, useRef, useState } from 'react';
import type { BackendApi } from '../lib/backend';
import { errorMessage } from '../lib/errors';
import type { GameStatus } from '../lib/types';

export const GAME_STATUS_POLL_MS = 3000;

const IDLE: GameStatus = { running: false, pid: null };

/** The game's status, polled while the page lives, and the play button's launch. */
export function useGame(api: BackendApi, setError: (message: string | null) => void, showSettings: () => void) {
  const [gameStatus, setGameStatus] = useState<GameStatus>(IDLE);
  const [launching, setLaunching] = useState(false);

  useEffect(() => {
    let live = true;
    const read = (onFailure: () => void) =>
      api.getGameStatus().then(
        (status) => live && setGameStatus(status),
        () => live && onFailure(),
      );
    read(() => setGameStatus(IDLE));
    const poll = setInterval(() => read(() => {}), GAME_STATUS_POLL_MS);
    return () => {
      live = false;
      clearInterval(poll);
    };
  }, [api]);

  const busy = useRef(false);
  const launch = useCallback(async () => {
    if (busy.current) return;
    busy.current = true;
    setLaunching(true);
    setError(null);
    try {
      setGameStatus(await api.launchGame());
    } catch (reason) {
      const message = errorMessage(reason);
      setError(message);
      const lower = message.toLowerCase();
      if (lower.includes('not configured') || lower.includes('not found')) showSettings();
    } finally {
      busy.current = false;
      setLaunching(false);
    }
  }, [api, setError, showSettings]);

  return { gameStatus, launching, launch };
}
