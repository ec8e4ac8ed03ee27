// Which URLs the page shows or opens, and how third-party HTML (mod descriptions, changelogs)
// is made safe to show. Every URL that reaches an image, a link or the system's browser
// passes `safeUrl`.
import DOMPurify from 'dompurify';
import { backend } from './backend';

/** The mod database site; relative links in mod data are resolved against it. */
export const MOD_SITE_ORIGIN = 'https://mods.hollowfen.net';
export const MOD_SITE_HOST = new URL(MOD_SITE_ORIGIN).host;

/** An absolute http(s) URL without credentials, in normalised form; anything else gives null. */
export function safeUrl(value: string | null | undefined): string | null {
  const text = (value ?? '').trim();
  if (!text) return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
  if (url.username || url.password) return null;
  return url.href;
}

const DESCRIPTION_TAGS = [
  'p', 'br', 'strong', 'b', 'em', 'i', 'u', 's', 'del', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li',
  'blockquote', 'pre', 'code', 'a', 'img', 'hr', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'div', 'span',
  'details', 'summary', 'sup', 'sub',
];
const DESCRIPTION_ATTRS = ['href', 'src', 'alt', 'title', 'class', 'target', 'rel', 'width', 'height'];
const FORBIDDEN_TAGS = [
  'script', 'style', 'iframe', 'object', 'embed', 'form', 'input', 'textarea', 'select', 'button', 'svg', 'math',
  'base', 'meta', 'link',
];
const ALLOWED_URL = /^(?:https?:\/\/|#)/i;
// Remote HTML may only name the spoiler classes: any other class of the page (`fixed inset-0`
// and the like) would let a description lay itself over the interface.
const KEPT_CLASSES = new Set(['spoiler', 'spoiler-title', 'spoiler-text']);

function keepSpoilerClasses(root: ParentNode): void {
  for (const el of Array.from(root.querySelectorAll('[class]'))) {
    const kept = Array.from(el.classList).filter((c) => KEPT_CLASSES.has(c));
    if (kept.length) el.setAttribute('class', kept.join(' '));
    else el.removeAttribute('class');
  }
}

function parse(html: string): Document {
  return new DOMParser().parseFromString(`<!doctype html><body>${html}`, 'text/html');
}

/** A mod description as HTML that is safe to put into the page. */
export function sanitizeDescriptionHtml(html: string | null | undefined): string {
  // Site-relative links as the mod database writes them, on the raw text.
  const rewritten = (html ?? '').replace(
    /(\s(?:src|href)=)(["'])(\/\/|\/)/gi,
    (_m, attr: string, quote: string, lead: string) =>
      `${attr}${quote}${lead === '//' ? 'https://' : `${MOD_SITE_ORIGIN}/`}`,
  );
  const clean = DOMPurify.sanitize(rewritten, {
    ALLOWED_TAGS: DESCRIPTION_TAGS,
    ALLOWED_ATTR: DESCRIPTION_ATTRS,
    FORBID_TAGS: FORBIDDEN_TAGS,
    ALLOW_DATA_ATTR: false,
    ALLOWED_URI_REGEXP: ALLOWED_URL,
  });
  const doc = parse(clean);
  keepSpoilerClasses(doc.body);
  for (const a of Array.from(doc.body.querySelectorAll('a'))) {
    const href = (a.getAttribute('href') ?? '').trim();
    if (href && !href.startsWith('#')) {
      const safe = safeUrl(href);
      if (safe) a.setAttribute('href', safe);
      else a.removeAttribute('href');
    }
    a.setAttribute('rel', 'noopener noreferrer');
  }
  for (const img of Array.from(doc.body.querySelectorAll('img'))) {
    const safe = safeUrl(img.getAttribute('src'));
    if (safe) img.setAttribute('src', safe);
    else img.remove();
  }
  return doc.body.innerHTML;
}

/** The name the page's other parts import the description sanitiser by. */
export const sanitizeHtml = (html: string): string => sanitizeDescriptionHtml(html);

const NO_CHANGELOG = 'No changelog provided for this release.';

/** A release changelog (HTML) as plain text with its line structure kept. */
export function changelogToText(html: string | null | undefined): string {
  if (!html || !html.trim()) return NO_CHANGELOG;
  const clean = DOMPurify.sanitize(html, {
    ALLOWED_TAGS: ['p', 'br', 'li', 'div', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6'],
    ALLOWED_ATTR: [],
    ALLOW_DATA_ATTR: false,
  });
  const doc = parse(clean);
  for (const br of Array.from(doc.body.querySelectorAll('br'))) br.replaceWith('\n');
  for (const li of Array.from(doc.body.querySelectorAll('li'))) {
    li.prepend('• ');
    li.append('\n');
  }
  for (const block of Array.from(doc.body.querySelectorAll('p, div, h1, h2, h3, h4, h5, h6'))) block.append('\n\n');
  const text = (doc.body.textContent ?? '').replace(/\n{3,}/g, '\n\n').trim();
  return text || NO_CHANGELOG;
}

/** A link from mod data resolved against the mod database site; '' when it cannot be. */
export function resolveModSiteLink(link: string): string {
  try {
    return new URL(link, `${MOD_SITE_ORIGIN}/`).href;
  } catch {
    return '';
  }
}

/** The homepage, source, wiki and issue tracker fields of a mod as openable URLs. */
export function normalizeExternalLink(value: string | null | undefined): string | null {
  const text = (value ?? '').trim();
  if (!text) return null;
  if (/^https?:\/\//i.test(text)) return safeUrl(text);
  if (text.startsWith('//')) return safeUrl(`https:${text}`);
  if (text.startsWith('/')) return safeUrl(`${MOD_SITE_ORIGIN}${text}`);
  if (/^[a-z0-9.-]+\.[a-z]{2,}(?:\/|$)/i.test(text)) return safeUrl(`https://${text}`);
  return null;
}

/** Opens an http(s) URL in the system's browser; anything else is ignored, as is a failure. */
export function openExternalSafe(url: string | null | undefined): void {
  const safe = safeUrl(url);
  if (safe) backend.openExternalUrl(safe).catch(() => {});
}
