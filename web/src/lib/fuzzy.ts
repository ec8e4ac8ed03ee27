// As-you-type relevance of a record (a few weighted text fields) for a typed query. Pure and
// cheap: it runs on every keystroke over every record of a local list.

export interface FuzzyField {
  text: string | null | undefined;
  weight: number;
  /** Only an explicit false turns typo tolerance off for this field. */
  allowFuzzy?: boolean;
}

const spaced = (text: string): string =>
  text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, ' ')
    .trim();

const compact = (text: string): string => text.toLowerCase().replace(/[^a-z0-9]+/g, '');

/** camelCase and letter/digit joints split; a run of capitals stays one token. */
export function tokenize(text: string): string[] {
  return text
    .replace(/([a-z])([A-Z])/g, '$1 $2')
    .replace(/([A-Za-z])([0-9])/g, '$1 $2')
    .replace(/([0-9])([A-Za-z])/g, '$1 $2')
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter((t) => t !== '');
}

const distanceBound = (token: string): number => (token.length <= 3 ? 0 : token.length <= 6 ? 1 : 2);

/** Optimal-string-alignment distance, or null once it must exceed `k`. */
export function boundedDistance(a: string, b: string, k: number): number | null {
  if (Math.abs(a.length - b.length) > k) return null;
  if (k === 0) return a === b ? 0 : null;
  if (a.length === 0) return b.length;
  if (b.length === 0) return a.length;
  const cols = b.length + 1;
  let prev2: number[] = [];
  let prev: number[] = Array.from({ length: cols }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = new Array<number>(cols);
    row[0] = i;
    let rowMin = Infinity;
    for (let j = 1; j < cols; j++) {
      const same = a[i - 1] === b[j - 1];
      let cell = Math.min(prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (same ? 0 : 1));
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) cell = Math.min(cell, prev2[j - 2] + 1);
      row[j] = cell;
      if (cell < rowMin) rowMin = cell;
    }
    if (rowMin > k) return null;
    prev2 = prev;
    prev = row;
  }
  const last = prev[cols - 1];
  return last <= k ? last : null;
}

interface Query {
  spaced: string;
  compact: string;
  tokens: string[];
}

function tokenScore(query: Query, fieldTokens: string[], fuzzy: boolean): number {
  if (fieldTokens.length === 0 || query.tokens.length === 0) return 0;
  let total = 0;
  let lastPos = -1;
  let inOrder = true;
  let allMatched = true;
  for (const qt of query.tokens) {
    const bound = distanceBound(qt);
    let bestCost = Infinity;
    let bestPos = -1;
    for (let pos = 0; pos < fieldTokens.length; pos++) {
      const ft = fieldTokens[pos];
      if (ft === qt) {
        bestCost = 0;
        bestPos = pos;
        break;
      }
      if (qt.length >= 2 && ft.startsWith(qt)) {
        if (bestCost > 1) {
          bestCost = 1;
          bestPos = pos;
        }
        continue;
      }
      if (fuzzy && bound > 0) {
        const d = boundedDistance(qt, ft, bound);
        if (d !== null && d * 10 < bestCost) {
          bestCost = d * 10;
          bestPos = pos;
        }
      }
    }
    if (bestPos < 0) {
      allMatched = false;
      break;
    }
    total += bestCost;
    if (bestPos <= lastPos) inOrder = false;
    lastPos = bestPos;
  }
  if (allMatched) return Math.max(10, 55 - total) + (inOrder ? 5 : 0);

  if (fuzzy && query.tokens.length === 1 && query.compact.length >= 6 && fieldTokens.length >= 2) {
    const bound = query.compact.length >= 10 ? 2 : 1;
    let best: number | null = null;
    for (const runLength of fieldTokens.length >= 3 ? [2, 3] : [2]) {
      for (let start = 0; start + runLength <= fieldTokens.length; start++) {
        const joined = fieldTokens.slice(start, start + runLength).join('');
        const d = boundedDistance(query.compact, joined, bound);
        if (d !== null && (best === null || d < best)) best = d;
      }
    }
    if (best !== null) return Math.max(10, 42 - 6 * best);
  }
  return 0;
}

function fieldScore(query: Query, text: string, fuzzy: boolean): number {
  const fs = spaced(text);
  const fc = compact(text);
  if (fs === query.spaced) return 100;
  if (fc === query.compact) return 95;
  if (fs.startsWith(query.spaced)) return 85;
  if (fc.startsWith(query.compact)) return 80;
  if (fs.includes(query.spaced)) return 70;
  if (fc.includes(query.compact)) return 65;
  return tokenScore(query, tokenize(text), fuzzy);
}

/** 0 for no match, else the best weighted field score; 1 for a query without letters or digits. */
export function fuzzyScore(queryText: string, fields: FuzzyField[]): number {
  const query: Query = { spaced: spaced(queryText), compact: compact(queryText), tokens: tokenize(queryText) };
  if (query.compact === '') return 1;
  let best = 0;
  for (const field of fields) {
    if (!field.text) continue;
    const score = fieldScore(query, field.text, field.allowFuzzy !== false);
    if (score > 0) best = Math.max(best, score * field.weight);
  }
  return best;
}
