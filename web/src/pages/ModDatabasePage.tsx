// The "browse" tab: search the mod database, filter and order, featured mods above a paged
// grid, dependency reports fetched for the cards that come into view, one-click install.
import {
  Check,
  ChevronDown,
  ChevronLeft,
  ChevronRight,
  Flame,
  Loader2,
  RefreshCw,
  Search,
  Sparkles,
  Tag,
  X,
} from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { useBackend } from '../components/BackendContext';
import { ModCard, type CardObserver } from '../components/moddb/ModCard';
import { buildInstalledIndex } from '../lib/dependencies';
import { errorMessage } from '../lib/errors';
import { MOD_SITE_HOST } from '../lib/sanitize';
import type { DownloadProgress, LocalMod, ModDbFilters, ModDbSummary, ModDependencyInfo } from '../lib/types';

export interface ModDatabasePageProps {
  installedMods: LocalMod[];
  downloads: Record<string, DownloadProgress>;
  resolvingModId?: number | null;
  onSelectMod: (summary: ModDbSummary) => void;
  onQuickInstall: (summary: ModDbSummary) => void;
}

export const SEARCH_DEBOUNCE_MS = 280;
export const PAGE_SIZE = 48;
const PREFETCH_FIRST_MS = 160;
const PREFETCH_NEXT_MS = 180;
const PREFETCH_BATCH = 12;
const FEATURED_COUNT = 9;
const FEATURED_PAGE = 3;

const ORDERS = [
  ['trendingpoints', 'Trending'],
  ['downloads', 'Most Downloaded'],
  ['follows', 'Most Followed'],
  ['lastreleased', 'Recently Updated'],
] as const;

/** The nine featured mods: trending points and downloads, each relative to the pool's best. */
export function featuredList(pool: readonly ModDbSummary[]): ModDbSummary[] {
  if (pool.length === 0) return [];
  const trend = (m: ModDbSummary) => Math.max(0, m.trendingpoints ?? 0);
  const maxDownloads = Math.max(1, ...pool.map((m) => m.downloads ?? 0));
  const maxTrend = Math.max(1, ...pool.map(trend));
  return pool
    .map((m, i) => ({ m, i, score: (0.55 * trend(m)) / maxTrend + (0.45 * (m.downloads ?? 0)) / maxDownloads }))
    .sort((a, b) => b.score - a.score || a.i - b.i)
    .slice(0, FEATURED_COUNT)
    .map((e) => e.m);
}

const POPUP_WIDTH = 224;
const POPUP_MAX_HEIGHT = 288;
const POPUP_MARGIN = 8;

/** Where a pop-up of the anchor goes so that it lies inside a window of that size. */
export function popupPlace(anchor: Pick<DOMRect, 'left' | 'top' | 'bottom'>, width: number, height: number): CSSProperties {
  const below = height - anchor.bottom - POPUP_MARGIN - 4;
  const above = anchor.top - POPUP_MARGIN - 4;
  const up = below < 160 && above > below;
  const left = Math.max(POPUP_MARGIN, Math.min(anchor.left, width - POPUP_WIDTH - POPUP_MARGIN));
  const maxHeight = Math.max(0, Math.min(POPUP_MAX_HEIGHT, up ? above : below));
  return up
    ? { left, width: POPUP_WIDTH, maxHeight, bottom: height - anchor.top + 4 }
    : { left, width: POPUP_WIDTH, maxHeight, top: anchor.bottom + 4 };
}

