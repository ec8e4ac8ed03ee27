// The page at the smallest window (900x620) against the real core in browser mode: pop-ups
// stay inside the window, the Configs page fits, and the error banner covers no control of an
// open overlay, the reader view included. The mod database answers are played through the page's own requests.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { THEMES } from '../src/themes/themes';
import { browserSkip, closeAll, launchChromium, reloadInTheme } from './support/browser';
import { lowContrast } from './support/measure';
import { answerFromPage, installPlanAnswer, modDbAnswers } from './support/answers';
import { appSettings, freshHome, results, startCore, type Core, type Home } from './support/core';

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
  let dataPath = '';

  beforeAll(async () => {
    home = freshHome('hfm-small-');
    dataPath = join(home.dir, 'HollowfenData');
    mkdirSync(join(dataPath, 'Mods'), { recursive: true });
    mkdirSync(join(dataPath, 'ModConfig'), { recursive: true });
    writeFileSync(join(dataPath, 'ModConfig', 'farmlife-settings.json'), '{\n  "cropGrowthRate": 1.5,\n  "name": "x"\n}\n');
    core = await startCore(home);
    await core.invoke('save_app_settings', { settings: appSettings(dataPath) });
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: WIDTH, height: HEIGHT } });
    await answerFromPage(page, modDbAnswers());
    await page.goto(core.address);
  });

  afterAll(() => closeAll({ browser, core, home }));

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

  it('keeps the Mod DB toolbar and the Installed toolbar the same height whatever they show', async () => {
    // Mod DB: while a refresh loads and after it.
    await page.reload();
    await tab('browse').click();
    const scroller = page.getByTestId('moddb-scroll');
    await page.getByTestId('result-count').waitFor({ timeout: 15_000 });
    const settled = await scroller.evaluate((el) => (el as HTMLElement).offsetTop);
    let release!: () => void;
    const held = new Promise<void>((done) => (release = done));
    await page.route('**/ipc/search_moddb', async (route) => {
      await held;
      await route.fallback();
    });
    let loading = -1;
    try {
      await page.getByTitle('Refresh Mod DB cache').click();
      await expect.poll(() => page.getByTitle('Refresh Mod DB cache').isDisabled()).toBe(true);
      loading = await scroller.evaluate((el) => (el as HTMLElement).offsetTop);
    } finally {
      release();
      await page.unroute('**/ipc/search_moddb');
    }
    expect(loading, 'Mod DB toolbar while loading').toBe(settled);

    // Installed: before and after an update check finds updates.
    await page.route('**/ipc/list_local_mods', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(localMods(false)) }));
    await page.route('**/ipc/check_mod_updates', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(localMods(true)) }));
    await page.reload();
    const list = page.getByTestId('mod-row').first();
    await list.waitFor({ timeout: 15_000 });
    const top = () => page.getByTestId('page-installed').locator('.overflow-y-auto').first().evaluate((el) => (el as HTMLElement).offsetTop);
    const before = await top();
    await page.getByRole('button', { name: 'Check Updates' }).click();
    await page.getByRole('button', { name: 'Updates (12)' }).waitFor();
    await page.screenshot({ path: join(results, 'small-installed-updates.png') });
    const after = await top();
    await page.unroute('**/ipc/list_local_mods');
    await page.unroute('**/ipc/check_mod_updates');
    expect(after, "Installed toolbar with updates").toBe(before);
  });

  it('shows the whole product name in the sidebar', async () => {
    const name = page.locator('aside').first().getByText('Hollowfen Mod Manager', { exact: true });
    const fit = await name.evaluate((el) => el.scrollWidth <= el.clientWidth);
    expect(fit).toBe(true);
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
    // The reader view starts below the banner too, and ends inside the window.
    await panel.getByRole('button', { name: 'Expand reader view' }).click();
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    await page.screenshot({ path: join(results, 'small-banner-reader.png') });
    const card = (await panel.boundingBox())!;
    expect(card.y, 'reader top below the banner').toBeGreaterThanOrEqual(bannerBox.y + bannerBox.height);
    expect(card.y + card.height, 'reader bottom inside the window').toBeLessThanOrEqual(HEIGHT);
    await page.keyboard.press('Escape');
  });

  it('keeps the buttons of the wizard in place from step to step', async () => {
    await core!.invoke('save_app_settings', { settings: { ...appSettings(dataPath), onboardingCompleted: false } });
    await page.reload();
    const wizard = page.getByRole('dialog', { name: 'Welcome to Hollowfen Mod Manager' });
    await wizard.waitFor({ timeout: 15_000 });
    const places: Array<number | undefined> = [];
    for (const name of ['Continue', 'Continue', 'Finish Setup']) {
      const button = wizard.getByRole('button', { name });
      // Where it comes to rest, once the opening and step animations have ended.
      await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
      places.push((await button.boundingBox())?.y);
      await page.screenshot({ path: join(results, `small-wizard-${places.length}.png`) });
      if (name === 'Continue') await button.click();
    }
    expect(new Set(places).size).toBe(1);
    await wizard.getByRole('button', { name: 'Skip for now' }).click();
    await wizard.waitFor({ state: 'detached' });
  });

  it('keeps the keyboard inside the profile settings dialog and gives focus back on close', async () => {
    await core!.invoke('create_profile', { name: 'Spare', cloneCurrent: false });
    await tab('profiles').click();
    const opener = page.getByRole('button', { name: 'Profile settings' }).last();
    await opener.click();
    const dialog = page.getByRole('dialog', { name: /Profile Settings/ });
    await dialog.waitFor();
    const inside: boolean[] = [];
    for (let i = 0; i < 25; i++) {
      await page.keyboard.press(i < 12 ? 'Shift+Tab' : 'Tab');
      inside.push(await dialog.evaluate((el) => el.contains(document.activeElement)));
    }
    expect(inside.every(Boolean)).toBe(true);
    await dialog.getByRole('button', { name: 'Close' }).first().click();
    await dialog.waitFor({ state: 'detached' });
    expect(await opener.evaluate((el) => el === document.activeElement)).toBe(true);
  });

  // Text below 4.5:1 against what is drawn under it, on the Mod DB page, in the details
  // panel's tabs, in the plan dialog and with the update banner shown, in every theme.
  it('draws chips, secondary text, links and changelogs readably in every theme', async () => {
    const answer = (command: string, body: unknown) =>
      page.route(`**/ipc/${command}`, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) }));
    await answer('check_app_update', {
      currentVersion: '1.2.5', latestVersion: '1.3.0', updateAvailable: true, releaseNotes: 'Faster start-up.',
      htmlUrl: 'https://github.com/hollowfen/hfm/releases/tag/v1.3.0', downloadUrl: 'https://github.com/hollowfen/hfm/releases/download/v1.3.0/hfm.zip',
    });
    await answer('resolve_mod_install_plan', installPlanAnswer);
    await page.unroute('**/ipc/get_moddb_detail');
    await page.route('**/ipc/get_moddb_detail', (route) =>
      route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({
          modid: 1, assetid: null, name: 'Mod 1', text: '<p>About <a href="https://hollowfen.net/guide">the guide</a></p><blockquote>Quoted</blockquote>', author: 'Someone',
          urlalias: null, logofilename: null, logofile: null, homepageurl: null, sourcecodeurl: null, wikiurl: null,
          issuetrackerurl: null, side: 'both', tags: ['Tag number 1'], lastreleased: null, downloads: 5, follows: 1,
          releases: [{ releaseid: 1, mainfile: 'https://cdn.hollowfen.net/f.zip', filename: 'f.zip', fileid: 1, downloads: 3,
            tags: ['1.0'], modidstr: 'mod1', modversion: '1.0.0', created: '2025-01-01 10:00:00', changelog: '<p>Fixed things</p>' }],
        }),
      }),
    );
    const low: string[] = [];
    for (const { id } of THEMES) {
      await reloadInTheme(page, core!, appSettings(dataPath), id);
      // The start-up check found the update: the banner stays over every page.
      await page.getByTestId('update-banner').waitFor();
      await tab('browse').click();
      await page.getByTestId('result-card').first().waitFor({ timeout: 15_000 });
      low.push(...(await lowContrast(page, 'body')).map((t) => `${id} Mod DB: ${t}`));
      await page.getByTestId('result-card').first().click();
      const panel = page.getByTestId('mod-details').getByRole('dialog');
      await panel.getByText('the guide').waitFor();
      low.push(...(await lowContrast(page, '[data-testid="mod-details"]')).map((t) => `${id} description: ${t}`));
      await panel.getByRole('tab', { name: /Releases/ }).click();
      await panel.getByText('Fixed things').waitFor();
      low.push(...(await lowContrast(page, '[data-testid="mod-details"]')).map((t) => `${id} details: ${t}`));
      await panel.getByRole('button', { name: 'Install v1.0.0' }).click();
      const plan = page.getByRole('dialog', { name: 'Dependencies Detected' });
      await plan.getByText('Helper', { exact: true }).waitFor();
      await page.mouse.move(0, 0);
      low.push(...(await lowContrast(page, '[role="dialog"][aria-label="Dependencies Detected"]')).map((t) => `${id} plan: ${t}`));
      await plan.getByRole('button', { name: 'Cancel' }).click();
      await page.keyboard.press('Escape');
      for (const other of ['installed', 'configs', 'profiles', 'logs', 'settings']) {
        await tab(other).click();
        await page.getByTestId(`page-${other}`).waitFor();
        if (other === 'settings') {
          await page.getByRole('button', { name: 'Check for Updates' }).click();
          await page.getByTestId('update-info').waitFor();
          await page.mouse.move(0, 0);
        }
        await page.waitForTimeout(300);
        low.push(...(await lowContrast(page, 'body')).map((t) => `${id} ${other}: ${t}`));
      }
    }
    expect(low).toEqual([]);
  });
});

/** Twelve installed mods, each with a newer release when `outdated`. */
function localMods(outdated: boolean) {
  return Array.from({ length: 12 }, (_, i) => ({
    filename: `mod${i}.zip`, modid: `mod${i}`, name: `Mod ${i}`, version: '1.0.0', description: '', authors: [], side: 'both',
    enabled: true, iconBase64: null, dependencies: {},
    latestVersion: outdated ? '2.0.0' : null, latestDownloadUrl: outdated ? `https://cdn.hollowfen.net/mod${i}.zip` : null,
    latestFilename: outdated ? `mod${i}-2.zip` : null, updateAvailable: outdated,
  }));
}
