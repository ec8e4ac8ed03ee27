// Starts the core in browser mode with fresh config/cache/data folders, opens the address it
// prints in headless Chromium and checks that the page reaches the core.
import { spawn, type ChildProcess } from 'node:child_process';
import { accessSync, constants, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, isAbsolute, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const repo = resolve(new URL('../..', import.meta.url).pathname);
const results = join(repo, 'web', 'test-results');
const binaryArg = process.env.HFM_BINARY ?? 'build/ci/bin/hollowfen-mod-manager';
const binary = isAbsolute(binaryArg) ? binaryArg : join(repo, binaryArg);

function findChromium(): string | null {
  const candidates = process.env.HFM_CHROMIUM
    ? [process.env.HFM_CHROMIUM]
    : [...(process.env.PATH ?? '').split(delimiter).map((dir) => join(dir, 'chromium')), '/usr/bin/chromium'];
  for (const candidate of candidates) {
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // next
    }
  }
  return null;
}

const chromiumPath = findChromium();
const skipReason = !existsSync(binary)
  ? `core binary not found at ${binary} (build it first, or point HFM_BINARY at it)`
  : !chromiumPath
    ? 'chromium not found on PATH (apt-get install chromium, or set HFM_CHROMIUM)'
    : null;
if (skipReason) console.warn(`browser end-to-end tests skipped: ${skipReason}`);

function firstLine(child: ChildProcess, timeoutMs: number): Promise<string> {
  return new Promise((resolveLine, reject) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => reject(new Error(`no address printed within ${timeoutMs} ms`)), timeoutMs);
    lines.once('line', (line) => {
      clearTimeout(timer);
      lines.close();
      resolveLine(line.trim());
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`core exited with ${code} before printing its address`));
    });
  });
}

async function stop(child: ChildProcess | undefined): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((done) => child.once('exit', () => done()));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

describe.skipIf(skipReason !== null)('page in browser mode', () => {
  let core: ChildProcess | undefined;
  let browser: Browser | undefined;
  let home = '';
  let address = '';
  let stderr = '';

  beforeAll(async () => {
    home = mkdtempSync(join(tmpdir(), 'hfm-e2e-'));
    const env: NodeJS.ProcessEnv = { ...process.env, HOME: home };
    for (const [key, dir] of [
      ['XDG_CONFIG_HOME', 'config'],
      ['XDG_CACHE_HOME', 'cache'],
      ['XDG_DATA_HOME', 'data'],
    ]) {
      env[key] = join(home, dir);
      mkdirSync(env[key]!, { recursive: true });
    }
    core = spawn(binary, ['--browser', '--port', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    core.stderr!.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
    address = await firstLine(core, 20_000).catch((err: Error) => {
      throw new Error(`${err.message}\n${stderr}`);
    });
    browser = await chromium.launch({
      executablePath: chromiumPath!,
      headless: true,
      args: [
        '--disable-gpu',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--disable-quic',
      ],
    });
    mkdirSync(results, { recursive: true });
  });

  afterAll(async () => {
    await browser?.close();
    await stop(core);
    if (home) rmSync(home, { recursive: true, force: true });
  });

  // Opens the page and waits for its own get_settings call; `settings` is the answer's body.
  async function open(url: string, shot: string): Promise<{ page: Page; status: number; settings: string; errors: string[] }> {
    const page = await browser!.newPage();
    const errors: string[] = [];
    page.on('pageerror', (err) => errors.push(err.message));
    const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/get_settings'), { timeout: 15_000 });
    await page.goto(url);
    const response = await answered;
    const settings = await response.text();
    await page.screenshot({ path: join(results, shot) });
    return { page, status: response.status(), settings, errors };
  }

  it('prints its loopback address with a session token', () => {
    expect(address).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/#token=\S+$/);
  });

  it('serves the page, whose get_settings call is answered with the fresh settings', async () => {
    const { page: shown, status, settings: body, errors } = await open(address, 'browser-settings.png');
    expect(errors).toEqual([]);
    expect(status).toBe(200);
    const settings = JSON.parse(body) as Record<string, unknown>;
    expect(Object.keys(settings)).toEqual([
      'gameExePath',
      'dataPath',
      'activeProfileId',
      'preferredGameVersion',
      'onboardingCompleted',
      'launchArgs',
      'autoCheckUpdates',
      'githubRepo',
      'theme',
    ]);
    // Fresh configuration folders: nothing chosen yet.
    expect(settings).toMatchObject({ onboardingCompleted: false, autoCheckUpdates: false });
    expect(await shown.title()).toBe('Hollowfen Mod Manager');
    await shown.close();
  });

  it('serves the script module as JavaScript', async () => {
    const page = await browser!.newPage();
    const scripts: string[] = [];
    page.on('response', (r) => {
      if (r.url().endsWith('.js')) scripts.push(r.headers()['content-type'] ?? '');
    });
    const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/get_settings'), { timeout: 15_000 });
    await page.goto(address);
    await answered;
    await page.close();
    expect(scripts).toHaveLength(1);
    expect(scripts[0]).toMatch(/^text\/javascript\b/);
  });

  it('refuses a wrong token and the page shows the refusal', async () => {
    const wrong = address.replace(/#token=.*$/, '#token=not-the-token');
    const { page, status } = await open(wrong, 'browser-wrong-token.png');
    expect(status).toBe(401);
    const banner = page.getByTestId('error-banner');
    await expect.poll(async () => (await banner.textContent()) ?? '', { timeout: 15_000 }).toMatch(/HTTP 401/);
    await page.close();
  });
});
