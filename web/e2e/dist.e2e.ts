import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const dist = new URL('../dist/', import.meta.url).pathname;

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? files(full) : [relative(dist, full)];
  });
}

describe.skipIf(!existsSync(join(dist, 'index.html')))('built page', () => {
  const all = existsSync(dist) ? files(dist).sort() : [];
  const js = all.find((f) => f.endsWith('.js'));
  const css = all.find((f) => f.endsWith('.css'));
  const html = existsSync(join(dist, 'index.html')) ? readFileSync(join(dist, 'index.html'), 'utf8') : '';

  it('is exactly the document, one script module and one style sheet', () => {
    expect(all).toHaveLength(3);
    expect(all).toContain('index.html');
    expect(all.filter((f) => /^assets\/[\w-]+\.js$/.test(f))).toHaveLength(1);
    expect(all.filter((f) => /^assets\/[\w-]+\.css$/.test(f))).toHaveLength(1);
  });

  it('loads both by absolute path with crossorigin and holds no inline script', () => {
    expect(html).toContain(`<script type="module" crossorigin src="/${js}"></script>`);
    expect(html).toMatch(new RegExp(`<link rel="stylesheet" crossorigin href="/${css}">`));
    expect(html.match(/<script/g)).toHaveLength(1);
    expect(html).toContain('<html lang="en" class="dark">');
    expect(html).toContain('<title>Hollowfen Mod Manager</title>');
    expect(html).toMatch(/<body[^>]*>\s*<div id="root"><\/div>\s*<\/body>/);
  });

  it('styles the body with the classes the document names', () => {
    const sheet = readFileSync(join(dist, css!), 'utf8');
    const missing = ['.bg-\\[\\#0e1015\\]', '.antialiased', '.selection\\:bg-amber-500\\/30'].filter(
      (selector) => !sheet.includes(selector),
    );
    expect(missing).toEqual([]);
  });
});
