// Test-only: a BackendApi over a scripted transport, and record builders.
import { render, type RenderResult } from '@testing-library/react';
import type { ReactElement } from 'react';
import { createBackendApi, type BackendApi } from '../../lib/backend';
import type { Transport } from '../../lib/transport';
import type { AppSettings, LocalMod, ModConfigFile } from '../../lib/types';
import { BackendProvider } from '../BackendContext';

export type Reply = (args: Record<string, unknown>) => unknown;

export interface FakeCore {
  api: BackendApi;
  /** Commands in the order they were sent. */
  sent: Array<{ command: string; args: Record<string, unknown> }>;
  argsOf(command: string): Record<string, unknown>[];
  emit(event: string, payload: unknown): void;
}

/** Unknown commands fail as the core does; a reply that throws fails the call with its message. */
export function fakeCore(replies: Record<string, Reply>): FakeCore {
  const sent: FakeCore['sent'] = [];
  const listeners = new Map<string, Array<(payload: unknown) => void>>();
  const transport: Transport = {
    kind: 'browser',
    invoke: async <T,>(command: string, args: Record<string, unknown>) => {
      sent.push({ command, args });
      const reply = replies[command];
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
    sent,
    argsOf: (command) => sent.filter((s) => s.command === command).map((s) => s.args),
    emit: (event, payload) => listeners.get(event)?.forEach((h) => h(payload)),
  };
}

export function renderWithCore(core: FakeCore, ui: ReactElement): RenderResult {
  return render(<BackendProvider api={core.api}>{ui}</BackendProvider>);
}

export const fail = (message: string) => () => {
  throw new Error(message);
};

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

export function localMod(over: Partial<LocalMod> = {}): LocalMod {
  const modid = over.modid ?? 'stonepath';
  return {
    filename: `${modid}.zip`,
    modid,
    name: 'Stone Path',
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
