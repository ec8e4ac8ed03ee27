import { describe, expect, it } from 'vitest';
import { boundedDistance, fuzzyScore, tokenize, type FuzzyField } from './fuzzy';

const one = (text: string, allowFuzzy?: boolean): FuzzyField[] => [{ text, weight: 1, allowFuzzy }];

describe('fuzzyScore', () => {
  it.each([
    ['Stone', 'stone', 100],
    ['StonePath', 'stone path', 95],
    ['sto', 'Stone Quarry', 85],
    ['stone path', 'Better Stone Paths', 70],
    ['quarry stone', 'Stone Quarry', 55],
    ['tools stone', 'Stone Quarry Tools', 55],
    ['stne', 'Stone Quarry', 50],
    ['qaurry', 'Stone Quarry', 50],
    ['ston quary', 'Stone Quarry', 49],
    ['stonequary', 'Stone Quarry Tools', 36],
    ['st q', 'Stone Quarry', 0],
    ['!!!', 'Stone', 1],
  ])('%s against %s scores %d', (query, field, score) => {
    expect(fuzzyScore(query, one(field))).toBe(score);
  });

  it.each([
    ['compact forms only: field splits what the query joins', 'stonepath', 'stone path', 95],
    ['compact prefix', 'stonepa', 'stone path quarry', 80],
    ['compact contains', 'nepa', 'stone path', 65],
    ['one letter matches only an equal token', 'x q', 'zz quarry x', 0],
    ['one letter equal token', 'x q', 'zz x q', 70],
    ['two letters start a token', 'qu zz', 'zz quarry', 54],
    ['three letters never fuzzy', 'qyx', 'qyz aa', 0],
    ['same field token twice is out of order', 'stone ston', 'stone quarry', 54],
    ['two tokens, one unmatched, no joined-run fallback', 'stone zzzzzz', 'stone quarry', 0],
    ['joined run needs at least 6 compact characters', 'stoqz', 'sto qu', 0],
  ])('%s', (_why, query, field, score) => {
    expect(fuzzyScore(query, one(field))).toBe(score);
  });

  it('with fuzzy off a misspelling never matches but a prefix does', () => {
    expect(fuzzyScore('stne', one('Stone Quarry', false))).toBe(0);
    expect(fuzzyScore('stonequary', one('Stone Quarry Tools', false))).toBe(0);
    expect(fuzzyScore('quar', one('Stone Quarry', false))).toBe(70);
  });

  it('skips empty fields, takes the best weighted field, and ignores weights for symbol-only queries', () => {
    const fields: FuzzyField[] = [
      { text: '', weight: 10 },
      { text: null, weight: 10 },
      { text: 'Stone Quarry', weight: 0.5 },
      { text: 'quarry', weight: 2 },
    ];
    expect(fuzzyScore('quarry', fields)).toBe(200);
    expect(fuzzyScore('quarry', [{ text: '', weight: 1 }])).toBe(0);
    expect(fuzzyScore('  ..  ', [{ text: '', weight: 5 }])).toBe(1);
    expect(fuzzyScore('ééé', [])).toBe(1);
  });
});

describe('tokenize', () => {
  it.each([
    ['HTMLParser', ['htmlparser']],
    ['StonePath', ['stone', 'path']],
    ['mod2', ['mod', '2']],
    ['v1.2beta', ['v', '1', '2', 'beta']],
    ['café_noir', ['caf', 'noir']],
  ])('%s', (text, tokens) => {
    expect(tokenize(text)).toEqual(tokens);
  });
});

describe('boundedDistance', () => {
  it.each([
    ['abc', 'abc', 0, 0],
    ['abc', 'abd', 0, null],
    ['quarry', 'qaurry', 1, 1],
    ['ca', 'abc', 2, null], // no substring edited twice: 3, not 2,
    ['abcdef', 'ab', 2, null],
    ['', 'ab', 2, 2],
    ['abcd', 'wxyz', 2, null],
  ])('%s / %s within %d', (a, b, k, d) => {
    expect(boundedDistance(a, b, k)).toBe(d);
  });
});
