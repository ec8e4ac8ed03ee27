import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MOD_SITE_ORIGIN } from '../../lib/sanitize';
import type { DownloadProgress, ModDbDetail, ModDbSummary } from '../../lib/types';
import { ModDetailsPanel, modPageUrl } from './ModDetailsPanel';
import { deferred, detail, fakeCore, localMod, release, renderWithCore, summary, type FakeCore } from '../testing/fakeCore';

afterEach(cleanup);

function open(
  fake: FakeCore,
  mod: ModDbSummary | null,
  extra: { downloads?: Record<string, DownloadProgress>; resolvingInstall?: boolean } = {},
) {
  const onClose = vi.fn();
  const onInstallRelease = vi.fn();
  const ui = (m: ModDbSummary | null) => (
    <ModDetailsPanel
      modSummary={m}
      installedMods={[localMod('helper', { enabled: false })]}
      downloads={extra.downloads ?? {}}
      resolvingInstall={extra.resolvingInstall}
      onClose={onClose}
      onInstallRelease={onInstallRelease}
    />
  );
  const view = renderWithCore(fake, ui(mod));
  return { onClose, onInstallRelease, reopen: (m: ModDbSummary | null) => view.rerender(ui(m)) };
}

const withDetail = (d: ModDbDetail, deps: unknown[] = []) =>
  fakeCore({
    get_moddb_detail: () => d,
    inspect_mod_dependencies_batch: () => deps,
    open_external_url: () => null,
  });

const opened = (fake: FakeCore) => fake.argsOf('open_external_url').map((a) => a.url);

