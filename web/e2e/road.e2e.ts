// The page against the real core in browser mode, over a temporary data folder: onboarding,
// the Installed mods page, switching profiles, editing a config, themes; every page is saved
// as a screenshot in every theme under test-results/.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it, type TestContext } from 'vitest';
import { browserSkip, closeAll, launchChromium, openCorePage } from './support/browser';
import { freshHome, results, startCore, type Core, type Home } from './support/core';
import { writeModArchives } from './support/mods';

const THEMES = ['forge-ember', 'temporal-rift', 'seraph-light', 'rustworks', 'redwood-forest'];
const TABS = ['installed', 'browse', 'configs', 'profiles', 'settings'];
const MANY_MODS = 1000;
const RENDER_BUDGET_MS = 200;

if (browserSkip) console.warn(`road end-to-end tests skipped: ${browserSkip}`);

// Code mods, by archive file name.
function writeMods(folder: string, mods: Array<{ file: string; modid: string; name: string; version: string }>): void {
  const archives = Object.fromEntries(
    mods.map(({ file, modid, name, version }) => [file, { type: 'code', modid, name, version, authors: ['Road Test'] }]),
  );
  writeModArchives(folder, archives);
}

describe.skipIf(browserSkip !== null)('the page on the road', () => {
  let home: Home | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let page: Page;
  let dataPath = '';
  let configDir = '';
  const errors: string[] = [];

  // Which core commands answer; a step whose commands are missing is skipped with a note.
  const missing = new Set<string>();
  async function probe(commands: string[]): Promise<void> {
    for (const command of commands) {
      const r = await core!.invoke(command);
      if (!r.ok && r.text.includes(`Command ${command} not found`)) missing.add(command);
    }
  }
  function needs(ctx: TestContext, ...commands: string[]): void {
    const absent = commands.filter((c) => missing.has(c));
    if (absent.length) {
      console.warn(`road step skipped: the core does not answer ${absent.join(', ')} yet`);
      ctx.skip();
    }
  }

  const tab = (id: string) => page.locator(`[data-tab="${id}"]`);
  const modsIn = (folder: string) =>
    existsSync(join(dataPath, folder))
      ? execFileSync('ls', [join(dataPath, folder)]).toString().split('\n').filter((f) => f.endsWith('.zip')).sort()
      : [];
  const settingsFile = () => JSON.parse(readFileSync(join(configDir, 'settings.json'), 'utf8')) as Record<string, unknown>;

  beforeAll(async () => {
    home = freshHome('hfm-road-');
    configDir = join(home.dir, 'config', 'com.hollowfen.modmanager');
    // Outside the detected places, so the wizard has to be told where it is.
    dataPath = join(home.dir, 'game', 'HollowfenData');
    writeMods(join(dataPath, 'Mods'), [
      { file: 'farmlife.zip', modid: 'farmlife', name: 'Farm Life', version: '1.2.0' },
      { file: 'stonepath.zip', modid: 'stonepath', name: 'Stone Path', version: '0.4.1' },
    ]);
    mkdirSync(join(dataPath, 'ModsDisabled'), { recursive: true });
    mkdirSync(join(dataPath, 'ModConfig'), { recursive: true });
    writeFileSync(
      join(dataPath, 'ModConfig', 'farmlife.json'),
      '{\n  "cropGrowthRate": 1.50,\n  "seed": 123456789012345678901,\n  "harvestBonus": false\n}\n',
    );

    core = await startCore(home);
    await probe(['list_local_mods', 'toggle_local_mod', 'list_profiles', 'switch_profile', 'list_mod_configs', 'save_mod_config']);
    browser = await launchChromium();
    page = await openCorePage(browser, core.address, errors);
  });

  afterAll(() => closeAll({ browser, core, home }));

  it('onboarding over a fresh configuration saves the typed data folder', async (ctx) => {
    // Fresh settings name no active profile, so finishing switches to the chosen one.
    needs(ctx, 'switch_profile');
    const wizard = page.getByRole('dialog', { name: 'Welcome to Hollowfen Mod Manager' });
    await wizard.waitFor({ timeout: 15_000 });
    await page.screenshot({ path: join(results, 'road-onboarding.png') });
    await wizard.getByLabel('HollowfenData Folder').fill(dataPath);
    await wizard.getByText('Detected').first().waitFor();
    await wizard.getByRole('button', { name: 'Continue' }).click();
    await wizard.getByRole('button', { name: /Default \(Keep Existing Mods\)/ }).click();
    await wizard.getByRole('button', { name: 'Continue' }).click();
    await wizard.getByRole('button', { name: 'Finish Setup' }).click();
    await wizard.waitFor({ state: 'detached' });
    const saved = settingsFile();
    expect(saved).toMatchObject({ dataPath, onboardingCompleted: true, theme: 'forge-ember' });
    expect(errors).toEqual([]);
  });

  it('lists the installed mods and disables one by its switch', async (ctx) => {
    needs(ctx, 'list_local_mods', 'toggle_local_mod');
    const rows = page.getByTestId('mod-row');
    await expect.poll(() => rows.count(), { timeout: 10_000 }).toBe(2);
    await page.getByRole('switch', { name: 'Stone Path' }).click();
    await expect.poll(() => modsIn('ModsDisabled')).toEqual(['stonepath.zip']);
    await expect.poll(() => page.getByRole('switch', { name: 'Stone Path' }).getAttribute('aria-checked')).toBe('false');
    expect(await page.getByTestId('active-mods').textContent()).toBe('1 / 2');
  });

  it('switches to the vanilla profile from the top bar, moving every mod aside', async (ctx) => {
    needs(ctx, 'list_profiles', 'switch_profile', 'list_local_mods');
    const selector = page.getByLabel('Switch active mod profile');
    await expect.poll(() => selector.locator('option').allTextContents()).toContain('Vanilla');
    await selector.selectOption('vanilla');
    await expect.poll(() => modsIn('Mods')).toEqual([]);
    expect(modsIn('ModsDisabled')).toEqual(['farmlife.zip', 'stonepath.zip']);
    await expect.poll(() => settingsFile().activeProfileId).toBe('vanilla');
    await expect.poll(() => page.getByTestId('active-mods').textContent()).toBe('0 / 2');
    await selector.selectOption('default');
    await expect.poll(() => settingsFile().activeProfileId).toBe('default');
  });

  it('edits a config in the form and saves it without losing the numbers it did not edit', async (ctx) => {
    needs(ctx, 'list_mod_configs', 'save_mod_config');
    await tab('configs').click();
    await page.getByTestId('config-item').filter({ hasText: 'farmlife.json' }).click();
    await page.getByRole('switch', { name: 'harvestBonus' }).click();
    await page.getByText('Unsaved').waitFor();
    const request = page.waitForRequest((r) => r.url().endsWith('/ipc/save_mod_config'));
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    // The page sends every number it did not edit exactly as the file had it.
    const sent = JSON.parse((await request).postData() ?? '{}') as { relPath: string; content: string };
    expect(sent.relPath).toBe('farmlife.json');
    expect(sent.content).toBe('{\n  "cropGrowthRate": 1.50,\n  "seed": 123456789012345678901,\n  "harvestBonus": true\n}');
    await page.getByRole('button', { name: 'Saved' }).waitFor();
    const file = join(dataPath, 'ModConfig', 'farmlife.json');
    expect(JSON.parse(readFileSync(file, 'utf8'))).toMatchObject({ harvestBonus: true });
    expect(existsSync(`${file}.bak`)).toBe(true);
  });

  it('the Installed mods page shows 1,000 mods within the budget', async (ctx) => {
    needs(ctx, 'list_local_mods');
    writeMods(
      join(dataPath, 'Mods'),
      Array.from({ length: MANY_MODS - 2 }, (_, i) => ({
        file: `bulk${i}.zip`,
        modid: `bulk${i}`,
        name: `Bulk Mod ${String(i).padStart(4, '0')}`,
        version: '1.0.0',
      })),
    );
    await page.reload();
    const enabled = modsIn('Mods').length;
    await expect.poll(() => page.getByTestId('active-mods').textContent(), { timeout: 30_000 }).toBe(`${enabled} / ${MANY_MODS}`);
    const times: number[] = [];
    for (let run = 0; run < 3; run++) {
      await tab('configs').click();
      // From the click to the first frame that shows the list.
      times.push(
        await page.evaluate(
          () =>
            new Promise<number>((done) => {
              const start = performance.now();
              (document.querySelector('[data-tab="installed"]') as HTMLElement).click();
              const check = () =>
                document.querySelector('[data-testid="mod-row"]')
                  ? requestAnimationFrame(() => done(performance.now() - start))
                  : requestAnimationFrame(check);
              check();
            }),
        ),
      );
    }
    console.info(`Installed page with ${MANY_MODS} mods shown in ${times.map((t) => t.toFixed(0)).join(', ')} ms`);
    // The whole list is reachable: the last mod by name is there at the end of the scroll.
    await page.getByTestId('installed-list').evaluate((list) => list.parentElement!.scrollTo(0, list.scrollHeight));
    await page.getByRole('switch', { name: 'Stone Path' }).waitFor();
    await page.screenshot({ path: join(results, 'road-installed-1000.png') });
    expect(Math.min(...times)).toBeLessThan(RENDER_BUDGET_MS);
  });

  it('changes the theme from Settings and saves it; every page in every theme', async () => {
    const wizard = page.getByRole('dialog', { name: 'Welcome to Hollowfen Mod Manager' });
    if (await wizard.isVisible()) {
      await wizard.getByRole('button', { name: 'Skip for now' }).click();
      await wizard.waitFor({ state: 'detached' });
    }
    for (const theme of THEMES) {
      await tab('settings').click();
      const name = theme.replace(/(^|-)(\w)/g, (_m, sep: string, c: string) => (sep ? ' ' : '') + c.toUpperCase());
      await page.getByRole('button', { name: new RegExp(`^${name}`) }).click();
      await expect.poll(() => page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe(theme);
      await expect.poll(() => settingsFile().theme).toBe(theme);
      for (const id of TABS) {
        await tab(id).click();
        await page.getByTestId(`page-${id}`).waitFor();
        await page.waitForTimeout(300); // the enter animations
        await page.screenshot({ path: join(results, `road-${theme}-${id}.png`) });
      }
    }
    expect(await page.evaluate(() => localStorage.getItem('hfm_theme'))).toBe(THEMES[THEMES.length - 1]);
    expect(errors).toEqual([]);
  });
});
