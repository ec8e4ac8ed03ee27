// Headless Chromium for the end-to-end tests: the system's (or HFM_CHROMIUM), kept off the network.
import type { ChildProcess } from 'node:child_process';
import { accessSync, constants, mkdirSync } from 'node:fs';
import { chromium, type Browser, type Page } from 'playwright-core';
import { expect } from 'vitest';
import { coreMissing, onPath, results, stop, type Core, type Home } from './core';

function findChromium(): string | null {
  const chosen = process.env.HFM_CHROMIUM;
  if (!chosen) return onPath('chromium', ['/usr/bin']);
  try {
    accessSync(chosen, constants.X_OK);
    return chosen;
  } catch {
    return null;
  }
}

export const chromiumPath = findChromium();

/** Why the page cannot be driven against the core here, or null. */
export const browserSkip =
  coreMissing ?? (chromiumPath ? null : 'chromium not found on PATH (apt-get install chromium, or set HFM_CHROMIUM)');

// In CI the browser tests run: a missing Chromium or core fails every file that drives them.
if (browserSkip && process.env.CI === 'true') throw new Error(`browser end-to-end tests cannot run: ${browserSkip}`);

/** Also makes sure the screenshot folder exists. */
export async function launchChromium(): Promise<Browser> {
  mkdirSync(results, { recursive: true });
  return chromium.launch({
    executablePath: chromiumPath!,
    headless: true,
    args: [
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-quic',
    ],
  });
}

/** A page at `viewport` on the core's address; uncaught page errors are pushed to `errors`. */
export async function openCorePage(
  browser: Browser,
  address: string,
  errors: string[],
  viewport = { width: 1280, height: 800 },
): Promise<Page> {
  const page = await browser.newPage({ viewport });
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(address);
  return page;
}

export interface Started {
  browser?: Browser;
  core?: Core;
  server?: ChildProcess;
  home?: Home;
}

/** Ends what a file's set-up started, the browser first; any part may be missing. */
export async function closeAll({ browser, core, server, home }: Started): Promise<void> {
  await browser?.close();
  await core?.stop();
  await stop(server);
  home?.remove();
}

/** Saves `settings` with the theme `id` through the core, then reloads `page` until it shows it. */
export async function reloadInTheme(page: Page, core: Core, settings: object, id: string): Promise<void> {
  await core.invoke('save_app_settings', { settings: { ...settings, theme: id } });
  await page.reload();
  await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(id);
}
