import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AppUpdateInfo } from '../../lib/types';
import { fakeCore, renderWithCore } from '../testing/fakeCore';
import { AppUpdateDialog } from './AppUpdateDialog';

afterEach(cleanup);

const info: AppUpdateInfo = {
  currentVersion: '1.2.5',
  latestVersion: '1.3.0',
  updateAvailable: true,
  releaseNotes: '  line one\n  line two  ',
  htmlUrl: 'https://github.com/hollowfen/hollowfen-mod-manager/releases',
  downloadUrl: 'https://github.com/x.zip',
};

function show(over: Partial<AppUpdateInfo> = {}, installing = false) {
  const props = { onClose: vi.fn(), onInstall: vi.fn() };
  renderWithCore(fakeCore(), <AppUpdateDialog updateInfo={{ ...info, ...over }} installing={installing} {...props} />);
  return props;
}

describe('app update dialog', () => {
  it('shows the trimmed notes with their line breaks, or the placeholder for blank notes', () => {
    show();
    expect(screen.getByText(/line one/).textContent).toBe('line one\n  line two');
    cleanup();
    show({ releaseNotes: ' \n\t ' });
    expect(
      screen.getByText('No release notes were included for v1.3.0. You can view the release page on GitHub for details.'),
    ).toBeTruthy();
  });

  it.each([
    [{}, false, 'Update & Restart'],
    [{ downloadUrl: null }, false, 'Download v1.3.0'],
    [{}, true, 'Installing...'],
  ])('primary button for %o, installing %s: %s', (over, installing, label) => {
    show(over, installing);
    expect(screen.getByRole('button', { name: label })).toHaveProperty('disabled', installing);
  });

  it('closes only by its two close buttons, also while installing', () => {
    const props = show({}, true);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    fireEvent.click(screen.getByRole('dialog').parentElement!);
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Close dialog' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });
});
