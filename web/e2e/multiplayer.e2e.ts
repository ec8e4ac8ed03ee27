// The Multiplayer page against two cores in browser mode: one hosts a room in front of a small
// game server, the other joins it by the code read off the host's page; the joiner's local
// port then carries bytes both ways. Direct routes on loopback only (no relay is announced).
// Then the page with the fake dedicated server running: its console, layout and colours.
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { createConnection, createServer, type Server } from 'node:net';
import { dirname, join } from 'node:path';
import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { THEMES } from '../src/themes/themes';
import { browserSkip, closeAll, launchChromium, openCorePage, reloadInTheme } from './support/browser';
import { binary, freshHome, results, startCore, type Core, type Home } from './support/core';
import { lowContrast, textLines } from './support/measure';

// Built beside the core by the C++ tests.
const fakeGameFolder = join(dirname(dirname(binary)), 'tests', 'support', 'fake_game');
const serverSkip =
  browserSkip ?? (existsSync(join(fakeGameFolder, 'HollowfenServer')) ? null : `the fake server is not built in ${fakeGameFolder}`);
if (serverSkip && !browserSkip) console.warn(`dedicated server end-to-end tests skipped: ${serverSkip}`);

if (browserSkip) console.warn(`multiplayer end-to-end tests skipped: ${browserSkip}`);

