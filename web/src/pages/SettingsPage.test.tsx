import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fail, fakeCore, renderWithCore, settingsRecord } from '../components/testing/fakeCore';
import type { AppSettings } from '../lib/types';
import { diagnosticsText, SettingsPage, type SettingsPageProps } from './SettingsPage';

afterEach(() => {
  cleanup();
  document.documentElement.removeAttribute('data-theme');
});

function renderPage(over: Partial<SettingsPageProps> = {}, replies = {}) {
  const props: SettingsPageProps = {
    settings: settingsRecord({ gameExePath: 'C:/g/Hollowfen.exe', launchArgs: '--x', theme: 'no-such-theme' }),
    onSaveSettings: vi.fn(async () => {}),
    onOpenOnboarding: vi.fn(),
    onError: vi.fn(),
    ...over,
  };
  const core = fakeCore(replies);
  renderWithCore(core, <SettingsPage {...props} />);
  return { props, core };
}

const saved = (props: SettingsPageProps, call = 0) => vi.mocked(props.onSaveSettings).mock.calls[call][0] as AppSettings;

describe('settings page', () => {
  it('saves blank fields as null and sends the other fields back unchanged', async () => {
    const { props } = renderPage();
    fireEvent.change(screen.getByLabelText('Hollowfen Executable (Hollowfen.exe)'), { target: { value: '   ' } });
    fireEvent.change(screen.getByLabelText(/Custom Launch Arguments/), { target: { value: '' } });
    fireEvent.click(screen.getByRole('switch'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save Settings' })));
    expect(saved(props)).toEqual({ ...props.settings, gameExePath: null, launchArgs: null, autoCheckUpdates: true });
    expect(screen.getByText('Saved')).toBeTruthy();
  });

  it('a theme click saves only the theme and keeps an unsaved edit in its field', async () => {
    const { props } = renderPage();
    // An unknown stored theme highlights the default one.
    expect(screen.getByRole('button', { name: /Forge Ember/, pressed: true })).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Hollowfen Executable (Hollowfen.exe)'), { target: { value: 'D:/new.exe' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Rustworks/ })));
    expect(document.documentElement.getAttribute('data-theme')).toBe('rustworks');
    expect(saved(props)).toEqual({ ...props.settings, theme: 'rustworks' });
    expect((screen.getByLabelText('Hollowfen Executable (Hollowfen.exe)') as HTMLInputElement).value).toBe('D:/new.exe');
  });

  it.each<[string, () => void, Record<string, () => unknown>, Partial<SettingsPageProps>]>([
    ['a failed save', () => fireEvent.click(screen.getByRole('button', { name: 'Save Settings' })), {}, { onSaveSettings: () => Promise.reject(new Error('Failed to serialize settings: x')) }],
    ['a failed theme save', () => fireEvent.click(screen.getByRole('button', { name: /Rustworks/ })), {}, { onSaveSettings: () => Promise.reject(new Error('Failed to serialize settings: x')) }],
    ['a failed folder opening', () => fireEvent.click(screen.getByRole('button', { name: 'Data Folder' })), { open_data_folder: fail('Failed to serialize settings: x') }, {}],
    ['a failed cache clear', () => fireEvent.click(screen.getByRole('button', { name: /Clear Mod DB Cache/ })), { clear_moddb_cache: fail('Failed to serialize settings: x') }, { devMode: true }],
  ])('%s reaches the error banner', async (_name, act_, replies, over) => {
    const { props } = renderPage(over, replies);
    await act(async () => act_());
    expect(props.onError).toHaveBeenCalledWith('Failed to serialize settings: x');
    expect(screen.queryByText('Saved')).toBeNull();
    expect(screen.queryByText('Cache Cleared')).toBeNull();
  });

  it('fills only what Auto-Detect found', async () => {
    renderPage({}, { detect_paths: () => ({ gameExePath: null, dataPath: 'D:/HollowfenData' }) });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Auto-Detect/ })));
    expect((screen.getByLabelText('Hollowfen Executable (Hollowfen.exe)') as HTMLInputElement).value).toBe('C:/g/Hollowfen.exe');
    expect((screen.getByLabelText('HollowfenData Folder') as HTMLInputElement).value).toBe('D:/HollowfenData');
  });

  it('shows the developer card only in developer mode', () => {
    renderPage();
    expect(screen.queryByText('Developer Mode')).toBeNull();
  });

  it('diagnostics hold the settings, the user agent and the time, nothing else', () => {
    const settings = settingsRecord();
    const text = diagnosticsText(settings, 'UA/1', new Date(Date.UTC(2025, 0, 31, 12, 34, 56, 789)));
    expect(JSON.parse(text)).toEqual({ settings, userAgent: 'UA/1', timestamp: '2025-01-31T12:34:56.789Z' });
    expect(text.split('\n')[1]).toBe('  "settings": {');
  });
});

describe('HFM Updates card', () => {
  const info = {
    currentVersion: '1.2.5',
    latestVersion: '1.3.0',
    updateAvailable: true,
    releaseNotes: 'Notes',
    htmlUrl: 'https://github.com/hollowfen/hollowfen-mod-manager/releases',
    downloadUrl: 'https://github.com/x.zip',
  };
  const checkNow = () => act(async () => fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' })));

  it('shows the check, and a failed install in the card with the button usable again', async () => {
    const { core, props } = renderPage({}, { check_app_update: () => info, install_app_update: fail('Failed to download update: reset') });
    await checkNow();
    expect(screen.getByText('Update available: v1.3.0 (current v1.2.5)')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Update & Restart (v1.3.0)' })));
    expect(core.argsOf('install_app_update')).toEqual([{ expectedVersion: '1.3.0' }]);
    expect(screen.getByRole('alert').textContent).toBe('Failed to download update: reset');
    expect(screen.getByRole('button', { name: 'Update & Restart (v1.3.0)' })).toHaveProperty('disabled', false);
    expect(props.onError).not.toHaveBeenCalled();
  });

  it('keeps the earlier answer when a later check fails, and says when up to date', async () => {
    const { core } = renderPage({}, { check_app_update: () => ({ ...info, updateAvailable: false }) });
    await checkNow();
    expect(screen.getByText('You are up to date (v1.2.5)')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Update & Restart/ })).toBeNull();
    core.handle('check_app_update', fail('GitHub API returned HTTP 503 Service Unavailable'));
    await checkNow();
    expect(screen.getByRole('alert').textContent).toBe('GitHub API returned HTTP 503 Service Unavailable');
    expect(screen.getByText('You are up to date (v1.2.5)')).toBeTruthy();
  });
});
