// The page's only way to the core: one method per command and the two event subscriptions.
// It fixes the command name, builds the argument object with the core's camelCase keys and
// fills the defaults; it keeps no state and neither retries, caches nor rewraps failures.
import { transport as pageTransport, type Transport, type Unlisten } from './transport';
import type {
  AppSettings,
  AppUpdateInfo,
  BatchDownloadItem,
  BatchDownloadResult,
  CrashReport,
  DetectedPaths,
  DownloadProgress,
  EnableModItem,
  GameLogFile,
  GameStatus,
  ImportResult,
  InstallPlan,
  LocalMod,
  LogContent,
  ModConfigFile,
  ModDbDetail,
  ModDbFilters,
  ModDbQuery,
  ModDbRelease,
  ModDbSummary,
  ModDependencyInfo,
  ModpackManifest,
  ModpackPreview,
  ModProfile,
  P2pStatus,
  ProfileSettings,
  ServerConfigSummary,
  ServerLogLine,
  ServerStatus,
} from './types';

export interface DownloadModRequest {
  modid: string;
  url: string;
  filename: string;
  replaceOldFilename?: string | null;
}

export interface InstallPlanRequest {
  modid: string;
  modName: string;
  release: ModDbRelease;
}

export interface BatchDownloadRequest {
  items: BatchDownloadItem[];
  enableMods: EnableModItem[];
}

export interface ModpackCodeRequest {
  profileId: string;
  packName?: string | null;
  author?: string | null;
  description?: string | null;
}

export interface ModpackExportRequest extends ModpackCodeRequest {
  destPath: string;
  includeConfigs: boolean;
}

export interface ModpackImportRequest {
  source: string;
  profileName?: string | null;
  restoreConfigs: boolean;
  expectedManifestHash?: string | null;
}

export interface JoinRoomRequest {
  roomCode: string;
  preferredPort?: number | null;
  launchGame: boolean;
}

export interface StartServerRequest {
  port?: number | null;
  maxClients?: number | null;
}

// Missing becomes null; every other value, the empty text included, is sent as given.
const orNull = <T>(value: T | null | undefined): T | null => value ?? null;
// Missing and empty text both become null.
const textOrNull = (value: string | null | undefined): string | null => (value ? value : null);

