import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, fail, fakeCore, profile, renderWithCore } from '../components/testing/fakeCore';
import type { ImportResult, ModProfile } from '../lib/types';
import { ProfilesPage, ramChip, type ProfilesPageProps } from './ProfilesPage';

afterEach(cleanup);

function pageProps(profiles: ModProfile[], over: Partial<ProfilesPageProps> = {}): ProfilesPageProps {
  return {
    profiles,
    localMods: [],
    activeProfileId: 'default',
    onSwitchProfile: vi.fn(),
    onCreateProfile: vi.fn(),
    onRenameProfile: vi.fn(),
    onDeleteProfile: vi.fn(),
    onUpdateProfileSettings: vi.fn(() => Promise.resolve()),
    onSnapshotProfileVersions: vi.fn(() => Promise.resolve()),
    onModpackImported: vi.fn(),
    onError: vi.fn(),
    ...over,
  };
}

function page(profiles: ModProfile[], over: Partial<ProfilesPageProps> = {}) {
  const props = pageProps(profiles, over);
  const view = render(<ProfilesPage {...props} />);
  return { props, view };
}

const builtins = [
  profile('default', { name: 'Default', isBuiltin: true, enabledModids: ['a'] }),
  profile('vanilla', { name: 'Vanilla', isBuiltin: true, enabledModids: ['x', 'y'] }),
];
const card = (name: string) => screen.getByText(name).closest('[data-testid="profile-card"]') as HTMLElement;
const nameField = () => screen.getByPlaceholderText('New profile name (e.g. Homestead Server)...');

