// A JSON document tree that keeps every number as the text it was written with, so that the
// form can rewrite a file without rounding integers beyond 2^53 or re-spelling numbers it did
// not edit. Objects keep their members in order as a list, so no key (not even "__proto__")
// ever touches a prototype.

export class JsonNumber {
  constructor(readonly raw: string) {}
  get value(): number {
    return Number(this.raw);
  }
}

export interface JsonObject {
  readonly kind: 'object';
  readonly members: ReadonlyArray<readonly [string, JsonValue]>;
}

export type JsonValue = null | boolean | string | JsonNumber | JsonValue[] | JsonObject;

export type ParseResult = { ok: true; value: JsonValue } | { ok: false; message: string };

export const isObject = (v: JsonValue): v is JsonObject =>
  v !== null && typeof v === 'object' && !Array.isArray(v) && !(v instanceof JsonNumber);

export const jsonObject = (members: ReadonlyArray<readonly [string, JsonValue]>): JsonObject => ({
  kind: 'object',
  members,
});

const NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;
const MAX_DEPTH = 4096;

class Reader {
  pos = 0;
  constructor(private readonly text: string) {}

  fail(what: string): never {
    throw new SyntaxError(`${what} at position ${this.pos}`);
  }

  ws(): void {
    while (this.pos < this.text.length && ' \t\n\r'.includes(this.text[this.pos])) this.pos++;
  }

  value(depth: number): JsonValue {
    if (depth > MAX_DEPTH) this.fail('Nesting too deep');
    this.ws();
    const c = this.text[this.pos];
    if (c === '{') return this.object(depth);
    if (c === '[') return this.array(depth);
    if (c === '"') return this.string();
    if (c === '-' || (c >= '0' && c <= '9')) {
      NUMBER.lastIndex = this.pos;
      const m = NUMBER.exec(this.text);
      if (!m) this.fail('Invalid number');
      this.pos += m[0].length;
      return new JsonNumber(m[0]);
    }
    for (const [word, v] of [['true', true], ['false', false], ['null', null]] as const) {
      if (this.text.startsWith(word, this.pos)) {
        this.pos += word.length;
        return v;
      }
    }
    return this.fail(c === undefined ? 'Unexpected end of JSON input' : `Unexpected token '${c}'`);
  }

  object(depth: number): JsonObject {
    this.pos++;
    // Like JSON.parse: a repeated key keeps its first place and takes the last value.
    const members: Array<[string, JsonValue]> = [];
    const index = new Map<string, number>();
    this.ws();
    if (this.text[this.pos] === '}') {
      this.pos++;
      return jsonObject(members);
    }
    for (;;) {
      this.ws();
      if (this.text[this.pos] !== '"') this.fail('Expected a property name');
      const key = this.string();
      this.ws();
      if (this.text[this.pos] !== ':') this.fail("Expected ':'");
      this.pos++;
      const v = this.value(depth + 1);
      const at = index.get(key);
      if (at === undefined) {
        index.set(key, members.length);
        members.push([key, v]);
      } else members[at] = [key, v];
      this.ws();
      const c = this.text[this.pos++];
      if (c === '}') return jsonObject(members);
      if (c !== ',') this.fail("Expected ',' or '}'");
    }
  }

  array(depth: number): JsonValue[] {
    this.pos++;
    const items: JsonValue[] = [];
    this.ws();
    if (this.text[this.pos] === ']') {
      this.pos++;
      return items;
    }
    for (;;) {
      items.push(this.value(depth + 1));
      this.ws();
      const c = this.text[this.pos++];
      if (c === ']') return items;
      if (c !== ',') this.fail("Expected ',' or ']'");
    }
  }

  string(): string {
    const start = this.pos;
    this.pos++;
    for (;;) {
      const c = this.text[this.pos];
      if (c === undefined) this.fail('Unterminated string');
      if (c === '"') break;
      if (c === '\\') this.pos++;
      else if (c < ' ') this.fail('Bad control character in string');
      this.pos++;
    }
    this.pos++;
    // The escapes are checked and decoded by the platform's own reader.
    return JSON.parse(this.text.slice(start, this.pos)) as string;
  }
}

/** Reads a JSON text; a failure carries the platform parser's message when it has one. */
export function parseJson(text: string): ParseResult {
  try {
    JSON.parse(text);
  } catch (err) {
    return { ok: false, message: err instanceof Error && err.message ? err.message : 'Invalid JSON' };
  }
  try {
    const reader = new Reader(text);
    const value = reader.value(0);
    return { ok: true, value };
  } catch (err) {
    return { ok: false, message: err instanceof Error && err.message ? err.message : 'Invalid JSON' };
  }
}

/** JSON text indented by `indent` blanks; numbers are written as they were read or typed. */
export function stringifyJson(value: JsonValue, indent = 2): string {
  const out: string[] = [];
  const write = (v: JsonValue, pad: string): void => {
    if (v === null || typeof v === 'boolean') out.push(String(v));
    else if (typeof v === 'string') out.push(JSON.stringify(v));
    else if (v instanceof JsonNumber) out.push(v.raw);
    else {
      const inner = pad + ' '.repeat(indent);
      const entries: Array<[string | null, JsonValue]> = Array.isArray(v)
        ? v.map((item) => [null, item])
        : v.members.map(([k, item]) => [k, item]);
      const [open, close] = Array.isArray(v) ? ['[', ']'] : ['{', '}'];
      if (!entries.length) {
        out.push(open + close);
        return;
      }
      out.push(open);
      entries.forEach(([key, item], i) => {
        out.push(`\n${inner}`);
        if (key !== null) out.push(`${JSON.stringify(key)}: `);
        write(item, inner);
        if (i < entries.length - 1) out.push(',');
      });
      out.push(`\n${pad}${close}`);
    }
  };
  write(value, '');
  return out.join('');
}

const COMPLETE_NUMBER = /^[+-]?(\d+(\.\d+)?|\.\d+)([eE][+-]?\d+)?$/;

/**
 * The number to store for the text of a number field: 0 for an empty field, null when the
 * text is no finished, finite number. Integers beyond the exactly representable range keep all
 * their digits; any other number is written in its shortest form.
 */
export function numberFromField(text: string): JsonNumber | null {
  const t = text.trim();
  if (t === '') return new JsonNumber('0');
  // "-", "2e", "." or "1." are steps on the way to a number, not one.
  if (!COMPLETE_NUMBER.test(t)) return null;
  const n = Number(t);
  if (!Number.isFinite(n)) return null;
  if (/^-?\d+$/.test(t) && !Number.isSafeInteger(n)) return new JsonNumber(BigInt(t).toString());
  return new JsonNumber(String(n));
}

export const FORBIDDEN_KEYS: ReadonlySet<string> = new Set(['__proto__', 'constructor', 'prototype']);

export type PathStep = string | number;

/** A new tree with the value at `path` replaced; the old tree is left untouched. */
export function updateAtPath(value: JsonValue, path: readonly PathStep[], next: JsonValue): JsonValue {
  if (path.length === 0) return next;
  const [step, ...rest] = path;
  if (Array.isArray(value) && typeof step === 'number') {
    if (step < 0 || step >= value.length) return value;
    const copy = value.slice();
    copy[step] = updateAtPath(value[step], rest, next);
    return copy;
  }
  if (isObject(value) && typeof step === 'string') {
    if (FORBIDDEN_KEYS.has(step)) return value;
    return jsonObject(value.members.map(([k, v]) => [k, k === step ? updateAtPath(v, rest, next) : v] as const));
  }
  return value;
}
