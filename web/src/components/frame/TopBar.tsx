import { Layers, Loader2, Play } from 'lucide-react';
import type { GameStatus, ModProfile } from '../../lib/types';
import { TAB_HEADINGS, type TabId } from './tabs';

export interface TopBarProps {
  activeTab: TabId;
  profiles: ModProfile[];
  activeProfileId: string | null;
  onSwitchProfile: (profileId: string) => void;
  /** Absent while launching is not available: the play button is then disabled. */
  onLaunch?: () => void;
  launching: boolean;
  gameStatus: GameStatus;
}

export function TopBar({ activeTab, profiles, activeProfileId, onSwitchProfile, onLaunch, launching, gameStatus }: TopBarProps) {
  const heading = TAB_HEADINGS[activeTab];
  const selected = activeProfileId ?? 'default';
  return (
    <header className="flex items-center gap-4 border-b border-white/5 bg-[#0e1015]/80 px-6 py-4 backdrop-blur">
      <div key={activeTab} className="min-w-0 flex-1 animate-fade-in">
        <h1 className="break-words text-lg font-semibold leading-snug text-zinc-100">{heading.title}</h1>
        <p className="truncate text-xs text-zinc-400">{heading.subtitle}</p>
      </div>
      <label
        className="flex shrink-0 items-center gap-2 rounded-lg border border-white/8 bg-[#141720] px-3 py-1.5 text-sm text-zinc-300 focus-within:ring-2 focus-within:ring-[var(--hfm-accent)]"
        title="Switch active mod profile"
      >
        <Layers size={15} className="text-amber-400" />
        <select
          aria-label="Switch active mod profile"
          className="max-w-44 bg-transparent text-zinc-200 outline-none"
          value={selected}
          onChange={(event) => {
            if (event.target.value !== selected) onSwitchProfile(event.target.value);
          }}
        >
          {!profiles.some((p) => p.id === selected) && <option value={selected}>{selected}</option>}
          {profiles.map((profile) => (
            <option key={profile.id} value={profile.id} className="bg-[#141720]">
              {profile.name}
            </option>
          ))}
        </select>
      </label>
      <button
        type="button"
        onClick={onLaunch}
        disabled={!onLaunch || launching || gameStatus.running}
        className="flex shrink-0 items-center gap-2 whitespace-nowrap rounded-lg bg-amber-500 px-4 py-2 text-sm font-semibold text-zinc-950 hover:bg-amber-400 disabled:cursor-not-allowed disabled:opacity-60"
      >
        {launching ? <Loader2 size={16} className="animate-spin" /> : <Play size={16} />}
        {gameStatus.running ? 'Game Running' : 'Play Hollowfen'}
      </button>
    </header>
  );
}
