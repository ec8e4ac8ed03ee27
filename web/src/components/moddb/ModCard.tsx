// A mod of the database as a card of the browser: a result of the grid or a featured mod.
import { Check, Download, Loader2, Package } from 'lucide-react';
import { memo, useEffect, useMemo, useRef, type KeyboardEvent, type MouseEvent } from 'react';
import { evaluateDependencies, type InstalledIndex } from '../../lib/dependencies';
import { safeUrl } from '../../lib/sanitize';
import type { DownloadProgress, ModDbSummary, ModDependencyInfo } from '../../lib/types';
import { ModIcon } from '../ModIcon';
import { DependencyBadge } from './DependencyBadge';
import { installState } from './installState';

export interface CardObserver {
  observe(el: Element): void;
  unobserve(el: Element): void;
}

export interface ModCardProps {
  variant: 'result' | 'featured';
  summary: ModDbSummary;
  installed: boolean;
  downloads: Record<string, DownloadProgress>;
  resolving: boolean;
  report: ModDependencyInfo | undefined;
  installedIndex: InstalledIndex;
  observer: CardObserver | null;
  onSelect: (summary: ModDbSummary) => void;
  onInstall: (summary: ModDbSummary) => void;
}

const fmt = (n: number | null | undefined) => (n ?? 0).toLocaleString();

function ModCardImpl({
  variant,
  summary: m,
  installed,
  downloads,
  resolving,
  report,
  installedIndex,
  observer,
  onSelect,
  onInstall,
}: ModCardProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || !observer) return;
    observer.observe(el);
    return () => observer.unobserve(el);
  }, [observer]);

  const evaluated = useMemo(
    () => (report ? evaluateDependencies(report.modDependencies, report.gameRequirements, installedIndex) : null),
    [report, installedIndex],
  );
  const { busy, percent } = installState(m, downloads, resolving);
  const logo = safeUrl(m.logo);
  const featured = variant === 'featured';

  const install = (e: MouseEvent) => {
    e.stopPropagation();
    onInstall(m);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      onSelect(m);
    }
  };

  let button;
  if (busy) {
    button = (
      <>
        <Loader2 size={12} className="animate-spin" />
        {featured ? '...' : percent !== null ? `${percent}%` : 'Downloading'}
      </>
    );
  } else if (installed) {
    button = (
      <>
        <Check size={12} /> Installed
      </>
    );
  } else {
    button = (
      <>
        <Download size={12} /> Install
      </>
    );
  }
  const buttonTone = busy
    ? 'bg-white/5 text-zinc-400'
    : installed
      ? 'bg-emerald-500/10 text-emerald-300 hover:bg-emerald-500/20'
      : featured
        ? 'bg-amber-500 text-zinc-950 hover:bg-amber-400'
        : 'bg-amber-500/10 text-amber-300 hover:bg-amber-500/25';

  return (
    <div
      ref={ref}
      data-modid={m.modid}
      data-testid={featured ? 'featured-card' : 'result-card'}
      role="button"
      tabIndex={0}
      onClick={() => onSelect(m)}
      onKeyDown={onKey}
      className={
        featured
          ? 'flex cursor-pointer flex-col gap-3 rounded-xl border border-amber-500/30 bg-gradient-to-br from-amber-500/9 via-[#141720] to-[#12151c] p-4 transition hover:-translate-y-0.5'
          : 'flex cursor-pointer flex-col gap-3 rounded-xl border border-white/5 bg-[#161922] p-4 transition hover:border-white/12'
      }
    >
      <div className="flex items-start gap-3">
        <ModIcon
          src={logo}
          lazy={!featured}
          className="h-12 w-12 shrink-0 rounded-lg object-cover"
          fallback={
            <div
              className={`flex h-12 w-12 shrink-0 items-center justify-center rounded-lg ${
                featured ? 'bg-amber-500/10' : 'bg-[#0f1117]'
              }`}
            >
              <Package size={20} className={featured ? 'text-amber-400' : 'text-zinc-400'} />
            </div>
          }
        />
        <div className="min-w-0 flex-1">
          <h4 className="truncate text-sm font-semibold text-zinc-100">{m.name}</h4>
          <p className="truncate text-xs text-zinc-400">by {m.author || 'Unknown'}</p>
          <div className="mt-1 flex flex-wrap gap-1">
            {featured
              ? m.side && (
                  <span className="rounded bg-white/5 px-1.5 py-0.5 text-[10px] uppercase text-zinc-300">{m.side}</span>
                )
              : m.tags.slice(0, 2).map((t) => (
                  <span key={t} className="rounded bg-white/5 px-1.5 py-0.5 text-[10px] text-zinc-300">
                    {t}
                  </span>
                ))}
          </div>
        </div>
      </div>
      <p className="line-clamp-2 text-xs text-zinc-400">
        {featured && (
          <span className="mr-1.5 rounded bg-amber-500/20 px-1 py-px text-[10px] font-semibold text-amber-300">TL;DR</span>
        )}
        {m.summary || (featured ? 'Popular community mod — click for details & releases.' : 'No summary provided.')}
      </p>
      <div className="mt-auto flex items-center gap-2">
        <span className="truncate text-xs text-zinc-400">
          {featured ? `${fmt(m.downloads)} dl • ${fmt(m.follows)} follows` : `${fmt(m.downloads)} downloads`}
        </span>
        {evaluated && evaluated.modDeps.length > 0 && <DependencyBadge evaluated={evaluated} variant="remote" compact />}
        <button
          type="button"
          disabled={busy}
          onClick={install}
          className={`ml-auto inline-flex shrink-0 items-center gap-1 rounded-lg px-2.5 py-1 text-xs font-medium ${buttonTone}`}
        >
          {button}
        </button>
      </div>
    </div>
  );
}

export const ModCard = memo(ModCardImpl);
