import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import App from './App';
import { DEV_UNLOCK_CLICKS } from './components/frame/Sidebar';
import { deferred, detail, fail, fakeCore, localMod, profile, renderWithCore, settingsRecord, type Reply } from './components/testing/fakeCore';
import type { InstallPlan, ModDbRelease, ModDbSummary } from './lib/types';

// The mod database page and the plan dialog stand in as buttons that call the frame back.
const summary = { modid: 77, name: 'Farm Life', modidstrs: ['farmlife'] } as ModDbSummary;
vi.mock('./pages/ModDatabasePage', () => ({
  ModDatabasePage: (p: { onQuickInstall: (s: ModDbSummary) => void }) => (
    <button type="button" onClick={() => p.onQuickInstall(summary)}>
      quick install
    </button>
  ),
}));
vi.mock('./components/moddb/DependencyPlanDialog', () => ({
  DependencyPlanDialog: (p: { plan: InstallPlan; onConfirmInstall: (items: unknown[], enable: unknown[]) => Promise<void> }) => (
    <button type="button" onClick={() => p.onConfirmInstall([{ modid: 'dep' }], [])}>
      confirm plan for {p.plan.primaryName}
    </button>
  ),
}));

// The wait for the restarted core never ends here; its own test is beside it.
vi.mock('./lib/reconnect', () => ({ waitForRestart: () => new Promise(() => {}) }));

const release = { releaseid: 1, mainfile: 'https://mods.example/f.zip', filename: 'farm.zip', modidstr: 'farmlife' };
const plan = (statuses: string[]) => ({
  primaryModid: 'farmlife',
  primaryName: 'Farm Life',
  primaryVersion: '1.0',
  primaryUrl: release.mainfile,
  primaryFilename: 'farm.zip',
  primaryReplaceOldFilename: null,
  gameRequirements: {},
  dependencies: statuses.map((status, i) => ({ modid: `d${i}`, status })),
  unresolvedWarnings: [],
});

const stonePath = localMod('stonepath', { name: 'Stone Path' });

function core(over: Record<string, Reply> = {}) {
  return fakeCore({
    get_settings: () => settingsRecord(),
    list_local_mods: () => [stonePath],
    list_profiles: () => [],
    list_mod_configs: () => [],
    get_game_status: () => ({ running: false, pid: null }),
    check_app_update: fail('Command check_app_update not found'),
    ...over,
  });
}

async function start(over: Record<string, Reply> = {}) {
  const c = core(over);
  await act(async () => {
    renderWithCore(c, <App />);
  });
  return c;
}

const tab = (id: string) => document.querySelector(`[data-tab="${id}"]`) as HTMLElement;
const banner = () => screen.queryByTestId('error-banner')?.textContent ?? null;

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.documentElement.removeAttribute('data-theme');
});

describe('start-up', () => {
  it('opens the onboarding wizard over the Installed page when onboarding is not completed', async () => {
    await start({ get_settings: () => settingsRecord({ onboardingCompleted: false }) });
    expect(screen.getByRole('dialog', { name: 'Welcome to Hollowfen Mod Manager' })).toBeTruthy();
    expect(screen.getByTestId('page-installed')).toBeTruthy();
  });

  it('checks mod updates only when asked to', async () => {
    const quiet = await start();
    expect(quiet.argsOf('check_mod_updates')).toEqual([]);
    cleanup();
    const eager = await start({
      get_settings: () => settingsRecord({ autoCheckUpdates: true }),
      check_mod_updates: () => [stonePath, localMod('b')],
    });
    expect(eager.argsOf('check_mod_updates')).toHaveLength(1);
    expect(screen.getByTestId('active-mods').textContent).toBe('2 / 2');
  });

  it.each([
    ['temporal-rift', 'temporal-rift'],
    [null, 'forge-ember'],
    ['default', 'forge-ember'],
  ])('with %j in the settings and another theme stored, shows and stores %j', async (theme, shown) => {
    localStorage.setItem('hfm_theme', 'rustworks');
    await start({ get_settings: () => settingsRecord({ theme }) });
    expect(document.documentElement.getAttribute('data-theme')).toBe(shown);
    expect(localStorage.getItem('hfm_theme')).toBe(shown);
  });

  it('shows a failed settings load and still lists the mods', async () => {
    const c = await start({ get_settings: fail('Failed to parse settings.json: bad') });
    expect(banner()).toBe('Failed to parse settings.json: bad');
    expect(c.argsOf('list_local_mods')).toHaveLength(1);
    expect(c.argsOf('check_mod_updates')).toEqual([]);
  });
});

