import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fakeCore, localMod, renderWithCore, summary, type FakeCore, type Reply } from '../components/testing/fakeCore';
import type { DownloadProgress, ModDbSummary } from '../lib/types';
import { ModDatabasePage, featuredList, popupPlace } from './ModDatabasePage';

// A visibility watcher the test drives: `show` reports elements as intersecting.
class FakeObserver {
  static all: FakeObserver[] = [];
  watched = new Set<Element>();
  constructor(private readonly callback: IntersectionObserverCallback) {
    FakeObserver.all.push(this);
  }
  observe(el: Element) {
    this.watched.add(el);
  }
  unobserve(el: Element) {
    this.watched.delete(el);
  }
  disconnect() {
    this.watched.clear();
  }
  static show(elements: Element[]) {
    const live = FakeObserver.all.filter((o) => o.watched.size > 0);
    for (const o of live) {
      const entries = elements
        .filter((e) => o.watched.has(e))
        .map((target) => ({ target, isIntersecting: true }) as unknown as IntersectionObserverEntry);
      o.callback(entries, o as unknown as IntersectionObserver);
    }
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  FakeObserver.all = [];
  vi.stubGlobal('IntersectionObserver', FakeObserver);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const mods = (n: number, over: (i: number) => Partial<ModDbSummary> = () => ({})) =>
  Array.from({ length: n }, (_, i) => summary(i + 1, over(i + 1)));

const filters = {
  tags: [
    { tagid: 1, name: 'Farming', color: null },
    { tagid: 2, name: 'Tools', color: null },
  ],
  gameVersions: [{ tagid: 50, name: '1.21', color: null }],
};

function mount(handlers: Record<string, Reply>, props: { downloads?: Record<string, DownloadProgress>; installed?: string[]; resolvingModId?: number } = {}) {
  const fake = fakeCore({ get_moddb_filters: () => filters, inspect_mod_dependencies_batch: () => [], ...handlers });
  const onSelectMod = vi.fn();
  const onQuickInstall = vi.fn();
  renderWithCore(
    fake,
    <ModDatabasePage
      installedMods={(props.installed ?? []).map((id) => localMod(id))}
      downloads={props.downloads ?? {}}
      resolvingModId={props.resolvingModId}
      onSelectMod={onSelectMod}
      onQuickInstall={onQuickInstall}
    />,
  );
  return { fake, onSelectMod, onQuickInstall };
}

const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const searchBox = () => screen.getByPlaceholderText('Search Hollowfen Mod DB...');
const searches = (fake: FakeCore) => fake.argsOf('search_moddb');

describe('featuredList', () => {
  it.each([
    [
      'trending and downloads both count, relative to the best',
      [
        summary(1, { trendingpoints: 100, downloads: 0 }),
        summary(2, { trendingpoints: 0, downloads: 1000 }),
        summary(3, { trendingpoints: 50, downloads: 1000 }),
      ],
      [3, 1, 2],
    ],
    ['nothing known: the first nine in pool order', mods(12), [1, 2, 3, 4, 5, 6, 7, 8, 9]],
    [
      'negative trending counts as zero',
      [summary(1, { trendingpoints: -500 }), summary(2, { trendingpoints: 0 }), summary(3, { trendingpoints: 1 })],
      [3, 1, 2],
    ],
  ])('%s', (_name, pool, ids) => {
    expect(featuredList(pool).map((m) => m.modid)).toEqual(ids);
  });
});

describe('ModDatabasePage', () => {
  it('debounces typing into one search and resets force-refresh after one use', async () => {
    const { fake } = mount({ search_moddb: () => mods(2) });
    await wait(279);
    expect(searches(fake)).toEqual([]);
    await wait(1);
    expect(searches(fake)).toEqual([{ text: null, tagIds: [], gameVersionId: null, orderBy: 'trendingpoints', forceRefresh: false }]);
    for (const t of ['s', 'st', 'sto', 'ston', 'stone']) {
      fireEvent.change(searchBox(), { target: { value: t } });
      await wait(100);
    }
    await wait(179);
    expect(searches(fake)).toHaveLength(1);
    await wait(1);
    expect(searches(fake)[1].text).toBe('stone');

    fireEvent.click(screen.getByText('Refresh'));
    await wait(280);
    fireEvent.change(screen.getByLabelText('Order'), { target: { value: 'follows' } });
    await wait(280);
    expect(searches(fake).slice(2).map((a) => [a.orderBy, a.forceRefresh])).toEqual([
      ['trendingpoints', true],
      ['follows', false],
    ]);
  });

  it('keeps featured mods across an order change, hides them while filtering, pages with wrap-around', async () => {
    const pool = mods(7, (i) => ({ downloads: 100 - i }));
    const { fake } = mount({ search_moddb: (a) => (a.orderBy === 'trendingpoints' ? pool : mods(1, () => ({ name: 'Other' }))) });
    await wait(280);
    const featuredNames = () => within(screen.getByTestId('featured')).getAllByTestId('featured-card').map((c) => c.querySelector('h4')!.textContent);
    expect(featuredNames()).toEqual(['Mod 1', 'Mod 2', 'Mod 3']);
    fireEvent.click(screen.getByLabelText('Show featured page 3'));
    expect(featuredNames()).toEqual(['Mod 7']);
    fireEvent.click(screen.getByLabelText('Next featured page'));
    expect(featuredNames()).toEqual(['Mod 1', 'Mod 2', 'Mod 3']);
    fireEvent.click(screen.getByLabelText('Previous featured page'));
    expect(featuredNames()).toEqual(['Mod 7']);

    fireEvent.change(screen.getByLabelText('Order'), { target: { value: 'downloads' } });
    await wait(280);
    expect(screen.getByTestId('featured')).toBeTruthy();
    expect(screen.getByTestId('result-count').textContent).toBe('1 mods');

    fireEvent.change(searchBox(), { target: { value: 'x' } });
    expect(screen.queryByTestId('featured')).toBeNull();
    fireEvent.click(screen.getByText('Clear Filters'));
    expect((searchBox() as HTMLInputElement).value).toBe('');
    expect((screen.getByLabelText('Order') as HTMLSelectElement).value).toBe('downloads');
    await wait(280);
    expect(screen.getByTestId('featured')).toBeTruthy();
    expect(searches(fake)).toHaveLength(3);
  });

  it('a failed search shows its message below the kept featured section', async () => {
    let fail = false;
    mount({
      search_moddb: () => {
        if (fail) throw new Error('Mod DB returned HTTP 503');
        return mods(3);
      },
    });
    await wait(280);
    fail = true;
    fireEvent.click(screen.getByText('Refresh'));
    await wait(280);
    expect(screen.getByText('Mod DB returned HTTP 503')).toBeTruthy();
    expect(screen.getByTestId('featured')).toBeTruthy();
    expect(screen.queryByTestId('results')).toBeNull();
  });

  it('ignores the answer of a search that was superseded', async () => {
    const slow = deferred<ModDbSummary[]>();
    mount({ search_moddb: (a) => (a.text === 'old' ? slow.promise : mods(1, () => ({ name: 'Fresh' }))) });
    fireEvent.change(searchBox(), { target: { value: 'old' } });
    await wait(280);
    fireEvent.change(searchBox(), { target: { value: 'new' } });
    await wait(280);
    await act(async () => slow.resolve(mods(1, () => ({ name: 'Stale' }))));
    expect(screen.getByText('Fresh')).toBeTruthy();
    expect(screen.queryByText('Stale')).toBeNull();
  });

  it.each<[string, number, { left: number; top: number; bottom: number }, Record<string, number>]>([
    ['room below: under the button', 620, { left: 300, top: 100, bottom: 136 }, { left: 300, top: 140, maxHeight: 288 }],
    ['near the bottom: above the button', 620, { left: 300, top: 540, bottom: 576 }, { left: 300, bottom: 84, maxHeight: 288 }],
    ['near the right edge: moved left', 620, { left: 800, top: 100, bottom: 136 }, { left: 668, top: 140, maxHeight: 288 }],
    ['a low window: as high as there is room', 326, { left: 10, top: 90, bottom: 126 }, { left: 10, top: 130, maxHeight: 188 }],
  ])('places the tags pop-up inside a 900-wide window, %s', (_name, height, anchor, expected) => {
    expect(popupPlace(anchor, 900, height)).toMatchObject(expected);
  });

  it('tags: pop-up toggles in selection order, chips remove, an outside press closes', async () => {
    const { fake } = mount({ search_moddb: () => [] });
    await wait(280);
    expect(screen.getByText('No mods found')).toBeTruthy();
    fireEvent.click(screen.getByText('Tags'));
    fireEvent.click(screen.getByRole('option', { name: 'Tools' }));
    fireEvent.click(screen.getByRole('option', { name: 'Farming' }));
    expect(screen.getByRole('listbox')).toBeTruthy();
    await wait(280);
    expect(searches(fake).at(-1)!.tagIds).toEqual([2, 1]);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(screen.getByText('Tags (2)'));
    fireEvent.click(screen.getByRole('button', { name: 'Tools' }).closest('button')!);
    fireEvent.change(screen.getByLabelText('Game version'), { target: { value: '50' } });
    await wait(280);
    expect(searches(fake).at(-1)).toMatchObject({ tagIds: [1], gameVersionId: 50 });
    expect(screen.getByRole('option', { name: 'HF 1.21' })).toBeTruthy();
  });

  it('shows 48 cards and loads 48 more per click', async () => {
    mount({ search_moddb: () => mods(100) });
    await wait(280);
    expect(screen.getAllByTestId('result-card')).toHaveLength(48);
    fireEvent.click(screen.getByText('Load More (52 remaining)'));
    fireEvent.click(screen.getByText('Load More (4 remaining)'));
    expect(screen.getAllByTestId('result-card')).toHaveLength(100);
    expect(screen.queryByText(/Load More/)).toBeNull();
  });

  it('card states: installed, busy with and without a size; install does not open details', async () => {
    const downloads: Record<string, DownloadProgress> = {
      mod2: { modid: 'mod2', filename: 'a', bytesReceived: 1, totalBytes: null, done: false, error: null },
      '3': { modid: '3', filename: 'b', bytesReceived: 150, totalBytes: 200, done: false, error: null },
      mod4: { modid: 'mod4', filename: 'c', bytesReceived: 9, totalBytes: 9, done: true, error: null },
    };
    const list = [summary(1, { modidstrs: ['Mod1'] }), summary(2, { trendingpoints: 10 }), summary(3, { modidstrs: [] }), summary(4), summary(5)];
    const { onQuickInstall, onSelectMod } = mount({ search_moddb: () => list }, { downloads, installed: ['mod1'], resolvingModId: 5 });
    await wait(280);
    const labels = screen.getAllByTestId('result-card').map((c) => c.querySelector('button:last-of-type')!.textContent!.trim());
    expect(labels).toEqual(['Installed', 'Downloading', '75%', 'Install', 'Downloading']);
    const featuredMod2 = screen.getAllByTestId('featured-card').find((c) => c.textContent!.includes('Mod 2'))!;
    expect(featuredMod2.querySelector('button')!.textContent).toBe('...');
    fireEvent.click(within(screen.getAllByTestId('result-card')[0]).getByText('Installed'));
    expect(onQuickInstall).toHaveBeenCalledWith(list[0]);
    expect(onSelectMod).not.toHaveBeenCalled();
    fireEvent.click(screen.getAllByTestId('result-card')[3]);
    expect(onSelectMod).toHaveBeenCalledWith(list[3]);
  });

  it('prefetches dependencies of visible cards in batches of 12, each id once, and shows badges', async () => {
    const list = mods(30);
    const { fake } = mount({
      search_moddb: () => list,
      inspect_mod_dependencies_batch: (a) =>
        (a.modids as string[]).map((id) => ({
          modid: Number(id), // the core answers the numeric id
          releaseId: null,
          modidStr: null,
          modDependencies: id === '1' ? { helper: '*' } : {},
          gameRequirements: {},
        })),
    });
    await wait(280);
    const cards = screen.getAllByTestId('result-card');
    act(() => FakeObserver.show(cards));
    const batches = () => fake.argsOf('inspect_mod_dependencies_batch').map((a) => (a.modids as string[]).length);
    await wait(159);
    expect(batches()).toEqual([]);
    await wait(1);
    expect(batches()).toEqual([12]);
    await wait(180);
    expect(batches()).toEqual([12, 12]);
    await wait(180);
    expect(batches()).toEqual([12, 12, 6]);
    act(() => FakeObserver.show(cards));
    await wait(1000);
    expect(batches()).toEqual([12, 12, 6]);
    expect(within(cards[0]).getByLabelText('Mod dependencies (1)')).toBeTruthy();
    expect(within(cards[1]).queryByTestId('dependency-badge')).toBeNull();
  });
});
