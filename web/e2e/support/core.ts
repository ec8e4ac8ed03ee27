// The core in browser mode for the end-to-end tests: each run gets fresh config/cache/data
// folders under a temporary home, and the first line the core prints is its address.
import { spawn, type ChildProcess } from 'node:child_process';
import { accessSync, constants, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, isAbsolute, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { AppSettings } from '../../src/lib/types';

export const repo = resolve(new URL('../../..', import.meta.url).pathname);
export const results = join(repo, 'web', 'test-results');
const binaryArg = process.env.HFM_BINARY ?? 'build/ci/bin/hollowfen-mod-manager';
export const binary = isAbsolute(binaryArg) ? binaryArg : join(repo, binaryArg);

/** Why the core cannot be started here, or null. */
export const coreMissing = existsSync(binary)
  ? null
  : `core binary not found at ${binary} (build it first, or point HFM_BINARY at it)`;

/** The first executable `name` on PATH, then in the fallback folders. */
export function onPath(name: string, fallback: string[] = []): string | null {
  for (const dir of [...(process.env.PATH ?? '').split(delimiter), ...fallback]) {
    try {
      accessSync(join(dir, name), constants.X_OK);
      return join(dir, name);
    } catch {
      // next
    }
  }
  return null;
}

/** The child's first stdout line; fails if it exits or stays silent first. */
export function firstLine(child: ChildProcess, what: string, timeoutMs: number): Promise<string> {
  return new Promise((done, fail) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => fail(new Error(`${what}: nothing printed within ${timeoutMs} ms`)), timeoutMs);
    lines.once('line', (line) => {
      clearTimeout(timer);
      lines.close();
      done(line.trim());
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`${what} exited with ${code} before printing`));
    });
  });
}

/** How a child ended: its exit code, or the signal that ended it. */
export interface Ended {
  code: number | null;
  signal: NodeJS.Signals | null;
}

/** SIGTERM, then SIGKILL after 5 s; resolves once the child is gone, with how it ended. */
export async function stop(child: ChildProcess | undefined): Promise<Ended | null> {
  if (!child) return null;
  if (child.exitCode !== null || child.signalCode !== null) return { code: child.exitCode, signal: child.signalCode };
  const exited = new Promise<Ended>((done) => child.once('exit', (code, signal) => done({ code, signal })));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  const ended = await exited;
  clearTimeout(timer);
  return ended;
}

export interface Home {
  dir: string;
  /** The environment for the core: HOME and the XDG folders point inside `dir`. */
  env: NodeJS.ProcessEnv;
  remove(): void;
}

export function freshHome(prefix: string): Home {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const env: NodeJS.ProcessEnv = { ...process.env, HOME: dir };
  for (const [key, sub] of [
    ['XDG_CONFIG_HOME', 'config'],
    ['XDG_CACHE_HOME', 'cache'],
    ['XDG_DATA_HOME', 'data'],
  ]) {
    env[key] = join(dir, sub);
    mkdirSync(env[key]!, { recursive: true });
  }
  return { dir, env, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export interface Answer {
  ok: boolean;
  text: string;
  /** The answer parsed as JSON (null for an empty one). */
  readonly body: unknown;
}

export interface Core {
  /** The printed address, with the session token in its fragment. */
  address: string;
  token: string;
  /** One command straight over the page's transport, outside the browser. */
  invoke(command: string, args?: Record<string, unknown>): Promise<Answer>;
  stop(): Promise<Ended | null>;
}

// Every host that a test did not map to its own server goes to a closed loopback port, so
// that no request of the page (the start-up update check, say) leaves the machine.
const UNMAPPED_HOSTS = '*:443=127.0.0.1:1';

/** `executable`: another copy of the core (one that a test may let update itself). */
export async function startCore(home: Home, executable: string = binary): Promise<Core> {
  const connectTo = [home.env.HFM_TEST_CONNECT_TO, UNMAPPED_HOSTS].filter(Boolean).join(',');
  const env = { ...home.env, HFM_TEST_CONNECT_TO: connectTo };
  const child = spawn(executable, ['--browser', '--port', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr!.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
  const address = await firstLine(child, 'core', 20_000).catch(async (err: Error) => {
    await stop(child);
    throw new Error(`${err.message}\n${stderr}`);
  });
  const token = new URLSearchParams(new URL(address).hash.slice(1)).get('token') ?? '';
  const origin = new URL(address).origin;
  return {
    address,
    token,
    invoke: async (command, args = {}) => {
      const res = await fetch(`${origin}/ipc/${command}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      const text = await res.text();
      return {
        ok: res.ok,
        text,
        get body() {
          return text ? (JSON.parse(text) as unknown) : null;
        },
      };
    },
    stop: () => stop(child),
  };
}

/**
 * A settings record for `save_app_settings`: onboarding done, the given data folder and theme.
 * Typed by the page's record, so a renamed field fails the type check rather than a road.
 */
export function appSettings(dataPath: string, theme: string | null = null): AppSettings {
  return {
    gameExePath: null,
    dataPath,
    activeProfileId: 'default',
    preferredGameVersion: null,
    onboardingCompleted: true,
    launchArgs: null,
    autoCheckUpdates: false,
    githubRepo: null,
    theme,
  };
}