describe('installing a release', () => {
  const installReplies = (statuses: string[]) => ({
    get_moddb_detail: () => ({ modid: 77, name: 'Farm Life', releases: [release] }),
    resolve_mod_install_plan: () => plan(statuses),
    download_mod: () => null,
  });

  it('downloads at once when every dependency is installed', async () => {
    const c = await start(installReplies(['installed']));
    fireEvent.click(tab('browse'));
    await act(async () => fireEvent.click(screen.getByText('quick install')));
    expect(c.argsOf('resolve_mod_install_plan')[0]).toMatchObject({ modid: 'farmlife', modName: 'Farm Life' });
    expect(c.argsOf('download_mod')).toEqual([
      { modid: 'farmlife', url: release.mainfile, filename: 'farm.zip', replaceOldFilename: null },
    ]);
    expect(screen.queryByText(/confirm plan/)).toBeNull();
  });

  it('holds the plan for the dialog when a dependency is missing, and reports failed rows in one line', async () => {
    const c = await start({
      ...installReplies(['installed', 'missing']),
      download_mods_batch: () => ({
        succeeded: [],
        enabled: [],
        failed: [
          { modid: 'a', filename: 'a.zip', error: 'Download failed with HTTP 404' },
          { modid: 'b', filename: '', error: 'Invalid mod filename' },
        ],
      }),
    });
    fireEvent.click(tab('browse'));
    await act(async () => fireEvent.click(screen.getByText('quick install')));
    expect(c.argsOf('download_mod')).toEqual([]);
    await act(async () => fireEvent.click(screen.getByText('confirm plan for Farm Life')));
    expect(banner()).toBe('Some downloads failed: a.zip: Download failed with HTTP 404; b: Invalid mod filename');
  });

  // The release may not name its text id: the plan is then resolved by the numeric one.
  it.each([['stonepath'], [null]])('keeps the details panel of an installed mod busy while its plan resolves (release id %j)', async (modidstr) => {
    const held = deferred<unknown>();
    const c = await start({
      get_moddb_detail: () =>
        detail(1234, { name: 'Stone Path', releases: [{ ...release, modidstr, modversion: '1.0' } as ModDbRelease] }),
      inspect_mod_dependencies_batch: () => [],
      resolve_mod_install_plan: () => held.promise,
    });
    await act(async () => fireEvent.click(screen.getByTestId('mod-row')));
    const install = () => screen.getByRole('button', { name: /Install v1.0|Installing/ }) as HTMLButtonElement;
    await act(async () => fireEvent.click(install()));
    expect(install().disabled).toBe(true);
    fireEvent.click(install());
    expect(c.argsOf('resolve_mod_install_plan')).toHaveLength(1);
    await act(async () => held.reject(new Error('Hollowfen data path is not configured')));
  });

  it('names the mod when it has no downloadable release', async () => {
    await start({ get_moddb_detail: () => ({ modid: 77, name: 'Farm Life', releases: [] }) });
    fireEvent.click(tab('browse'));
    await act(async () => fireEvent.click(screen.getByText('quick install')));
    expect(banner()).toBe('No downloadable release found for Farm Life');
  });
});

