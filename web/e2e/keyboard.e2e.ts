// The page by keyboard and its overlays at the smallest window (900x620), against the real core
// in browser mode: every control reachable, each overlay answering its own Escape, focus given
// back to what opened a dialog, and titles, chips and the Mod DB toolbar laid out whole. The mod database,
// the installed mods and the install plan are answered by the page's own requests.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SIDEBAR_ITEMS } from '../src/components/frame/tabs';
import { answerFromPage, installPlanAnswer, modDbAnswers, type Answers } from './support/answers';
import { browserSkip, closeAll, launchChromium } from './support/browser';
import { appSettings, freshHome, startCore, type Core, type Home } from './support/core';
import { textLines } from './support/measure';

const WIDTH = 900;
const HEIGHT = 620;
const LONG_VERSION = '1.0.0-pre.12+build.20260101';

if (browserSkip) console.warn(`keyboard end-to-end tests skipped: ${browserSkip}`);

const installed = ['1.0.0', LONG_VERSION].map((version, i) => ({
  filename: `mod${i}.zip`, modid: `mod${i}`, name: `Mod ${i}`, version, description: '', authors: [], side: 'both',
  enabled: true, iconBase64: null, dependencies: {}, latestVersion: null, latestDownloadUrl: null, latestFilename: null,
  updateAvailable: false,
}));

const description =
  '<p>About <a href="https://hollowfen.net/guide">the guide</a></p>' +
  '<div class="spoiler"><div class="spoiler-title">Secrets</div><div class="spoiler-text">Hidden text</div></div>' +
  '<p><img src="https://cdn.hollowfen.net/shot.png" alt="Shot" width="120" height="80"></p>';

/** Mod 1 with a spoiler, an image and one release, whose plan needs a disabled mod enabled. */
const detailAnswers: Answers = {
  get_moddb_detail: {
    modid: 1, assetid: null, name: 'Mod 1', text: description, author: 'Someone', urlalias: null, logofilename: null,
    logofile: null, homepageurl: null, sourcecodeurl: null, wikiurl: null, issuetrackerurl: null, side: 'both', tags: [],
    lastreleased: null, downloads: 5, follows: 1,
    releases: [{ releaseid: 1, mainfile: 'https://cdn.hollowfen.net/f.zip', filename: 'f.zip', fileid: 1, downloads: 3,
      tags: ['1.0'], modidstr: 'mod1', modversion: '1.0.0', created: '2025-01-01 10:00:00', changelog: '' }],
  },
  resolve_mod_install_plan: installPlanAnswer,
};

// A 1x1 PNG for the description's image, which must not be fetched from the network.
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');

async function openPage(browser: Browser, address: string, viewport = { width: WIDTH, height: HEIGHT }): Promise<Page> {
  const page = await browser.newPage({ viewport });
  await answerFromPage(page, { ...modDbAnswers(), ...detailAnswers, list_local_mods: installed });
  await page.route('https://cdn.hollowfen.net/**', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: PIXEL }));
  await page.goto(address);
  return page;
}

