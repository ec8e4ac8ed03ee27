import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setPathPresenter, type PathRequest } from '../../lib/dialog';
import { fail, fakeCore, profile, renderWithCore } from '../testing/fakeCore';
import { modpackFileStem, ShareModpackDialog } from './ShareModpackDialog';

const writeText = vi.fn((_: string) => Promise.resolve());
beforeEach(() => {
  writeText.mockClear();
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});
afterEach(cleanup);

const shared = profile('pack', { name: 'Pack', enabledModids: ['a'], settings: { notes: 'my notes' } as never });

function open(core = fakeCore()) {
  const onError = vi.fn();
  renderWithCore(core, <ShareModpackDialog profile={shared} onClose={() => {}} onError={onError} />);
  return { core, onError };
}
const button = (text: string) => screen.getByText(text).closest('button') as HTMLButtonElement;

describe('ShareModpackDialog', () => {
  it.each([
    ['My Cool Pack!', 'my-cool-pack-'],
    ['Ünïcode', '-n-code'],
    ['!!!', '-'],
    ['  Spaced  Out ', 'spaced-out'],
  ])('proposes the file stem of %j as %j', (name, stem) => {
    expect(modpackFileStem(name)).toBe(stem);
  });

  it('sends the texts as typed, shows and copies the code; a failure keeps the code shown', async () => {
    const core = fakeCore({ generate_modpack_code: () => 'hfm1:abc' });
    const { onError } = open(core);
    expect((screen.getByPlaceholderText('Short summary of this modpack...') as HTMLTextAreaElement).value).toBe('my notes');
    await act(async () => fireEvent.click(button('Copy Share Code')));
    expect(core.argsOf('generate_modpack_code')).toEqual([
      { profileId: 'pack', packName: 'Pack', author: '', description: 'my notes' },
    ]);
    expect(writeText).toHaveBeenCalledWith('hfm1:abc');
    expect(screen.getByText('Share Code (1 mods)')).toBeTruthy();
    expect(screen.getByText('Copied!')).toBeTruthy();

    core.handle('generate_modpack_code', fail("Profile 'pack' not found"));
    await act(async () => fireEvent.click(button('Copy Share Code')));
    expect(onError).toHaveBeenCalledWith("Profile 'pack' not found");
    expect(screen.getByText('hfm1:abc')).toBeTruthy();

    fireEvent.change(screen.getByDisplayValue('Pack'), { target: { value: '   ' } });
    expect(button('Copy Share Code').disabled).toBe(true);
    expect(button('Export .hfmpack.json').disabled).toBe(true);
  });

  it('exports under the proposed name and filter; a cancelled save sends nothing', async () => {
    const core = fakeCore({ export_modpack_file: () => ({}) });
    open(core);
    const asked: PathRequest[] = [];
    let answer: string | null = null;
    const remove = setPathPresenter((req) => {
      asked.push(req);
      return Promise.resolve(answer);
    });
    try {
      await act(async () => fireEvent.click(button('Export .hfmpack.json')));
      expect(core.argsOf('export_modpack_file')).toEqual([]);
      expect(asked[0]).toMatchObject({
        kind: 'save',
        defaultPath: 'pack.hfmpack.json',
        filters: [{ name: 'HFM Modpack Manifest', extensions: ['json'] }],
      });

      fireEvent.click(screen.getByLabelText(/Include ModConfig\/ files/));
      answer = '/home/me/pack.hfmpack.zip';
      await act(async () => fireEvent.click(button('Export .hfmpack.zip')));
      expect(asked[1]).toMatchObject({
        defaultPath: 'pack.hfmpack.zip',
        filters: [{ name: 'HFM Modpack Bundle', extensions: ['zip'] }],
      });
      expect(core.argsOf('export_modpack_file')).toEqual([
        {
          profileId: 'pack',
          destPath: '/home/me/pack.hfmpack.zip',
          packName: 'Pack',
          author: '',
          description: 'my notes',
          includeConfigs: true,
        },
      ]);
      expect(screen.getByText('/home/me/pack.hfmpack.zip')).toBeTruthy();
    } finally {
      remove();
    }
  });
});