describe('installed mods flows', () => {
  const outdated = localMod('stonepath', {
    name: 'Stone Path',
    updateAvailable: true,
    latestVersion: '2.0.0',
    latestDownloadUrl: 'https://mods.example/stone-2.zip',
    latestFilename: 'stonepath-2.zip',
  });
  const updateThroughDialog = async () => {
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Update to v2.0.0/ })));
    const dialog = screen.getByRole('dialog', { name: 'Update Stone Path' });
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: /Update to v2.0.0/ })));
  };

  it('toggles a mod and reloads the list; a failure goes to the banner', async () => {
    let failNext = false;
    const c = await start({
      toggle_local_mod: () => {
        if (failNext) throw new Error('Mod file not found: stonepath.zip');
        return null;
      },
    });
    await act(async () => fireEvent.click(screen.getByRole('switch', { name: 'Stone Path' })));
    expect(c.argsOf('toggle_local_mod')).toEqual([{ filename: 'stonepath.zip', modid: 'stonepath', enable: false }]);
    expect(c.argsOf('list_local_mods')).toHaveLength(2);
    failNext = true;
    await act(async () => fireEvent.click(screen.getByRole('switch', { name: 'Stone Path' })));
    expect(banner()).toBe('Mod file not found: stonepath.zip');
  });

  it('closes the update dialog after a failed update, with the failure in the banner', async () => {
    const c = await start({
      list_local_mods: () => [outdated],
      get_moddb_detail: () => ({ releases: [] }),
      download_mod: fail('Download failed with HTTP 503'),
    });
    await updateThroughDialog();
    expect(c.argsOf('download_mod')).toEqual([
      { modid: 'stonepath', url: outdated.latestDownloadUrl, filename: 'stonepath-2.zip', replaceOldFilename: 'stonepath.zip' },
    ]);
    expect(banner()).toBe('Download failed with HTTP 503');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each<[string, Reply]>([
    ['fails', fail('Download failed with HTTP 503')],
    ['succeeds', () => null],
  ])('leaves the row ready for another try when the update %s without a closing event', async (_, reply) => {
    const c = await start({ list_local_mods: () => [outdated], get_moddb_detail: () => ({ releases: [] }) });
    c.handle('download_mod', (args) => {
      const progress = { modid: 'stonepath', filename: 'stonepath-2.zip', bytesReceived: 5, totalBytes: 10, done: false, error: null };
      c.emit('download-progress', progress);
      return reply(args);
    });
    await updateThroughDialog();
    const row = screen.getByRole('button', { name: /Update to v2.0.0/ }) as HTMLButtonElement;
    expect(row.disabled).toBe(false);
  });

  it('reads the settings back after an update, which may have left the vanilla profile', async () => {
    const c = await start({
      get_settings: () => settingsRecord({ activeProfileId: 'vanilla' }),
      list_local_mods: () => [outdated],
      list_profiles: () => [profile('default'), profile('vanilla')],
      get_moddb_detail: () => ({ releases: [] }),
      download_mod: () => {
        c.handle('get_settings', () => settingsRecord({ activeProfileId: 'default' }));
        return null;
      },
    });
    await updateThroughDialog();
    const switcher = screen.getByRole('combobox', { name: 'Switch active mod profile' }) as HTMLSelectElement;
    expect(switcher.value).toBe('default');
  });

  it('shows a failure to open the Mods folder', async () => {
    await start({ open_mods_folder: fail('Failed to open Mods folder: no handler') });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Mods Folder/ })));
    expect(banner()).toBe('Failed to open Mods folder: no handler');
  });
});

