// The page at the smallest window (900x620) against the real core in browser mode: pop-ups
// stay inside the window, the Configs page fits, and the error banner covers no control of an
// open overlay. The mod database answers are played through the page's own requests.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { browserSkip, launchChromium } from './support/browser';
import { freshHome, results, startCore, type Core, type Home } from './support/core';

const WIDTH = 900;
const HEIGHT = 620;

if (browserSkip) console.warn(`small window end-to-end tests skipped: ${browserSkip}`);

type Box = { x: number; y: number; width: number; height: number };
const overlaps = (a: Box, b: Box) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe.skipIf(browserSkip !== null)('the page at its smallest window', () => {
  let home: Home | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let page: Page;

  beforeAll(async () => {
    home = freshHome('hfm-small-');
    const dataPath = join(home.dir, 'HollowfenData');
    mkdirSync(join(dataPath, 'Mods'), { recursive: true });
    mkdirSync(join(dataPath, 'ModConfig'), { recursive: true });
    writeFileSync(join(dataPath, 'ModConfig', 'farmlife-settings.json'), '{\n  "cropGrowthRate": 1.5,\n  "name": "x"\n}\n');
    core = await startCore(home);
    await core.invoke('save_app_settings', {
      settings: {
        gameExePath: null,
        dataPath,
        activeProfileId: 'default',
        preferredGameVersion: null,
        onboardingCompleted: true,
        launchArgs: null,
        autoCheckUpdates: false,
        githubRepo: null,
        theme: null,
      },
    });
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: WIDTH, height: HEIGHT } });
    // A mod database of a few mods and many tags, answered without a network.
    const tags = Array.from({ length: 40 }, (_, i) => ({ tagid: i + 1, name: `Tag number ${i + 1}` }));
    const mods = Array.from({ length: 12 }, (_, i) => ({
      modid: i + 1,
      assetid: null,
      downloads: 10 * i,
      follows: i,
      trendingpoints: i,
      comments: 0,
      name: `Mod ${i + 1}`,
      summary: 'A mod',
      modidstrs: [`mod${i + 1}`],
      author: 'Someone',
      urlalias: null,
      side: 'both',
      type: 'mod',
      logo: null,
      tags: [],
      lastreleased: null,
    }));
    const answers: Record<string, unknown> = {
      get_moddb_filters: { tags, gameVersions: [] },
      search_moddb: mods,
      inspect_mod_dependencies_batch: [],
    };
    await page.route('**/ipc/*', (route) => {
      const command = route.request().url().split('/ipc/')[1];
      if (command in answers) return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers[command]) });
      return route.continue();
    });
    await page.goto(core.address);
  });

  afterAll(async () => {
    await browser?.close();
    await core?.stop();
    home?.remove();
  });

  const tab = (id: string) => page.locator(`[data-tab="${id}"]`);

  it('keeps the Tags pop-up inside the window, and choosing a tag moves nothing', async () => {
    await tab('browse').click();
    await page.getByTestId('result-card').first().waitFor({ timeout: 15_000 });
    await page.getByRole('button', { name: /^Tags/ }).click();
    const popup = page.getByRole('listbox', { name: 'Tags' });
    await popup.waitFor();
    const box = (await popup.boundingBox())!;
    expect(box.x + box.width).toBeLessThanOrEqual(WIDTH);
    expect(box.y + box.height).toBeLessThanOrEqual(HEIGHT);
    await page.screenshot({ path: join(results, 'small-tags.png') });
    const sidebar = (await page.locator('aside').first().boundingBox())!;
    await popup.getByRole('option', { name: 'Tag number 40' }).click();
    expect(await page.evaluate(() => [document.documentElement.scrollTop, document.body.scrollTop, window.scrollY])).toEqual([0, 0, 0]);
    expect((await page.locator('aside').first().boundingBox())!.y).toBe(sidebar.y);
    await page.keyboard.press('Escape');
  });

  it('fits the Configs page: the file list and the editor with its file name', async () => {
    await tab('configs').click();
    const name = page.getByTestId('config-file-name');
    await name.waitFor({ timeout: 10_000 });
    await page.screenshot({ path: join(results, 'small-configs.png') });
    const shown = await name.evaluate((el) => ({ width: el.clientWidth, full: el.scrollWidth }));
    expect(shown.full).toBeLessThanOrEqual(shown.width);
    const editor = (await page.getByTestId('page-configs').boundingBox())!;
    expect(editor.x + editor.width).toBeLessThanOrEqual(WIDTH);
  });

  it('shows the error banner where it covers no control of the details panel', async () => {
    await page.route('**/ipc/open_mods_folder', (route) =>
      route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('Failed to open Mods folder: no handler') }),
    );
    await page.route('**/ipc/get_moddb_detail', (route) =>
      route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('Mod DB returned HTTP 503') }),
    );
    await tab('installed').click();
    await page.getByRole('button', { name: /Mods Folder/ }).click();
    const banner = page.getByTestId('error-banner');
    await banner.waitFor();
    await tab('browse').click();
    await page.getByTestId('result-card').first().click();
    const panel = page.getByRole('dialog');
    await panel.waitFor();
    await page.screenshot({ path: join(results, 'small-banner-details.png') });
    const bannerBox = (await banner.boundingBox())!;
    for (const control of await panel.locator('button, a[href], [role="tab"]').all()) {
      const box = await control.boundingBox();
      if (box) expect(overlaps(bannerBox, box)).toBe(false);
    }
    await page.keyboard.press('Escape');
  });
});
