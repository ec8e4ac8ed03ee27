// Measurements of the drawn page for the end-to-end tests: the contrast of texts against what
// is drawn under them, and the lines a text takes.
import type { Locator, Page } from 'playwright-core';

/** How many lines the texts inside the element are laid out on. */
export function textLines(element: Locator): Promise<number> {
  return element.evaluate((el) => {
    const boxes: DOMRect[] = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent!.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      boxes.push(...Array.from(range.getClientRects()).filter((b) => b.width > 0));
    }
    boxes.sort((a, b) => a.top - b.top);
    let lines = 0;
    let last = -Infinity;
    for (const box of boxes) {
      if (box.top - last <= box.height / 2) continue;
      lines++;
      last = box.top;
    }
    return lines;
  });
}

/** The visible texts under `root` whose contrast with their composited background is below 4.5:1. */
export function lowContrast(page: Page, root = 'main'): Promise<string[]> {
  return page.evaluate((rootSelector) => {
    type Rgba = [number, number, number, number];
    // Any CSS colour (Tailwind's are lab and oklch) through one canvas pixel.
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
    const parse = (text: string): Rgba => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = text;
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      return [r, g, b, a / 255];
    };
    const over = (top: Rgba, under: Rgba): Rgba => {
      const a = top[3] + under[3] * (1 - top[3]);
      if (a === 0) return [0, 0, 0, 0];
      const mix = (i: number) => (top[i] * top[3] + under[i] * under[3] * (1 - top[3])) / a;
      return [mix(0), mix(1), mix(2), a];
    };
    const background = (el: Element | null): Rgba => {
      const layers: Rgba[] = [];
      for (let node = el; node; node = node.parentElement) {
        const bg = parse(getComputedStyle(node).backgroundColor);
        if (bg[3] > 0) layers.push(bg);
        if (bg[3] >= 1) break;
      }
      return layers.reduceRight<Rgba>((under, top) => over(top, under), [255, 255, 255, 1]);
    };
    const luminance = ([r, g, b]: Rgba) => {
      const c = (v: number) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * c(r) + 0.7152 * c(g) + 0.0722 * c(b);
    };
    const out: string[] = [];
    const scope = document.querySelector(rootSelector);
    if (!scope) return ['no ' + rootSelector];
    const check = (el: HTMLElement, text: string, color: string) => {
      const bg = background(el);
      const fg = over(parse(color), bg);
      const [hi, lo] = [luminance(fg), luminance(bg)].sort((a, b) => b - a);
      const ratio = (hi + 0.05) / (lo + 0.05);
      if (ratio < 4.5) out.push(`"${text.slice(0, 30)}" ${color} ${ratio.toFixed(2)}:1`);
    };
    for (const el of Array.from(scope.querySelectorAll('*'))) {
      if (!(el instanceof HTMLElement) || el.closest('[disabled]') || el.getClientRects().length === 0) continue;
      const style = getComputedStyle(el);
      if (style.visibility === 'hidden' || Number(style.opacity) < 1) continue;
      const own = Array.from(el.childNodes).some((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== '');
      if (own) check(el, el.textContent!.trim(), style.color);
      // An empty field shows its placeholder instead.
      if ((el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) && el.placeholder && el.value === '') {
        check(el, el.placeholder, getComputedStyle(el, '::placeholder').color);
      }
    }
    return out;
  }, root);
}