describe('onboarding', () => {
  const notDone = () => settingsRecord({ onboardingCompleted: false, activeProfileId: null, theme: 'default' });
  const toStep3 = () => {
    fireEvent.click(screen.getByRole('button', { name: /Continue/ }));
    fireEvent.click(screen.getByRole('button', { name: /Continue/ }));
  };

  it('keeps the wizard open and shows the reason when finishing fails', async () => {
    await start({ get_settings: notDone, save_app_settings: fail('Failed to finalize settings.json: disk full') });
    toStep3();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Finish Setup/ })));
    expect(banner()).toBe('Failed to finalize settings.json: disk full');
    expect(screen.getByRole('button', { name: /Finish Setup/ })).toBeTruthy();
  });

  it('ignores Skip while finishing', async () => {
    let release!: () => void;
    const c = await start({
      get_settings: notDone,
      save_app_settings: ({ settings }) => new Promise((done) => (release = () => done(settings))),
      switch_profile: () => null,
    });
    toStep3();
    fireEvent.click(screen.getByRole('button', { name: /Finish Setup/ }));
    expect(screen.getByRole('button', { name: /Finishing/ })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Skip for now' }));
    await act(async () => release());
    expect(c.argsOf('save_app_settings')).toHaveLength(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('switches to the chosen starting profile after saving', async () => {
    const c = await start({
      get_settings: notDone,
      save_app_settings: ({ settings }) => settings,
      switch_profile: () => null,
    });
    fireEvent.click(screen.getByRole('button', { name: /Continue/ }));
    fireEvent.click(screen.getByRole('button', { name: /Vanilla \(Clean Slate\)/ }));
    fireEvent.click(screen.getByRole('button', { name: /Continue/ }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Finish Setup/ })));
    expect(c.argsOf('save_app_settings')[0].settings).toMatchObject({ onboardingCompleted: true, theme: 'forge-ember' });
    expect(c.argsOf('switch_profile')).toEqual([{ profileId: 'vanilla' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('developer mode', () => {
  it('unlocks after repeated Settings clicks, and the count resets after a pause', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await start();
    for (let i = 0; i < DEV_UNLOCK_CLICKS - 1; i++) fireEvent.click(tab('settings'));
    act(() => vi.advanceTimersByTime(5000));
    fireEvent.click(tab('installed'));
    for (let i = 0; i < DEV_UNLOCK_CLICKS - 1; i++) fireEvent.click(tab('settings'));
    expect(localStorage.getItem('hfm_dev_mode')).toBeNull();
    fireEvent.click(tab('settings'));
    expect(localStorage.getItem('hfm_dev_mode')).toBe('1');
    expect(within(tab('settings')).getByText('Dev')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Lock Developer Mode/ }));
    expect(localStorage.getItem('hfm_dev_mode')).toBeNull();
    await waitFor(() => expect(screen.queryByText('Developer Mode')).toBeNull());
  });
});

describe('application update', () => {
  const info = {
    currentVersion: '1.2.5',
    latestVersion: '1.3.0',
    updateAvailable: true,
    releaseNotes: 'Faster.',
    htmlUrl: 'https://github.com/hollowfen/hollowfen-mod-manager/releases/tag/v1.3.0',
    downloadUrl: 'https://github.com/hollowfen/hollowfen-mod-manager/releases/download/v1.3.0/hfm-linux-x64.zip',
  };
  const updateBanner = () => screen.queryByTestId('update-banner');

  it('holds an available update: the banner opens the dialog, a failed install is shown and can be retried', async () => {
    const c = await start({
      check_app_update: () => info,
      install_app_update: fail('Update SHA-256 verification failed; aborting installation'),
    });
    expect(updateBanner()?.textContent).toContain('HFM v1.3.0 is available (you are on v1.2.5).');
    fireEvent.click(within(updateBanner()!).getByRole('button', { name: /Changelog/ }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Faster.')).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: /Update & Restart/ })));
    expect(c.argsOf('install_app_update')).toEqual([{ expectedVersion: '1.3.0' }]);
    expect(banner()).toContain('Update SHA-256 verification failed; aborting installation');
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(within(screen.getByRole('dialog')).getByRole('button', { name: /Update & Restart/ })).toHaveProperty('disabled', false);

    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(updateBanner()).toBeTruthy();
    fireEvent.click(within(updateBanner()!).getByRole('button', { name: 'Dismiss update' }));
    expect(updateBanner()).toBeNull();
  });

  it('runs one install at a time: the banner busy makes the Settings card busy, and its click sends nothing', async () => {
    const pending = deferred<null>();
    const c = await start({ check_app_update: () => info, install_app_update: () => pending.promise });
    await act(async () => fireEvent.click(within(updateBanner()!).getByRole('button', { name: 'Update & Restart' })));
    fireEvent.click(tab('settings'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' })));
    const card = within(screen.getByTestId('update-info')).getByRole('button', { name: /Installing & Restarting/ });
    expect(card).toHaveProperty('disabled', true);
    await act(async () => fireEvent.click(card));
    expect(c.argsOf('install_app_update')).toEqual([{ expectedVersion: '1.3.0' }]);
  });

  it('says it is restarting once the core has handed over in the browser mode', async () => {
    await start({ check_app_update: () => info, install_app_update: () => null });
    await act(async () => fireEvent.click(within(updateBanner()!).getByRole('button', { name: 'Update & Restart' })));
    expect(screen.getByTestId('restart-notice').textContent).toContain('this page reconnects by itself');
    expect(updateBanner()).toBeNull();
    expect(banner()).toBeNull();
  });

  it('tells at start why the update after the last run failed', async () => {
    const why = 'The update to v1.3.0 could not be installed: Could not copy hollowfen-mod-manager into /opt/hfm. Version 1.2.5 was kept.';
    await start({ check_app_update: () => info, get_update_failure: () => why });
    expect(banner()).toContain(why);
  });

  it('without a download only opens the release page', async () => {
    const c = await start({ check_app_update: () => ({ ...info, downloadUrl: null }), open_external_url: () => null });
    await act(async () => fireEvent.click(within(updateBanner()!).getByRole('button', { name: 'Update & Restart' })));
    expect(c.argsOf('open_external_url')).toEqual([{ url: info.htmlUrl }]);
    expect(c.argsOf('install_app_update')).toEqual([]);
  });

  it.each([
    ['no newer release', { check_app_update: () => ({ ...info, updateAvailable: false }) }],
    ['a failed settings load', { get_settings: fail('bad settings'), check_app_update: () => info }],
  ])('shows no banner after %s', async (_, over) => {
    const c = await start(over);
    expect(updateBanner()).toBeNull();
    if ('get_settings' in over) expect(c.argsOf('check_app_update')).toEqual([]);
  });
});
