// Reference timing: the same mods and queries through Fuse.js, the library a page
// developer would reach for. Prints one line per query: kind, median ms, result count.
'use strict';
const fs = require('fs');
const path = require('path');
const Fuse = require(path.join(__dirname, 'node_modules', 'fuse.js'));

const [modsPath, queriesPath, runsArg] = process.argv.slice(2);
const mods = JSON.parse(fs.readFileSync(modsPath, 'utf8'));
const queries = JSON.parse(fs.readFileSync(queriesPath, 'utf8'));
const runs = Number(runsArg) || 21;

// Weights in the proportions of the native field weights.
const keys = [
  { name: 'name', weight: 10 },
  { name: 'modidstrs', weight: 4.5 },
  { name: 'urlalias', weight: 4.5 },
  { name: 'author', weight: 2 },
  { name: 'tags', weight: 1.9 },
  { name: 'summary', weight: 1 },
];
const options = { keys, includeScore: true, threshold: 0.4, ignoreLocation: true };
// The index is built once, as the native side keeps its index beside the cached list.
const fuse = new Fuse(mods, options, Fuse.createIndex(keys, mods));

for (const q of queries) {
  for (let i = 0; i < 3; i++) fuse.search(q.text);
  const times = [];
  let count = 0;
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    count = fuse.search(q.text).length;
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  times.sort((a, b) => a - b);
  console.log(`${q.kind}\t${times[times.length >> 1]}\t${count}`);
}
