import {
  AlertTriangle,
  Check,
  CheckCircle2,
  ChevronDown,
  ChevronUp,
  Copy,
  ExternalLink,
  FileText,
  FolderOpen,
  GripHorizontal,
  Loader2,
  Power,
  RefreshCw,
  Search,
  ShieldAlert,
  Sparkles,
  WrapText,
} from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { useBackend } from '../components/BackendContext';
import { errorMessage } from '../lib/errors';
import { fuzzyScore } from '../lib/fuzzy';
import { useMark } from '../lib/useMark';
import type { CrashReport, CrashSuspect, GameLogFile, LocalMod, LogContent } from '../lib/types';

export const COPIED_MARK_MS = 1800;
export const PANEL_DEFAULT_HEIGHT = 210;
export const PANEL_MIN_HEIGHT = 88;

export type LogCategoryFilter = 'all' | 'crash' | 'client' | 'server';
export type LevelFilter = 'all' | 'warn_error' | 'error';
export type LineLevel = 'error' | 'warn' | 'stack' | 'normal';

export interface LogsPageProps {
  installedMods: LocalMod[];
  /** The frame's toggle; reports its own failures and never rejects. */
  onToggleMod: (mod: LocalMod) => Promise<void>;
  onSelectInstalledMod: (mod: LocalMod) => void;
}

/** 1023 B, 1.5 KB, 5.00 MB. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MB`;
}

/** "Mar 4, 09:07 PM" in the user's locale; empty for no time. */
export function formatDate(ms: number | null | undefined): string {
  if (!ms) return '';
  try {
    return new Date(ms).toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
  } catch {
    return '';
  }
}

export function lineLevel(line: string): LineLevel {
  const lower = line.toLowerCase();
  if (['[fatal]', '[error]', 'exception:', 'unhandled exception', 'failed to load mod'].some((m) => lower.includes(m))) {
    return 'error';
  }
  if (lower.includes('[warning]') || lower.includes('[warn]')) return 'warn';
  if (line.trimStart().startsWith('at ')) return 'stack';
  return 'normal';
}

export interface ListedLine {
  number: number;
  text: string;
  level: LineLevel;
}

/** The lines to show, numbered by their place in the whole content. */
export function listLines(content: string | null, search: string, levelFilter: LevelFilter): ListedLine[] {
  if (content === null) return [];
  const query = search.trim().toLowerCase();
  const out: ListedLine[] = [];
  content.split(/\r?\n/).forEach((text, i) => {
    const level = lineLevel(text);
    if (levelFilter === 'error' && level !== 'error' && level !== 'stack') return;
    if (levelFilter === 'warn_error' && level === 'normal') return;
    if (query && !text.toLowerCase().includes(query)) return;
    out.push({ number: i + 1, text, level });
  });
  return out;
}

/** The files to list, in the backend's order. */
export function listFiles(files: readonly GameLogFile[], category: LogCategoryFilter, filter: string): GameLogFile[] {
  const q = filter.trim();
  return files.filter((f) => {
    if (category === 'crash' && !f.isCrash) return false;
    if ((category === 'client' || category === 'server') && f.category !== category) return false;
    return !q || fuzzyScore(q, [{ text: f.relPath, weight: 1 }]) > 0;
  });
}

/** The file to show after a load: the kept one, else the first crash, client-main, or first file. */
export function settleSelection(files: readonly GameLogFile[], current: string | null): string | null {
  if (current !== null && files.some((f) => f.relPath === current)) return current;
  const pick =
    files.find((f) => f.isCrash) ?? files.find((f) => f.filename.toLowerCase().includes('client-main')) ?? files[0];
  return pick?.relPath ?? null;
}

const LEVEL_CLASSES: Record<LineLevel, string> = {
  error: 'text-rose-300 bg-rose-500/10',
  warn: 'text-amber-200 bg-amber-500/10',
  stack: 'text-zinc-400',
  normal: 'text-zinc-300',
};

