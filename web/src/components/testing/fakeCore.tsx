// Test-only: a BackendApi over a scripted transport, and record builders.
import { render, type RenderResult } from '@testing-library/react';
import type { ReactElement, ReactNode } from 'react';
import { createBackendApi, type BackendApi } from '../../lib/backend';
import type { Transport } from '../../lib/transport';
import type {
  AppSettings,
  DependencyStatus,
  InstallPlan,
  LocalMod,
  ModConfigFile,
  ModDbDetail,
  ModDbRelease,
  ModDbSummary,
  ModProfile,
} from '../../lib/types';
import { BackendProvider } from '../BackendContext';

export type Reply = (args: Record<string, unknown>) => unknown;

export interface FakeCore {
  api: BackendApi;
  /** Commands in the order they were sent. */
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  /** Calls of one command, by their arguments. */
  argsOf(command: string): Record<string, unknown>[];
  /** Sets (or replaces) the reply to one command. */
  handle(command: string, reply: Reply): void;
  emit(event: string, payload: unknown): void;
}

/**
 * Unknown commands fail as the core does; a reply's return value resolves the call, a thrown
 * Error (or a rejected promise) fails it with its message.
 */
export function fakeCore(replies: Record<string, Reply> = {}): FakeCore {
  const table = new Map(Object.entries(replies));
  const calls: FakeCore['calls'] = [];
  const listeners = new Map<string, Array<(payload: unknown) => void>>();
  const transport: Transport = {
    kind: 'browser',
    invoke: async <T,>(command: string, args: Record<string, unknown>) => {
      calls.push({ command, args });
      const reply = table.get(command);
      if (!reply) throw new Error(`Command ${command} not found`);
      return (await reply(args)) as T;
    },
    listen: async (event, handler) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () => {};
    },
  };
  return {
    api: createBackendApi(() => transport),
    calls,
    argsOf: (command) => calls.filter((c) => c.command === command).map((c) => c.args),
    handle: (command, reply) => table.set(command, reply),
    emit: (event, payload) => listeners.get(event)?.forEach((h) => h(payload)),
  };
}

/** Renders inside the fake's BackendProvider; `rerender` keeps the provider. */
export function renderWithCore(core: FakeCore, ui: ReactElement): RenderResult {
  const wrap = (el: ReactNode) => <BackendProvider api={core.api}>{el}</BackendProvider>;
  const result = render(wrap(ui));
  return { ...result, rerender: (el: ReactNode) => result.rerender(wrap(el)) };
}

/** A reply that fails the call with `message`. */
export const fail = (message: string) => () => {
  throw new Error(message);
};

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

export function settingsRecord(over: Partial<AppSettings> = {}): AppSettings {
  return {
    gameExePath: null,
    dataPath: '/data',
    activeProfileId: 'default',
    preferredGameVersion: '1.2',
    onboardingCompleted: true,
    launchArgs: null,
    autoCheckUpdates: false,
    githubRepo: 'owner/repo',
    theme: 'forge-ember',
    ...over,
  };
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

export function configFile(relPath: string, content: string): ModConfigFile {
  return { relPath, filename: relPath.split('/').pop()!, sizeBytes: content.length, content };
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
