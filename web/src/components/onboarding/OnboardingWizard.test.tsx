import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AppSettings } from '../../lib/types';
import { fakeCore, renderWithCore, settingsRecord } from '../testing/fakeCore';
import { OnboardingWizard } from './OnboardingWizard';

afterEach(() => {
  cleanup();
  document.documentElement.removeAttribute('data-theme');
});

function renderWizard(settings: AppSettings, replies = {}) {
  const onComplete = vi.fn(async () => {});
  renderWithCore(fakeCore(replies), <OnboardingWizard settings={settings} onComplete={onComplete} onSkip={vi.fn(async () => {})} />);
  return onComplete;
}
const next = () => fireEvent.click(screen.getByRole('button', { name: /Continue/ }));
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe('onboarding wizard', () => {
  it('preselects the default profile and theme for fresh settings', () => {
    renderWizard(settingsRecord({ activeProfileId: null, theme: 'default' }));
    next();
    expect(screen.getByRole('button', { name: /Default \(Keep Existing Mods\)/, pressed: true })).toBeTruthy();
    expect(screen.getByRole('button', { name: /Forge Ember/, pressed: true })).toBeTruthy();
  });

  it('keeps a custom active profile when no card is chosen', async () => {
    const onComplete = renderWizard(settingsRecord({ activeProfileId: 'modded' }));
    next();
    expect(screen.queryByRole('button', { pressed: true, name: /Vanilla|Default/ })).toBeNull();
    next();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Finish Setup/ })));
    expect(onComplete).toHaveBeenCalledWith(expect.objectContaining({ activeProfileId: 'modded' }), 'modded');
  });

  it('tags typed paths at once, and saves blank paths and the chosen theme', async () => {
    const onComplete = renderWizard(settingsRecord({ dataPath: null }));
    expect(screen.getByText('Required for mods')).toBeTruthy();
    fireEvent.change(field('HollowfenData Folder'), { target: { value: 'D:/x' } });
    expect(screen.queryByText('Required for mods')).toBeNull();
    fireEvent.change(field('HollowfenData Folder'), { target: { value: '   ' } });
    fireEvent.change(field('Hollowfen.exe'), { target: { value: '  C:/g.exe ' } });
    next();
    fireEvent.click(screen.getByRole('button', { name: /Seraph Light/ }));
    expect(document.documentElement.getAttribute('data-theme')).toBe('seraph-light');
    next();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Finish Setup/ })));
    expect(onComplete).toHaveBeenCalledWith(
      { ...settingsRecord({ dataPath: null }), gameExePath: 'C:/g.exe', dataPath: null, theme: 'seraph-light', onboardingCompleted: true },
      'default',
    );
  });

  it('Auto-Detect that finds only the data folder leaves a typed executable', async () => {
    renderWizard(settingsRecord({ dataPath: null }), { detect_paths: () => ({ gameExePath: null, dataPath: 'D:/HollowfenData' }) });
    fireEvent.change(field('Hollowfen.exe'), { target: { value: 'C:/mine.exe' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Auto-Detect/ })));
    expect(field('Hollowfen.exe').value).toBe('C:/mine.exe');
    expect(field('HollowfenData Folder').value).toBe('D:/HollowfenData');
  });

  it('goes back one step at a time; step 1 has no Back', () => {
    renderWizard(settingsRecord());
    expect(screen.queryByRole('button', { name: /Back/ })).toBeNull();
    next();
    next();
    expect(screen.getByText("You're Ready to Mod")).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Back/ }));
    expect(screen.getByText('Choose Your Starting Profile')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Back/ }));
    expect(screen.getByText('Locate Hollowfen')).toBeTruthy();
  });
});