// Answers each client "got:" and what it sent, once the client has ended its side.
function gameServer(): Promise<{ server: Server; port: number }> {
  const server = createServer({ allowHalfOpen: true }, (socket) => {
    const chunks: Buffer[] = [];
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', () => socket.end(`got:${Buffer.concat(chunks).toString()}`));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, port: (server.address() as { port: number }).port })));
}

function through(localAddress: string, text: string): Promise<string> {
  const port = Number(localAddress.split(':').pop());
  return new Promise((resolve, reject) => {
    const socket = createConnection({ host: '127.0.0.1', port, allowHalfOpen: true }, () => socket.end(text));
    const chunks: Buffer[] = [];
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', () => resolve(Buffer.concat(chunks).toString()));
    socket.on('error', reject);
  });
}

describe.skipIf(serverSkip !== null)('multiplayer rooms between two instances', () => {
  const homes: Home[] = [];
  const cores: Core[] = [];
  let browser: Browser | undefined;
  let game: { server: Server; port: number } | undefined;

  // The joiner gets the fake game, which ends at once: a join whose launch fails ends its room.
  async function instance(withGame = false): Promise<{ core: Core; page: Page }> {
    const home = freshHome('hfm-rooms-');
    home.env.HFM_P2P_RELAYS = '';
    home.env.HFM_TEST_P2P_BIND = '127.0.0.1';
    home.env.HFM_FAKE_GAME_SECONDS = '0';
    homes.push(home);
    let gameExePath: string | null = null;
    if (withGame) {
      const gameFolder = join(home.dir, 'game');
      mkdirSync(gameFolder, { recursive: true });
      gameExePath = join(gameFolder, 'Hollowfen');
      copyFileSync(join(fakeGameFolder, 'Hollowfen'), gameExePath);
    }
    const core = await startCore(home);
    cores.push(core);
    const settings = (await core.invoke('get_settings')).body as Record<string, unknown>;
    await core.invoke('save_app_settings', {
      settings: { ...settings, onboardingCompleted: true, ...(gameExePath ? { gameExePath } : {}) },
    });
    const page = await browser!.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(core.address);
    await page.locator('[data-tab="multiplayer"]').click();
    return { core, page };
  }

  beforeAll(async () => {
    game = await gameServer();
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    for (const core of cores) await core.stop();
    for (const home of homes) home.remove();
    game?.server.close();
  });

  it('hosts on the form port, joins by the revealed code and tunnels both ways', async () => {
    const host = await instance();
    const joiner = await instance(true);

    await host.page.getByRole('spinbutton', { name: 'Local Port' }).fill(String(game!.port));
    await host.page.getByRole('button', { name: /Start P2P Room/ }).click();
    await host.page.getByRole('button', { name: 'Reveal room code' }).click();
    const code = (await host.page.getByTestId('room-code').textContent()) ?? '';
    expect(code).toMatch(/^hfm-p2p:[A-Za-z0-9_-]+$/);
    await expect.poll(() => host.page.getByText('0 peers').count()).toBe(1);

    await joiner.page.getByLabel('Room Code').fill(`  ${code}  `);
    await joiner.page.getByRole('button', { name: /Connect & Play/ }).click();
    // The game starts after the room is up; the status shows the room.
    let status: Record<string, unknown> = {};
    await expect
      .poll(async () => {
        status = (await joiner.core.invoke('get_p2p_status')).body as Record<string, unknown>;
        return status.mode;
      })
      .toBe('client');
    expect(status.roomCode).toBe(code);
    expect(await through(String(status.localAddress), 'hello host')).toBe('got:hello host');
    // The host's page polls its room every 3 seconds.
    await expect.poll(() => host.page.getByText('1 peer').count(), { timeout: 10_000 }).toBe(1);

    await host.page.getByRole('button', { name: /Close Room/ }).click();
    await expect.poll(() => host.page.getByRole('button', { name: /Start P2P Room/ }).count()).toBe(1);
  });
});

describe.skipIf(serverSkip !== null)('the Multiplayer page with the dedicated server running', () => {
  let home: Home | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  const errors: string[] = [];

  beforeAll(async () => {
    home = freshHome('hfm-mp-server-');
    home.env.HFM_P2P_RELAYS = '';
    home.env.HFM_TEST_P2P_BIND = '127.0.0.1';
    const gameFolder = join(home.dir, 'game');
    mkdirSync(gameFolder, { recursive: true });
    for (const name of ['Hollowfen', 'HollowfenServer']) copyFileSync(join(fakeGameFolder, name), join(gameFolder, name));
    const configDir = join(home.dir, 'config', 'com.hollowfen.modmanager');
    mkdirSync(configDir, { recursive: true });
    const settings = { gameExePath: join(gameFolder, 'Hollowfen'), dataPath: join(home.dir, 'HollowfenData'), onboardingCompleted: true };
    writeFileSync(join(configDir, 'settings.json'), JSON.stringify(settings));
    core = await startCore(home);
    browser = await launchChromium();
  });

  afterAll(async () => {
    await core?.invoke('stop_dedicated_server');
    await closeAll({ browser, core, home });
  });

  const command = (text: string) => core!.invoke('send_server_command', { command: text });
  const multiplayer = async (page: Page) => {
    await page.locator('[data-tab="multiplayer"]').click();
    await page.getByRole('heading', { name: 'Server Console' }).waitFor();
  };
  // The page's own scrolling column, and the console pane inside it.
  const column = (page: Page) => page.getByTestId('page-multiplayer').locator('> div');
  const scrollTop = (element: Locator) => element.evaluate((el) => el.scrollTop);
  const atEnd = (element: Locator) => element.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight <= 4);
  // Scrolls as the reader would and returns once the page has handled the scroll.
  const scrollPane = (pane: Locator, to: 'top' | 'end') =>
    pane.evaluate(
      (el, where) =>
        new Promise<void>((done) => {
          el.addEventListener('scroll', () => setTimeout(done, 0), { once: true });
          el.scrollTo(0, where === 'top' ? 0 : el.scrollHeight);
        }),
      to,
    );

  it('scrolls only the console, and follows it only from its end', async () => {
    const page = await openCorePage(browser!, core!.address, errors, { width: 900, height: 620 });
    await multiplayer(page);
    await page.getByRole('button', { name: 'Start Dedicated Server' }).click();
    await page.getByText(/^Running \(PID \d+\)$/).waitFor({ timeout: 10_000 });
    // The click scrolled the page down to the button.
    await column(page).evaluate((el) => el.scrollTo(0, 0));
    await command('/lines 40');
    const pane = page.getByRole('log');
    await pane.getByText('line 40', { exact: true }).waitFor({ timeout: 10_000 });
    await expect.poll(() => atEnd(pane)).toBe(true);
    expect(await scrollTop(column(page)), 'page after the first lines').toBe(0);

    // A new visit finds the buffered lines: the page still opens at its top.
    await page.locator('[data-tab="installed"]').click();
    await multiplayer(page);
    await pane.getByText('line 40', { exact: true }).waitFor();
    await expect.poll(() => atEnd(pane)).toBe(true);
    await page.screenshot({ path: join(results, 'multiplayer-small.png') });
    expect(await scrollTop(column(page)), 'page on a new visit').toBe(0);

    // Scrolled up by the reader, while a room code is being typed: a new line moves nothing.
    await scrollPane(pane, 'top');
    await page.getByLabel('Room Code').fill('hfm-p2p:typed');
    await command('/err first marker');
    await pane.getByText('first marker', { exact: true }).waitFor({ timeout: 10_000 });
    expect(await scrollTop(pane), 'console scrolled up by the reader').toBe(0);
    expect(await scrollTop(column(page)), 'page while typing').toBe(0);
    expect(await page.getByLabel('Room Code').evaluate((el) => el === document.activeElement)).toBe(true);

    // Back at the end, it follows again.
    await scrollPane(pane, 'end');
    await command('/err second marker');
    await pane.getByText('second marker', { exact: true }).waitFor({ timeout: 10_000 });
    await expect.poll(() => atEnd(pane)).toBe(true);
    expect(await scrollTop(column(page))).toBe(0);
    await page.close();
  });

  it('keeps the server card texts on one line each at 1280x800', async () => {
    const page = await openCorePage(browser!, core!.address, errors);
    await multiplayer(page);
    const card = page.getByRole('region', { name: 'Server settings' });
    const lines = async (names: Array<string | RegExp>) => {
      const out: Record<string, number> = {};
      for (const name of names) out[String(name)] = await textLines(card.getByText(name, { exact: true }).first());
      return out;
    };
    const running = ['Server Settings', 'Edit Raw JSON', /^Running \(PID \d+\)$/, 'Stop Server'];
    await card.getByText(running[2]).waitFor({ timeout: 10_000 });
    expect(await lines(running)).toEqual(Object.fromEntries(running.map((n) => [String(n), 1])));
    await card.getByRole('button', { name: 'Stop Server' }).click();
    const stopped = ['Server Settings', 'Edit Raw JSON', 'Stopped', 'Start Dedicated Server'];
    await card.getByText('Stopped', { exact: true }).waitFor({ timeout: 10_000 });
    expect(await lines(stopped)).toEqual(Object.fromEntries(stopped.map((n) => [n, 1])));
    await page.close();
  });

  // Danger colours (Close Room, Stop Server, error lines), secondary text, placeholders and the
  // "Stopped" pill, with the server running and a room hosted, then with both stopped.
  it('draws the page readably in every theme, running and stopped', async () => {
    await core!.invoke('stop_dedicated_server');
    const page = await openCorePage(browser!, core!.address, errors);
    const settings = (await core!.invoke('get_settings')).body as Record<string, unknown>;
    const low: string[] = [];
    for (const { id } of THEMES) {
      await reloadInTheme(page, core!, settings, id);
      await multiplayer(page);
      await page.getByRole('button', { name: 'Start Dedicated Server' }).click();
      await page.getByRole('button', { name: /Start P2P Room/ }).click();
      await page.getByRole('button', { name: 'Close Room' }).waitFor({ timeout: 10_000 });
      await page.getByRole('button', { name: 'Stop Server' }).waitFor({ timeout: 10_000 });
      await command(`/err ${id} error line`);
      await page.getByText(`${id} error line`, { exact: true }).waitFor({ timeout: 10_000 });
      // Measured at rest, not under the pointer of the last click.
      await page.mouse.move(0, 0);
      if (id === 'seraph-light') await page.screenshot({ path: join(results, 'multiplayer-seraph-light.png'), fullPage: true });
      low.push(...(await lowContrast(page)).map((t) => `${id} running: ${t}`));
      await page.getByRole('button', { name: 'Close Room' }).click();
      await page.getByRole('button', { name: 'Stop Server' }).click();
      await page.getByText('Stopped', { exact: true }).waitFor({ timeout: 10_000 });
      await page.getByRole('button', { name: /Start P2P Room/ }).waitFor();
      await page.mouse.move(0, 0);
      low.push(...(await lowContrast(page)).map((t) => `${id} stopped: ${t}`));
    }
    expect(low).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });
});
