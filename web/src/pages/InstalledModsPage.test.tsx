import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { releasesToShow } from '../components/installed/ModUpdateDialog';
import { configFile, fail, fakeCore, localMod, renderWithCore } from '../components/testing/fakeCore';
import type { LocalMod, ModDbRelease } from '../lib/types';
import { InstalledModsPage, matchConfig, rowWindow, ROW_STRIDE, visibleMods, type InstalledModsPageProps } from './InstalledModsPage';

afterEach(cleanup);

const mods = [
  localMod('stonepath', { name: 'Stone Path', authors: ['Tyron'], description: 'Roads of cobble', enabled: true }),
  localMod('farmlife', { name: 'Farm Life', description: 'Cows and chickens', enabled: false, updateAvailable: true, latestVersion: '2.0.0',
    latestDownloadUrl: 'https://cdn.hollowfen.net/files/2/farmlife_2.0.0.zip', latestFilename: 'farmlife_2.0.0.zip' }),
  localMod('carrycap', { name: 'Carry Capacity', authors: ['Zeth'], enabled: true }),
];
const names = (list: LocalMod[]) => list.map((m) => m.name);

describe('installed mods list rules', () => {
  it.each<[string, Parameters<typeof visibleMods>[1], string, string[]]>([
    ['blank query keeps list order', 'all', '   ', ['Stone Path', 'Farm Life', 'Carry Capacity']],
    ['punctuation-only query matches everything', 'all', '?!', ['Stone Path', 'Farm Life', 'Carry Capacity']],
    ['status filter first', 'enabled', '', ['Stone Path', 'Carry Capacity']],
    ['updates filter', 'updates', '', ['Farm Life']],
    ['misspelt name still matches', 'all', 'stonr path', ['Stone Path']],
    ['misspelt author still matches', 'all', 'Zetj', ['Carry Capacity']],
    ['exact description word matches', 'all', 'chickens', ['Farm Life']],
    ['misspelt description word does not', 'all', 'chickans', []],
  ])('%s', (_name, status, query, expected) => {
    expect(names(visibleMods(mods, status, query))).toEqual(expected);
  });

  const configs = [configFile('x/other.json', '{}'), configFile('FarmLifeSettings.json', '{}'), configFile('farmlife.json', '{}')];
  it.each([
    ['farmlife', 'FarmLifeSettings.json'],
    ['Farm-Life', 'FarmLifeSettings.json'],
    ['oth', 'x/other.json'],
    ['ab', null],
    ['', null],
    ['nomatch', null],
  ])('mod id %j matches config %j', (modid, expected) => {
    expect(matchConfig(modid, configs)?.relPath ?? null).toBe(expected);
  });
  it('a two-character id gets no match even against a file of that exact name', () => {
    expect(matchConfig('ab', [configFile('ab.json', '{}')])).toBeNull();
  });
});

describe('mounted rows of a long list', () => {
  it.each<[string, number, number, number, [number, number]]>([
    ['top of the list, with the rows below the view', 1000, 0, 10 * ROW_STRIDE, [0, 18]],
    ['scrolled into the middle, rows above and below', 1000, 500 * ROW_STRIDE, 10 * ROW_STRIDE, [492, 518]],
    ['the end of the list', 1000, 995 * ROW_STRIDE, 10 * ROW_STRIDE, [987, 1000]],
    ['a short list whole', 3, 0, 10 * ROW_STRIDE, [0, 3]],
    ['an unmeasured view assumes a tall window', 1000, 0, 0, [0, Math.ceil(1200 / ROW_STRIDE) + 8]],
  ])('%s', (_name, count, top, height, expected) => {
    expect(rowWindow(count, top, height)).toEqual(expected);
  });
});

describe('update dialog releases', () => {
  const rel = (v: string): ModDbRelease =>
    ({ releaseid: Number(v.replace(/\D/g, '')), modversion: v, changelog: null, created: null }) as ModDbRelease;
  const list = ['1.7', '1.6', '1.5', '1.4', '1.3', '1.2', '1.1'].map(rel);
  it.each([
    ['installed version not listed: the newest five', '0.9', ['1.7', '1.6', '1.5', '1.4', '1.3']],
    ['installed is the newest: that release alone', '1.7', ['1.7']],
    ['the ones newer than installed', '1.5', ['1.7', '1.6']],
  ])('%s', (_name, installed, expected) => {
    expect(releasesToShow(list, installed).map((r) => r.modversion)).toEqual(expected);
  });
  it('no releases: none', () => expect(releasesToShow([], '1.0')).toEqual([]));
});

