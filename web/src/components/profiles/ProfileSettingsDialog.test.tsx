import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setPathPresenter } from '../../lib/dialog';
import type { ModProfile, ProfileSettings } from '../../lib/types';
import { deferred, localMod, profile } from '../testing/fakeCore';
import { ProfileSettingsDialog } from './ProfileSettingsDialog';

afterEach(cleanup);

const stored = profile('pack', {
  name: 'Pack',
  settings: {
    gameVersion: '1.21',
    exePathOverride: null,
    maxRamMb: 4096,
    launchArgsOverride: null,
    notes: 'v1',
    pinnedModVersions: { ExampleMod: '1.0.0', gone: '2.0', same: '1.0.0' },
    sourceUrl: 'https://packs.example/pack.json',
  },
});

function dialog(p: ModProfile = stored, onSave = vi.fn((_id: string, _s: ProfileSettings) => Promise.resolve())) {
  const onSnapshotVersions = vi.fn(() => Promise.resolve());
  const ui = (pr: ModProfile) => (
    <ProfileSettingsDialog
      profile={pr}
      localMods={[localMod('examplemod', { version: '1.1.0' }), localMod('same')]}
      onClose={() => {}}
      onSave={onSave}
      onSnapshotVersions={onSnapshotVersions}
    />
  );
  const view = render(ui(p));
  return { onSave, onSnapshotVersions, rerender: (pr: ModProfile) => view.rerender(ui(pr)) };
}

const ram = () => screen.getByLabelText('Maximum RAM (MB)') as HTMLInputElement;
const pressed = () => screen.queryAllByRole('button', { pressed: true }).map((b) => b.textContent);
const save = () => act(async () => fireEvent.click(screen.getByText('Save Profile Settings')));

describe('ProfileSettingsDialog', () => {
  it.each([
    ['3000', false, undefined],
    ['3072', true, 3072],
    ['', true, null],
  ])('RAM %j: submitted %s', async (typed, submitted, saved) => {
    const { onSave } = dialog();
    fireEvent.change(ram(), { target: { value: typed } });
    await save();
    expect(onSave.mock.calls.length).toBe(submitted ? 1 : 0);
    if (submitted) expect(onSave.mock.calls[0][1].maxRamMb).toBe(saved);
  });

  it('ties presets and the number field together', () => {
    dialog();
    expect(pressed()).toEqual(['4 GB']);
    fireEvent.click(screen.getByText('8 GB'));
    expect(ram().value).toBe('8192');
    fireEvent.change(ram(), { target: { value: '8000' } });
    expect(pressed()).toEqual([]);
    fireEvent.change(ram(), { target: { value: '12288' } });
    expect(pressed()).toEqual(['12 GB']);
    fireEvent.change(ram(), { target: { value: '' } });
    expect(pressed()).toEqual(['Auto']);
  });

  it('saves blanks as null and keeps pins and source; marks the save', async () => {
    const { onSave } = dialog();
    fireEvent.change(screen.getByPlaceholderText('e.g. 1.22.7'), { target: { value: '   ' } });
    fireEvent.change(screen.getByPlaceholderText('Uses global Settings executable if blank'), { target: { value: ' C:\\g\\Hollowfen.exe ' } });
    await save();
    expect(onSave).toHaveBeenCalledWith('pack', {
      gameVersion: null,
      exePathOverride: 'C:\\g\\Hollowfen.exe',
      launchArgsOverride: null,
      notes: 'v1',
      maxRamMb: 4096,
      pinnedModVersions: stored.settings.pinnedModVersions,
      sourceUrl: 'https://packs.example/pack.json',
    });
    expect(screen.getByText('Saved')).toBeTruthy();
  });

  it('lists pins against installed versions, case-insensitively', () => {
    dialog();
    const rows = Array.from(screen.getByTestId('pins').querySelectorAll('li')).map((li) => li.textContent);
    expect(rows).toEqual(['ExampleModv1.0.0 (now v1.1.0)', 'gonev2.0', 'samev1.0.0']);
    expect(screen.getByText('Pinned Mod Versions (3)')).toBeTruthy();
  });

  it('disables Save during a snapshot, then shows the stored values over unsaved edits', async () => {
    const pending = deferred<void>();
    const { onSnapshotVersions, rerender } = dialog();
    onSnapshotVersions.mockReturnValueOnce(pending.promise);
    fireEvent.change(screen.getByPlaceholderText('e.g. 1.22.7'), { target: { value: 'typed' } });
    fireEvent.click(screen.getByText('Snapshot Mod Versions'));
    expect(screen.getByText('Snapshotting...').closest('button')!.disabled).toBe(true);
    expect(screen.getByText('Save Profile Settings').closest('button')!.disabled).toBe(true);
    rerender({ ...stored, settings: { ...stored.settings, pinnedModVersions: { same: '1.0.0' } } });
    await act(async () => pending.resolve());
    expect((screen.getByPlaceholderText('e.g. 1.22.7') as HTMLInputElement).value).toBe('1.21');
    expect(screen.getByText('Pinned Mod Versions (1)')).toBeTruthy();
    expect(screen.getByText('Save Profile Settings').closest('button')!.disabled).toBe(false);
  });

  it('Browse puts a chosen path in the field and leaves it on cancel', async () => {
    const answers: Array<string | null> = ['/games/Hollowfen.exe', null];
    const titles: string[] = [];
    const remove = setPathPresenter((req) => {
      titles.push(`${req.title} [${req.filters.map((f) => `${f.name}:${f.extensions}`).join()}]`);
      return Promise.resolve(answers.shift()!);
    });
    dialog();
    const field = screen.getByPlaceholderText('Uses global Settings executable if blank') as HTMLInputElement;
    await act(async () => fireEvent.click(screen.getByText('Browse')));
    await act(async () => fireEvent.click(screen.getByText('Browse')));
    remove();
    expect(field.value).toBe('/games/Hollowfen.exe');
    expect(titles).toEqual(['Select Hollowfen.exe for Pack [Executable:exe]', 'Select Hollowfen.exe for Pack [Executable:exe]']);
  });
});
