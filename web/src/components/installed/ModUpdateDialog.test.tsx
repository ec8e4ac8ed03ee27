import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeCore, localMod, renderWithCore } from '../testing/fakeCore';
import { ModUpdateDialog, NO_DOWNLOAD_MESSAGE } from './ModUpdateDialog';

afterEach(cleanup);

const detail = () => ({ releases: [] });

describe('update dialog confirm', () => {
  it.each([
    ['no download address', { latestDownloadUrl: null, latestFilename: 'farm_2.0.0.zip' }],
    ['no file name', { latestDownloadUrl: 'https://cdn.hollowfen.net/files/1/farm.zip', latestFilename: null }],
  ])('%s: says so and stays open without updating', async (_name, over) => {
    const onClose = vi.fn();
    const onConfirmUpdate = vi.fn(async () => {});
    const mod = localMod('farm', { updateAvailable: true, latestVersion: '2.0.0', ...over });
    renderWithCore(fakeCore({ get_moddb_detail: detail }), <ModUpdateDialog mod={mod} onClose={onClose} onConfirmUpdate={onConfirmUpdate} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Update to v2\.0\.0/ })));
    expect(await screen.findByText(NO_DOWNLOAD_MESSAGE)).toBeTruthy();
    expect(onConfirmUpdate).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  it('a failed update keeps the dialog open; a finished one closes it', async () => {
    const mod = localMod('farm', { latestVersion: '2.0.0', latestDownloadUrl: 'https://cdn.hollowfen.net/files/1/farm.zip', latestFilename: 'farm.zip' });
    for (const [outcome, closes] of [['fails', false], ['works', true]] as const) {
      cleanup();
      const onClose = vi.fn();
      const onConfirmUpdate = vi.fn(async () => {
        if (outcome === 'fails') throw new Error('Mod DB returned HTTP 500 Internal Server Error');
      });
      renderWithCore(fakeCore({ get_moddb_detail: detail }), <ModUpdateDialog mod={mod} onClose={onClose} onConfirmUpdate={onConfirmUpdate} />);
      await act(async () => fireEvent.click(screen.getByRole('button', { name: /Update to v2\.0\.0/ })));
      expect(onConfirmUpdate).toHaveBeenCalledTimes(1);
      expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
    }
  });
});
