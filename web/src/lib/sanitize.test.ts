import { describe, expect, it } from 'vitest';
import {
  changelogToText,
  MOD_SITE_ORIGIN,
  normalizeExternalLink,
  resolveModSiteLink,
  safeUrl,
  sanitizeDescriptionHtml,
} from './sanitize';

const dom = (html: string) => {
  const host = document.createElement('div');
  host.innerHTML = sanitizeDescriptionHtml(html);
  return host;
};

describe('safeUrl', () => {
  it.each([
    ['https://user:pw@example.com/', null],
    ['ftp://example.com/file', null],
    ['javascript:alert(1)', null],
    ['/relative/path', null],
    ['   ', null],
    ['http://EXAMPLE.com/a b', 'http://example.com/a%20b'],
    ['  https://example.com  ', 'https://example.com/'],
  ])('%j gives %j', (input, expected) => {
    expect(safeUrl(input)).toBe(expected);
  });
});

describe('sanitizeDescriptionHtml', () => {
  it('shows site-relative images from the mod database site and protocol-relative ones over https', () => {
    const host = dom(`<img src="/files/a.png"><img src='//cdn.example.com/b.png'><img SRC="/c.png">`);
    expect([...host.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual([
      `${MOD_SITE_ORIGIN}/files/a.png`,
      'https://cdn.example.com/b.png',
      `${MOD_SITE_ORIGIN}/c.png`,
    ]);
  });

  it('removes images it cannot show safely and scripts with their content', () => {
    const host = dom('<p>a</p><img src="data:image/png;base64,AAAA"><img alt="no source"><script>alert("x")</script>');
    expect(host.querySelectorAll('img')).toHaveLength(0);
    expect(host.textContent).toBe('a');
  });

  it('keeps the text of a script link but drops its address, and marks every link noopener', () => {
    const host = dom('<a href="javascript:alert(1)">bad</a><a href="#top">top</a><a href="https://x.org/">ok</a><a>none</a>');
    const links = [...host.querySelectorAll('a')];
    expect(links.map((a) => [a.textContent, a.getAttribute('href')])).toEqual([
      ['bad', null],
      ['top', '#top'],
      ['ok', 'https://x.org/'],
      ['none', null],
    ]);
    expect(links.every((a) => a.getAttribute('rel') === 'noopener noreferrer')).toBe(true);
  });

  it('keeps only the spoiler classes, so remote markup cannot use the page layout classes', () => {
    const host = dom(
      '<div class="spoiler fixed inset-0 z-50"><div class="spoiler-title">T</div><div class="spoiler-text bg-black">B</div></div><p class="fixed">x</p>',
    );
    expect(host.innerHTML).toBe(
      '<div class="spoiler"><div class="spoiler-title">T</div><div class="spoiler-text">B</div></div><p>x</p>',
    );
  });

  it('drops forbidden elements, data- and event attributes', () => {
    const host = dom('<form><input value="x"></form><iframe src="https://x.org"></iframe><span data-x="1" onclick="x()" title="t">s</span>');
    expect(host.innerHTML).toBe('<span title="t">s</span>');
  });
});

describe('changelogToText', () => {
  it.each([
    ['<ul><li>one</li><li>two</li></ul>', '• one\n• two'],
    ['<p>first</p><p>second</p>', 'first\n\nsecond'],
    ['line<br>next', 'line\nnext'],
    ['<p><b>bold</b> <a href="x">link</a></p>', 'bold link'],
    ['   ', 'No changelog provided for this release.'],
    [null, 'No changelog provided for this release.'],
    ['<p> </p><div></div>', 'No changelog provided for this release.'],
  ])('%j', (html, expected) => {
    expect(changelogToText(html)).toBe(expected);
  });
});

describe('links from mod data', () => {
  it.each([
    ['example.com/docs', 'https://example.com/docs'],
    ['two words', null],
    ['/show/mod/12', `${MOD_SITE_ORIGIN}/show/mod/12`],
    ['//github.com/x', 'https://github.com/x'],
    ['HTTP://Example.com', 'http://example.com/'],
    ['mailto:a@b.c', null],
    ['', null],
  ])('normalizeExternalLink(%j) is %j', (input, expected) => {
    expect(normalizeExternalLink(input)).toBe(expected);
  });

  it.each([
    ['show/mod/1', `${MOD_SITE_ORIGIN}/show/mod/1`],
    ['/show/mod/1', `${MOD_SITE_ORIGIN}/show/mod/1`],
    ['https://other.org/x', 'https://other.org/x'],
  ])('resolveModSiteLink(%j) is %j', (input, expected) => {
    expect(resolveModSiteLink(input)).toBe(expected);
  });
});
