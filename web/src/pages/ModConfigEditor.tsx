import { Check, Code, FileJson, FolderOpen, RefreshCw, Save, Search, SlidersHorizontal } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { JsonFormField } from '../components/configs/JsonFormField';
import { FORBIDDEN_KEYS, isObject, parseJson, stringifyJson, updateAtPath, type JsonValue, type ParseResult, type PathStep } from '../components/configs/jsonDoc';
import { errorMessage } from '../lib/errors';
import { fuzzyScore } from '../lib/fuzzy';
import type { ModConfigFile } from '../lib/types';

export const SAVED_MARK_MS = 1800;

export interface ModConfigEditorProps {
  configs: ModConfigFile[];
  selectedRelPath: string | null;
  onSelectConfig: (relPath: string) => void;
  /** Rejects with the failure, which the page shows in its error line. */
  onSaveConfig: (relPath: string, content: string) => Promise<void>;
  onRefresh: () => void;
  onOpenFolder: () => void;
}

/** The files to list for a filter: all in order, or those matching it, best first. */
export function listedConfigs(configs: readonly ModConfigFile[], filter: string): ModConfigFile[] {
  const q = filter.trim();
  if (!q) return configs.slice();
  return configs
    .map((config, order) => ({ config, order, score: fuzzyScore(q, [{ text: config.relPath, weight: 1 }]) }))
    .filter((s) => s.score > 0)
    .sort((a, b) => b.score - a.score || a.order - b.order)
    .map((s) => s.config);
}

export function parseConfigText(text: string): ParseResult {
  if (!text.trim()) return { ok: false, message: 'Empty file' };
  return parseJson(text);
}

