// "Dependencies Detected": the user picks which dependencies to download and which disabled
// ones to enable, then one batch installs them all while each download shows its progress.
import { AlertTriangle, Check, CheckCircle2, Download, GitBranch, Loader2, Package, PauseCircle } from 'lucide-react';
import { useMemo, useState } from 'react';
import { formatRequirement, gameRequirementOf } from '../../lib/dependencies';
import type {
  BatchDownloadItem,
  DependencyStatus,
  DownloadProgress,
  EnableModItem,
  InstallPlan,
} from '../../lib/types';
import { ProgressBar } from './ProgressBar';
import { DialogCloseButton, ModalDialog } from '../ModalDialog';

export interface DependencyPlanDialogProps {
  plan: InstallPlan;
  downloads: Record<string, DownloadProgress>;
  onClose: () => void;
  onConfirmInstall: (items: BatchDownloadItem[], enableMods: EnableModItem[]) => Promise<void>;
  /** The control that asked for the plan, which gets focus back on close. */
  opener?: HTMLElement | null;
}

const key = (modid: string) => modid.toLowerCase();

const initialSelection = (plan: InstallPlan, status: DependencyStatus['status']) =>
  new Set(plan.dependencies.filter((d) => d.status === status).map((d) => key(d.modid)));

/** The batch the dialog would send for these selections. */
export function buildBatch(
  plan: InstallPlan,
  downloadSel: ReadonlySet<string>,
  enableSel: ReadonlySet<string>,
): { items: BatchDownloadItem[]; enableMods: EnableModItem[] } {
  const items: BatchDownloadItem[] = [
    {
      modid: plan.primaryModid,
      url: plan.primaryUrl,
      filename: plan.primaryFilename,
      replaceOldFilename: plan.primaryReplaceOldFilename,
    },
  ];
  const enableMods: EnableModItem[] = [];
  for (const d of plan.dependencies) {
    if (d.status === 'download' && downloadSel.has(key(d.modid)) && d.downloadUrl && d.filename) {
      items.push({ modid: d.modid, url: d.downloadUrl, filename: d.filename, replaceOldFilename: d.replaceOldFilename });
    } else if (d.status === 'disabled' && enableSel.has(key(d.modid)) && d.installedFilename) {
      enableMods.push({ modid: d.modid, filename: d.installedFilename });
    }
  }
  return { items, enableMods };
}