export function ModDatabasePage({
  installedMods,
  downloads,
  resolvingModId = null,
  onSelectMod,
  onQuickInstall,
}: ModDatabasePageProps) {
  const api = useBackend();
  const [text, setText] = useState('');
  const [tagIds, setTagIds] = useState<number[]>([]);
  const [gameVersion, setGameVersion] = useState('');
  const [order, setOrder] = useState<string>('trendingpoints');
  const [results, setResults] = useState<ModDbSummary[]>([]);
  const [pool, setPool] = useState<ModDbSummary[]>([]);
  const [filters, setFilters] = useState<ModDbFilters | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(PAGE_SIZE);
  const [refreshCounter, setRefreshCounter] = useState(0);
  const [tagsOpen, setTagsOpen] = useState(false);
  const [featuredPage, setFeaturedPage] = useState(0);
  const [reports, setReports] = useState<Record<string, ModDependencyInfo>>({});

  const forceRefresh = useRef(false);
  const tagButtonRef = useRef<HTMLButtonElement>(null);
  const tagPopupRef = useRef<HTMLDivElement>(null);

  // Search: debounced; only the newest search may change the page.
  useEffect(() => {
    let stale = false;
    const timer = setTimeout(() => {
      setLoading(true);
      setError(null);
      setShown(PAGE_SIZE);
      const force = forceRefresh.current;
      forceRefresh.current = false;
      const versionId = gameVersion === '' ? null : Number(gameVersion);
      const unfiltered = text.trim() === '' && tagIds.length === 0 && versionId === null && order === 'trendingpoints';
      api
        .searchModDb({ text, tagIds, gameVersionId: versionId, orderBy: order, forceRefresh: force })
        .then(
          (list) => {
            if (stale) return;
            setResults(list);
            if (unfiltered) setPool(list);
          },
          (e: unknown) => {
            if (!stale) setError(errorMessage(e));
          },
        )
        .finally(() => {
          if (!stale) setLoading(false);
        });
    }, SEARCH_DEBOUNCE_MS);
    return () => {
      stale = true;
      clearTimeout(timer);
    };
  }, [api, text, tagIds, gameVersion, order, refreshCounter]);

  useEffect(() => {
    let live = true;
    api.getModDbFilters().then(
      (f) => {
        if (live) setFilters(f);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [api]);

  // The pop-up is placed against the window, below the button or above it when there is more
  // room there, so it never reaches past the window's edges (nor makes the page scroll).
  const [tagPlace, setTagPlace] = useState<CSSProperties>({});
  useLayoutEffect(() => {
    if (!tagsOpen) return;
    const place = () => {
      const button = tagButtonRef.current;
      if (button) setTagPlace(popupPlace(button.getBoundingClientRect(), window.innerWidth, window.innerHeight));
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [tagsOpen]);

  useEffect(() => {
    if (!tagsOpen) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (tagButtonRef.current?.contains(t) || tagPopupRef.current?.contains(t)) return;
      setTagsOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [tagsOpen]);

  // Dependency prefetch for the cards near the view: each id is asked for once. Cards
  // register with one stable observer; the visibility watcher behind it lives in an effect.
  const prefetch = useRef({
    requested: new Set<number>(),
    waiting: [] as number[],
    elements: new Set<Element>(),
    io: null as IntersectionObserver | null,
  });
  const observer = useMemo<CardObserver>(
    () => ({
      observe: (el) => {
        prefetch.current.elements.add(el);
        prefetch.current.io?.observe(el);
      },
      unobserve: (el) => {
        prefetch.current.elements.delete(el);
        prefetch.current.io?.unobserve(el);
      },
    }),
    [],
  );
  useEffect(() => {
    if (typeof IntersectionObserver === 'undefined') return;
    const state = prefetch.current;
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const flush = () => {
      timer = undefined;
      if (state.waiting.length === 0) return;
      const batch = state.waiting.splice(0, PREFETCH_BATCH);
      for (const id of batch) state.requested.add(id);
      api.inspectModDependenciesBatch(batch.map(String)).then(
        (infos) => {
          if (!alive || infos.length === 0) return;
          setReports((prev) => {
            const next = { ...prev };
            // The core answers the detail's numeric id; the cards look reports up by its decimal text.
            for (const info of infos) next[String(info.modid)] = info;
            return next;
          });
        },
        () => {},
      );
      if (state.waiting.length > 0) timer = setTimeout(flush, PREFETCH_NEXT_MS);
    };
    const io = new IntersectionObserver(
      (entries) => {
        let added = false;
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          const id = Number((entry.target as HTMLElement).dataset.modid);
          if (!Number.isFinite(id) || state.requested.has(id) || state.waiting.includes(id)) continue;
          state.waiting.push(id);
          added = true;
        }
        if (added) {
          clearTimeout(timer);
          timer = setTimeout(flush, PREFETCH_FIRST_MS);
        }
      },
      { rootMargin: '120px' },
    );
    state.io = io;
    for (const el of state.elements) io.observe(el);
    return () => {
      alive = false;
      clearTimeout(timer);
      // Ids not yet sent are offered again by the next watcher.
      state.waiting.length = 0;
      io.disconnect();
      state.io = null;
    };
  }, [api]);

  const installedIndex = useMemo(() => buildInstalledIndex(installedMods), [installedMods]);
  const filtered = text.trim() !== '' || tagIds.length > 0 || gameVersion !== '';
  const featured = useMemo(() => featuredList(pool), [pool]);
  const pageCount = Math.max(1, Math.ceil(featured.length / FEATURED_PAGE));
  const currentPage = featuredPage % pageCount;
  const featuredCards = featured.slice(currentPage * FEATURED_PAGE, currentPage * FEATURED_PAGE + FEATURED_PAGE);
  const shownResults = useMemo(() => results.slice(0, shown), [results, shown]);
  const tagsById = useMemo(() => new Map((filters?.tags ?? []).map((t) => [t.tagid, t])), [filters]);

  const toggleTag = (id: number) =>
    setTagIds((prev) => (prev.includes(id) ? prev.filter((t) => t !== id) : [...prev, id]));
  const clearFilters = () => {
    setText('');
    setTagIds([]);
    setGameVersion('');
    setTagsOpen(false);
  };
  const refresh = () => {
    forceRefresh.current = true;
    setRefreshCounter((n) => n + 1);
  };

  const cardProps = useCallback(
    (m: ModDbSummary) => {
      const numeric = String(m.modid);
      return {
        summary: m,
        installed: m.modidstrs.some((id) => installedIndex.has(id.toLowerCase())),
        downloads,
        resolving: resolvingModId === m.modid,
        report: reports[numeric],
        installedIndex,
        observer,
        onSelect: onSelectMod,
        onInstall: onQuickInstall,
      };
    },
    [installedIndex, downloads, resolvingModId, reports, observer, onSelectMod, onQuickInstall],
  );

  const selectClass =
    'rounded-lg border border-white/10 bg-[#141720] px-3 py-2 text-sm text-zinc-200 focus:border-amber-500/40 focus:outline-none';

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="space-y-2 border-b border-white/5 px-6 py-3">
        <div className="flex flex-wrap items-center gap-2">
          <label className="relative min-w-[14rem] flex-1">
            <Search size={14} className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-zinc-400" />
            <input
              type="search"
              value={text}
              onChange={(e) => setText(e.target.value)}
              placeholder="Search Hollowfen Mod DB..."
              className="w-full rounded-lg border border-white/10 bg-[#141720] py-2 pl-9 pr-3 text-sm text-zinc-100 placeholder:text-zinc-500 focus:border-amber-500/40 focus:outline-none"
            />
          </label>
          <select
            aria-label="Game version"
            value={gameVersion}
            onChange={(e) => setGameVersion(e.target.value)}
            className={selectClass}
          >
            <option value="">All Game Versions</option>
            {(filters?.gameVersions ?? []).slice(0, 40).map((v) => (
              <option key={v.tagid} value={String(v.tagid)}>
                HF {v.name}
              </option>
            ))}
          </select>
          <div
            className="relative"
            onKeyDown={(e) => {
              if (e.key !== 'Escape' || !tagsOpen) return;
              e.stopPropagation();
              setTagsOpen(false);
              tagButtonRef.current?.focus();
            }}
            onBlur={(e) => {
              // Focus that moved to another control closes the pop-up; focus dropped on nothing
              // (a click on a spot that takes none) leaves it to the outside-click handler.
              const next = e.relatedTarget;
              if (next instanceof Node && !e.currentTarget.contains(next)) setTagsOpen(false);
            }}
          >
            <button
              ref={tagButtonRef}
              aria-expanded={tagsOpen}
              type="button"
              onClick={() => setTagsOpen((o) => !o)}
              className={`inline-flex items-center gap-1.5 rounded-lg border px-3 py-2 text-sm ${
                tagIds.length > 0
                  ? 'border-amber-500/40 bg-amber-500/10 text-amber-300'
                  : 'border-white/10 bg-[#141720] text-zinc-200'
              }`}
            >
              <Tag size={14} />
              {tagIds.length > 0 ? `Tags (${tagIds.length})` : 'Tags'}
              <ChevronDown size={14} />
            </button>
            {tagsOpen && filters && (
              <div
                ref={tagPopupRef}
                role="listbox"
                aria-label="Tags"
                style={tagPlace}
                className="fixed z-30 overflow-y-auto rounded-lg border border-white/10 bg-[#1c202c] p-1 shadow-xl"
              >
                {filters.tags.map((t) => (
                  <button
                    key={t.tagid}
                    type="button"
                    role="option"
                    aria-selected={tagIds.includes(t.tagid)}
                    onClick={() => toggleTag(t.tagid)}
                    className="flex w-full items-center justify-between rounded px-2 py-1.5 text-left text-sm text-zinc-200 hover:bg-white/5"
                  >
                    {t.name}
                    {tagIds.includes(t.tagid) && <Check size={14} className="text-amber-400" />}
                  </button>
                ))}
              </div>
            )}
          </div>
          <select aria-label="Order" value={order} onChange={(e) => setOrder(e.target.value)} className={selectClass}>
            {ORDERS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
          {/* Its room is kept while no filter is set, so the first typed letter moves nothing. */}
          <button
            type="button"
            onClick={clearFilters}
            aria-hidden={!filtered || undefined}
            tabIndex={filtered ? undefined : -1}
            className={`inline-flex items-center gap-1 whitespace-nowrap rounded-lg px-2.5 py-2 text-sm text-zinc-400 hover:bg-white/5 hover:text-zinc-200 ${
              filtered ? '' : 'invisible'
            }`}
          >
            <X size={14} /> Clear Filters
          </button>
          <div className="ml-auto flex items-center gap-3">
            {/* Kept in place while loading (hidden), so the toolbar does not re-wrap. */}
            <span
              className={`text-sm text-zinc-400 ${loading ? 'invisible' : ''}`}
              aria-hidden={loading || undefined}
              data-testid={loading ? undefined : 'result-count'}
            >
              {results.length.toLocaleString()} mods
            </span>
            <button
              type="button"
              title="Refresh Mod DB cache"
              disabled={loading}
              onClick={refresh}
              className="inline-flex items-center gap-1.5 rounded-lg border border-white/10 bg-[#141720] px-3 py-2 text-sm text-zinc-200 hover:bg-white/5 disabled:opacity-60"
            >
              <RefreshCw size={14} className={loading ? 'animate-spin text-amber-400' : ''} />
              Refresh
            </button>
          </div>
        </div>
        {tagIds.length > 0 && filters && (
          <div className="flex flex-wrap gap-1.5">
            {tagIds
              .filter((id) => tagsById.has(id))
              .map((id) => (
                <button
                  key={id}
                  type="button"
                  onClick={() => toggleTag(id)}
                  className="inline-flex items-center gap-1 rounded-full bg-amber-500/10 px-2.5 py-0.5 text-xs text-amber-300"
                >
                  {tagsById.get(id)!.name} <X size={12} />
                </button>
              ))}
          </div>
        )}
      </div>

      <div className="min-h-0 flex-1 space-y-6 overflow-y-auto px-6 py-5" data-testid="moddb-scroll">
        {!filtered && featuredCards.length > 0 && !loading && (
          <section data-testid="featured">
            <div className="mb-3 flex items-center gap-2">
              <Flame size={16} className="text-amber-400" />
              <h3 className="text-sm font-semibold text-zinc-200">Featured — Top Trending & Downloaded</h3>
              <div className="ml-auto flex items-center gap-1.5">
                {Array.from({ length: pageCount }, (_, i) => (
                  <button
                    key={i}
                    type="button"
                    aria-label={`Show featured page ${i + 1}`}
                    onClick={() => setFeaturedPage(i)}
                    className={`h-1.5 rounded-full ${i === currentPage ? 'w-5 bg-amber-500' : 'w-1.5 bg-white/7'}`}
                  />
                ))}
                <button
                  type="button"
                  aria-label="Previous featured page"
                  onClick={() => setFeaturedPage((featuredPage - 1 + pageCount) % pageCount)}
                  className="ml-1 rounded p-1 text-zinc-400 hover:bg-white/5"
                >
                  <ChevronLeft size={14} />
                </button>
                <button
                  type="button"
                  aria-label="Next featured page"
                  onClick={() => setFeaturedPage((featuredPage + 1) % pageCount)}
                  className="rounded p-1 text-zinc-400 hover:bg-white/5"
                >
                  <ChevronRight size={14} />
                </button>
              </div>
            </div>
            <div key={currentPage} className="grid animate-fade-in grid-cols-1 gap-3 lg:grid-cols-3">
              {featuredCards.map((m) => (
                <ModCard key={m.modid} variant="featured" {...cardProps(m)} />
              ))}
            </div>
          </section>
        )}

        {loading ? (
          <div className="flex items-center justify-center gap-2 py-16 text-sm text-zinc-400">
            <Loader2 size={16} className="animate-spin text-amber-400" /> Querying {MOD_SITE_HOST}...
          </div>
        ) : error ? (
          <div className="rounded-lg border border-rose-500/30 bg-rose-500/10 p-4 text-sm text-rose-200">{error}</div>
        ) : shownResults.length === 0 ? (
          <div className="flex flex-col items-center gap-2 py-16 text-center">
            <Sparkles size={24} className="text-zinc-400" />
            <p className="text-sm font-medium text-zinc-300">No mods found</p>
            <p className="text-xs text-zinc-400">Try a different search term or clear your filters.</p>
          </div>
        ) : (
          <>
            <div className="grid grid-cols-1 gap-3 md:grid-cols-2 xl:grid-cols-3" data-testid="results">
              {shownResults.map((m) => (
                <ModCard key={m.modid} variant="result" {...cardProps(m)} />
              ))}
            </div>
            {shown < results.length && (
              <div className="flex justify-center">
                <button
                  type="button"
                  onClick={() => setShown((n) => n + PAGE_SIZE)}
                  className="rounded-lg border border-white/10 bg-[#141720] px-4 py-2 text-sm text-zinc-200 hover:bg-white/5"
                >
                  Load More ({results.length - shown} remaining)
                </button>
              </div>
            )}
          </>
        )}
      </div>
    </div>
  );
}

/** The name the frame's table gives this page. */
export const ModDbBrowser = ModDatabasePage;
