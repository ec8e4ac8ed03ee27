// The Logs page and the Play button against the real core in browser mode, over a temporary
// data folder holding a crash log, a client log and one installed mod, with the fake game;
// and the page with its crash panel at the smallest window and in every theme.
import { copyFileSync, existsSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { THEMES } from '../src/themes/themes';
import { browserSkip, closeAll, launchChromium, openCorePage, reloadInTheme } from './support/browser';
import { lowContrast } from './support/measure';
import { binary, freshHome, results, startCore, type Core, type Home } from './support/core';
import { writeModArchives } from './support/mods';

// Built beside the core by the C++ tests.
const fakeGame = join(dirname(dirname(binary)), 'tests', 'support', 'fake_game', 'Hollowfen');

function writeLog(path: string, text: string, mtimeSeconds: number): void {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
  utimesSync(path, mtimeSeconds, mtimeSeconds);
}

describe.skipIf(browserSkip !== null)('the Logs page and the Play button', () => {
  let home: Home | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let page: Page;
  let gameFolder = '';
  const errors: string[] = [];

  beforeAll(async () => {
    home = freshHome('hfm-logs-');
    const configDir = join(home.dir, 'config', 'com.hollowfen.modmanager');
    const dataPath = join(home.dir, 'game', 'HollowfenData');
    gameFolder = join(home.dir, 'game', 'bin');
    mkdirSync(gameFolder, { recursive: true });
    if (existsSync(fakeGame)) copyFileSync(fakeGame, join(gameFolder, 'Hollowfen'));
    mkdirSync(configDir, { recursive: true });
    writeFileSync(
      join(configDir, 'settings.json'),
      JSON.stringify({ gameExePath: join(gameFolder, 'Hollowfen'), dataPath, onboardingCompleted: true }),
    );
    writeModArchives(join(dataPath, 'Mods'), {
      'stonepaths.zip': { modid: 'stonepaths', name: 'Stone Paths', version: '1.0.0' },
    });
    const logs = join(dataPath, 'Logs');
    writeLog(
      join(logs, 'crash-reports', 'crash-2026.log'),
      '[Fatal] [StonePaths] Unhandled exception: boom\n   at StonePaths.Patch()\n',
      1_700_000_000,
    );
    writeLog(join(logs, 'client-main.log'), 'starting\n[Error] first error\nfine\n[Error] second error\n', 1_700_000_100);
    writeLog(join(logs, 'server-main.log'), 'server up\n', 1_700_000_050);
    core = await startCore(home);
    browser = await launchChromium();
    page = await openCorePage(browser, core.address, errors);
  });

  afterAll(() => closeAll({ browser, core, home }));

  it('selects the crash log first and shows the suspect', async () => {
    await page.locator('[data-tab="logs"]').click();
    await expect.poll(() => page.getByTestId('log-path').textContent(), { timeout: 10_000 }).toBe('crash-reports/crash-2026.log');
    const card = page.getByTestId('crash-suspect');
    await expect.poll(() => card.count()).toBe(1);
    expect(await card.textContent()).toContain('Stone Paths');
    expect(await card.textContent()).toContain('high');
    expect(await page.getByTestId('crash-headline').textContent()).toBe('Crash detected \u2014 1 likely suspect (top: Stone Paths)');
    expect(await page.getByText('(3 logs scanned)').count()).toBe(1);
    await page.screenshot({ path: join(results, 'logs-page.png') });
  });

  it('filters files by category and text, and numbers lines by their place in the file', async () => {
    await page.getByRole('button', { name: 'Client', exact: true }).click();
    await expect.poll(() => page.getByTestId('log-file').allTextContents()).toEqual([expect.stringContaining('client-main.log')]);
    await page.getByRole('button', { name: 'All', exact: true }).click();
    await page.getByLabel('Filter log files').fill('server');
    await expect.poll(() => page.getByTestId('log-file').count()).toBe(1);
    await page.getByLabel('Filter log files').fill('');
    await page.getByTestId('log-file').filter({ hasText: 'client-main.log' }).click();
    await expect.poll(() => page.getByTestId('log-path').textContent()).toBe('client-main.log');
    await page.getByLabel('Search in log').fill('ERROR');
    await expect
      .poll(() => page.getByTestId('log-line').allTextContents())
      .toEqual(['2[Error] first error', '4[Error] second error']);
    expect(await page.getByTestId('log-line-count').textContent()).toBe('2 lines');
    expect(errors).toEqual([]);
  });

  it('Play starts the fake game, which the status poll then reports', async (ctx) => {
    if (!existsSync(fakeGame)) {
      console.warn(`play step skipped: the fake game is not built at ${fakeGame}`);
      ctx.skip();
    }
    await page.getByRole('button', { name: 'Play Hollowfen' }).click();
    await page.getByRole('button', { name: 'Game Running' }).waitFor({ timeout: 10_000 });
    const record = join(gameFolder, 'launches.jsonl');
    await expect.poll(() => existsSync(record), { timeout: 10_000 }).toBe(true);
    const launch = JSON.parse(readFileSync(record, 'utf8').split('\n')[0]) as { pid: number; cwd: string; args: string[] };
    expect(launch.cwd).toBe(gameFolder);
    expect(launch.args.slice(0, 1)).toEqual(['--dataPath']);
    process.kill(launch.pid, 'SIGKILL');
    // The next poll finds the game gone.
    await page.getByRole('button', { name: 'Play Hollowfen' }).waitFor({ timeout: 10_000 });
  });

  it('keeps room for ten lines and a tool row inside its card at the smallest window', async () => {
    const small = await openCorePage(browser!, core!.address, errors, { width: 900, height: 620 });
    await small.locator('[data-tab="logs"]').click();
    await small.getByTestId('crash-suspect').waitFor({ timeout: 10_000 });
    await small.getByTestId('log-line').first().waitFor();
    await small.screenshot({ path: join(results, 'logs-small.png') });
    const line = await small.getByTestId('log-line').first().evaluate((el) => parseFloat(getComputedStyle(el).lineHeight));
    const body = (await small.getByTestId('log-body').boundingBox())!;
    expect(body.height, 'viewer body').toBeGreaterThanOrEqual(10 * line);
    const card = (await small.getByTestId('log-body').locator('..').boundingBox())!;
    const tools = small.getByTestId('log-body').locator('xpath=preceding-sibling::div[1]');
    const rows = new Set<number>();
    for (const control of await tools.locator('input, select, button').all()) {
      const box = (await control.boundingBox())!;
      rows.add(Math.round(box.y + box.height / 2));
      expect(box.x, 'control starts inside the card').toBeGreaterThanOrEqual(card.x);
      expect(box.x + box.width, 'control ends inside the card').toBeLessThanOrEqual(card.x + card.width);
    }
    expect(rows.size, 'rows of tools').toBeLessThanOrEqual(2);
    await small.close();
  });

  // The crash panel holds the danger colours: the badge, the exception, Disable, sample lines.
  it('draws the crash panel and the log readably in every theme', async () => {
    const settings = (await core!.invoke('get_settings')).body as Record<string, unknown>;
    const low: string[] = [];
    for (const { id } of THEMES) {
      await reloadInTheme(page, core!, settings, id);
      await page.locator('[data-tab="logs"]').click();
      await page.getByTestId('crash-suspect').getByRole('button', { name: 'Disable' }).waitFor({ timeout: 10_000 });
      await page.getByTestId('log-line').first().waitFor();
      if (id === 'seraph-light') await page.screenshot({ path: join(results, 'logs-seraph-light.png') });
      low.push(...(await lowContrast(page)).map((t) => `${id}: ${t}`));
    }
    expect(low).toEqual([]);
  });
});
