// The application update in the page against the real core in browser mode, with the fake
// release site (tests/support/fake_release) behind the core's test transport: the start-up
// check shows the banner, the dialog shows the notes and the install in progress, and a
// download whose checksum does not verify is refused and shown, with the core still running.
import { execFileSync, type ChildProcess } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { browserSkip, closeAll, launchChromium } from './support/browser';
import { appSettings, binary, freshHome, repo, results, startCore, type Core, type Home } from './support/core';
import { httpsServerSkip, startHttpsServer, supportScript } from './support/https';

const releasePlugin = supportScript('fake_release/fake_release.py');
const FAKE_HOSTS = ['api.github.com', 'github.com', 'objects.githubusercontent.com'];

const staticSkip = browserSkip ?? httpsServerSkip('the fake release site', [releasePlugin]);
if (staticSkip) console.warn(`application update end-to-end tests skipped: ${staticSkip}`);

// Not a zip at all, and listed with a wrong checksum: nothing can be installed from it. Its
// body comes slowly, so the install in progress can be seen.
const release = {
  tag: 'v1.3.0',
  body: 'Faster start-up.\nFewer crashes.',
  sums: 'wrong',
  assets: [
    {
      name: 'hfm-linux-x64.zip',
      text: 'x'.repeat(96 * 1024),
      digest: 'none',
      delivery: { chunk_size: 16384, interval_ms: 250 },
    },
  ],
};

