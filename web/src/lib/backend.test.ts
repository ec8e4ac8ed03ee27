import { describe, expect, it } from 'vitest';
import { createBackendApi, type BackendApi } from './backend';
import type { Transport } from './transport';
import { createWebkitTransport } from './webkitTransport';

function recorder() {
  const calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  const transport: Transport = {
    kind: 'window',
    invoke: <T>(command: string, args: Record<string, unknown>) => {
      calls.push({ command, args });
      return Promise.resolve(null as T);
    },
    listen: () => Promise.resolve(() => {}),
  };
  return { api: createBackendApi(() => transport), calls };
}

const release = { releaseid: 7, mainfile: 'https://x/y.zip', filename: 'y.zip', tags: [] };

const cases: Array<[string, (api: BackendApi) => Promise<unknown>, string, Record<string, unknown>]> = [
  ['no arguments send an empty object', (a) => a.getSettings(), 'get_settings', {}],
  [
    'search with nothing set fills every default',
    (a) => a.searchModDb({}),
    'search_moddb',
    { text: null, tagIds: [], gameVersionId: null, orderBy: null, forceRefresh: false },
  ],
  [
    'search sends empty texts as null and keeps game version 0',
    (a) => a.searchModDb({ text: '', orderBy: '', gameVersionId: 0, tagIds: [3, 1], forceRefresh: true }),
    'search_moddb',
    { text: null, tagIds: [3, 1], gameVersionId: 0, orderBy: null, forceRefresh: true },
  ],
  [
    'search passes a null tag list as an empty list',
    (a) => a.searchModDb({ text: 'farm', tagIds: null, orderBy: 'downloads' }),
    'search_moddb',
    { text: 'farm', tagIds: [], gameVersionId: null, orderBy: 'downloads', forceRefresh: false },
  ],
  ['a numeric mod id is sent as decimal text', (a) => a.getModDbDetail(1234), 'get_moddb_detail', { modid: '1234' }],
  [
    'a single download without a replaced file sends null',
    (a) => a.downloadMod({ modid: 'm', url: 'https://u', filename: 'm.zip' }),
    'download_mod',
    { modid: 'm', url: 'https://u', filename: 'm.zip', replaceOldFilename: null },
  ],
  [
    'batch items are passed through untouched',
    (a) => a.downloadModsBatch({ items: [{ modid: 'm', url: 'https://u', filename: 'm.zip' }], enableMods: [] }),
    'download_mods_batch',
    { items: [{ modid: 'm', url: 'https://u', filename: 'm.zip' }], enableMods: [] },
  ],
  [
    'install plan carries the release record as received',
    (a) => a.resolveModInstallPlan({ modid: 'm', modName: 'M', release: release as never }),
    'resolve_mod_install_plan',
    { modid: 'm', modName: 'M', release },
  ],
  ['update without a version sends null', (a) => a.installAppUpdate(), 'install_app_update', { expectedVersion: null }],
  [
    'modpack code keeps an empty name and nulls the missing texts',
    (a) => a.generateModpackCode({ profileId: 'p', packName: '' }),
    'generate_modpack_code',
    { profileId: 'p', packName: '', author: null, description: null },
  ],
  [
    'modpack export sends every key',
    (a) => a.exportModpackFile({ profileId: 'p', destPath: '/t/a.hfmpack', author: 'me', includeConfigs: true }),
    'export_modpack_file',
    { profileId: 'p', destPath: '/t/a.hfmpack', packName: null, author: 'me', description: null, includeConfigs: true },
  ],
  [
    'modpack import nulls the missing name and hash',
    (a) => a.applyModpackImport({ source: 'hfm1:x', restoreConfigs: false }),
    'apply_modpack_import',
    { source: 'hfm1:x', profileName: null, restoreConfigs: false, expectedManifestHash: null },
  ],
  [
    'room join without a port sends null',
    (a) => a.joinP2pRoom({ roomCode: 'hfm-p2p:abc', launchGame: true }),
    'join_p2p_room',
    { roomCode: 'hfm-p2p:abc', preferredPort: null, launchGame: true },
  ],
  [
    'server start without values sends both keys as null',
    (a) => a.startDedicatedServer({}),
    'start_dedicated_server',
    { port: null, maxClients: null },
  ],
  [
    'server config commands use the core names',
    (a) => a.saveServerConfigRaw('{}'),
    'save_server_config_raw_cmd',
    { raw: '{}' },
  ],
  [
    'settings are sent whole under one key',
    (a) => a.saveSettings({ theme: 'rustworks' } as never),
    'save_app_settings',
    { settings: { theme: 'rustworks' } },
  ],
];

