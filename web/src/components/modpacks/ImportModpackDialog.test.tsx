import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setPathPresenter } from '../../lib/dialog';
import type { ModpackPreview } from '../../lib/types';
import { fail, fakeCore, profile, renderWithCore } from '../testing/fakeCore';
import { ImportModpackDialog } from './ImportModpackDialog';

afterEach(cleanup);

function previewOf(over: Partial<ModpackPreview> = {}): ModpackPreview {
  return {
    manifest: {
      formatVersion: 1,
      name: 'Friends Pack',
      author: null,
      description: 'For the weekend',
      gameVersion: '1.21.0',
      createdAt: 'unix:1',
      mods: [],
      includedConfigs: ['a.json', 'b.json'],
    },
    items: [
      { modid: 'a', name: 'Alpha', requestedVersion: null, resolvedVersion: '1.0.0', downloadUrl: null, filename: 'a.zip', status: 'installed' },
      { modid: 'b', name: 'Beta', requestedVersion: '2.0.0', resolvedVersion: '2.0.0', downloadUrl: 'https://x/b.zip', filename: 'b.zip', status: 'downloadable' },
      { modid: 'c', name: 'Gamma', requestedVersion: null, resolvedVersion: null, downloadUrl: null, filename: null, status: 'missing' },
    ],
    hasConfigs: true,
    manifestHash: 'h'.repeat(64),
    ...over,
  };
}

function open(core = fakeCore()) {
  const onImported = vi.fn();
  const onClose = vi.fn();
  const onError = vi.fn();
  renderWithCore(core, <ImportModpackDialog onClose={onClose} onImported={onImported} onError={onError} />);
  return { core, onImported, onClose, onError };
}
const button = (text: string) => screen.getByText(text).closest('button') as HTMLButtonElement;
const sourceField = () => screen.getByLabelText('Modpack source');

describe('ImportModpackDialog', () => {
  it('inspects the trimmed source and shows the summary, the restore choice and every item', async () => {
    const core = fakeCore({ preview_modpack_import: () => previewOf() });
    open(core);
    fireEvent.change(sourceField(), { target: { value: '   ' } });
    expect(button('Inspect').disabled).toBe(true);
    expect(button('Install & Create Profile').disabled).toBe(true);

    fireEvent.change(sourceField(), { target: { value: '  hfm1:abc \n' } });
    await act(async () => fireEvent.click(button('Inspect')));
    expect(core.argsOf('preview_modpack_import')).toEqual([{ source: 'hfm1:abc' }]);
    expect(screen.getByText('HF 1.21.0')).toBeTruthy();
    expect(screen.getByText('For the weekend')).toBeTruthy();
    expect((screen.getByDisplayValue('Friends Pack') as HTMLInputElement).value).toBe('Friends Pack');
    expect((screen.getByLabelText('Restore 2 bundled ModConfig/ file(s)') as HTMLInputElement).checked).toBe(true);
    const rows = within(screen.getByLabelText('Modpack mods')).getAllByRole('listitem');
    expect(rows.map((r) => r.textContent)).toEqual([
      'Alphaa • v1.0.0 Installed',
      'Betab • v2.0.0 Will Download',
      'Gammac Manual Install',
    ]);
  });

  it('installs with the previewed hash and the name fallback, then hands over the result and closes', async () => {
    const result = { profile: profile('friends-pack'), downloadedCount: 1, skippedMissing: [], restoredConfigs: 0 };
    const core = fakeCore({ preview_modpack_import: () => previewOf({ hasConfigs: false }), apply_modpack_import: () => result });
    const { onImported, onClose } = open(core);
    fireEvent.change(sourceField(), { target: { value: 'hfm1:abc' } });
    await act(async () => fireEvent.click(button('Inspect')));
    expect(screen.queryByText(/bundled ModConfig/)).toBeNull();
    fireEvent.change(screen.getByDisplayValue('Friends Pack'), { target: { value: '   ' } });
    fireEvent.change(sourceField(), { target: { value: ' hfm1:changed ' } });
    await act(async () => fireEvent.click(button('Install & Create Profile')));
    expect(core.argsOf('apply_modpack_import')).toEqual([
      { source: 'hfm1:changed', profileName: 'Friends Pack', restoreConfigs: false, expectedManifestHash: 'h'.repeat(64) },
    ]);
    expect(onImported).toHaveBeenCalledWith(result);
    expect(onClose).toHaveBeenCalled();
  });

  it('reports failures and stays open as it was; a chosen file is inspected at once', async () => {
    const core = fakeCore({
      preview_modpack_import: fail('Provide a valid .hfmpack file, https:// URL, or hfm1: share code'),
    });
    const { onError, onClose } = open(core);
    const remove = setPathPresenter(() => Promise.resolve('/packs/p.hfmpack.zip'));
    try {
      await act(async () => fireEvent.click(button('File')));
    } finally {
      remove();
    }
    expect((sourceField() as HTMLInputElement).value).toBe('/packs/p.hfmpack.zip');
    expect(core.argsOf('preview_modpack_import')).toEqual([{ source: '/packs/p.hfmpack.zip' }]);
    expect(onError).toHaveBeenCalledWith('Provide a valid .hfmpack file, https:// URL, or hfm1: share code');

    core.handle('preview_modpack_import', () => previewOf());
    core.handle('apply_modpack_import', fail('Modpack content changed since preview. Please inspect again.'));
    await act(async () => fireEvent.click(button('Inspect')));
    await act(async () => fireEvent.click(button('Install & Create Profile')));
    expect(onError).toHaveBeenLastCalledWith('Modpack content changed since preview. Please inspect again.');
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText('Friends Pack')).toBeTruthy();
  });
});