export function ModConfigEditor({ configs, selectedRelPath, onSelectConfig, onSaveConfig, onRefresh, onOpenFolder }: ModConfigEditorProps) {
  const [filter, setFilter] = useState('');
  const [view, setView] = useState<'visual' | 'raw'>('visual');
  const [text, setText] = useState('');
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const shown = useRef(true);
  useEffect(
    () => () => {
      shown.current = false;
      clearTimeout(savedTimer.current);
    },
    [],
  );

  const shownFile = configs.find((c) => c.relPath === selectedRelPath) ?? configs[0] ?? null;

  // A new record (another file, or the list replaced after a save or refresh) resets the text.
  useEffect(() => {
    setText(shownFile ? shownFile.content : '');
    setError(null);
  }, [shownFile]);

  const listed = useMemo(() => listedConfigs(configs, filter), [configs, filter]);
  const parsed = useMemo(() => parseConfigText(text), [text]);
  const unsaved = shownFile !== null && text !== shownFile.content;

  const editForm = (path: PathStep[], value: JsonValue) => {
    if (!parsed.ok) return;
    setText(stringifyJson(updateAtPath(parsed.value, path, value)));
    setError(null);
  };

  const save = async () => {
    if (!shownFile || saving) return;
    if (!parsed.ok) {
      setError(parsed.message);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await onSaveConfig(shownFile.relPath, text);
      if (!shown.current) return;
      clearTimeout(savedTimer.current);
      setSaved(true);
      savedTimer.current = setTimeout(() => setSaved(false), SAVED_MARK_MS);
    } catch (reason) {
      if (shown.current) setError(errorMessage(reason));
    } finally {
      if (shown.current) setSaving(false);
    }
  };

  return (
    <div className="flex h-full">
      <aside className="flex w-56 shrink-0 flex-col border-r border-white/5 bg-[#141720] xl:w-72">
        <div className="space-y-2 p-3">
          <label className="flex items-center gap-2 rounded-lg border border-white/8 bg-[#0f1117] px-3 py-1.5 focus-within:border-amber-500/40">
            <Search size={14} className="text-zinc-400" />
            <input
              className="w-full bg-transparent text-sm text-zinc-200 outline-none placeholder:text-zinc-600"
              placeholder="Filter ModConfig/*.json..."
              value={filter}
              onChange={(e) => setFilter(e.target.value)}
            />
          </label>
          <div className="flex gap-2">
            <button type="button" onClick={onRefresh} className="flex flex-1 items-center justify-center gap-1.5 rounded-lg border border-white/8 bg-[#161922] px-2 py-1.5 text-xs text-zinc-300 hover:bg-[#171b26]">
              <RefreshCw size={13} /> Refresh
            </button>
            <button type="button" onClick={onOpenFolder} className="flex flex-1 items-center justify-center gap-1.5 rounded-lg border border-white/8 bg-[#161922] px-2 py-1.5 text-xs text-zinc-300 hover:bg-[#171b26]">
              <FolderOpen size={13} /> Folder
            </button>
          </div>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-3">
          {listed.length === 0 ? (
            <p className="px-2 py-4 text-xs text-zinc-400">No config files found in ModConfig/.</p>
          ) : (
            listed.map((config) => {
              const current = shownFile?.relPath === config.relPath;
              return (
                <button
                  key={config.relPath}
                  type="button"
                  data-testid="config-item"
                  aria-current={current ? 'true' : undefined}
                  onClick={() => onSelectConfig(config.relPath)}
                  className={`flex w-full items-center gap-2 rounded-lg border px-2 py-1.5 text-left ${
                    current ? 'border-amber-500/25 bg-amber-500/10 text-amber-300' : 'border-transparent text-zinc-400 hover:bg-[#171b26]'
                  }`}
                >
                  <FileJson size={14} className="shrink-0" />
                  <span className="truncate font-mono text-xs">{config.relPath}</span>
                </button>
              );
            })
          )}
        </div>
      </aside>

      {shownFile ? (
        <section className="flex min-w-0 flex-1 flex-col">
          {/* The name keeps a readable width; the view switch and Save wrap below it when narrow. */}
          <div className="flex flex-wrap items-center gap-x-3 gap-y-2 border-b border-white/5 px-5 py-3">
            <span
              className="min-w-0 flex-1 basis-48 truncate font-mono text-sm font-bold text-zinc-100"
              title={shownFile.relPath}
              data-testid="config-file-name"
            >
              {shownFile.relPath}
            </span>
            {unsaved && <span className="rounded bg-amber-500/15 px-1.5 py-0.5 text-[10px] font-semibold text-amber-300">Unsaved</span>}
            <div className="ml-auto flex items-center gap-2">
              <div className="flex rounded-lg border border-white/8 bg-[#0f1117] p-0.5">
                {(
                  [
                    ['visual', 'Form', SlidersHorizontal],
                    ['raw', 'JSON', Code],
                  ] as const
                ).map(([id, label, Icon]) => (
                  <button
                    key={id}
                    type="button"
                    aria-pressed={view === id}
                    onClick={() => setView(id)}
                    className={`flex items-center gap-1.5 rounded-md px-2.5 py-1 text-xs ${view === id ? 'bg-amber-500/15 text-amber-300' : 'text-zinc-400 hover:text-zinc-200'}`}
                  >
                    <Icon size={13} /> {label}
                  </button>
                ))}
              </div>
              <button
                type="button"
                onClick={save}
                disabled={saving || !unsaved}
                className="flex items-center gap-1.5 rounded-lg bg-amber-500 px-3 py-1.5 text-xs font-semibold text-zinc-950 hover:bg-amber-400 disabled:cursor-not-allowed disabled:opacity-50"
              >
                {saved ? <Check size={14} /> : <Save size={14} />}
                {saved ? 'Saved' : saving ? 'Saving...' : 'Save'}
              </button>
            </div>
          </div>
          {error !== null && (
            <div role="alert" className="mx-5 mt-3 rounded-lg border border-rose-500/30 bg-rose-500/10 px-3 py-2 text-xs text-rose-200">
              {error}
            </div>
          )}
          <div key={`${shownFile.relPath}:${view}`} className="min-h-0 flex-1 animate-fade-in overflow-y-auto px-5 py-4">
            {view === 'raw' ? (
              <textarea
                aria-label="JSON text"
                spellCheck={false}
                className="h-full min-h-[420px] w-full resize-none rounded-lg border border-white/8 bg-[#0f1117] p-3 font-mono text-xs text-zinc-200 outline-none focus:border-amber-500/40"
                value={text}
                onChange={(e) => setText(e.target.value)}
              />
            ) : !parsed.ok ? (
              <div className="rounded-lg border border-rose-500/30 bg-rose-500/10 px-3 py-2 text-sm text-rose-200">
                Cannot render visual form: {parsed.message}. Switch to JSON mode to fix syntax.
              </div>
            ) : isObject(parsed.value) ? (
              <div className="max-w-[672px]">
                {parsed.value.members
                  .filter(([key]) => !FORBIDDEN_KEYS.has(key))
                  .map(([key, value]) => (
                    <JsonFormField key={key} label={key} value={value} path={[key]} depth={0} onChange={editForm} />
                  ))}
              </div>
            ) : (
              <p className="text-sm text-zinc-400">Top-level value is not an object. Switch to JSON mode to edit.</p>
            )}
          </div>
        </section>
      ) : (
        <section className="flex flex-1 flex-col items-center justify-center gap-2 text-center">
          <SlidersHorizontal size={28} className="text-zinc-400" />
          <p className="text-sm font-medium text-zinc-300">No ModConfig file selected</p>
          <p className="text-xs text-zinc-400">Mods write their configuration files into HollowfenData/ModConfig/ on first boot.</p>
        </section>
      )}
    </div>
  );
}
