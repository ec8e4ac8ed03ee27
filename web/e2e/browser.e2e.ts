// Starts the core in browser mode with fresh config/cache/data folders, opens the address it
// prints in headless Chromium and checks that the page reaches the core.
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { browserSkip, closeAll, launchChromium } from './support/browser';
import { freshHome, results, startCore, type Core, type Home } from './support/core';

if (browserSkip) console.warn(`browser end-to-end tests skipped: ${browserSkip}`);

describe.skipIf(browserSkip !== null)('page in browser mode', () => {
  let home: Home | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let address = '';

  beforeAll(async () => {
    home = freshHome('hfm-e2e-');
    core = await startCore(home);
    address = core.address;
    browser = await launchChromium();
  });

  afterAll(() => closeAll({ browser, core, home }));

  // Opens the page and waits for its own get_settings call; `settings` is the answer's body.
  async function open(url: string, shot: string): Promise<{ page: Page; status: number; settings: string; errors: string[] }> {
    const page = await browser!.newPage();
    const errors: string[] = [];
    page.on('pageerror', (err) => errors.push(err.message));
    const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/get_settings'), { timeout: 15_000 });
    await page.goto(url);
    const response = await answered;
    const settings = await response.text();
    await page.screenshot({ path: join(results, shot) });
    return { page, status: response.status(), settings, errors };
  }

  it('prints its loopback address with a session token', () => {
    expect(address).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/#token=\S+$/);
  });

  it('serves the page, whose get_settings call is answered with the fresh settings', async () => {
    const { page: shown, status, settings: body, errors } = await open(address, 'browser-settings.png');
    expect(errors).toEqual([]);
    expect(status).toBe(200);
    const settings = JSON.parse(body) as Record<string, unknown>;
    expect(Object.keys(settings)).toEqual([
      'gameExePath',
      'dataPath',
      'activeProfileId',
      'preferredGameVersion',
      'onboardingCompleted',
      'launchArgs',
      'autoCheckUpdates',
      'githubRepo',
      'theme',
    ]);
    // Fresh configuration folders: nothing chosen yet.
    expect(settings).toMatchObject({ onboardingCompleted: false, autoCheckUpdates: false });
    expect(await shown.title()).toBe('Hollowfen Mod Manager');
    await shown.close();
  });

  it('serves the script module as JavaScript', async () => {
    const page = await browser!.newPage();
    const scripts: string[] = [];
    page.on('response', (r) => {
      if (r.url().endsWith('.js')) scripts.push(r.headers()['content-type'] ?? '');
    });
    const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/get_settings'), { timeout: 15_000 });
    await page.goto(address);
    await answered;
    await page.close();
    expect(scripts).toHaveLength(1);
    expect(scripts[0]).toMatch(/^text\/javascript\b/);
  });

  it('refuses a wrong token and the page shows the refusal', async () => {
    const wrong = address.replace(/#token=.*$/, '#token=not-the-token');
    const { page, status } = await open(wrong, 'browser-wrong-token.png');
    expect(status).toBe(401);
    const banner = page.getByTestId('error-banner');
    await expect.poll(async () => (await banner.textContent()) ?? '', { timeout: 15_000 }).toMatch(/HTTP 401/);
    await page.close();
  });
});