export function DependencyPlanDialog({ plan, downloads, onClose, onConfirmInstall, opener }: DependencyPlanDialogProps) {
  // A new plan starts from fresh selections: derive them per plan rather than syncing in an effect.
  const [selection, setSelection] = useState(() => ({
    plan,
    download: initialSelection(plan, 'download'),
    enable: initialSelection(plan, 'disabled'),
  }));
  const current =
    selection.plan === plan
      ? selection
      : { plan, download: initialSelection(plan, 'download'), enable: initialSelection(plan, 'disabled') };
  if (current !== selection) setSelection(current);
  const [installing, setInstalling] = useState(false);

  const { items, enableMods } = useMemo(
    () => buildBatch(plan, current.download, current.enable),
    [plan, current.download, current.enable],
  );
  const total = items.length + enableMods.length;
  const game = gameRequirementOf(plan.gameRequirements);

  const toggle = (row: DependencyStatus) => {
    if (installing) return;
    const which = row.status === 'download' ? 'download' : 'enable';
    const next = new Set(current[which]);
    const k = key(row.modid);
    if (next.has(k)) next.delete(k);
    else next.add(k);
    setSelection({ ...current, [which]: next });
  };

  const confirm = async () => {
    setInstalling(true);
    try {
      await onConfirmInstall(items, enableMods);
      onClose();
    } catch {
      // The frame reports its own failures; the dialog stays open for another try.
    } finally {
      setInstalling(false);
    }
  };

  return (
    <ModalDialog
      layer="z-[60]"
      label="Dependencies Detected"
      returnFocusTo={opener}
      onBackdropClick={() => {
        if (!installing) onClose();
      }}
      className="flex max-h-[min(85vh,100%)] w-full max-w-lg animate-scale-in flex-col overflow-hidden rounded-xl border border-white/10 bg-[#12151c] shadow-2xl"
    >
      <header className="flex items-start gap-3 border-b border-white/5 px-5 py-4">
        <GitBranch size={20} className="mt-0.5 text-amber-400" />
        <div className="min-w-0 flex-1">
          <h2 className="text-base font-semibold text-zinc-100">Dependencies Detected</h2>
          <p className="text-xs text-zinc-400">{plan.primaryName} requires additional mod(s) to run properly</p>
        </div>
        <DialogCloseButton onClose={onClose} disabled={installing} />
      </header>

      <div className="flex-1 space-y-3 overflow-y-auto px-5 py-4">
        <div className="rounded-lg border border-amber-500/30 bg-amber-500/10 p-3">
          <div className="flex items-center gap-3">
            <Package size={18} className="shrink-0 text-amber-400" />
            <div className="min-w-0 flex-1">
              <div className="flex items-center gap-2">
                <span className="truncate font-medium text-zinc-100">{plan.primaryName}</span>
                {plan.primaryVersion && (
                  <span className="rounded bg-white/5 px-1.5 py-0.5 text-[10px] text-zinc-300">
                    v{plan.primaryVersion}
                  </span>
                )}
              </div>
              <div className="truncate text-xs text-zinc-400">Primary mod • {plan.primaryFilename}</div>
            </div>
            {game && (
              <span className="rounded bg-white/5 px-1.5 py-0.5 font-mono text-[10px] text-zinc-300">HF {game}</span>
            )}
          </div>
          {installing && <ProgressBar progress={downloads[plan.primaryModid]} />}
        </div>

        {plan.unresolvedWarnings.length > 0 && (
          <div className="rounded-lg border border-rose-500/30 bg-rose-500/10 p-3 text-xs text-rose-200">
            <div className="mb-1 flex items-center gap-1.5 font-medium">
              <AlertTriangle size={14} /> Some dependencies could not be auto-resolved
            </div>
            <ul className="list-disc space-y-0.5 pl-5">
              {plan.unresolvedWarnings.map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          </div>
        )}

        <div className="flex justify-between text-[10px] font-semibold uppercase tracking-wider text-zinc-400">
          <span>Resolved Dependencies ({plan.dependencies.length})</span>
          <span>Simultaneous Install</span>
        </div>

        <ul className="space-y-2">
          {plan.dependencies.map((row, i) => (
            <DependencyRow
              key={`${row.modid}-${i}`}
              row={row}
              primaryName={plan.primaryName}
              selected={
                row.status === 'download'
                  ? current.download.has(key(row.modid))
                  : row.status === 'disabled'
                    ? current.enable.has(key(row.modid))
                    : false
              }
              installing={installing}
              progress={downloads[row.modid]}
              onToggle={() => toggle(row)}
            />
          ))}
        </ul>
      </div>

      <footer className="flex items-center justify-between gap-3 border-t border-white/5 px-5 py-3">
        <span className="text-xs text-zinc-400" data-testid="plan-footer-count">
          {items.length} download{items.length === 1 ? '' : 's'}
          {enableMods.length > 0 && ` • ${enableMods.length} to enable`}
        </span>
        <div className="flex gap-2">
          <button
            type="button"
            disabled={installing}
            onClick={onClose}
            className="rounded-lg px-3 py-1.5 text-sm text-zinc-300 hover:bg-white/5 disabled:opacity-40"
          >
            Cancel
          </button>
          <button
            type="button"
            disabled={installing}
            onClick={confirm}
            className="inline-flex items-center gap-1.5 rounded-lg bg-amber-500 px-3 py-1.5 text-sm font-medium text-zinc-950 hover:bg-amber-400 disabled:opacity-60"
          >
            {installing ? <Loader2 size={14} className="animate-spin" /> : <Download size={14} />}
            {installing ? 'Installing All...' : `Install All (${total})`}
          </button>
        </div>
      </footer>
    </ModalDialog>
  );
}

interface RowProps {
  row: DependencyStatus;
  primaryName: string;
  selected: boolean;
  installing: boolean;
  progress: DownloadProgress | undefined;
  onToggle: () => void;
}

function DependencyRow({ row, primaryName, selected, installing, progress, onToggle }: RowProps) {
  const selectable = row.status === 'download' || row.status === 'disabled';
  const via = row.requiredBy.filter((r) => r !== primaryName);
  return (
    <li
      data-testid="plan-row"
      aria-checked={selectable ? selected : undefined}
      role={selectable ? 'checkbox' : undefined}
      aria-label={selectable ? row.name : undefined}
      aria-disabled={selectable && installing ? true : undefined}
      tabIndex={selectable && !installing ? 0 : undefined}
      onClick={selectable ? onToggle : undefined}
      onKeyDown={(e) => {
        if (!selectable || installing || (e.key !== ' ' && e.key !== 'Enter')) return;
        e.preventDefault();
        onToggle();
      }}
      className={`rounded-lg border border-white/5 bg-[#161922] p-3 ${
        selectable ? (installing ? '' : 'cursor-pointer hover:border-amber-500/50') : 'opacity-60'
      }`}
    >
      <div className="flex items-center gap-3">
        {selectable && (
          <span
            className={`flex h-4 w-4 shrink-0 items-center justify-center rounded border ${
              selected ? 'border-[var(--hfm-accent)] bg-amber-500 text-zinc-950' : 'border-zinc-600'
            }`}
          >
            {selected && <Check size={12} />}
          </span>
        )}
        <div className="min-w-0 flex-1">
          <div className="flex items-baseline gap-2">
            <span className="truncate text-sm font-medium text-zinc-100">{row.name}</span>
            <span className="truncate font-mono text-[10px] text-zinc-400">{row.modid}</span>
          </div>
          <div className="text-xs text-zinc-400">
            Requires {formatRequirement(row.versionRequirement)}
            {row.status === 'download' && row.resolvedVersion && ` → installing v${row.resolvedVersion}`}
            {row.installedVersion && row.status !== 'download' && ` • local v${row.installedVersion}`}
            {row.status === 'download' && row.installedVersion && ` (updating from v${row.installedVersion})`}
            {via.length > 0 && <span className="text-zinc-400"> • via {via.join(', ')}</span>}
          </div>
        </div>
        <StatusChip status={row.status} />
      </div>
      {installing && row.status === 'download' && selected && <ProgressBar progress={progress} />}
    </li>
  );
}

function StatusChip({ status }: { status: DependencyStatus['status'] }) {
  const base = 'inline-flex shrink-0 items-center gap-1 rounded px-1.5 py-0.5 text-[10px] font-medium';
  switch (status) {
    case 'download':
      return (
        <span className={`${base} bg-amber-500/10 text-amber-300`}>
          <Download size={11} /> Download
        </span>
      );
    case 'disabled':
      return (
        <span className={`${base} bg-sky-500/10 text-sky-300`}>
          <PauseCircle size={11} /> Enable
        </span>
      );
    case 'installed':
      return (
        <span className={`${base} bg-emerald-500/10 text-emerald-300`}>
          <CheckCircle2 size={11} /> Installed
        </span>
      );
    default:
      return (
        <span className={`${base} bg-rose-500/10 text-rose-300`}>
          <AlertTriangle size={11} /> Not Found
        </span>
      );
  }
}
