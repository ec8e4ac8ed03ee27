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