describe.skipIf(browserSkip !== null)('the page by keyboard at its smallest window', () => {
  let home: Home | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let page: Page;

  beforeAll(async () => {
    home = freshHome('hfm-keyboard-');
    const dataPath = join(home.dir, 'HollowfenData');
    mkdirSync(join(dataPath, 'Mods'), { recursive: true });
    core = await startCore(home);
    await core.invoke('save_app_settings', { settings: appSettings(dataPath) });
    browser = await launchChromium();
    page = await openPage(browser, core.address);
  });

  afterAll(() => closeAll({ browser, core, home }));

  const tab = (id: string) => page.locator(`[data-tab="${id}"]`);
  const focused = () => page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120) ?? '');
  const inside = (selector: string) => page.evaluate((s) => !!document.activeElement?.closest(s), selector);
  const details = () => page.getByTestId('mod-details');
  const openDetails = async () => {
    await tab('browse').click();
    await page.getByTestId('result-card').first().click();
    await details().getByText('Secrets').waitFor({ timeout: 10_000 });
  };

  it('reaches "Delete mod zip" by Tab and keeps a long version chip on one line', async () => {
    await tab('installed').click();
    const row = page.getByTestId('mod-row').first();
    await row.waitFor({ timeout: 15_000 });
    await row.getByRole('switch').focus();
    await page.keyboard.press('Tab');
    const shown = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement;
      return { title: el.title, opacity: getComputedStyle(el).opacity };
    });
    expect(shown).toEqual({ title: 'Delete mod zip', opacity: '1' });
    expect(await textLines(page.getByText(`v${LONG_VERSION}`, { exact: true }))).toBe(1);
  });

  it('closes the Tags pop-up on Escape and when focus leaves it', async () => {
    await tab('browse').click();
    await page.getByTestId('result-card').first().waitFor({ timeout: 15_000 });
    const button = page.getByRole('button', { name: /^Tags/ });
    const popup = page.getByRole('listbox', { name: 'Tags' });
    await button.focus();
    await page.keyboard.press('Enter');
    await popup.waitFor();
    await page.keyboard.press('Tab');
    expect(await inside('[role="listbox"]'), 'focus in the pop-up').toBe(true);
    await page.keyboard.press('Escape');
    await popup.waitFor({ state: 'detached' });
    expect(await button.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press('Enter');
    await popup.waitFor();
    await page.keyboard.press('Shift+Tab');
    await popup.waitFor({ state: 'detached' });
  });

  it('rings the profile selector while it has focus', async () => {
    const select = page.getByRole('combobox', { name: 'Switch active mod profile' });
    await select.focus();
    const ring = await select.evaluate((el) => ({
      own: getComputedStyle(el).outlineStyle !== 'none',
      box: getComputedStyle(el.parentElement!).boxShadow !== 'none',
    }));
    expect(ring.own || ring.box).toBe(true);
  });

  it('opens a spoiler from the keyboard', async () => {
    await openDetails();
    const title = details().locator('.spoiler-title');
    let reached = false;
    for (let i = 0; i < 30 && !reached; i++) {
      await page.keyboard.press('Tab');
      reached = await title.evaluate((el) => el === document.activeElement);
    }
    expect(reached, 'spoiler title reached by Tab').toBe(true);
    await page.keyboard.press('Enter');
    await details().getByText('Hidden text').waitFor();
    expect(await title.getAttribute('aria-expanded')).toBe('true');
    await page.keyboard.press('Escape');
    await details().waitFor({ state: 'detached' });
  });

  it('holds Tab in the image preview, whose Escape closes it alone', async () => {
    await openDetails();
    await details().getByRole('img', { name: 'Shot' }).click();
    const preview = page.getByTestId('image-preview');
    await preview.waitFor();
    const kept: boolean[] = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press(i % 2 ? 'Shift+Tab' : 'Tab');
      kept.push(await inside('[data-testid="image-preview"]'));
    }
    expect(kept, await focused()).toEqual([true, true, true, true]);
    await page.keyboard.press('Escape');
    await preview.waitFor({ state: 'detached' });
    expect(await details().count(), 'panel after the first Escape').toBe(1);
    await page.keyboard.press('Escape');
    await details().waitFor({ state: 'detached' });
  });

  it('leaves Escape to the plan dialog and gives focus back to the Install button', async () => {
    await openDetails();
    const install = details().getByRole('button', { name: 'Install v1.0.0' });
    await install.focus();
    await page.keyboard.press('Enter');
    const plan = page.getByRole('dialog', { name: 'Dependencies Detected' });
    await plan.waitFor();
    await page.keyboard.press('Escape');
    expect([await plan.count(), await details().count()], 'plan dialog and panel after Escape').toEqual([1, 1]);
    await plan.getByRole('button', { name: 'Cancel' }).click();
    await plan.waitFor({ state: 'detached' });
    expect(await install.evaluate((el) => el === document.activeElement), await focused()).toBe(true);
    await page.keyboard.press('Escape');
    await details().waitFor({ state: 'detached' });
  });

  it('shows every top-bar title whole', async () => {
    const cut: string[] = [];
    for (const { id } of SIDEBAR_ITEMS) {
      await tab(id).click();
      const title = page.locator('header h1');
      if (await title.evaluate((el) => el.scrollWidth > el.clientWidth)) cut.push((await title.textContent()) ?? id);
    }
    expect(cut).toEqual([]);
  });

  it('keeps the Mod DB results in place when the first letter is typed, at 1280x800', async () => {
    const wide = await openPage(browser!, core!.address, { width: 1280, height: 800 });
    await wide.locator('[data-tab="browse"]').click();
    await wide.getByTestId('result-card').first().waitFor({ timeout: 15_000 });
    // Where the results start: the featured row may go while searching, the toolbar must stay.
    const results = wide.getByTestId('moddb-scroll');
    const before = (await results.boundingBox())!.y;
    await wide.getByPlaceholder('Search Hollowfen Mod DB...').pressSequentially('M');
    await wide.getByRole('button', { name: 'Clear Filters' }).waitFor();
    await wide.getByTestId('result-count').waitFor();
    expect((await results.boundingBox())!.y).toBe(before);
    await wide.close();
  });
});
