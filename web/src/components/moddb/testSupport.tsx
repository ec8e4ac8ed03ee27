// Test-only helpers: a BackendApi over a scripted transport, and small record builders.
import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { createBackendApi, type BackendApi } from '../../lib/backend';
import type { Transport } from '../../lib/transport';
import type {
  DependencyStatus,
  InstallPlan,
  LocalMod,
  ModDbDetail,
  ModDbRelease,
  ModDbSummary,
  ModProfile,
} from '../../lib/types';
import { BackendProvider } from '../BackendContext';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBackend {
  api: BackendApi;
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  /** Calls of one command, by their arguments. */
  argsOf(command: string): Record<string, unknown>[];
  handle(command: string, handler: Handler): void;
}

/** A handler's return value resolves the call; a thrown Error (or a rejected promise) fails it. */
export function fakeBackend(handlers: Record<string, Handler> = {}): FakeBackend {
  const table = new Map(Object.entries(handlers));
  const calls: FakeBackend['calls'] = [];
  const transport: Transport = {
    kind: 'browser',
    invoke: async <T,>(command: string, args: Record<string, unknown>) => {
      calls.push({ command, args });
      const handler = table.get(command);
      if (!handler) throw new Error(`Command ${command} not found`);
      return (await handler(args)) as T;
    },
    listen: () => Promise.resolve(() => {}),
  };
  return {
    api: createBackendApi(() => transport),
    calls,
    argsOf: (command) => calls.filter((c) => c.command === command).map((c) => c.args),
    handle: (command, handler) => table.set(command, handler),
  };
}

export function renderWith(fake: FakeBackend, ui: ReactElement) {
  const wrap = (el: ReactElement) => <BackendProvider api={fake.api}>{el}</BackendProvider>;
  const result = render(wrap(ui));
  return { ...result, rerender: (el: ReactElement) => result.rerender(wrap(el)) };
}

/** A promise with its settle functions, for holding a call open. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function localMod(modid: string, over: Partial<LocalMod> = {}): LocalMod {
  return {
    filename: `${modid}.zip`,
    modid,
    name: modid,
    version: '1.0.0',
    description: '',
    authors: [],
    side: 'both',
    enabled: true,
    iconBase64: null,
    dependencies: {},
    latestVersion: null,
    latestDownloadUrl: null,
    latestFilename: null,
    updateAvailable: false,
    ...over,
  };
}

export function summary(modid: number, over: Partial<ModDbSummary> = {}): ModDbSummary {
  return {
    modid,
    assetid: null,
    downloads: null,
    follows: null,
    trendingpoints: null,
    comments: null,
    name: `Mod ${modid}`,
    summary: null,
    modidstrs: [`mod${modid}`],
    author: null,
    urlalias: null,
    side: null,
    type: null,
    logo: null,
    tags: [],
    lastreleased: null,
    ...over,
  };
}

export function release(releaseid: number, over: Partial<ModDbRelease> = {}): ModDbRelease {
  return {
    releaseid,
    mainfile: `https://files.example/${releaseid}.zip`,
    filename: `r${releaseid}.zip`,
    fileid: null,
    downloads: null,
    tags: [],
    modidstr: null,
    modversion: `1.${releaseid}.0`,
    created: null,
    changelog: null,
    ...over,
  };
}

export function detail(modid: number, over: Partial<ModDbDetail> = {}): ModDbDetail {
  return {
    modid,
    assetid: null,
    name: `Mod ${modid}`,
    text: null,
    author: null,
    urlalias: null,
    logofilename: null,
    logofile: null,
    homepageurl: null,
    sourcecodeurl: null,
    wikiurl: null,
    issuetrackerurl: null,
    side: null,
    tags: [],
    releases: [],
    lastreleased: null,
    downloads: null,
    follows: null,
    ...over,
  };
}

export function depRow(modid: string, status: DependencyStatus['status'], over: Partial<DependencyStatus> = {}) {
  const row: DependencyStatus = {
    modid,
    name: modid,
    versionRequirement: '*',
    status,
    installedVersion: null,
    installedFilename: null,
    resolvedVersion: null,
    downloadUrl: null,
    filename: null,
    replaceOldFilename: null,
    requiredBy: [],
    ...over,
  };
  return row;
}

export function plan(dependencies: DependencyStatus[], over: Partial<InstallPlan> = {}): InstallPlan {
  return {
    primaryModid: 'primary',
    primaryName: 'Primary Mod',
    primaryVersion: '2.0.0',
    primaryUrl: 'https://files.example/primary.zip',
    primaryFilename: 'primary.zip',
    primaryReplaceOldFilename: null,
    gameRequirements: {},
    dependencies,
    unresolvedWarnings: [],
    ...over,
  };
}

export function profile(id: string, over: Partial<ModProfile> = {}): ModProfile {
  return {
    id,
    name: id,
    isBuiltin: false,
    enabledModids: [],
    createdAt: '2024-01-01T00:00:00Z',
    settings: {
      gameVersion: null,
      exePathOverride: null,
      maxRamMb: null,
      launchArgsOverride: null,
      notes: null,
      pinnedModVersions: {},
      sourceUrl: null,
    },
    ...over,
  };
}
