import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DownloadProgress } from '../../lib/types';
import { DependencyPlanDialog } from './DependencyPlanDialog';
import { deferred, depRow, plan } from '../testing/fakeCore';

afterEach(cleanup);

function show(p = plan([]), downloads: Record<string, DownloadProgress> = {}) {
  const onClose = vi.fn();
  const onConfirmInstall = vi.fn(() => Promise.resolve());
  const view = render(
    <DependencyPlanDialog plan={p} downloads={downloads} onClose={onClose} onConfirmInstall={onConfirmInstall} />,
  );
  return { onClose, onConfirmInstall, view };
}

const primaryItem = {
  modid: 'primary',
  url: 'https://files.example/primary.zip',
  filename: 'primary.zip',
  replaceOldFilename: null,
};

const rows = () => screen.getAllByTestId('plan-row');
const footer = () => screen.getByTestId('plan-footer-count').textContent;

describe('DependencyPlanDialog', () => {
  it('with only a missing row installs the primary mod alone and closes', async () => {
    const { onConfirmInstall, onClose } = show(plan([depRow('ghost', 'missing')]));
    expect(within(rows()[0]).getByText('Not Found')).toBeTruthy();
    expect(rows()[0].getAttribute('role')).toBeNull();
    expect(footer()).toBe('1 download');
    await act(async () => fireEvent.click(screen.getByText('Install All (1)')));
    expect(onConfirmInstall).toHaveBeenCalledWith([primaryItem], []);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('counts only rows it can send and builds items in plan order', async () => {
    const p = plan([
      depRow('libA', 'download', { downloadUrl: 'https://f/a.zip', filename: 'a.zip', replaceOldFilename: 'a-old.zip' }),
      depRow('nourl', 'download', { filename: 'n.zip' }),
      depRow('libB', 'download', { downloadUrl: 'https://f/b.zip', filename: 'b.zip' }),
      depRow('off', 'disabled', { installedFilename: 'off.zip', installedVersion: '0.9' }),
      depRow('offNoFile', 'disabled'),
      depRow('here', 'installed', { installedVersion: '1.0' }),
    ]);
    const { onConfirmInstall } = show(p);
    expect(rows()[1].getAttribute('aria-checked')).toBe('true');
    expect(footer()).toBe('3 downloads • 1 to enable');
    await act(async () => fireEvent.click(screen.getByText('Install All (4)')));
    expect(onConfirmInstall).toHaveBeenCalledWith(
      [
        primaryItem,
        { modid: 'libA', url: 'https://f/a.zip', filename: 'a.zip', replaceOldFilename: 'a-old.zip' },
        { modid: 'libB', url: 'https://f/b.zip', filename: 'b.zip', replaceOldFilename: null },
      ],
      [{ modid: 'off', filename: 'off.zip' }],
    );
  });

  it('toggles by lower-cased id, keeps the primary when all are deselected, and resets on a new plan', async () => {
    const p = plan([
      depRow('Lib', 'download', { downloadUrl: 'https://f/1.zip', filename: '1.zip' }),
      depRow('lib', 'download', { downloadUrl: 'https://f/2.zip', filename: '2.zip' }),
      depRow('off', 'disabled', { installedFilename: 'off.zip' }),
    ]);
    const { onConfirmInstall, view } = show(p);
    fireEvent.click(rows()[0]);
    expect(rows().map((r) => r.getAttribute('aria-checked'))).toEqual(['false', 'false', 'true']);
    fireEvent.click(rows()[2]);
    expect(footer()).toBe('1 download');

    view.rerender(
      <DependencyPlanDialog plan={{ ...p }} downloads={{}} onClose={() => {}} onConfirmInstall={onConfirmInstall} />,
    );
    expect(rows().map((r) => r.getAttribute('aria-checked'))).toEqual(['true', 'true', 'true']);
    fireEvent.click(rows()[1]);
    fireEvent.click(rows()[2]);
    await act(async () => fireEvent.click(screen.getByText('Install All (1)')));
    expect(onConfirmInstall).toHaveBeenCalledWith([primaryItem], []);
  });

  it('takes focus and toggles its rows from the keyboard; rows it cannot send are not stops', () => {
    show(plan([depRow('lib', 'download', { downloadUrl: 'https://f/1.zip', filename: '1.zip' }), depRow('ghost', 'missing')]));
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);
    const [lib, ghost] = rows();
    expect([lib.tabIndex, ghost.tabIndex]).toEqual([0, -1]);
    fireEvent.keyDown(lib, { key: ' ' });
    expect(lib.getAttribute('aria-checked')).toBe('false');
    fireEvent.keyDown(lib, { key: 'Enter' });
    expect(lib.getAttribute('aria-checked')).toBe('true');
  });

  it.each([
    ['installed row with a local version', depRow('a', 'installed', { installedVersion: '1.1', versionRequirement: '>=1.0' }), 'Requires v>=1.0 • local v1.1'],
    ['update of an installed mod', depRow('a', 'download', { resolvedVersion: '2.0', installedVersion: '1.0', versionRequirement: 'ANY' }), 'Requires any version → installing v2.0 (updating from v1.0)'],
    ['via the primary only', depRow('a', 'missing', { requiredBy: ['Primary Mod'], versionRequirement: '' }), 'Requires any version'],
    ['via other mods', depRow('a', 'missing', { requiredBy: ['Primary Mod', 'X', 'Y'], versionRequirement: 'V2' }), 'Requires v2 • via X, Y'],
  ])('describes a row: %s', (_name, row, text) => {
    show(plan([row]));
    expect(rows()[0].querySelector('.text-xs')!.textContent).toBe(text);
  });

  it('while installing shows progress, ignores clicks and closing; stays open when the call fails', async () => {
    const pending = deferred<void>();
    const p = plan([depRow('lib', 'download', { downloadUrl: 'https://f/l.zip', filename: 'l.zip' })], {
      gameRequirements: { Game: '1.20' },
    });
    const onClose = vi.fn();
    const onConfirmInstall = vi.fn(() => pending.promise);
    const downloads: Record<string, DownloadProgress> = {
      primary: { modid: 'primary', filename: 'p.zip', bytesReceived: 50, totalBytes: 200, done: false, error: null },
      lib: { modid: 'lib', filename: 'l.zip', bytesReceived: 5, totalBytes: null, done: true, error: 'Download failed with HTTP 404' },
    };
    render(<DependencyPlanDialog plan={p} downloads={downloads} onClose={onClose} onConfirmInstall={onConfirmInstall} />);
    expect(screen.getByText('HF 1.20')).toBeTruthy();
    expect(screen.queryByTestId('progress')).toBeNull();
    fireEvent.click(screen.getByText('Install All (2)'));
    expect(screen.getByText('Installing All...')).toBeTruthy();
    const bars = screen.getAllByTestId('progress');
    expect(bars.map((b) => b.textContent)).toEqual(['Downloading...25%', 'Error: Download failed with HTTP 404']);
    fireEvent.click(rows()[0]);
    expect(rows()[0].getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('dialog').parentElement!);
    fireEvent.click(screen.getByText('Cancel'));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => pending.reject(new Error('boom')));
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText('Install All (2)')).toBeTruthy();
  });
});
