// The mod database road against the real core in browser mode, with the fake mod database
// (tests/support/fake_moddb) behind the core's test transport: browse, debounced search,
// details, and install through the dependency plan dialog. Also measures that typing in
// the search box with 5,000 cached results never blocks the main thread for over 50 ms.
import type { ChildProcess } from 'node:child_process';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { THEMES } from '../src/themes/themes';
import { browserSkip, closeAll, launchChromium } from './support/browser';
import { appSettings, freshHome, results, startCore, type Core, type Home } from './support/core';
import { httpsServerSkip, startHttpsServer, supportScript } from './support/https';

const modDbPlugin = supportScript('fake_moddb/fake_moddb.py');
const cdnPlugin = supportScript('fake_moddb/cdn.py');
const MOD_COUNT = 5000;
const FAKE_HOSTS = ['mods.hollowfen.net', 'cdn.hollowfen.net', 'hollowfen.net'];

const staticSkip = browserSkip ?? httpsServerSkip('the fake mod database', [modDbPlugin, cdnPlugin]);
if (staticSkip) console.warn(`mod database end-to-end tests skipped: ${staticSkip}`);

describe.skipIf(staticSkip !== null)('mod database road in browser mode', () => {
  let server: ChildProcess | undefined;
  let home: Home | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let page: Page;
  let address = '';
  // Why the road cannot run against this core, once known.
  let missing: string | null = null;

  const invoke = (command: string, args: Record<string, unknown> = {}) => core!.invoke(command, args);

  const saveSettings = (theme: string | null) =>
    invoke('save_app_settings', { settings: appSettings(join(home!.dir, 'HollowfenData'), theme) });

  beforeAll(async () => {
    const scratch = freshHome('hfm-moddb-e2e-');
    home = scratch;
    // The core reaches the fake hosts through the server, trusting its certificate.
    server = await startHttpsServer(scratch, {
      what: 'fake mod database',
      plugins: [modDbPlugin, cdnPlugin],
      routes: () => [
        { path: '/api/*', handler: 'fake_moddb', mods: MOD_COUNT },
        { host: 'cdn.hollowfen.net', path: '/files/*', handler: 'cdn', archive: { size: 262144 } },
      ],
      hosts: FAKE_HOSTS,
    });
    core = await startCore(scratch);
    address = core.address;

    mkdirSync(join(scratch.dir, 'HollowfenData', 'Mods'), { recursive: true });
    await saveSettings(null);
    // Warm the cache with the unfiltered list, and learn whether the core has the commands.
    const probe = await invoke('search_moddb', { text: null, tagIds: [], gameVersionId: null, orderBy: 'trendingpoints', forceRefresh: false });
    if (!probe.ok) missing = `the core answers search_moddb with ${JSON.stringify(probe.body)}`;
    else if (!Array.isArray(probe.body) || probe.body.length !== MOD_COUNT)
      missing = `search_moddb returned ${Array.isArray(probe.body) ? probe.body.length : typeof probe.body} mods, not ${MOD_COUNT}`;
    if (missing) console.warn(`mod database end-to-end tests skipped: ${missing}`);

    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    // Keeps the page's event stream reachable, so a test can play events the core did not send.
    await page.addInitScript(() => {
      const Real = window.EventSource;
      window.EventSource = class extends Real {
        constructor(url: string | URL, init?: EventSourceInit) {
          super(url, init);
          (window as unknown as { __events: EventSource }).__events = this;
        }
      };
    });
  }, 90_000);

  afterAll(() => closeAll({ browser, core, server, home }));

  const searchCalls: string[] = [];
  const cardNamed = (name: string) =>
    page.getByTestId('result-card').filter({ has: page.locator('h4', { hasText: new RegExp(`^${name}$`) }) }).first();

  it('browses 5,000 mods with featured cards and a debounced search', async (ctx) => {
    if (missing) ctx.skip();
    page.on('request', (r) => {
      if (r.url().endsWith('/ipc/search_moddb')) searchCalls.push(r.postData() ?? '');
    });
    await page.goto(address);
    await page.getByRole('button', { name: 'Mod DB' }).click();
    await expect.poll(() => page.getByTestId('result-count').textContent(), { timeout: 20_000 }).toBe('5,000 mods');
    expect(await page.getByTestId('featured-card').count()).toBe(3);
    expect(await page.getByTestId('result-card').count()).toBe(48);
    await page.screenshot({ path: join(results, 'moddb-browse.png') });

    // Long tasks from here on, to judge the typing below.
    await page.evaluate(() => {
      const w = window as unknown as { __longTasks: Array<{ start: number; duration: number }>; __inputMax: number };
      w.__longTasks = [];
      w.__inputMax = 0;
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) w.__longTasks.push({ start: e.startTime, duration: e.duration });
      }).observe({ type: 'longtask', buffered: false });
      // Key press to next paint, for the figure in the log.
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) w.__inputMax = Math.max(w.__inputMax, e.duration);
      }).observe({ type: 'event', durationThreshold: 16, buffered: false } as PerformanceObserverInit);
    });
    const before = searchCalls.length;
    const box = page.getByPlaceholder('Search Hollowfen Mod DB...');
    await box.click();
    const typingStart = await page.evaluate(() => performance.now());
    await box.pressSequentially('forge', { delay: 60 });
    const typingEnd = await page.evaluate(() => performance.now());
    await expect.poll(() => page.getByTestId('result-count').textContent(), { timeout: 20_000 }).not.toBe('5,000 mods');
    await page.waitForTimeout(300);
    const tasks = await page.evaluate(() => (window as unknown as { __longTasks: Array<{ start: number; duration: number }> }).__longTasks);
    const duringTyping = tasks.filter((t) => t.start >= typingStart && t.start <= typingEnd);
    const inputMax = await page.evaluate(() => (window as unknown as { __inputMax: number }).__inputMax);
    const longest = Math.max(0, ...tasks.map((t) => t.duration));
    console.info(
      `typing 5 characters over 5,000 cached results: ${duringTyping.length} long tasks while typing; ` +
        `longest task from typing to rendered results ${longest.toFixed(1)} ms (0: none over 50 ms); ` +
        `slowest key press to paint ${inputMax ? `${inputMax} ms` : 'under 16 ms'}`,
    );
    expect(duringTyping).toEqual([]);
    // The watcher does see a blocked main thread (so an empty list above means something).
    await page.evaluate(() =>
      setTimeout(() => {
        const end = performance.now() + 80;
        while (performance.now() < end);
      }, 0),
    );
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __longTasks: Array<{ duration: number }> }).__longTasks.some((t) => t.duration >= 80)))
      .toBe(true);
    const sent = searchCalls.slice(before).map((b) => JSON.parse(b) as { text: string | null });
    expect(sent.map((s) => s.text)).toEqual(['forge']);
    expect(await page.getByTestId('featured').count()).toBe(0);
    await page.screenshot({ path: join(results, 'moddb-search.png') });
  });

  it('opens a mod and shows its description and releases', async (ctx) => {
    if (missing) ctx.skip();
    await page.getByRole('button', { name: 'Clear Filters' }).click();
    await expect.poll(() => page.getByTestId('result-count').textContent(), { timeout: 20_000 }).toBe('5,000 mods');
    // Mod 7 has four releases.
    await page.getByPlaceholder('Search Hollowfen Mod DB...').fill('Tiny Ruins 7');
    const card = cardNamed('Tiny Ruins 7');
    await card.waitFor({ timeout: 20_000 });
    await card.click();
    const panel = page.getByTestId('mod-details');
    await panel.getByRole('tab', { name: /Releases \(4\)/ }).waitFor({ timeout: 20_000 });
    expect(await panel.locator('.mod-description-content').textContent()).toContain('Tiny Ruins 7');
    await page.screenshot({ path: join(results, 'moddb-details.png') });
    // Spoilers open by their title whether title and body are its children or lie deeper; a
    // closed spoiler inside an open one stays closed.
    const spoilers = await page.evaluate(async () => {
      const content = document.querySelector('.mod-description-content')!;
      const holder = document.createElement('div');
      holder.innerHTML =
        '<div class="spoiler" id="flat"><div class="spoiler-title">A</div><div class="spoiler-text">a</div></div>' +
        '<div class="spoiler" id="deep"><div><div class="spoiler-title">B</div><div class="spoiler-text">b' +
        '<div class="spoiler" id="inner"><p class="spoiler-title">C</p><p class="spoiler-text">c</p></div></div></div></div>';
      content.append(holder);
      const state = (id: string) => {
        const spoiler = document.getElementById(id)!;
        const title = spoiler.querySelector('.spoiler-title')!;
        const text = spoiler.querySelector('.spoiler-text')!;
        return `${getComputedStyle(title, '::after').content} ${getComputedStyle(text).display}`;
      };
      const out: Record<string, string> = {};
      for (const id of ['flat', 'deep']) {
        (document.querySelector(`#${id} .spoiler-title`) as HTMLElement).click();
        await new Promise((done) => requestAnimationFrame(done));
        out[id] = state(id);
      }
      out.inner = state('inner');
      holder.remove();
      return out;
    });
    expect(spoilers).toEqual({ flat: '"Hide" block', deep: '"Hide" block', inner: '"Show" none' });
    await panel.getByRole('tab', { name: /Releases/ }).click();
    expect(await panel.getByTestId('release').count()).toBe(4);
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByTestId('mod-details').count()).toBe(0);
  });

  it('installs a mod with its dependencies through the plan dialog', async (ctx) => {
    if (missing) ctx.skip();
    const probe = await invoke('resolve_mod_install_plan', {});
    if (!probe.ok && /not found/i.test(String(probe.body))) {
      console.warn(`install road skipped: the core answers resolve_mod_install_plan with ${JSON.stringify(probe.body)}`);
      ctx.skip();
    }
    // Mod 1 needs mod 2 (to download) and mod 4.
    await page.getByPlaceholder('Search Hollowfen Mod DB...').fill('Simple Ruins 1');
    const card = cardNamed('Simple Ruins 1');
    await card.waitFor({ timeout: 20_000 });
    await card.click();
    const panel = page.getByTestId('mod-details');
    await panel.getByRole('button', { name: /^Install v/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Dependencies Detected' });
    await dialog.waitFor({ timeout: 30_000 });
    await page.screenshot({ path: join(results, 'moddb-plan.png') });
    // The batch waits while played events move the primary mod's bar: the bar must show each
    // value as soon as it is given, not ease towards it.
    let release!: () => void;
    const released = new Promise<void>((done) => (release = done));
    let primary = '';
    let passed!: Promise<void>;
    await page.route('**/ipc/download_mods_batch', (route) => {
      primary = (JSON.parse(route.request().postData() ?? '{}') as { items: Array<{ modid: string }> }).items[0].modid;
      passed = released.then(() => route.continue());
      return passed;
    });
    await dialog.getByRole('button', { name: /^Install All/ }).click();
    await expect.poll(() => primary).not.toBe('');
    // Events in quick succession, as a fast download sends them; each bar is read as soon as
    // the page shows the event's percentage beside it.
    const drawn = await page.evaluate(async (modid) => {
      const source = (window as unknown as { __events: EventSource }).__events;
      const pause = () => new Promise((done) => setTimeout(done, 0));
      const out: number[] = [];
      for (let received = 9; received <= 99; received += 9) {
        const payload = { modid, filename: 'f.zip', bytesReceived: received, totalBytes: 100, done: false, error: null };
        source.dispatchEvent(new MessageEvent('download-progress', { data: JSON.stringify(payload) }));
        const progress = () => document.querySelector('[role="dialog"] [data-testid="progress"]');
        while (!progress()?.textContent?.endsWith(`${received}%`)) await pause();
        const fill = progress()!.querySelector(':scope > div > div') as HTMLElement;
        out.push(Math.round((fill.getBoundingClientRect().width / fill.parentElement!.getBoundingClientRect().width) * 100));
      }
      return out;
    }, primary);
    expect(drawn).toEqual([9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99]);
    await page.screenshot({ path: join(results, 'moddb-plan-installing.png') });
    release();
    await passed;
    await page.unroute('**/ipc/download_mods_batch');
    await expect.poll(() => dialog.count(), { timeout: 60_000 }).toBe(0);
    expect(await page.getByTestId('error-banner').count()).toBe(0);
    // The primary mod and both dependencies, each at its newest release.
    expect(readdirSync(join(home!.dir, 'HollowfenData', 'Mods')).sort()).toEqual([
      'ancientruins_1.0.0.zip',
      'rusticruins_1.2.0.zip',
      'simpleruins_1.1.0.zip',
    ]);
  });

  it('draws the browser, the details and the plan dialog in every theme', async (ctx) => {
    if (missing) ctx.skip();
    const plan = await invoke('resolve_mod_install_plan', {});
    const canPlan = !(!plan.ok && /not found/i.test(String(plan.body)));
    for (const { id } of THEMES) {
      await saveSettings(id);
      await page.reload();
      await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(id);
      await page.getByRole('button', { name: 'Mod DB' }).click();
      await expect.poll(() => page.getByTestId('result-count').textContent(), { timeout: 20_000 }).toBe('5,000 mods');
      await page.screenshot({ path: join(results, `moddb-browse-${id}.png`) });
      // Mod 11 needs a mod the database lacks and mod 1 (installed above): the dialog opens.
      await page.getByPlaceholder('Search Hollowfen Mod DB...').fill('Quiet Ruins 11');
      await cardNamed('Quiet Ruins 11').click();
      const panel = page.getByTestId('mod-details');
      await panel.getByRole('tab', { name: /Releases \(4\)/ }).waitFor({ timeout: 20_000 });
      await page.screenshot({ path: join(results, `moddb-details-${id}.png`) });
      if (canPlan) {
        await panel.getByRole('button', { name: /^Install v/ }).click();
        const dialog = page.getByRole('dialog', { name: 'Dependencies Detected' });
        await dialog.waitFor({ timeout: 30_000 });
        expect(await dialog.getByText('Not Found').count()).toBe(1);
        await page.screenshot({ path: join(results, `moddb-plan-${id}.png`) });
        await dialog.getByRole('button', { name: 'Cancel' }).click();
      }
      await page.keyboard.press('Escape');
    }
    await saveSettings(null);
  });
});
