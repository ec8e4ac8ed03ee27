// The modpack road against the real core in browser mode: share a profile as a share code
// and as a bundle with its configs, import the bundle as a new profile (configs restored),
// import the code, import from an https address (the HTTPS test server behind the core's
// test transport) and re-sync that profile from it.
import type { ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { browserSkip, closeAll, launchChromium } from './support/browser';
import { appSettings, freshHome, results, startCore, type Core, type Home } from './support/core';
import { httpsServerSkip, startHttpsServer, supportScript } from './support/https';
import { writeModArchives } from './support/mods';

const modDbPlugin = supportScript('fake_moddb/fake_moddb.py');
const FAKE_HOSTS = ['mods.hollowfen.net', 'cdn.hollowfen.net', 'hollowfen.net'];
const PACK_URL = 'https://hollowfen.net/packs/road.json';

const staticSkip = browserSkip ?? httpsServerSkip('the HTTPS test server', [modDbPlugin]);
if (staticSkip) console.warn(`modpack end-to-end tests skipped: ${staticSkip}`);

interface Profile {
  id: string;
  name: string;
  enabledModids: string[];
  settings: { sourceUrl: string | null; notes: string | null };
}

describe.skipIf(staticSkip !== null)('modpack road in browser mode', () => {
  let server: ChildProcess | undefined;
  let home: Home | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let context: BrowserContext;
  let page: Page;
  let dataPath = '';
  let served = '';
  let missing: string | null = null;

  const invoke = (command: string, args: Record<string, unknown> = {}) => core!.invoke(command, args);
  const profiles = async () => (await invoke('list_profiles')).body as Profile[];
  const card = (name: string) => page.getByTestId('profile-card').filter({ has: page.getByRole('heading', { name, exact: true }) });
  const config = () => readFileSync(join(dataPath, 'ModConfig', 'farmlife.json'), 'utf8');

  // Answers the page's path prompt (the browser mode's file dialog).
  async function answerPath(path: string) {
    const field = page.getByTestId('path-prompt-input');
    await field.waitFor();
    await field.fill(path);
    await field.press('Enter');
  }

  async function importFrom(source: string, name: string | null) {
    await page.getByRole('button', { name: 'Import Modpack' }).click();
    const dialog = page.getByRole('dialog', { name: 'Import Modpack' });
    await dialog.getByLabel('Modpack source').fill(source);
    await dialog.getByRole('button', { name: 'Inspect' }).click();
    await dialog.getByTestId('modpack-summary').waitFor();
    if (name !== null) await dialog.getByLabel('New Profile Name').fill(name);
    return dialog;
  }

  beforeAll(async () => {
    home = freshHome('hfm-modpack-e2e-');
    server = await startHttpsServer(home, {
      what: 'HTTPS test server',
      plugins: [modDbPlugin],
      routes: (state) => {
        served = join(state, 'road.json');
        return [
          { host: 'hollowfen.net', path: '/packs/road.json', body_file: served },
          { path: '/api/*', handler: 'fake_moddb', mods: 10 },
        ];
      },
      hosts: FAKE_HOSTS,
    });
    // The loopback server stands for the public host of the pack's address.
    home.env.HFM_TEST_PUBLIC_PEERS = '127.0.0.1';

    dataPath = join(home.dir, 'HollowfenData');
    const modinfo = (modid: string, name: string) => ({ modid, name, version: '1.0.0' });
    writeModArchives(join(dataPath, 'Mods'), {
      'farmlife.zip': modinfo('farmlife', 'Farm Life'),
      'stonepath.zip': modinfo('stonepath', 'Stone Path'),
    });
    writeModArchives(join(dataPath, 'ModsDisabled'), { 'extra.zip': modinfo('extra', 'Extra') });
    mkdirSync(join(dataPath, 'ModConfig'), { recursive: true });
    writeFileSync(join(dataPath, 'ModConfig', 'farmlife.json'), '{"cropGrowthRate":1.5}');

    core = await startCore(home);
    const saved = await invoke('save_app_settings', { settings: appSettings(dataPath) });
    const probe = await invoke('preview_modpack_import', { source: '' });
    if (!saved.ok) missing = `save_app_settings: ${saved.text}`;
    else if (probe.text.includes('not found')) missing = 'the core has no modpack commands';
    if (missing) {
      console.warn(`modpack end-to-end tests skipped: ${missing}`);
      return;
    }
    // The pack: the two enabled mods (the disabled one stays out), with a note.
    expect((await invoke('create_profile', { name: 'Road Pack', cloneCurrent: true })).ok).toBe(true);
    const pack = (await profiles()).find((p) => p.id === 'road-pack')!;
    const noted = await invoke('update_profile_settings', {
      profileId: 'road-pack',
      profileSettings: { ...pack.settings, notes: 'Road notes' },
    });
    expect(noted.ok).toBe(true);

    browser = await launchChromium();
    context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(core.address).origin });
    page = await context.newPage();
    await page.goto(core.address);
    await page.locator('[data-tab="profiles"]').click();
    await card('Road Pack').waitFor({ timeout: 15_000 });
  }, 90_000);

  afterAll(() => closeAll({ browser, core, server, home }));

  let code = '';
  const bundle = () => join(home!.dir, 'road-pack.hfmpack.zip');

  it('shares the profile as a code and as a bundle with its configs', async (ctx) => {
    if (missing) ctx.skip();
    await card('Road Pack').getByRole('button', { name: 'Share modpack' }).click();
    const dialog = page.getByRole('dialog', { name: 'Share Modpack — Road Pack' });
    await dialog.getByRole('button', { name: 'Copy Share Code' }).click();
    const shown = dialog.getByTestId('share-code');
    await shown.getByText('Share Code (2 mods)').waitFor();
    code = (await shown.locator('.font-mono').textContent())!.trim();
    expect(code.startsWith('hfm1:')).toBe(true);
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(code);

    await dialog.getByLabel(/Include ModConfig\/ files/).check();
    await dialog.getByRole('button', { name: 'Export .hfmpack.zip' }).click();
    expect(await page.getByTestId('path-prompt-input').inputValue()).toBe('road-pack.hfmpack.zip');
    await answerPath(bundle());
    await dialog.getByText('Exported successfully to').waitFor();
    await page.screenshot({ path: join(results, 'modpack-share.png') });
    await dialog.getByRole('button', { name: 'Close' }).click();
    expect(existsSync(bundle())).toBe(true);
  });

  it('imports the bundle as a new active profile and restores its configs', async (ctx) => {
    if (missing || !code) ctx.skip();
    writeFileSync(join(dataPath, 'ModConfig', 'farmlife.json'), '{"changed":true}');
    const dialog = await importFrom(bundle(), 'Road Import');
    await dialog.getByText('Installed').first().waitFor();
    expect(await dialog.getByRole('listitem').count()).toBe(2);
    expect(await dialog.getByLabel('Restore 1 bundled ModConfig/ file(s)').isChecked()).toBe(true);
    await page.screenshot({ path: join(results, 'modpack-import.png') });
    await dialog.getByRole('button', { name: 'Install & Create Profile' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 20_000 });
    await card('Road Import').getByText('Active Profile').waitFor();

    expect(config()).toBe('{\n  "cropGrowthRate": 1.5\n}');
    expect(readFileSync(join(dataPath, 'ModConfig', 'farmlife.json.bak'), 'utf8')).toBe('{"changed":true}');
    const list = await profiles();
    const original = list.find((p) => p.id === 'road-pack')!;
    const imported = list.find((p) => p.name === 'Road Import')!;
    expect(imported.enabledModids).toEqual(original.enabledModids);
    expect(imported.settings.notes).toBe('Road notes');
    expect(imported.settings.sourceUrl).toBeNull();
  });

  it('imports the share code into the same mod set', async (ctx) => {
    if (missing || !code) ctx.skip();
    const dialog = await importFrom(code, null);
    expect(await dialog.getByLabel('New Profile Name').inputValue()).toBe('Road Pack');
    expect(await dialog.getByText(/bundled ModConfig/).count()).toBe(0);
    await dialog.getByRole('button', { name: 'Install & Create Profile' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 20_000 });
    const list = await profiles();
    const again = list.find((p) => p.id === 'road-pack-2')!;
    expect(again.enabledModids).toEqual(list.find((p) => p.id === 'road-pack')!.enabledModids);
  });

  it('imports from an https address and re-syncs that profile from it', async (ctx) => {
    if (missing || !code) ctx.skip();
    // The address serves the manifest of the bundle's pack.
    const manifest = await invoke('export_modpack_file', {
      profileId: 'road-pack',
      destPath: served,
      packName: 'Remote Pack',
      author: null,
      description: null,
      includeConfigs: false,
    });
    expect(manifest.ok).toBe(true);
    const dialog = await importFrom(PACK_URL, null);
    await dialog.getByRole('button', { name: 'Install & Create Profile' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 20_000 });
    await card('Remote Pack').getByText('Active Profile').waitFor();

    await card('Remote Pack').getByRole('button', { name: 'Sync latest modpack' }).click();
    await card('Remote Pack (Synced)').getByText('Active Profile').waitFor({ timeout: 20_000 });
    const synced = (await profiles()).find((p) => p.name === 'Remote Pack (Synced)')!;
    expect(synced.settings.sourceUrl).toBe(PACK_URL);
    await page.screenshot({ path: join(results, 'modpack-resync.png') });
  });
});