export function createBackendApi(getTransport: () => Transport) {
  const call = <T>(command: string, args: Record<string, unknown> = {}): Promise<T> =>
    getTransport().invoke<T>(command, args);
  const on =
    <P>(event: string) =>
    (handler: (payload: P) => void): Promise<Unlisten> =>
      getTransport().listen(event, (payload) => handler(payload as P));

  return {
    getSettings: () => call<AppSettings>('get_settings'),
    saveSettings: (settings: AppSettings) => call<AppSettings>('save_app_settings', { settings }),
    detectPaths: () => call<DetectedPaths>('detect_paths'),
    listLocalMods: () => call<LocalMod[]>('list_local_mods'),
    toggleLocalMod: (filename: string, modid: string, enable: boolean) =>
      call<void>('toggle_local_mod', { filename, modid, enable }),
    deleteLocalMod: (filename: string, modid: string, enabled: boolean) =>
      call<void>('delete_local_mod', { filename, modid, enabled }),
    checkModUpdates: () => call<LocalMod[]>('check_mod_updates'),
    listProfiles: () => call<ModProfile[]>('list_profiles'),
    createProfile: (name: string, cloneCurrent: boolean) => call<ModProfile>('create_profile', { name, cloneCurrent }),
    renameProfile: (profileId: string, newName: string) =>
      call<ModProfile[]>('rename_profile', { profileId, newName }),
    deleteProfile: (profileId: string) => call<ModProfile[]>('delete_profile', { profileId }),
    switchProfile: (profileId: string) => call<ModProfile>('switch_profile', { profileId }),
    updateProfileSettings: (profileId: string, profileSettings: ProfileSettings) =>
      call<ModProfile[]>('update_profile_settings', { profileId, profileSettings }),
    snapshotProfileVersions: (profileId: string) => call<ModProfile[]>('snapshot_profile_versions', { profileId }),
    searchModDb: (query: ModDbQuery = {}) =>
      call<ModDbSummary[]>('search_moddb', {
        text: textOrNull(query.text),
        tagIds: query.tagIds ?? [],
        gameVersionId: orNull(query.gameVersionId),
        orderBy: textOrNull(query.orderBy),
        forceRefresh: query.forceRefresh ?? false,
      }),
    getModDbDetail: (modid: string | number) => call<ModDbDetail>('get_moddb_detail', { modid: String(modid) }),
    getModDbFilters: () => call<ModDbFilters>('get_moddb_filters'),
    downloadMod: (item: DownloadModRequest) =>
      call<void>('download_mod', {
        modid: item.modid,
        url: item.url,
        filename: item.filename,
        replaceOldFilename: orNull(item.replaceOldFilename),
      }),
    inspectModDependenciesBatch: (modids: string[]) =>
      call<ModDependencyInfo[]>('inspect_mod_dependencies_batch', { modids }),
    resolveModInstallPlan: (request: InstallPlanRequest) =>
      call<InstallPlan>('resolve_mod_install_plan', {
        modid: request.modid,
        modName: request.modName,
        release: request.release,
      }),
    downloadModsBatch: (request: BatchDownloadRequest) =>
      call<BatchDownloadResult>('download_mods_batch', { items: request.items, enableMods: request.enableMods }),
    launchGame: () => call<GameStatus>('launch_game'),
    getGameStatus: () => call<GameStatus>('get_game_status'),
    openModsFolder: () => call<void>('open_mods_folder'),
    listModConfigs: () => call<ModConfigFile[]>('list_mod_configs'),
    saveModConfig: (relPath: string, content: string) => call<ModConfigFile>('save_mod_config', { relPath, content }),
    openModConfigsFolder: () => call<void>('open_mod_configs_folder'),
    listGameLogs: () => call<GameLogFile[]>('list_game_logs'),
    readGameLog: (relPath: string) => call<LogContent>('read_game_log', { relPath }),
    analyzeCrashLogs: () => call<CrashReport>('analyze_crash_logs'),
    openLogsFolder: () => call<void>('open_logs_folder'),
    openDataFolder: () => call<void>('open_data_folder'),
    clearModDbCache: () => call<void>('clear_moddb_cache'),
    onDownloadProgress: on<DownloadProgress>('download-progress'),
    generateModpackCode: (request: ModpackCodeRequest) =>
      call<string>('generate_modpack_code', {
        profileId: request.profileId,
        packName: orNull(request.packName),
        author: orNull(request.author),
        description: orNull(request.description),
      }),
    exportModpackFile: (request: ModpackExportRequest) =>
      call<ModpackManifest>('export_modpack_file', {
        profileId: request.profileId,
        destPath: request.destPath,
        packName: orNull(request.packName),
        author: orNull(request.author),
        description: orNull(request.description),
        includeConfigs: request.includeConfigs,
      }),
    previewModpackImport: (source: string) => call<ModpackPreview>('preview_modpack_import', { source }),
    applyModpackImport: (request: ModpackImportRequest) =>
      call<ImportResult>('apply_modpack_import', {
        source: request.source,
        profileName: orNull(request.profileName),
        restoreConfigs: request.restoreConfigs,
        expectedManifestHash: orNull(request.expectedManifestHash),
      }),
    getP2pStatus: () => call<P2pStatus>('get_p2p_status'),
    startP2pHost: (targetPort: number) => call<P2pStatus>('start_p2p_host', { targetPort }),
    joinP2pRoom: (request: JoinRoomRequest) =>
      call<P2pStatus>('join_p2p_room', {
        roomCode: request.roomCode,
        preferredPort: orNull(request.preferredPort),
        launchGame: request.launchGame,
      }),
    stopP2p: () => call<P2pStatus>('stop_p2p'),
    joinServer: (address: string) => call<GameStatus>('join_server', { address }),
    getServerStatus: () => call<ServerStatus>('get_server_status'),
    getServerLogs: () => call<ServerLogLine[]>('get_server_logs'),
    getServerConfig: () => call<ServerConfigSummary>('get_server_config'),
    saveServerConfig: (summary: ServerConfigSummary) => call<void>('save_server_config_cmd', { summary }),
    getServerConfigRaw: () => call<string>('get_server_config_raw'),
    saveServerConfigRaw: (raw: string) => call<ServerConfigSummary>('save_server_config_raw_cmd', { raw }),
    startDedicatedServer: (request: StartServerRequest = {}) =>
      call<ServerStatus>('start_dedicated_server', {
        port: orNull(request.port),
        maxClients: orNull(request.maxClients),
      }),
    stopDedicatedServer: () => call<ServerStatus>('stop_dedicated_server'),
    sendServerCommand: (command: string) => call<void>('send_server_command', { command }),
    onServerLog: on<ServerLogLine>('server-log'),
    checkAppUpdate: () => call<AppUpdateInfo>('check_app_update'),
    openExternalUrl: (url: string) => call<void>('open_external_url', { url }),
    installAppUpdate: (expectedVersion?: string | null) =>
      call<void>('install_app_update', { expectedVersion: orNull(expectedVersion) }),
    getUpdateFailure: () => call<string | null>('get_update_failure'),
    /** Which channel the page talks over: the window's, the browser mode's, or none. */
    transportKind: () => getTransport().kind,
  };
}

export type BackendApi = ReturnType<typeof createBackendApi>;

/** Shared by every component; the transport is detected on the first call. */
export const backend: BackendApi = Object.freeze(createBackendApi(pageTransport));
