// The scripted HTTPS test server (tests/support/https_server) for the end-to-end tests, with
// the core's test transport pointed at it.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { firstLine, onPath, repo, stop, type Home } from './core';

/** A script under tests/support/. */
export const supportScript = (path: string) => join(repo, 'tests/support', path);

const serverScript = supportScript('https_server/hfm_https_server.py');
const python = onPath('python3');

/** Why the server with these plugins cannot run here, or null; `what` names it in the reason. */
export function httpsServerSkip(what: string, plugins: string[]): string | null {
  if (!python || !onPath('openssl')) return `python3 and openssl are needed for ${what}`;
  if (![serverScript, ...plugins].every(existsSync)) return `${what} scripts not found under tests/support/`;
  return null;
}

export interface HttpsServerOptions {
  /** Names the server in start-up failures. */
  what: string;
  plugins: string[];
  /** The routes table; given the server's state folder, for routes that serve a file in it. */
  routes: (state: string) => unknown[];
  /** The public hosts that the core reaches through the server. */
  hosts: string[];
}

/**
 * Starts the server over a state folder in `home` and points the core started from `home` at
 * it: the hosts go to its port and its test CA is trusted.
 */
export async function startHttpsServer(home: Home, { what, plugins, routes, hosts }: HttpsServerOptions): Promise<ChildProcess> {
  const state = join(home.dir, 'https-state');
  mkdirSync(state);
  writeFileSync(join(state, 'routes.json'), JSON.stringify({ routes: routes(state) }));
  const args = [serverScript, '--state-dir', state, ...plugins.flatMap((p) => ['--plugin', p])];
  const server = spawn(python!, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  try {
    const [word, port, caFile] = (await firstLine(server, what, 30_000)).split(' ');
    if (word !== 'READY') throw new Error(`${what} did not start: ${word}`);
    home.env.HFM_TEST_CA_FILE = caFile;
    home.env.HFM_TEST_CONNECT_TO = hosts.map((h) => `${h}:443=127.0.0.1:${port}`).join(',');
    return server;
  } catch (err) {
    await stop(server);
    throw err;
  }
}