const CONFIDENCE_CLASSES: Record<string, string> = {
  high: 'bg-rose-500/15 text-rose-300 border-rose-500/30',
  medium: 'bg-amber-500/15 text-amber-300 border-amber-500/30',
};

const inputClass =
  'rounded-md border border-white/10 bg-[#0f1117] py-1.5 pl-7 pr-2 text-xs text-zinc-200 placeholder:text-zinc-600 focus:border-amber-500/50 focus:outline-none';
const toolButton =
  'inline-flex items-center gap-1.5 rounded-md border border-white/10 bg-[#171b26] px-2 py-1.5 text-xs text-zinc-300 hover:bg-[#1d2230] disabled:opacity-50';

export function LogsPage({ installedMods, onToggleMod, onSelectInstalledMod }: LogsPageProps) {
  const api = useBackend();
  const [files, setFiles] = useState<GameLogFile[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [content, setContent] = useState<LogContent | null>(null);
  const [loadingList, setLoadingList] = useState(true);
  const [scanning, setScanning] = useState(false);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [fileFilter, setFileFilter] = useState('');
  const [category, setCategory] = useState<LogCategoryFilter>('all');
  const [search, setSearch] = useState('');
  const [levelFilter, setLevelFilter] = useState<LevelFilter>('all');
  const [wrap, setWrap] = useState(true);
  const [copied, markCopied] = useMark(COPIED_MARK_MS);
  const [report, setReport] = useState<CrashReport | null>(null);
  const [panelOpen, setPanelOpen] = useState(true);
  const [panelHeight, setPanelHeight] = useState(PANEL_DEFAULT_HEIGHT);
  const [resizing, setResizing] = useState(false);
  const [toggling, setToggling] = useState<string | null>(null);
  const [gripHover, setGripHover] = useState(false);
  const live = useRef(true);
  const bodyRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const byId = useMemo(() => {
    const map = new Map<string, LocalMod>();
    for (const mod of installedMods) if (mod.modid) map.set(mod.modid.toLowerCase(), mod);
    return map;
  }, [installedMods]);

  const load = useCallback(async () => {
    setLoadingList(true);
    setScanning(true);
    setError(null);
    try {
      const [list, analysis] = await Promise.all([api.listGameLogs(), api.analyzeCrashLogs()]);
      if (!live.current) return;
      setFiles(list);
      setReport(analysis);
      setSelected((current) => settleSelection(list, current));
    } catch (reason) {
      if (live.current) setError(errorMessage(reason));
    } finally {
      if (live.current) {
        setLoadingList(false);
        setScanning(false);
      }
    }
  }, [api]);

  useEffect(() => {
    void load();
  }, [load]);

  // A new selection drops the old content; an answer for an older selection is dropped.
  useEffect(() => {
    setContent(null);
    if (selected === null) return;
    let current = true;
    setReading(true);
    setError(null);
    api.readGameLog(selected).then(
      (read) => {
        if (!current) return;
        setContent(read);
        setReading(false);
      },
      (reason) => {
        if (!current) return;
        setError(errorMessage(reason));
        setReading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [api, selected]);

  const reload = async () => {
    if (selected === null) return;
    setReading(true);
    try {
      const read = await api.readGameLog(selected);
      if (live.current) setContent(read);
    } catch (reason) {
      if (live.current) setError(errorMessage(reason));
    } finally {
      if (live.current) setReading(false);
    }
  };

  const copy = async () => {
    if (!content) return;
    try {
      await navigator.clipboard.writeText(content.content);
      if (live.current) markCopied(true);
    } catch {
      // Nothing was copied.
    }
  };

  const openFolder = () => {
    api.openLogsFolder().catch((reason) => live.current && setError(errorMessage(reason)));
  };

  const toggleSuspect = async (suspect: CrashSuspect, mod: LocalMod) => {
    setToggling(suspect.modid.toLowerCase());
    try {
      await onToggleMod(mod);
      const analysis = await api.analyzeCrashLogs();
      if (live.current) setReport(analysis);
    } catch (reason) {
      if (live.current) setError(errorMessage(reason));
    } finally {
      if (live.current) setToggling(null);
    }
  };

  const startResize = (event: ReactMouseEvent) => {
    event.preventDefault();
    const startY = event.clientY;
    const startHeight = panelHeight;
    setResizing(true);
    const move = (e: MouseEvent) => {
      const body = bodyRef.current?.getBoundingClientRect().height ?? window.innerHeight;
      const max = Math.max(140, body - 200);
      setPanelHeight(Math.min(max, Math.max(PANEL_MIN_HEIGHT, startHeight + e.clientY - startY)));
    };
    const up = () => {
      setResizing(false);
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const listed = useMemo(() => listFiles(files, category, fileFilter), [files, category, fileFilter]);
  const lines = useMemo(() => listLines(content?.content ?? null, search, levelFilter), [content, search, levelFilter]);

  return (
    <div ref={bodyRef} className={`flex h-full flex-col ${resizing ? 'select-none' : ''}`} data-testid="logs-page">
      <header className="flex shrink-0 flex-wrap items-center justify-between gap-3 border-b border-white/5 px-6 py-3">
        <div className="flex min-w-0 items-center gap-3">
          <FileText size={20} className="shrink-0 text-amber-400" />
          <div className="min-w-0">
            <h2 className="text-base font-semibold text-zinc-100">Game Logs &amp; Crash Assistant</h2>
            <p className="text-xs text-zinc-400">
              Inspect Hollowfen client/server logs and detect mods causing crashes or errors.
            </p>
          </div>
        </div>
        <div className="flex gap-2">
          <button
            type="button"
            disabled={loadingList || scanning}
            onClick={() => void load()}
            className="inline-flex items-center gap-1.5 rounded-md bg-amber-500 px-3 py-1.5 text-xs font-semibold text-zinc-950 hover:bg-amber-400 disabled:opacity-60"
          >
            <Sparkles size={14} className={scanning ? 'animate-pulse' : ''} />
            {scanning ? 'Scanning...' : 'Scan for Crashes'}
          </button>
          <button type="button" onClick={openFolder} className={toolButton}>
            <FolderOpen size={14} /> Open Logs Folder
          </button>
        </div>
      </header>

      {error !== null && (
        <div role="alert" className="shrink-0 truncate border-b border-rose-500/20 bg-rose-500/10 px-6 py-1.5 text-xs text-rose-300">
          {error}
        </div>
      )}

      {report && (
        // The panel gives way before the viewer does: below its height it shrinks and scrolls, so the
        // viewer keeps room for ten lines at the smallest window.
        <section className="mx-6 mt-3 flex min-h-0 flex-col rounded-lg border border-white/10 bg-[#12151c]" data-testid="crash-panel">
          <button
            type="button"
            aria-expanded={panelOpen}
            onClick={() => setPanelOpen((open) => !open)}
            className="flex w-full shrink-0 items-center gap-2 px-4 py-2.5 text-left"
          >
            {report.crashDetected ? (
              <ShieldAlert size={16} className="shrink-0 text-rose-400" />
            ) : report.suspects.length > 0 ? (
              <AlertTriangle size={16} className="shrink-0 text-amber-400" />
            ) : (
              <CheckCircle2 size={16} className="shrink-0 text-emerald-400" />
            )}
            <span className="min-w-0 truncate text-sm font-semibold text-zinc-100" data-testid="crash-headline">
              {report.headline}
            </span>
            {report.analyzedFiles.length > 0 && (
              <span className="hidden shrink-0 text-xs text-zinc-400 sm:inline">
                ({report.analyzedFiles.length} log{report.analyzedFiles.length === 1 ? '' : 's'} scanned)
              </span>
            )}
            <span className="ml-auto shrink-0 text-zinc-400">
              {panelOpen ? <ChevronUp size={16} /> : <ChevronDown size={16} />}
            </span>
          </button>
          {panelOpen && (
            <div className="min-h-0 space-y-3 overflow-y-auto px-4 pb-3" style={{ height: panelHeight }}>
              {report.exceptionSummary && (
                <div className="break-words rounded-md border border-rose-500/20 bg-rose-500/10 p-2 font-mono text-xs text-rose-300">
                  {report.exceptionSummary}
                </div>
              )}
              {report.recommendations.length > 0 && (
                <ul className="space-y-1 text-xs text-zinc-300">
                  {report.recommendations.map((text) => (
                    <li key={text} className="flex gap-2">
                      <span className="text-amber-300">•</span>
                      <span>{text}</span>
                    </li>
                  ))}
                </ul>
              )}
              {report.suspects.length > 0 && (
                <div className="grid grid-cols-1 gap-2 lg:grid-cols-2">
                  {report.suspects.map((suspect) => {
                    const mod = byId.get(suspect.modid.toLowerCase());
                    const busy = toggling === suspect.modid.toLowerCase();
                    return (
                      <div
                        key={suspect.modid}
                        data-testid="crash-suspect"
                        className="min-w-0 rounded-md border border-white/10 bg-[#0f1117] p-3"
                      >
                        <div className="flex items-start gap-2">
                          <div className="min-w-0 flex-1">
                            <div className="flex items-center gap-2">
                              <span className="truncate text-sm font-semibold text-zinc-100">{suspect.modName}</span>
                              <span
                                className={`shrink-0 rounded border px-1.5 py-0.5 text-[10px] font-semibold uppercase ${
                                  CONFIDENCE_CLASSES[suspect.confidence] ?? 'border-zinc-600 bg-zinc-700/30 text-zinc-400'
                                }`}
                              >
                                {suspect.confidence}
                              </span>
                            </div>
                            <div className="font-mono text-xs text-zinc-400">
                              {suspect.modid}
                              {mod && !mod.enabled ? ' • disabled' : ''}
                            </div>
                          </div>
                          {mod && (
                            <div className="flex shrink-0 gap-1">
                              <button
                                type="button"
                                title="View mod on Mod DB"
                                aria-label="View mod on Mod DB"
                                onClick={() => onSelectInstalledMod(mod)}
                                className={toolButton}
                              >
                                <ExternalLink size={13} />
                              </button>
                              <button
                                type="button"
                                disabled={busy}
                                onClick={() => void toggleSuspect(suspect, mod)}
                                className={`inline-flex items-center gap-1 rounded-md border px-2 py-1 text-xs disabled:opacity-50 ${
                                  mod.enabled
                                    ? 'border-rose-500/30 bg-rose-500/10 text-rose-300 hover:bg-rose-500/20'
                                    : 'border-emerald-500/30 bg-emerald-500/10 text-emerald-300 hover:bg-emerald-500/20'
                                }`}
                              >
                                <Power size={13} /> {mod.enabled ? 'Disable' : 'Enable'}
                              </button>
                            </div>
                          )}
                        </div>
                        <ul className="mt-2 space-y-0.5 text-xs text-zinc-400">
                          {suspect.reasons.map((reason) => (
                            <li key={reason}>• {reason}</li>
                          ))}
                        </ul>
                        {suspect.sampleLines.length > 0 && (
                          <div className="mt-2 rounded bg-black/30 p-2 font-mono text-[11px] text-zinc-400">
                            {suspect.sampleLines.slice(0, 2).map((line) => (
                              <div key={line} className="truncate">
                                {line}
                              </div>
                            ))}
                          </div>
                        )}
                      </div>
                    );
                  })}
                </div>
              )}
            </div>
          )}
        </section>
      )}

      {report && panelOpen ? (
        <div
          role="separator"
          aria-orientation="horizontal"
          title="Drag to resize • Double-click to reset"
          onMouseDown={startResize}
          onDoubleClick={() => setPanelHeight(PANEL_DEFAULT_HEIGHT)}
          onMouseEnter={() => setGripHover(true)}
          onMouseLeave={() => setGripHover(false)}
          className="flex h-4 shrink-0 cursor-row-resize items-center justify-center"
          data-testid="crash-panel-grip"
        >
          <span
            className={`rounded-full px-2 ${gripHover || resizing ? 'bg-amber-500/30 text-amber-300' : 'bg-white/5 text-zinc-400'}`}
          >
            <GripHorizontal size={12} />
          </span>
        </div>
      ) : (
        <div className="h-3 shrink-0" />
      )}

      <div className="flex min-h-[17rem] flex-1 gap-3 px-6 pb-4">
        <aside className="flex w-72 shrink-0 flex-col rounded-lg border border-white/10 bg-[#12151c]">
          <div className="space-y-2 border-b border-white/5 p-2">
            <SearchField
              value={fileFilter}
              onChange={setFileFilter}
              label="Filter log files"
              labelClassName="relative block"
              inputClassName="w-full"
            />
            <div className="grid grid-cols-4 gap-1">
              {(['all', 'crash', 'client', 'server'] as const).map((c) => (
                <button
                  key={c}
                  type="button"
                  aria-pressed={category === c}
                  onClick={() => setCategory(c)}
                  className={`rounded px-1 py-1 text-[11px] ${
                    category === c ? 'bg-amber-500/15 text-amber-300' : 'text-zinc-400 hover:bg-white/5'
                  }`}
                >
                  {c.charAt(0).toUpperCase() + c.slice(1)}
                </button>
              ))}
            </div>
          </div>
          <div className="min-h-0 flex-1 overflow-y-auto p-1">
            {loadingList ? (
              <div className="flex items-center gap-2 p-3 text-xs text-zinc-400">
                <Loader2 size={14} className="animate-spin" /> Loading logs...
              </div>
            ) : listed.length === 0 ? (
              <div className="p-3 text-xs text-zinc-400">No matching log files found.</div>
            ) : (
              listed.map((file) => (
                <button
                  key={file.relPath}
                  type="button"
                  data-testid="log-file"
                  aria-current={file.relPath === selected ? 'true' : undefined}
                  onClick={() => setSelected(file.relPath)}
                  className={`mb-0.5 block w-full rounded-md px-2 py-1.5 text-left ${
                    file.relPath === selected ? 'bg-amber-500/15 text-amber-200' : 'text-zinc-300 hover:bg-white/5'
                  }`}
                >
                  <div className="flex items-center gap-2">
                    <span className="min-w-0 flex-1 truncate text-xs">{file.filename}</span>
                    {file.isCrash && (
                      <span className="shrink-0 rounded bg-rose-500/15 px-1 text-[9px] font-semibold uppercase text-rose-300">
                        Crash
                      </span>
                    )}
                  </div>
                  <div className="mt-0.5 flex justify-between text-[10px] text-zinc-400">
                    <span>{formatSize(file.sizeBytes)}</span>
                    <span>{formatDate(file.modifiedMs)}</span>
                  </div>
                </button>
              ))
            )}
          </div>
        </aside>

        <section className="flex min-w-0 flex-1 flex-col rounded-lg border border-white/10 bg-[#12151c]">
          {selected === null ? (
            <div className="flex flex-1 flex-col items-center justify-center gap-2 text-sm text-zinc-400">
              <FileText size={28} /> Select a log file to view its contents.
            </div>
          ) : (
            <>
              {/* Two rows that fit the narrowest viewer: what is shown and its actions, then the
                  search and the level filter. */}
              <div className="shrink-0 space-y-2 border-b border-white/5 px-3 py-2">
                <div className="flex items-center gap-2">
                  <span
                    className="min-w-0 flex-1 truncate font-mono text-xs text-zinc-300"
                    title={selected}
                    data-testid="log-path"
                  >
                    {selected}
                  </span>
                  {content && (
                    <span className="shrink-0 whitespace-nowrap text-xs text-zinc-400" data-testid="log-line-count">
                      {lines.length.toLocaleString()} lines{content.truncated ? ' (last 4 MB)' : ''}
                    </span>
                  )}
                  <button
                    type="button"
                    title="Toggle word wrap"
                    aria-label="Toggle word wrap"
                    aria-pressed={wrap}
                    onClick={() => setWrap((w) => !w)}
                    className={`${toolButton} shrink-0 ${wrap ? 'border-amber-500/30 text-amber-300' : ''}`}
                  >
                    <WrapText size={13} />
                  </button>
                  <button
                    type="button"
                    title="Copy log contents"
                    disabled={!content}
                    onClick={() => void copy()}
                    className={`${toolButton} shrink-0`}
                  >
                    {copied ? <Check size={13} /> : <Copy size={13} />} {copied ? 'Copied' : 'Copy'}
                  </button>
                  <button
                    type="button"
                    title="Reload current log"
                    aria-label="Reload current log"
                    onClick={() => void reload()}
                    className={`${toolButton} shrink-0`}
                  >
                    <RefreshCw size={13} className={reading ? 'animate-spin' : ''} />
                  </button>
                </div>
                <div className="flex items-center gap-2">
                  <SearchField
                    value={search}
                    onChange={setSearch}
                    label="Search in log"
                    labelClassName="relative w-40 min-w-0 shrink"
                    inputClassName="w-full"
                  />
                  <select
                    value={levelFilter}
                    onChange={(e) => setLevelFilter(e.target.value as LevelFilter)}
                    aria-label="Line filter"
                    className="shrink-0 rounded-md border border-white/10 bg-[#0f1117] px-2 py-1.5 text-xs text-zinc-200"
                  >
                    <option value="all">All Lines</option>
                    <option value="warn_error">Warnings &amp; Errors</option>
                    <option value="error">Errors Only</option>
                  </select>
                </div>
              </div>
              <div className="min-h-0 flex-1 overflow-auto bg-[#0b0d12] py-1 font-mono text-xs" data-testid="log-body">
                {reading ? (
                  <div className="flex items-center gap-2 p-3 text-zinc-400">
                    <Loader2 size={14} className="animate-spin" /> Reading log...
                  </div>
                ) : lines.length === 0 ? (
                  <div className="p-3 text-zinc-400">No lines match the current filter.</div>
                ) : (
                  lines.map((line) => (
                    <div
                      key={line.number}
                      data-testid="log-line"
                      className={`flex px-2 ${LEVEL_CLASSES[line.level]} ${
                        wrap ? 'whitespace-pre-wrap break-all' : 'whitespace-pre'
                      }`}
                    >
                      <span className="w-10 shrink-0 select-none pr-3 text-right tabular-nums text-zinc-400">
                        {line.number}
                      </span>
                      <span className="min-w-0">{line.text}</span>
                    </div>
                  ))
                )}
              </div>
            </>
          )}
        </section>
      </div>
    </div>
  );
}

interface SearchFieldProps {
  value: string;
  onChange: (value: string) => void;
  /** The accessible name; the placeholder is the same text with an ellipsis. */
  label: string;
  labelClassName: string;
  inputClassName: string;
}

function SearchField({ value, onChange, label, labelClassName, inputClassName }: SearchFieldProps) {
  return (
    <label className={labelClassName}>
      <Search size={13} className="absolute left-2 top-1/2 -translate-y-1/2 text-zinc-400" />
      <input
        value={value}
        onChange={(e) => onChange(e.target.value)}
        placeholder={`${label}...`}
        aria-label={label}
        className={`${inputClass} ${inputClassName}`}
      />
    </label>
  );
}