describe('ProfilesPage', () => {
  it('creates with the trimmed name and the flag, empties the field afterwards, one at a time', async () => {
    const pending = deferred<void>();
    const onCreateProfile = vi.fn(() => pending.promise);
    page(builtins, { onCreateProfile });
    const create = screen.getByText('Create Profile').closest('button')!;
    fireEvent.change(nameField(), { target: { value: '   ' } });
    expect(create.disabled).toBe(true);
    fireEvent.submit(nameField());
    expect(onCreateProfile).not.toHaveBeenCalled();

    fireEvent.click(screen.getByLabelText('Snapshot enabled mods'));
    fireEvent.change(nameField(), { target: { value: '  Homestead  ' } });
    fireEvent.submit(nameField());
    fireEvent.submit(nameField());
    expect(onCreateProfile).toHaveBeenCalledTimes(1);
    expect(onCreateProfile).toHaveBeenCalledWith('Homestead', false);
    await act(async () => pending.resolve());
    expect((nameField() as HTMLInputElement).value).toBe('');
    expect((screen.getByLabelText('Snapshot enabled mods') as HTMLInputElement).checked).toBe(false);
  });

  it('shows built-ins without rename and delete, vanilla text, mod counts and the active card', () => {
    const { props } = page([
      ...builtins,
      profile('one', { name: 'One', enabledModids: ['m'] }),
      profile('none', { name: 'None' }),
    ]);
    expect(within(card('Default')).queryByLabelText('Rename profile')).toBeNull();
    expect(within(card('Vanilla')).queryByLabelText('Delete profile')).toBeNull();
    expect(within(card('Vanilla')).getByText('All mods moved to ModsDisabled')).toBeTruthy();
    expect(within(card('One')).getByText('1 enabled mod')).toBeTruthy();
    expect(within(card('None')).getByText('0 enabled mods')).toBeTruthy();
    expect(within(card('Default')).getByText('Active Profile')).toBeTruthy();
    fireEvent.click(within(card('Vanilla')).getByText('Activate'));
    fireEvent.click(within(card('One')).getByLabelText('Delete profile'));
    expect(props.onSwitchProfile).toHaveBeenCalledWith('vanilla');
    expect(props.onDeleteProfile).toHaveBeenCalledWith('one');
  });

  it.each([
    [512, '1 GB RAM'],
    [1536, '2 GB RAM'],
    [6144, '6 GB RAM'],
    [0, null],
    [null, null],
  ])('RAM chip of %s MB', (mb, chip) => {
    expect(ramChip(mb)).toBe(chip);
  });

  it('shows the chip row only when a chip has content', () => {
    page([
      profile('bare', { name: 'Bare', settings: { ...profile('x').settings, maxRamMb: 0, gameVersion: '' } }),
      profile('full', {
        name: 'Full',
        settings: { ...profile('x').settings, maxRamMb: 6144, gameVersion: '1.21', pinnedModVersions: { a: '1', b: '2' } },
      }),
    ]);
    expect(within(card('Bare')).queryByTestId('profile-chips')).toBeNull();
    expect(within(card('Full')).getByTestId('profile-chips').textContent).toBe('HF 1.216 GB RAM2 pinned');
  });

  it.each([
    ['Enter commits the trimmed name', (f: HTMLElement) => {
      fireEvent.change(f, { target: { value: '  Server Pack ' } });
      fireEvent.keyDown(f, { key: 'Enter' });
    }, [['mine', 'Server Pack']]],
    ['losing focus commits', (f: HTMLElement) => {
      fireEvent.change(f, { target: { value: 'Other' } });
      fireEvent.blur(f);
    }, [['mine', 'Other']]],
    ['a blank name sends nothing', (f: HTMLElement) => {
      fireEvent.change(f, { target: { value: '   ' } });
      fireEvent.keyDown(f, { key: 'Enter' });
    }, []],
    ['Escape never sends', (f: HTMLElement) => {
      fireEvent.change(f, { target: { value: 'Changed' } });
      fireEvent.keyDown(f, { key: 'Escape' });
      fireEvent.blur(f);
    }, []],
  ])('rename: %s', async (_name, act_, calls) => {
    const { props } = page([profile('mine', { name: 'Mine' })]);
    fireEvent.click(screen.getByLabelText('Rename profile'));
    const field = screen.getByLabelText('Profile name');
    expect(document.activeElement).toBe(field);
    expect((field as HTMLInputElement).value).toBe('Mine');
    await act(async () => act_(field));
    expect(vi.mocked(props.onRenameProfile).mock.calls).toEqual(calls);
    expect(screen.queryByLabelText('Profile name')).toBeNull();
  });

  it('reports a failed settings save or snapshot in the banner and shows no saved mark', async () => {
    const onError = vi.fn();
    page(builtins, {
      onError,
      onUpdateProfileSettings: () => Promise.reject(new Error("Profile 'default' not found")),
      onSnapshotProfileVersions: () => Promise.reject(new Error('Failed to read profiles.json: gone')),
    });
    fireEvent.click(within(card('Default')).getByLabelText('Profile settings'));
    await act(async () => fireEvent.click(screen.getByText('Save Profile Settings')));
    await act(async () => fireEvent.click(screen.getByText('Snapshot Mod Versions')));
    expect(onError.mock.calls).toEqual([["Profile 'default' not found"], ['Failed to read profiles.json: gone']]);
    expect(screen.queryByText('Saved')).toBeNull();
    expect(screen.getByText('Save Profile Settings').closest('button')!.disabled).toBe(false);
    fireEvent.click(screen.getByLabelText('Close'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a saved mark does not follow the dialog to the next profile opened', async () => {
    page(builtins);
    fireEvent.click(within(card('Default')).getByLabelText('Profile settings'));
    await act(async () => fireEvent.click(screen.getByText('Save Profile Settings')));
    expect(screen.getByText('Saved')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Close'));
    fireEvent.click(within(card('Vanilla')).getByLabelText('Profile settings'));
    expect(screen.getByRole('dialog').getAttribute('aria-label')).toBe('Vanilla — Profile Settings');
    expect(screen.queryByText('Saved')).toBeNull();
  });

  it('re-syncs one profile at a time from its address into a further profile', async () => {
    const synced = (name: string, sourceUrl: string) =>
      profile(name.toLowerCase(), { name, settings: { ...profile('x').settings, sourceUrl } });
    const pending = deferred<ImportResult>();
    const core = fakeCore({ apply_modpack_import: () => pending.promise });
    const onModpackImported = vi.fn();
    const onError = vi.fn();
    const props = pageProps(
      [synced('Pack (Synced)', 'https://a.example/p.json'), synced('Other', 'https://b.example/o.json'), ...builtins],
      { onModpackImported, onError },
    );
    renderWithCore(core, <ProfilesPage {...props} />);
    expect(within(card('Default')).queryByLabelText('Sync latest modpack')).toBeNull();
    fireEvent.click(within(card('Pack (Synced)')).getByLabelText('Sync latest modpack'));
    fireEvent.click(within(card('Other')).getByLabelText('Sync latest modpack'));
    expect(core.argsOf('apply_modpack_import')).toEqual([
      {
        source: 'https://a.example/p.json',
        profileName: 'Pack (Synced) (Synced)',
        restoreConfigs: false,
        expectedManifestHash: null,
      },
    ]);
    expect((within(card('Pack (Synced)')).getByLabelText('Sync latest modpack') as HTMLButtonElement).disabled).toBe(true);
    const result = { profile: profile('new'), downloadedCount: 0, skippedMissing: [], restoredConfigs: 0 };
    await act(async () => pending.resolve(result));
    expect(onModpackImported).toHaveBeenCalledWith(result);

    core.handle('apply_modpack_import', fail('Remote modpack URLs cannot target local or private network hosts'));
    await act(async () => fireEvent.click(within(card('Other')).getByLabelText('Sync latest modpack')));
    expect(onError).toHaveBeenCalledWith('Remote modpack URLs cannot target local or private network hosts');
  });

  it('opens the share dialog for a card and the import dialog from the create bar', () => {
    page(builtins);
    fireEvent.click(within(card('Vanilla')).getByLabelText('Share modpack'));
    expect(screen.getByRole('dialog', { name: 'Share Modpack — Vanilla' })).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Close'));
    fireEvent.click(screen.getByText('Import Modpack'));
    expect(screen.getByRole('dialog', { name: 'Import Modpack' })).toBeTruthy();
  });
});
