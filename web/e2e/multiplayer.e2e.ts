// The Multiplayer page against two cores in browser mode: one hosts a room in front of a small
// game server, the other joins it by the code read off the host's page; the joiner's local
// port then carries bytes both ways. Direct routes on loopback only (no relay is announced).
import { createConnection, createServer, type Server } from 'node:net';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { browserSkip, launchChromium } from './support/browser';
import { freshHome, startCore, type Core, type Home } from './support/core';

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

describe.skipIf(browserSkip !== null)('multiplayer rooms between two instances', () => {
  const homes: Home[] = [];
  const cores: Core[] = [];
  let browser: Browser | undefined;
  let game: { server: Server; port: number } | undefined;

  async function instance(): Promise<{ core: Core; page: Page }> {
    const home = freshHome('hfm-rooms-');
    home.env.HFM_P2P_RELAYS = '';
    home.env.HFM_TEST_P2P_BIND = '127.0.0.1';
    homes.push(home);
    const core = await startCore(home);
    cores.push(core);
    const settings = (await core.invoke('get_settings')).body as Record<string, unknown>;
    await core.invoke('save_app_settings', { settings: { ...settings, onboardingCompleted: true } });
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
    const joiner = await instance();

    await host.page.getByRole('spinbutton', { name: 'Local Port' }).fill(String(game!.port));
    await host.page.getByRole('button', { name: /Start P2P Room/ }).click();
    await host.page.getByRole('button', { name: 'Reveal room code' }).click();
    const code = (await host.page.getByTestId('room-code').textContent()) ?? '';
    expect(code).toMatch(/^hfm-p2p:[A-Za-z0-9_-]+$/);
    await expect.poll(() => host.page.getByText('0 peers').count()).toBe(1);

    await joiner.page.getByLabel('Room Code').fill(`  ${code}  `);
    await joiner.page.getByRole('button', { name: /Connect & Play/ }).click();
    // No game is configured, so the launch fails after the room is up; the status shows the room.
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
