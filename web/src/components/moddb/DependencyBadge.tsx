// A mod's dependencies as a small badge with a tooltip listing each one and its state.
import { AlertTriangle, CheckCircle2, GitBranch, PauseCircle } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { formatRequirement, gameRequirementOf, type EvaluatedDependencies } from '../../lib/dependencies';

export interface DependencyBadgeProps {
  evaluated: EvaluatedDependencies;
  variant?: 'local' | 'remote';
  compact?: boolean;
}

const TOOLTIP_WIDTH = 288;
const GAP = 8;
const EDGE = 12;

const plural = (n: number) => (n === 1 ? 'dep' : 'deps');

const TONES = {
  neutral: 'border-white/10 bg-white/5 text-zinc-300',
  danger: 'border-rose-500/30 bg-rose-500/10 text-rose-300',
  warning: 'border-amber-500/30 bg-amber-500/10 text-amber-300',
  success: 'border-emerald-500/30 bg-emerald-500/10 text-emerald-300',
};

/** Where the tooltip goes: below the badge, or above when only there is room for it. */
export function placeTooltip(
  badge: { top: number; bottom: number; left: number },
  rows: number,
  viewport: { width: number; height: number },
): { top: number; left: number } {
  const height = Math.min(260, 74 + 36 * rows);
  const roomBelow = viewport.height - badge.bottom;
  const roomAbove = badge.top;
  const above = roomBelow < height + 16 && roomAbove > height + 16;
  const top = above ? badge.top - GAP - height : badge.bottom + GAP;
  const left = Math.max(EDGE, Math.min(badge.left, viewport.width - TOOLTIP_WIDTH - EDGE));
  return { top, left };
}

export function DependencyBadge({ evaluated, variant = 'local', compact = false }: DependencyBadgeProps) {
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<{ top: number; left: number } | null>(null);
  const badgeRef = useRef<HTMLButtonElement>(null);
  const rows = evaluated.modDeps;
  const n = rows.length;

  const reposition = useCallback(() => {
    const el = badgeRef.current;
    if (!el) return;
    const rect = el.getBoundingClientRect();
    setPosition(placeTooltip(rect, n, { width: window.innerWidth, height: window.innerHeight }));
  }, [n]);

  useLayoutEffect(() => {
    if (open) reposition();
  }, [open, reposition]);

  useEffect(() => {
    if (!open) return;
    window.addEventListener('scroll', reposition, true);
    window.addEventListener('resize', reposition);
    return () => {
      window.removeEventListener('scroll', reposition, true);
      window.removeEventListener('resize', reposition);
    };
  }, [open, reposition]);

  if (n === 0) return null;

  let label = `${n} ${plural(n)}`;
  let tone: keyof typeof TONES = 'neutral';
  let Icon = GitBranch;
  if (variant === 'local') {
    if (evaluated.missingCount > 0) {
      label = `${evaluated.missingCount} missing ${plural(evaluated.missingCount)}`;
      tone = 'danger';
      Icon = AlertTriangle;
    } else if (evaluated.disabledCount > 0) {
      label = `${evaluated.disabledCount} disabled ${plural(evaluated.disabledCount)}`;
      tone = 'warning';
      Icon = PauseCircle;
    }
  } else {
    tone = evaluated.missingCount + evaluated.disabledCount > 0 ? 'warning' : 'success';
  }
  const game = gameRequirementOf(evaluated.gameRequirements);
  const toggle = (e: MouseEvent) => {
    e.stopPropagation();
    e.preventDefault();
    setOpen((v) => !v);
  };

  return (
    <>
      <button
        ref={badgeRef}
        type="button"
        aria-label={`Mod dependencies (${n})`}
        data-testid="dependency-badge"
        onMouseEnter={() => setOpen(true)}
        onMouseLeave={() => setOpen(false)}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
        onClick={toggle}
        className={`inline-flex shrink-0 items-center gap-1 rounded-md border font-medium ${TONES[tone]} ${
          compact ? 'px-1.5 py-0.5 text-[10px]' : 'px-2 py-1 text-xs'
        }`}
      >
        <Icon size={compact ? 10 : 12} />
        {label}
      </button>
      {open &&
        position &&
        createPortal(
          <div
            role="tooltip"
            style={{ position: 'fixed', top: position.top, left: position.left, width: TOOLTIP_WIDTH, zIndex: 9999 }}
            className="pointer-events-none animate-fade-in rounded-lg border border-white/10 bg-[#1c202c] p-3 text-xs shadow-xl"
          >
            <div className="mb-2 flex items-center gap-1.5 font-semibold text-zinc-200">
              <GitBranch size={12} />
              <span>Mod Dependencies ({n})</span>
              {game && <span className="ml-auto font-mono text-zinc-400">HF {game}</span>}
            </div>
            <ul className="max-h-[186px] space-y-1.5 overflow-y-auto">
              {rows.map((row) => (
                <li key={row.modid} className="flex items-center justify-between gap-2">
                  <div className="min-w-0">
                    <div className="truncate text-zinc-200">{row.name}</div>
                    <div className="truncate text-[10px] text-zinc-400">
                      {row.modid} • {formatRequirement(row.requiredVersion)}
                    </div>
                  </div>
                  <StatusChip status={row.status} variant={variant} />
                </li>
              ))}
            </ul>
          </div>,
          document.body,
        )}
    </>
  );
}

function StatusChip({ status, variant }: { status: string; variant: 'local' | 'remote' }) {
  if (status === 'installed')
    return (
      <span className="inline-flex shrink-0 items-center gap-1 text-emerald-300">
        <CheckCircle2 size={11} /> Installed
      </span>
    );
  if (status === 'disabled')
    return (
      <span className="inline-flex shrink-0 items-center gap-1 text-amber-300">
        <PauseCircle size={11} /> Disabled
      </span>
    );
  return (
    <span className="inline-flex shrink-0 items-center gap-1 text-rose-300">
      <AlertTriangle size={11} /> {variant === 'local' ? 'Missing' : 'Needed'}
    </span>
  );
}