describe('ModDetailsPanel', () => {
  it('looks an installed mod up by its text id; Open on Mod DB follows what is known', async () => {
    const pending = deferred<ModDbDetail>();
    const fake = fakeCore({
      get_moddb_detail: () => pending.promise,
      inspect_mod_dependencies_batch: () => [],
      open_external_url: () => null,
    });
    open(fake, summary(0, { modidstrs: [' farmlife '], name: 'Farm Life' }));
    expect(fake.argsOf('get_moddb_detail')).toEqual([{ modid: 'farmlife' }]);
    expect(screen.getByText('Loading mod details...')).toBeTruthy();
    fireEvent.click(screen.getByText('Open on Mod DB'));
    await act(async () => pending.resolve(detail(77, { urlalias: '/farmlife' })));
    fireEvent.click(screen.getByText('Open on Mod DB'));
    expect(opened(fake)).toEqual([`${MOD_SITE_ORIGIN}/`, `${MOD_SITE_ORIGIN}/farmlife`]);
    expect(fake.argsOf('inspect_mod_dependencies_batch')).toEqual([{ modids: ['77'] }]);
  });

  it.each([
    ['alias of the detail wins', summary(5, { urlalias: 'sum' }), detail(5, { urlalias: 'det', assetid: 9 }), '/det'],
    ['asset page of the detail', summary(5, { assetid: 8 }), detail(5, { assetid: 9 }), '/show/mod/9'],
    ['summary id when no record has an asset id', summary(5), detail(5), '/show/mod/5'],
    ['no id at all: the site', summary(0), null, ''],
  ])('mod page url: %s', (_name, s, d, path) => {
    expect(modPageUrl(s, d)).toBe(`${MOD_SITE_ORIGIN}${path}`);
  });

  it('a mod without any id shows a note and calls nothing', () => {
    const fake = fakeCore();
    open(fake, summary(0, { modidstrs: [] }));
    expect(screen.getByText('This mod does not have a Mod DB ID.')).toBeTruthy();
    expect(fake.calls).toEqual([]);
  });

  it('a failed fetch shows its text; the header stays and offers no install', async () => {
    const fake = fakeCore({
      get_moddb_detail: () => {
        throw new Error("Mod '5' not found on Mod DB");
      },
    });
    open(fake, summary(5, { author: 'Ann', downloads: 1200, follows: 3 }));
    expect(await screen.findByText("Mod '5' not found on Mod DB")).toBeTruthy();
    expect(screen.getByTestId('mod-byline').textContent).toBe(
      `by Ann • ${(1200).toLocaleString()} downloads • 3 follows`,
    );
    expect(screen.queryByText(/^Install/)).toBeNull();
  });

  it('installs the newest release from the header, older ones from the Releases tab', async () => {
    const d = detail(5, {
      releases: [release(3, { mainfile: null }), release(2, { filename: null }), release(1)],
    });
    const fake = withDetail(d);
    const { onInstallRelease } = open(fake, summary(5));
    await screen.findByText('Releases (3)');
    expect(screen.queryByText(/^Install v/)).toBeNull();
    fireEvent.click(screen.getByText('Releases (3)'));
    const buttons = screen.getAllByRole('button', { name: 'Install' }) as HTMLButtonElement[];
    expect(buttons.map((b) => b.disabled)).toEqual([true, false, false]);
    expect(screen.getAllByTestId('release')[1].textContent).toContain('Unknown file • 0 downloads');
    fireEvent.click(buttons[1]);
    expect(onInstallRelease).toHaveBeenCalledWith(d, d.releases[1], summary(5));
  });

  it.each([
    ['resolving', {}, true, 'Installing...'],
    ['download with a size', { mod5: { modid: 'mod5', filename: 'f', bytesReceived: 30, totalBytes: 40, done: false, error: null } }, false, '75%'],
  ])('header install is busy while %s', async (_name, downloads, resolvingInstall, label) => {
    open(withDetail(detail(5, { releases: [release(1, { modversion: null })] })), summary(5), { downloads, resolvingInstall });
    const button = (await screen.findByText(label)).closest('button')!;
    expect(button.disabled).toBe(true);
  });

  it('shows the remote badge and the dependency box with the game requirement', async () => {
    const fake = withDetail(detail(5, { releases: [release(1, { modversion: null })] }), [
      { modid: '5', releaseId: 1, modidStr: 'mod5', modDependencies: { helper: '>=1.0', gone: '' }, gameRequirements: { Game: '1.21' } },
    ]);
    open(fake, summary(5));
    expect(await screen.findByText('Install latest')).toBeTruthy();
    const box = await screen.findByTestId('dependency-box');
    expect(box.textContent).toContain('Mod Dependencies (2)');
    expect(box.textContent).toContain('Requires HF 1.21');
    expect(box.textContent).toMatch(/gone.*Not Installed.*helper.*Disabled/);
    expect(screen.getByLabelText('Mod dependencies (2)')).toBeTruthy();
  });

  describe('description content', () => {
    const html = [
      '<div class="spoiler"><div class="spoiler-title">One</div><div class="spoiler-text">a</div></div>',
      '<div class="spoiler"><div class="spoiler-title">Two</div><div class="spoiler-text">b</div></div>',
      '<a href="#top">anchor</a>',
      '<a href="/show/mod/12">site page</a>',
      '<a href="javascript:alert(1)">script</a>',
      '<a href="https://cdn.example/big.PNG?w=2"><img src="https://cdn.example/thumb.png" alt="Shot"></a>',
      '<a href="https://example.org/page"><img src="https://cdn.example/t2.png"></a>',
      '<img src="https://cdn.example/plain.webp">',
      '<div class="fixed inset-0">cover</div>',
    ].join('');

    async function panel() {
      const fake = withDetail(detail(5, { text: html, homepageurl: 'example.org/home', wikiurl: 'two words' }));
      const handlers = open(fake, summary(5, { name: 'Quarry' }));
      await screen.findByText('anchor');
      return { fake, ...handlers };
    }

    it('links open outside only when safe; thumbnails of images open the preview', async () => {
      const { fake } = await panel();
      for (const text of ['anchor', 'site page', 'script']) fireEvent.click(screen.getByText(text));
      expect(opened(fake)).toEqual([`${MOD_SITE_ORIGIN}/show/mod/12`]);
      fireEvent.click(document.querySelector('img[alt="Shot"]')!);
      expect(screen.getByTestId('image-preview').querySelector('img')!.getAttribute('src')).toBe(
        'https://cdn.example/big.PNG?w=2',
      );
      expect(screen.getByTestId('image-preview').textContent).toBe('Shot');
      fireEvent.click(screen.getByLabelText('Close image preview'));
      fireEvent.click(document.querySelector('img[src="https://cdn.example/t2.png"]')!);
      expect(opened(fake)).toEqual([`${MOD_SITE_ORIGIN}/show/mod/12`, 'https://example.org/page']);
      fireEvent.click(document.querySelector('img[src="https://cdn.example/plain.webp"]')!);
      expect(screen.getByTestId('image-preview').textContent).toBe('Quarry');
    });

    it('spoilers toggle one by one; remote classes other than spoilers are gone', async () => {
      await panel();
      const [one, two] = Array.from(document.querySelectorAll('.spoiler'));
      fireEvent.click(screen.getByText('One'));
      expect([one.classList.contains('is-open'), two.classList.contains('is-open')]).toEqual([true, false]);
      fireEvent.click(screen.getByText('Two'));
      fireEvent.click(screen.getByText('One'));
      expect([one.classList.contains('is-open'), two.classList.contains('is-open')]).toEqual([false, true]);
      expect(screen.getByText('cover').className).toBe('');
    });

    it('offers the links that normalise and opens them', async () => {
      const { fake } = await panel();
      expect(screen.queryByText('Wiki')).toBeNull();
      fireEvent.click(screen.getByText('Homepage'));
      expect(opened(fake)).toEqual(['https://example.org/home']);
    });

    it('Escape closes the preview first, then the panel; the backdrop closes too', async () => {
      const { onClose } = await panel();
      fireEvent.click(document.querySelector('img[src="https://cdn.example/plain.webp"]')!);
      fireEvent.keyDown(window, { key: 'Escape' });
      expect(screen.queryByTestId('image-preview')).toBeNull();
      expect(onClose).not.toHaveBeenCalled();
      fireEvent.keyDown(window, { key: 'Escape' });
      expect(onClose).toHaveBeenCalledTimes(1);
      fireEvent.click(screen.getByRole('dialog'));
      expect(onClose).toHaveBeenCalledTimes(1);
      fireEvent.click(screen.getByTestId('mod-details'));
      expect(onClose).toHaveBeenCalledTimes(2);
    });
  });

  it('drops a late answer for a mod that is no longer selected and scrolls to the top on tab change', async () => {
    const first = deferred<ModDbDetail>();
    const fake = fakeCore({
      get_moddb_detail: (a) => (a.modid === '1' ? first.promise : detail(2, { text: '<p>second</p>' })),
      inspect_mod_dependencies_batch: () => [],
    });
    const { reopen } = open(fake, summary(1));
    reopen(null);
    reopen(summary(2));
    await screen.findByText('second');
    await act(async () => first.resolve(detail(1, { text: '<p>first</p>' })));
    expect(screen.queryByText('first')).toBeNull();
    const body = screen.getByTestId('mod-details-body');
    body.scrollTop = 120;
    fireEvent.click(screen.getByText('Releases (0)'));
    await waitFor(() => expect(body.scrollTop).toBe(0));
    expect(screen.getByText('No releases available for this mod.')).toBeTruthy();
  });
});
