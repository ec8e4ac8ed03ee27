import { Flame } from 'lucide-react';
import { useEffect, useRef } from 'react';
import type { GameStatus } from '../../lib/types';
import { APP_VERSION, SIDEBAR_ITEMS, type TabId } from './tabs';

export interface SidebarProps {
  activeTab: TabId;
  onSelectTab: (tab: TabId) => void;
  enabledCount: number;
  totalCount: number;
  gameStatus: GameStatus;
  devMode: boolean;
  onUnlockDevMode: () => void;
}

// The hidden gesture: this many clicks on Settings, each within the reset time of the last.
export const DEV_UNLOCK_CLICKS = 7;
export const DEV_UNLOCK_RESET_MS = 1500;

export function Sidebar({ activeTab, onSelectTab, enabledCount, totalCount, gameStatus, devMode, onUnlockDevMode }: SidebarProps) {
  const clicks = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const click = (tab: TabId) => {
    onSelectTab(tab);
    if (tab !== 'settings' || devMode) return;
    clearTimeout(timer.current);
    clicks.current += 1;
    if (clicks.current >= DEV_UNLOCK_CLICKS) {
      clicks.current = 0;
      onUnlockDevMode();
      return;
    }
    timer.current = setTimeout(() => (clicks.current = 0), DEV_UNLOCK_RESET_MS);
  };

  return (
    <aside className="flex w-64 shrink-0 flex-col border-r border-white/5 bg-[#12151c]">
      <div className="flex items-center gap-3 px-5 py-5">
        <div className="flex h-9 w-9 items-center justify-center rounded-lg bg-amber-500 text-zinc-950">
          <Flame size={20} />
        </div>
        <div className="min-w-0">
          <div className="text-sm font-semibold leading-tight text-zinc-100">Hollowfen Mod Manager</div>
          <div className="text-xs text-zinc-400">HFM • v{APP_VERSION}</div>
        </div>
      </div>
      <nav className="flex flex-1 flex-col gap-1 px-3" aria-label="Main">
        {SIDEBAR_ITEMS.map(({ id, label, icon: Icon }) => {
          const active = id === activeTab;
          return (
            <button
              key={id}
              type="button"
              data-tab={id}
              aria-current={active ? 'page' : undefined}
              onClick={() => click(id)}
              className={`flex items-center gap-3 rounded-lg border px-3 py-2 text-left text-sm transition-colors ${
                active
                  ? 'border-amber-500/25 bg-amber-500/10 text-amber-300'
                  : 'border-transparent text-zinc-400 hover:bg-[#171b26] hover:text-zinc-200'
              }`}
            >
              <Icon size={17} />
              <span className="flex-1">{label}</span>
              {id === 'settings' && devMode && (
                <span className="rounded bg-amber-500/20 px-1.5 py-0.5 text-[10px] font-semibold uppercase text-amber-300">
                  Dev
                </span>
              )}
            </button>
          );
        })}
      </nav>
      <div className="m-3 rounded-lg border border-white/5 bg-[#0f1117] p-3 text-xs">
        <div className="flex justify-between text-zinc-400">
          <span>Active Mods</span>
          <span className="font-mono text-zinc-200" data-testid="active-mods">
            {enabledCount} / {totalCount}
          </span>
        </div>
        <div className="mt-2 flex items-center justify-between text-zinc-400">
          <span>Game</span>
          <span className="flex items-center gap-1.5">
            <span
              className={`h-2 w-2 rounded-full ${gameStatus.running ? 'animate-pulse bg-emerald-400' : 'bg-zinc-600'}`}
            />
            <span className={gameStatus.running ? 'text-emerald-300' : 'text-zinc-400'}>
              {gameStatus.running ? 'Running' : 'Idle'}
            </span>
          </span>
        </div>
      </div>
    </aside>
  );
}