describe('BackendApi arguments', () => {
  it.each(cases)('%s', async (_name, invoke, command, args) => {
    const { api, calls } = recorder();
    await invoke(api);
    expect(calls).toEqual([{ command, args }]);
    // Keys the core reads must be present, even when null.
    expect(Object.keys(calls[0].args).sort()).toEqual(Object.keys(args).sort());
  });

  it('a batch item without a replaced file has no such key', async () => {
    const { api, calls } = recorder();
    await api.downloadModsBatch({ items: [{ modid: 'm', url: 'https://u', filename: 'm.zip' }], enableMods: [] });
    const [item] = calls[0].args.items as object[];
    expect('replaceOldFilename' in item).toBe(false);
  });

  it('sends a distinct snake_case command from each of its 55 command methods', async () => {
    const { api, calls } = recorder();
    const anything = new Proxy({}, { get: (_t, key) => (key === Symbol.toPrimitive ? () => 'x' : undefined) });
    const methods = Object.entries(api).filter(([name]) => !/^on[A-Z]/.test(name));
    for (const [, method] of methods) await (method as (...a: unknown[]) => Promise<unknown>)(anything, anything, anything);
    const commands = new Set(calls.map((c) => c.command));
    expect(commands.size).toBe(55);
    for (const command of commands) expect(command).toMatch(/^[a-z0-9]+(_[a-z0-9]+)*$/);
    expect(typeof api.onDownloadProgress).toBe('function');
    expect(typeof api.onServerLog).toBe('function');
  });
});

describe('window channel', () => {
  function webkit(reply: (message: string) => Promise<unknown>) {
    const posted: unknown[] = [];
    const transport = createWebkitTransport(
      {
        postMessage: (message) => {
          posted.push(JSON.parse(message));
          return reply(message);
        },
      },
      window,
    );
    return { api: createBackendApi(() => transport), posted };
  }

  it('posts the command and parses the JSON text of the reply', async () => {
    const { api, posted } = webkit(() => Promise.resolve('{"theme":"default","dataPath":null}'));
    await expect(api.getSettings()).resolves.toEqual({ theme: 'default', dataPath: null });
    expect(posted).toEqual([{ cmd: 'get_settings', args: {} }]);
  });

  it.each([
    ['a text', 'Hollowfen data path is not configured'],
    ['an error', new Error('Profile \'x\' not found')],
  ])('a rejection with %s keeps the message verbatim', async (_kind, reason) => {
    const { api } = webkit(() => Promise.reject(reason));
    const text = reason instanceof Error ? reason.message : reason;
    await expect(api.listProfiles()).rejects.toThrow(new Error(text));
  });

  it('fans every event out to each subscriber until it unsubscribes', async () => {
    const { api } = webkit(() => Promise.resolve('null'));
    const first: unknown[] = [];
    const second: unknown[] = [];
    const logs: unknown[] = [];
    const stopFirst = await api.onDownloadProgress((p) => first.push(p));
    await api.onDownloadProgress((p) => second.push(p));
    await api.onServerLog((p) => logs.push(p));
    window.__hfmDispatchEvent!('download-progress', '{"modid":"a","bytesReceived":1}');
    stopFirst();
    window.__hfmDispatchEvent!('download-progress', '{"modid":"a","bytesReceived":2}');
    window.__hfmDispatchEvent!('server-log', '{"line":"hi","isError":false}');
    expect(first).toEqual([{ modid: 'a', bytesReceived: 1 }]);
    expect(second).toEqual([
      { modid: 'a', bytesReceived: 1 },
      { modid: 'a', bytesReceived: 2 },
    ]);
    expect(logs).toEqual([{ line: 'hi', isError: false }]);
  });
});
