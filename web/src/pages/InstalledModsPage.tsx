import { FolderOpen, Package, RefreshCw, Search } from 'lucide-react';
import { memo, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { ModIcon } from '../components/ModIcon';
import { DependencyBadge } from '../components/moddb/DependencyBadge';
import { ModUpdateDialog } from '../components/installed/ModUpdateDialog';
import { RowIcon, RowIconSymbols } from '../components/installed/RowIcons';
import { buildInstalledIndex, evaluateDependencies, splitDependencies, type InstalledIndex } from '../lib/dependencies';
import { fuzzyScore } from '../lib/fuzzy';
import type { DownloadProgress, LocalMod, ModConfigFile } from '../lib/types';

export type StatusFilter = 'all' | 'enabled' | 'disabled' | 'updates';

export interface InstalledModsPageProps {
  mods: LocalMod[];
  configs: ModConfigFile[];
  loading: boolean;
  checkingUpdates: boolean;
  downloads: Record<string, DownloadProgress>;
  onToggleMod: (mod: LocalMod) => void;
  onDeleteMod: (mod: LocalMod) => void;
  onUpdateMod: (mod: LocalMod) => Promise<void>;
  onConfigureMod: (relPath: string) => void;
  onSelectMod: (mod: LocalMod) => void;
  onCheckUpdates: () => void;
  onOpenFolder: () => void;
}

const STATUS_PASSES: Record<StatusFilter, (mod: LocalMod) => boolean> = {
  all: () => true,
  enabled: (m) => m.enabled,
  disabled: (m) => !m.enabled,
  updates: (m) => m.updateAvailable,
};

/** The mods to list: those passing the status filter, then ranked by the query when one is typed. */
export function visibleMods(mods: readonly LocalMod[], status: StatusFilter, query: string): LocalMod[] {
  const kept = mods.filter(STATUS_PASSES[status]);
  const q = query.trim();
  if (!q) return kept;
  return kept
    .map((mod, order) => ({
      mod,
      order,
      score: fuzzyScore(q, [
        { text: mod.name, weight: 3 },
        { text: mod.modid, weight: 2 },
        { text: (mod.authors ?? []).join(' '), weight: 1 },
        { text: mod.description ?? '', weight: 0.5, allowFuzzy: false },
      ]),
    }))
    .filter((s) => s.score > 0)
    .sort((a, b) => b.score - a.score || a.order - b.order)
    .map((s) => s.mod);
}

const normalizeForMatch = (text: string): string => text.toLowerCase().replace(/[^a-z0-9]/g, '');

/** The first configuration file whose name holds the mod's id (at least three characters of it). */
export function matchConfig(modid: string, configs: readonly ModConfigFile[]): ModConfigFile | null {
  const id = normalizeForMatch(modid ?? '');
  if (id.length < 3) return null;
  return configs.find((c) => normalizeForMatch(c.filename).includes(id)) ?? null;
}

const FILTERS: Array<[StatusFilter, string]> = [
  ['all', 'All'],
  ['enabled', 'Enabled'],
  ['disabled', 'Disabled'],
  ['updates', 'Updates'],
];

export function InstalledModsPage(props: InstalledModsPageProps) {
  const { mods, configs, loading, checkingUpdates, downloads } = props;
  const [query, setQuery] = useState('');
  const [status, setStatus] = useState<StatusFilter>('all');
  const [updateFor, setUpdateFor] = useState<LocalMod | null>(null);

  const updateCount = useMemo(() => mods.filter((m) => m.updateAvailable).length, [mods]);
  const installedIndex = useMemo(() => buildInstalledIndex(mods), [mods]);
  const visible = useMemo(() => visibleMods(mods, status, query), [mods, status, query]);
  const list = useRef<HTMLDivElement>(null);
  const view = useListViewport(list);
  const [first, last] = rowWindow(visible.length, view.top, view.height);

  return (
    <div className="flex h-full flex-col">
      <RowIconSymbols />
      <div className="flex flex-wrap items-center gap-3 border-b border-white/5 px-6 py-3">
        {/* The search gives up width when "Updates (N)" appears, so nothing re-wraps. */}
        <div className="flex flex-1 items-center gap-3">
          <label className="flex min-w-40 max-w-64 flex-1 items-center gap-2 rounded-lg border border-white/8 bg-[#0f1117] px-3 py-1.5 focus-within:border-amber-500/40">
            <Search size={15} className="text-zinc-400" />
            <input
              className="w-full bg-transparent text-sm text-zinc-200 outline-none placeholder:text-zinc-600"
              placeholder="Filter installed mods..."
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
          </label>
          <div className="flex shrink-0 rounded-lg border border-white/8 bg-[#0f1117] p-0.5" role="group" aria-label="Status filter">
            {FILTERS.map(([id, label]) => (
              <button
                key={id}
                type="button"
                aria-pressed={status === id}
                onClick={() => setStatus(id)}
                className={`rounded-md px-3 py-1 text-xs font-medium ${
                  status === id ? 'bg-amber-500/15 text-amber-300' : 'text-zinc-400 hover:text-zinc-200'
                }`}
              >
                {id === 'updates' && updateCount > 0 ? `${label} (${updateCount})` : label}
              </button>
            ))}
          </div>
        </div>
        <div className="ml-auto flex items-center gap-2">
          <button
            type="button"
            onClick={props.onCheckUpdates}
            disabled={checkingUpdates || mods.length === 0}
            className="flex items-center gap-2 rounded-lg border border-white/8 bg-[#141720] px-3 py-1.5 text-sm text-zinc-300 hover:bg-[#171b26] disabled:cursor-not-allowed disabled:opacity-50"
          >
            <RefreshCw size={15} className={checkingUpdates ? 'animate-spin text-amber-400' : ''} />
            {checkingUpdates ? 'Checking...' : 'Check Updates'}
          </button>
          <button
            type="button"
            onClick={props.onOpenFolder}
            className="flex items-center gap-2 rounded-lg border border-white/8 bg-[#141720] px-3 py-1.5 text-sm text-zinc-300 hover:bg-[#171b26]"
          >
            <FolderOpen size={15} /> Mods Folder
          </button>
        </div>
      </div>
      <div ref={list} className="min-h-0 flex-1 overflow-y-auto px-6 py-4">
        {loading ? (
          <p className="py-16 text-center text-sm text-zinc-400">Scanning Mods directory...</p>
        ) : visible.length === 0 ? (
          <div className="flex flex-col items-center gap-2 rounded-xl border border-dashed border-white/10 py-16 text-center">
            <Package size={28} className="text-zinc-400" />
            <p className="text-sm font-medium text-zinc-300">{mods.length === 0 ? 'No mods installed yet' : 'No matching mods'}</p>
            <p className="text-xs text-zinc-400">
              {mods.length === 0 ? 'Head over to Mod DB to download your first mod.' : 'Try adjusting your search or filter.'}
            </p>
          </div>
        ) : (
          <ul
            data-testid="installed-list"
            aria-label="Installed mods"
            style={{ paddingTop: first * ROW_STRIDE, height: visible.length * ROW_STRIDE - ROW_GAP }}
          >
            {visible.slice(first, last).map((mod, offset) => (
              <ModRow
                key={`${mod.enabled ? 'e' : 'd'}-${mod.filename}`}
                mod={mod}
                position={first + offset}
                animated={!view.scrolled && first + offset < ANIMATED_ROWS}
                config={matchConfig(mod.modid, configs)}
                installedIndex={installedIndex}
                updating={downloads[mod.modid] !== undefined && !downloads[mod.modid].done}
                onSelect={props.onSelectMod}
                onToggle={props.onToggleMod}
                onDelete={props.onDeleteMod}
                onConfigure={props.onConfigureMod}
                onOpenUpdate={setUpdateFor}
              />
            ))}
          </ul>
        )}
      </div>
      {updateFor && <ModUpdateDialog mod={updateFor} onClose={() => setUpdateFor(null)} onConfirmUpdate={props.onUpdateMod} />}
    </div>
  );
}

interface ModRowProps {
  mod: LocalMod;
  position: number;
  animated: boolean;
  config: ModConfigFile | null;
  installedIndex: InstalledIndex;
  updating: boolean;
  onSelect: (mod: LocalMod) => void;
  onToggle: (mod: LocalMod) => void;
  onDelete: (mod: LocalMod) => void;
  onConfigure: (relPath: string) => void;
  onOpenUpdate: (mod: LocalMod) => void;
}

// Only the rows in and near the scrolled view are mounted: every row has the same height, so
// the list's place is known without drawing it, and a thousand mods cost what twenty do.
export const ROW_HEIGHT = 66;
export const ROW_GAP = 8;
export const ROW_STRIDE = ROW_HEIGHT + ROW_GAP;
const OVERSCAN_ROWS = 8;
// Until the list has been measured (and where nothing is laid out), a tall window is assumed.
const ASSUMED_VIEW_HEIGHT = 1200;
// Rows that enter together at the top of the list; the later ones are out of view anyway.
const ANIMATED_ROWS = 20;

/** The rows [first, last) to mount for a scroll position and view height, in pixels. */
export function rowWindow(count: number, top: number, height: number): [number, number] {
  const first = Math.max(0, Math.floor(top / ROW_STRIDE) - OVERSCAN_ROWS);
  const last = Math.min(count, Math.ceil((top + (height || ASSUMED_VIEW_HEIGHT)) / ROW_STRIDE) + OVERSCAN_ROWS);
  return [Math.min(first, last), last];
}

function useListViewport(ref: RefObject<HTMLDivElement | null>) {
  const [view, setView] = useState({ top: 0, height: 0, scrolled: false });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const read = (scrolled: boolean) =>
      setView((prev) => {
        const next = { top: el.scrollTop, height: el.clientHeight, scrolled: prev.scrolled || scrolled };
        return prev.top === next.top && prev.height === next.height && prev.scrolled === next.scrolled ? prev : next;
      });
    read(false);
    const onScroll = () => read(true);
    el.addEventListener('scroll', onScroll, { passive: true });
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => read(false));
    resize?.observe(el);
    return () => {
      el.removeEventListener('scroll', onScroll);
      resize?.disconnect();
    };
  }, [ref]);
  return view;
}