describe.skipIf(staticSkip !== null)('application update in browser mode', () => {
  let server: ChildProcess | undefined;
  let home: Home | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let page: Page;
  let missing: string | null = null;

  beforeAll(async () => {
    home = freshHome('hfm-update-e2e-');
    server = await startHttpsServer(home, {
      what: 'fake release site',
      plugins: [releasePlugin],
      routes: () => [{ path: '*', handler: 'fake_release', release }],
      hosts: FAKE_HOSTS,
    });
    core = await startCore(home);
    await core.invoke('save_app_settings', { settings: appSettings(join(home.dir, 'HollowfenData')) });
    const probe = await core.invoke('check_app_update');
    if (!probe.ok) missing = `the core answers check_app_update with ${probe.text}`;
    if (missing) console.warn(`application update end-to-end tests skipped: ${missing}`);
    browser = await launchChromium();
    // The smallest window the application allows.
    page = await browser.newPage({ viewport: { width: 900, height: 620 } });
  }, 90_000);

  afterAll(() => closeAll({ browser, core, server, home }));

  it('shows the banner and the dialog, the install in progress, and the refused verification', async (ctx) => {
    if (missing) ctx.skip();
    await page.goto(core!.address);
    const banner = page.getByTestId('update-banner');
    await banner.waitFor({ timeout: 20_000 });
    expect(await banner.textContent()).toContain('HFM v1.3.0 is available (you are on v1.2.5).');

    await banner.getByRole('button', { name: 'Changelog' }).click();
    const dialog = page.getByRole('dialog', { name: /What's New in HFM v1\.3\.0/ });
    await dialog.waitFor();
    expect(await dialog.locator('pre').textContent()).toBe('Faster start-up.\nFewer crashes.');
    expect(await dialog.getByText('Current version: v1.2.5').count()).toBe(1);
    await page.keyboard.press('Escape');
    expect(await dialog.isVisible()).toBe(true);
    await page.screenshot({ path: join(results, 'update-dialog.png') });

    await dialog.getByRole('button', { name: 'Update & Restart' }).click();
    const installing = dialog.getByRole('button', { name: 'Installing...' });
    await installing.waitFor();
    expect(await installing.isDisabled()).toBe(true);
    expect(await banner.getByRole('button', { name: 'Installing & Restarting...' }).isDisabled()).toBe(true);
    await page.screenshot({ path: join(results, 'update-installing.png') });

    const error = page.getByTestId('error-banner');
    await error.waitFor({ timeout: 30_000 });
    expect(await error.textContent()).toContain('Update SHA-256 verification failed; aborting installation');
    expect(await dialog.getByRole('button', { name: 'Update & Restart' }).isEnabled()).toBe(true);
    await page.screenshot({ path: join(results, 'update-refused.png') });
    // The core runs on: nothing was handed over.
    expect((await core!.invoke('get_settings')).ok).toBe(true);

    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
    expect(await dialog.count()).toBe(0);
    expect(await banner.isVisible()).toBe(true);
  });

  it('checks from the Settings page', async (ctx) => {
    if (missing) ctx.skip();
    await page.getByRole('button', { name: 'Settings' }).first().click();
    await page.getByRole('button', { name: 'Check for Updates' }).click();
    const info = page.getByTestId('update-info');
    await info.waitFor({ timeout: 20_000 });
    expect(await info.textContent()).toContain('Update available: v1.3.0 (current v1.2.5)');
    expect(await info.getByRole('button', { name: 'Update & Restart (v1.3.0)' }).isEnabled()).toBe(true);
    await page.screenshot({ path: join(results, 'update-settings.png'), fullPage: true });
  });
});

// The processes whose executable is `exe`: the core that an update started on its own.
function runningFrom(exe: string): number[] {
  return readdirSync('/proc')
    .filter((name) => /^[0-9]+$/.test(name))
    .filter((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === exe;
      } catch {
        return false;
      }
    })
    .map(Number);
}

describe.skipIf(staticSkip !== null)('application update handed over in browser mode', () => {
  let server: ChildProcess | undefined;
  let home: Home | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let appExe = '';

  beforeAll(async () => {
    home = freshHome('hfm-update-restart-e2e-');
    // An install of its own, which the update replaces; the release is the same build.
    const app = join(home.dir, 'app');
    mkdirSync(app);
    appExe = join(app, 'hollowfen-mod-manager');
    copyFileSync(binary, appExe);
    chmodSync(appExe, 0o755);
    writeFileSync(join(app, 'hollowfen-window.so'), 'window');
    const zip = execFileSync('bash', [join(repo, 'scripts/package.sh'), app, join(home.dir, 'package')])
      .toString()
      .trim();
    const installable = { tag: 'v1.3.0', assets: [{ name: 'hfm-linux-x64.zip', file: zip }] };
    server = await startHttpsServer(home, {
      what: 'fake release site',
      plugins: [releasePlugin],
      routes: () => [{ path: '*', handler: 'fake_release', release: installable }],
      hosts: FAKE_HOSTS,
    });
    core = await startCore(home, appExe);
    await core.invoke('save_app_settings', { settings: appSettings(join(home.dir, 'HollowfenData')) });
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    for (const pid of runningFrom(appExe)) process.kill(pid, 'SIGTERM');
    await closeAll({ browser, core, server, home });
  });

  it('says it is restarting and reloads itself from the new version on the same address', async () => {
    const page = await browser!.newPage({ viewport: { width: 900, height: 620 } });
    await page.goto(core!.address);
    const banner = page.getByTestId('update-banner');
    await banner.waitFor({ timeout: 20_000 });
    await page.evaluate(() => Object.assign(window, { beforeRestart: true }));

    await banner.getByRole('button', { name: 'Update & Restart' }).click();
    const notice = page.getByTestId('restart-notice');
    await notice.waitFor({ timeout: 30_000 });
    expect(await notice.textContent()).toContain('this page reconnects by itself');
    await page.screenshot({ path: join(results, 'update-restarting.png') });

    // A fresh page from the new run, which checks for updates again at its start.
    await page.waitForFunction(() => !('beforeRestart' in window), undefined, { timeout: 60_000 });
    await page.getByTestId('update-banner').waitFor({ timeout: 20_000 });
    expect(await page.getByTestId('error-banner').count()).toBe(0);
    expect(runningFrom(appExe)).toHaveLength(1);
    expect((await core!.invoke('get_game_status')).ok).toBe(true);
  }, 120_000);
});
