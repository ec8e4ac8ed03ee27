import { ChevronDown, ChevronRight } from 'lucide-react';
import { useState } from 'react';
import {
  FORBIDDEN_KEYS,
  isObject,
  JsonNumber,
  numberFromField,
  parseJson,
  stringifyJson,
  type JsonValue,
  type PathStep,
} from './jsonDoc';

export const FORM_DEPTH_LIMIT = 12;

export const isNoteKey = (key: string): boolean => {
  const lower = key.toLowerCase();
  return lower.includes('description') || lower.includes('comment') || key.startsWith('_') || key.startsWith('//');
};

export const arrayRows = (length: number): number => Math.min(5, Math.max(2, length));

export interface JsonFormFieldProps {
  label: string;
  value: JsonValue;
  path: PathStep[];
  depth?: number;
  onChange: (path: PathStep[], value: JsonValue) => void;
}

const Label = ({ text }: { text: string }) => (
  <span className="min-w-0 flex-1 truncate font-mono text-xs text-zinc-300" title={text}>
    {text}
  </span>
);

/** A text area holding a JSON value; its text is read back when it loses focus. */
function JsonTextBox({ title, value, rows, path, onChange }: { title: string; value: JsonValue; rows: number; path: PathStep[]; onChange: JsonFormFieldProps['onChange'] }) {
  const [text, setText] = useState(() => stringifyJson(value));
  return (
    <div className="rounded-lg border border-white/5 bg-[#0f1117] p-2">
      <div className="mb-1 font-mono text-xs text-zinc-400">{title}</div>
      <textarea
        aria-label={title}
        rows={rows}
        spellCheck={false}
        className="w-full resize-y rounded border border-white/5 bg-[#0e1015] p-2 font-mono text-xs text-zinc-200 outline-none focus:border-amber-500/40"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => {
          const parsed = parseJson(text);
          if (parsed.ok) onChange(path, parsed.value);
        }}
      />
    </div>
  );
}

/**
 * A number row. The typed text stays as typed while it is not yet a number ("-", "2e"), marked
 * invalid, and only a finished number is stored; an emptied field stores 0 and shows it once
 * focus leaves, so that what is typed next does not land behind a 0.
 */
function NumberField({ label, value, path, onChange }: { label: string; value: JsonNumber; path: PathStep[]; onChange: JsonFormFieldProps['onChange'] }) {
  const [text, setText] = useState(value.raw);
  const [stored, setStored] = useState(value.raw);
  // A value changed from outside the field (the JSON view, a reload) replaces the text.
  if (value.raw !== stored) {
    setStored(value.raw);
    setText(value.raw);
  }
  const invalid = numberFromField(text) === null;
  return (
    <div className="flex items-center gap-3 py-1.5">
      <Label text={label} />
      <input
        type="text"
        inputMode="decimal"
        data-kind="number"
        aria-label={label}
        aria-invalid={invalid || undefined}
        title={invalid ? 'Not a number yet: the file keeps its last number' : undefined}
        spellCheck={false}
        className={`w-32 rounded-md border bg-[#0f1117] px-2 py-1 text-right font-mono text-xs text-zinc-200 outline-none ${
          invalid ? 'border-rose-500/70 focus:border-rose-500' : 'border-white/8 focus:border-amber-500/40'
        }`}
        value={text}
        onChange={(e) => {
          const next = numberFromField(e.target.value);
          setText(e.target.value);
          if (!next) return;
          setStored(next.raw);
          onChange(path, next);
        }}
        onBlur={() => {
          if (text.trim() === '') setText(stored);
        }}
      />
    </div>
  );
}

export function JsonFormField({ label, value, path, depth = 0, onChange }: JsonFormFieldProps) {
  const [open, setOpen] = useState(true);

  if (typeof value === 'boolean') {
    return (
      <div className="flex items-center gap-3 py-1.5">
        <Label text={label} />
        <button
          type="button"
          role="switch"
          aria-checked={value}
          aria-label={label}
          onClick={() => onChange(path, !value)}
          className={`relative h-5 w-9 shrink-0 rounded-full transition-colors ${value ? 'bg-amber-500' : 'bg-zinc-700'}`}
        >
          <span className={`absolute top-0.5 h-4 w-4 rounded-full bg-white transition-all ${value ? 'left-[18px]' : 'left-0.5'}`} />
        </button>
      </div>
    );
  }

  if (value instanceof JsonNumber) {
    return <NumberField label={label} value={value} path={path} onChange={onChange} />;
  }

  if (typeof value === 'string' && isNoteKey(label)) {
    return (
      <div className="py-1.5">
        <div className="text-[11px] text-zinc-400">{label}</div>
        <p className="select-text text-xs text-zinc-400">{value}</p>
      </div>
    );
  }

  if (typeof value === 'string' || value === null) {
    return (
      <div className="flex items-center gap-3 py-1.5">
        <Label text={label} />
        <input
          aria-label={label}
          spellCheck={false}
          className="w-56 rounded-md border border-white/8 bg-[#0f1117] px-2 py-1 font-mono text-xs text-zinc-200 outline-none focus:border-amber-500/40"
          value={value ?? ''}
          onChange={(e) => onChange(path, e.target.value)}
        />
      </div>
    );
  }

  if (Array.isArray(value)) {
    return <JsonTextBox title={`${label} [${value.length}]`} value={value} rows={arrayRows(value.length)} path={path} onChange={onChange} />;
  }

  if (isObject(value) && depth >= FORM_DEPTH_LIMIT) {
    return <JsonTextBox title={`${label} (nested JSON)`} value={value} rows={4} path={path} onChange={onChange} />;
  }

  const members = isObject(value) ? value.members.filter(([key]) => !FORBIDDEN_KEYS.has(key)) : [];
  return (
    <div className="my-1 rounded-lg border border-white/5 bg-[#161922]">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex w-full items-center gap-1.5 px-3 py-2 text-left font-mono text-xs text-amber-400"
      >
        {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        {label} ({members.length})
      </button>
      {open && (
        <div className="border-t border-white/5 px-3 py-1">
          {members.map(([key, member]) => (
            <JsonFormField key={key} label={key} value={member} path={[...path, key]} depth={depth + 1} onChange={onChange} />
          ))}
        </div>
      )}
    </div>
  );
}