const ModRow = memo(function ModRow({
  mod,
  position,
  animated,
  config,
  installedIndex,
  updating,
  onSelect,
  onToggle,
  onDelete,
  onConfigure,
  onOpenUpdate,
}: ModRowProps) {
  const evaluated = useMemo(() => {
    const split = splitDependencies(mod.dependencies);
    return evaluateDependencies(split.modDependencies, split.gameRequirements, installedIndex);
  }, [mod.dependencies, installedIndex]);
  const authors = (mod.authors ?? []).join(', ');
  return (
    <li
      data-testid="mod-row"
      tabIndex={0}
      aria-label={`${mod.name} details`}
      onClick={() => onSelect(mod)}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
        e.preventDefault();
        onSelect(mod);
      }}
      style={animated ? { animationDelay: `${Math.min(20 * position, 220)}ms` } : undefined}
      className={`group flex ${animated ? 'animate-slide-up' : ''} mb-2 h-[66px] cursor-pointer items-center gap-3 rounded-xl border px-4 py-3 transition-colors ${
        mod.enabled
          ? 'border-white/8 bg-[#141720] hover:bg-[#171b26]'
          : 'border-white/4 bg-[#141720] opacity-70 hover:opacity-100'
      }`}
    >
      <ModIcon
        src={mod.iconBase64}
        className="h-10 w-10 shrink-0 rounded-lg object-cover"
        fallback={
          <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-[#0f1117] text-zinc-400">
            <RowIcon name="package" size={18} />
          </div>
        }
      />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2 overflow-hidden">
          <span className="truncate text-sm font-semibold text-zinc-100">{mod.name}</span>
          <span
            className="max-w-[10rem] shrink-0 truncate rounded bg-white/5 px-1.5 py-0.5 font-mono text-[11px] text-zinc-400"
            title={`v${mod.version}`}
          >
            v{mod.version}
          </span>
          <DependencyBadge evaluated={evaluated} variant="local" compact />
          {mod.updateAvailable && mod.latestVersion && (
            <button
              type="button"
              title="View changelog and update"
              disabled={updating}
              onClick={(e) => {
                e.stopPropagation();
                onOpenUpdate(mod);
              }}
              className="flex items-center gap-1 rounded-md border border-emerald-500/30 bg-emerald-500/10 px-2 py-0.5 text-[11px] font-medium text-emerald-300 hover:bg-emerald-500/20 disabled:opacity-60"
            >
              <RowIcon name="arrow-up" size={12} />
              {updating ? 'Updating...' : `Update to v${mod.latestVersion}`}
            </button>
          )}
        </div>
        <p className="truncate text-xs text-zinc-400">
          {authors && `by ${authors}`}
          {authors && (mod.description ? ' • ' : ' ')}
          {mod.description ? mod.description : mod.filename}
        </p>
      </div>
      <div className="flex shrink-0 items-center gap-2" onClick={(e) => e.stopPropagation()}>
        {config && (
          <button
            type="button"
            title={`Configure ${config.filename}`}
            onClick={() => onConfigure(config.relPath)}
            className="flex items-center gap-1 rounded-md border border-white/8 px-2 py-1 text-xs text-zinc-300 hover:bg-white/5"
          >
            <RowIcon name="sliders" size={13} /> Config
          </button>
        )}
        <button
          type="button"
          role="switch"
          aria-checked={mod.enabled}
          aria-label={mod.name}
          title={mod.enabled ? 'Disable mod (move to ModsDisabled)' : 'Enable mod (move to Mods)'}
          onClick={() => onToggle(mod)}
          className={`relative h-5 w-9 rounded-full transition-colors ${mod.enabled ? 'bg-amber-500' : 'bg-zinc-700'}`}
        >
          <span
            className={`absolute top-0.5 h-4 w-4 rounded-full bg-white transition-all ${mod.enabled ? 'left-[18px]' : 'left-0.5'}`}
          />
        </button>
        <button
          type="button"
          title="Delete mod zip"
          aria-label="Delete mod zip"
          onClick={() => onDelete(mod)}
          className="rounded-md p-1.5 text-zinc-400 opacity-0 hover:bg-rose-500/10 hover:text-rose-300 focus-visible:opacity-100 group-hover:opacity-100"
        >
          <RowIcon name="trash" size={15} />
        </button>
      </div>
    </li>
  );
});
