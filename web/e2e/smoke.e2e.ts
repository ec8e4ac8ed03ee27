// The core as built (HFM_BINARY: the test build, or the release build in the test command's
// release step): it answers a few commands, lists an empty Mods folder, serves the page that
// Chromium renders, and ends with code 0 on SIGTERM.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { browserSkip, closeAll, launchChromium, openCorePage } from './support/browser';
import { appSettings, freshHome, startCore, type Core, type Home } from './support/core';

if (browserSkip) console.warn(`smoke tests skipped: ${browserSkip}`);

describe.skipIf(browserSkip !== null)('smoke road of the built core', () => {
  let home: Home | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;

  beforeAll(async () => {
    home = freshHome('hfm-smoke-e2e-');
    core = await startCore(home);
  });

  afterAll(() => closeAll({ browser, core, home }));

  it('answers commands and lists an empty Mods folder', async () => {
    const settings = await core!.invoke('get_settings');
    expect(settings.ok).toBe(true);
    expect(settings.body).toMatchObject({ onboardingCompleted: false });
    expect((await core!.invoke('get_Settings')).text).toBe('"Command get_Settings not found"');

    const data = join(home!.dir, 'HollowfenData');
    mkdirSync(join(data, 'Mods'), { recursive: true });
    const saved = await core!.invoke('save_app_settings', { settings: appSettings(data) });
    expect(saved.ok, saved.text).toBe(true);
    const mods = await core!.invoke('list_local_mods');
    expect(mods.ok, mods.text).toBe(true);
    expect(mods.body).toEqual([]);
  });

  it('serves the page, which renders in Chromium', async () => {
    browser = await launchChromium();
    const errors: string[] = [];
    const page = await openCorePage(browser, core!.address, errors);
    await page.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0, null, {
      timeout: 15_000,
    });
    expect(await page.title()).toBe('Hollowfen Mod Manager');
    expect(errors).toEqual([]);
    await page.close();
  });

  it('ends with code 0 on SIGTERM', async () => {
    expect(await core!.stop()).toEqual({ code: 0, signal: null });
  });
});