function renderPage(over: Partial<InstalledModsPageProps> = {}, replies = {}) {
  const props: InstalledModsPageProps = {
    mods,
    configs: [],
    loading: false,
    checkingUpdates: false,
    downloads: {},
    onToggleMod: vi.fn(),
    onDeleteMod: vi.fn(),
    onUpdateMod: vi.fn(async () => {}),
    onConfigureMod: vi.fn(),
    onSelectMod: vi.fn(),
    onCheckUpdates: vi.fn(),
    onOpenFolder: vi.fn(),
    ...over,
  };
  const core = fakeCore(replies);
  renderWithCore(core, <InstalledModsPage {...props} />);
  return { props, core };
}

const row = (name: string) => screen.getAllByTestId('mod-row').find((r) => r.textContent?.includes(name))!;

describe('installed mods page', () => {
  it('row actions reach their callbacks without opening the details', () => {
    const { props } = renderPage({ configs: [configFile('stonepath.json', '{}')] });
    const stone = within(row('Stone Path'));
    fireEvent.click(stone.getByTitle('Delete mod zip'));
    fireEvent.click(stone.getByRole('switch'));
    fireEvent.click(stone.getByTitle('Configure stonepath.json'));
    expect(props.onDeleteMod).toHaveBeenCalledWith(mods[0]);
    expect(props.onToggleMod).toHaveBeenCalledWith(mods[0]);
    expect(props.onConfigureMod).toHaveBeenCalledWith('stonepath.json');
    expect(props.onSelectMod).not.toHaveBeenCalled();
    fireEvent.click(row('Stone Path'));
    expect(props.onSelectMod).toHaveBeenCalledWith(mods[0]);
    // The row opens from the keyboard too; Enter on its own switch only toggles.
    fireEvent.keyDown(row('Farm Life'), { key: 'Enter' });
    expect(props.onSelectMod).toHaveBeenLastCalledWith(mods[1]);
    fireEvent.keyDown(within(row('Carry Capacity')).getByRole('switch'), { key: 'Enter' });
    expect(props.onSelectMod).toHaveBeenCalledTimes(2);
  });

  it('shows the update count and the update button only with a latest version', () => {
    renderPage({ mods: [...mods, localMod('nolatest', { name: 'No Latest', updateAvailable: true })] });
    expect(screen.getByRole('button', { name: 'Updates (2)' })).toBeTruthy();
    expect(within(row('Farm Life')).getByTitle('View changelog and update').textContent).toBe('Update to v2.0.0');
    expect(within(row('No Latest')).queryByTitle('View changelog and update')).toBeNull();
  });

  it('shows the package icon in place of an icon that cannot be decoded', () => {
    renderPage({ mods: [localMod('stonepath', { name: 'Stone Path', iconBase64: 'data:image/png;base64,bm90IGEgcG5n' })] });
    const img = row('Stone Path').querySelector('img')!;
    expect(img).toBeTruthy();
    fireEvent.error(img);
    expect(row('Stone Path').querySelector('img')).toBeNull();
    expect(row('Stone Path').querySelector('use')?.getAttribute('href')).toBe('#hfm-row-icon-package');
  });

  it('marks a running download as updating', () => {
    renderPage({ downloads: { farmlife: { modid: 'farmlife', filename: 'f.zip', bytesReceived: 1, totalBytes: 9, done: false, error: null } } });
    const button = within(row('Farm Life')).getByTitle('View changelog and update') as HTMLButtonElement;
    expect(button.textContent).toBe('Updating...');
    expect(button.disabled).toBe(true);
  });

  it.each<[string, Partial<InstalledModsPageProps>, string]>([
    ['loading', { loading: true }, 'Scanning Mods directory...'],
    ['no mods', { mods: [] }, 'No mods installed yet'],
  ])('empty state while %s', (_name, over, text) => {
    renderPage(over);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('update dialog shows a failed changelog fetch and still updates, then closes', async () => {
    const { props } = renderPage({}, { get_moddb_detail: fail('Mod DB returned HTTP 503') });
    await act(async () => fireEvent.click(within(row('Farm Life')).getByTitle('View changelog and update')));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Could not load changelog: Mod DB returned HTTP 503. You can still proceed with the update.')).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Update to v2.0.0' })));
    expect(props.onUpdateMod).toHaveBeenCalledWith(mods[1]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('update dialog lists the newer releases with their changelogs as text', async () => {
    const releases = [
      { releaseid: 3, modversion: '2.0.0', created: '2025-02-01 10:00:00', changelog: '<ul><li>new</li></ul>' },
      { releaseid: 2, modversion: '1.0.0', created: '2025-01-01 10:00:00', changelog: 'old' },
    ];
    renderPage({}, { get_moddb_detail: () => ({ releases }) });
    await act(async () => fireEvent.click(within(row('Farm Life')).getByTitle('View changelog and update')));
    const cards = screen.getAllByTestId('release-card');
    expect(cards.map((c) => c.textContent)).toEqual(['v2.0.02025-02-01• new']);
  });
});
