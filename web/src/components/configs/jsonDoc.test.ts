import { describe, expect, it } from 'vitest';
import { JsonNumber, numberFromField, parseJson, stringifyJson, updateAtPath, type JsonValue } from './jsonDoc';

const read = (text: string): JsonValue => {
  const r = parseJson(text);
  if (!r.ok) throw new Error(r.message);
  return r.value;
};

describe('lossless JSON document', () => {
  it('writes numbers back as they were written, big integers included', () => {
    const text = '{"id": 9007199254740993, "f": 1.50, "e": 1E+3, "neg": -0, "n": [12345678901234567890123]}';
    expect(stringifyJson(read(text))).toBe(
      '{\n  "id": 9007199254740993,\n  "f": 1.50,\n  "e": 1E+3,\n  "neg": -0,\n  "n": [\n    12345678901234567890123\n  ]\n}',
    );
  });

  it('an edit of one member leaves the other numbers and the old tree untouched', () => {
    const doc = read('{"big": 18446744073709551615, "a": {"x": true, "y": 2.0}}');
    const next = updateAtPath(doc, ['a', 'x'], false);
    expect(stringifyJson(next, 0).replace(/\s/g, '')).toBe('{"big":18446744073709551615,"a":{"x":false,"y":2.0}}');
    expect(stringifyJson(doc, 0).replace(/\s/g, '')).toBe('{"big":18446744073709551615,"a":{"x":true,"y":2.0}}');
  });

  it.each([
    ['forbidden key', '{"constructor": 1}', ['constructor'], '{"constructor":1}'],
    ['array position', '{"a": [1, 2]}', ['a', 1], '{"a":[1,"v"]}'],
    ['step of the wrong kind', '{"a": [1]}', ['a', 'x'], '{"a":[1]}'],
    ['missing member', '{"a": 1}', ['b'], '{"a":1}'],
    ['empty path', '{"a": 1}', [], '"v"'],
  ])('path update: %s', (_name, text, path, expected) => {
    expect(stringifyJson(updateAtPath(read(text), path, 'v'), 0).replace(/\s/g, '')).toBe(expected);
  });

  it('keeps "__proto__" as a plain member and a repeated key at its first place with the last value', () => {
    expect(stringifyJson(read('{"__proto__": {"x": 1}, "a": 1, "b": 2, "a": 3}'), 0).replace(/\s/g, '')).toBe(
      '{"__proto__":{"x":1},"a":3,"b":2}',
    );
    expect(({} as Record<string, unknown>).x).toBeUndefined();
  });

  it('reports the platform parser message for invalid text', () => {
    const r = parseJson('{"a": }');
    expect(r.ok).toBe(false);
    expect(!r.ok && r.message).toBe((() => {
      try {
        JSON.parse('{"a": }');
      } catch (e) {
        return (e as Error).message;
      }
    })());
  });

  it.each([
    ['', '0'],
    ['42', '42'],
    ['1.50', '1.5'],
    ['1e3', '1000'],
    ['007', '7'],
    ['9007199254740993', '9007199254740993'],
    ['-12345678901234567890', '-12345678901234567890'],
    ['1e400', null],
    ['abc', null],
    ['-2', '-2'],
    ['.5', '0.5'],
    ['-', null],
    ['2e', null],
    ['.', null],
    ['1.', null],
    ['0x10', null],
  ])('number field text %j stores %j', (text, expected) => {
    const n = numberFromField(text);
    expect(n instanceof JsonNumber ? n.raw : n).toBe(expected);
  });
});
