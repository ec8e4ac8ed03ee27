// Records exchanged with the core. Keys are as the core writes them: camelCase for the
// application's own records, the mod database's own names for its records.

export interface AppSettings {
  gameExePath: string | null;
  dataPath: string | null;
  activeProfileId: string | null;
  preferredGameVersion: string | null;
  onboardingCompleted: boolean;
  launchArgs: string | null;
  autoCheckUpdates: boolean;
  githubRepo: string | null;
  theme: string | null;
}

export interface DetectedPaths {
  gameExePath: string | null;
  dataPath: string | null;
}

export interface LocalMod {
  filename: string;
  modid: string;
  name: string;
  version: string;
  description: string;
  authors: string[];
  side: string;
  enabled: boolean;
  iconBase64: string | null;
  dependencies: Record<string, string>;
  latestVersion: string | null;
  latestDownloadUrl: string | null;
  latestFilename: string | null;
  updateAvailable: boolean;
}

export interface ProfileSettings {
  gameVersion: string | null;
  exePathOverride: string | null;
  maxRamMb: number | null;
  launchArgsOverride: string | null;
  notes: string | null;
  pinnedModVersions: Record<string, string>;
  sourceUrl: string | null;
}

export interface ModProfile {
  id: string;
  name: string;
  isBuiltin: boolean;
  enabledModids: string[];
  createdAt: string;
  settings: ProfileSettings;
}

export interface ModDbSummary {
  modid: number;
  assetid: number | null;
  downloads: number | null;
  follows: number | null;
  trendingpoints: number | null;
  comments: number | null;
  name: string | null;
  summary: string | null;
  modidstrs: string[];
  author: string | null;
  urlalias: string | null;
  side: string | null;
  type: string | null;
  logo: string | null;
  tags: string[];
  lastreleased: string | null;
}

export interface ModDbRelease {
  releaseid: number;
  mainfile: string | null;
  filename: string | null;
  fileid: number | null;
  downloads: number | null;
  tags: string[];
  modidstr: string | null;
  modversion: string | null;
  created: string | null;
  changelog: string | null;
}

export interface ModDbDetail {
  modid: number;
  assetid: number | null;
  name: string | null;
  text: string | null;
  author: string | null;
  urlalias: string | null;
  logofilename: string | null;
  logofile: string | null;
  homepageurl: string | null;
  sourcecodeurl: string | null;
  wikiurl: string | null;
  issuetrackerurl: string | null;
  side: string | null;
  tags: string[];
  releases: ModDbRelease[];
  lastreleased: string | null;
  downloads: number | null;
  follows: number | null;
}

export interface ModDbTag {
  tagid: number;
  name: string;
  color: string | null;
}

export type ModDbGameVersion = ModDbTag;

export interface ModDbFilters {
  tags: ModDbTag[];
  gameVersions: ModDbGameVersion[];
}

export interface ModDbQuery {
  text?: string | null;
  tagIds?: number[] | null;
  gameVersionId?: number | null;
  orderBy?: string | null;
  forceRefresh?: boolean | null;
}

export interface ModDependencyInfo {
  modid: number;
  releaseId: number | null;
  modidStr: string | null;
  modDependencies: Record<string, string>;
  gameRequirements: Record<string, string>;
}

export type DependencyState = 'installed' | 'disabled' | 'download' | 'missing';

export interface DependencyStatus {
  modid: string;
  name: string;
  versionRequirement: string;
  status: DependencyState;
  installedVersion: string | null;
  installedFilename: string | null;
  resolvedVersion: string | null;
  downloadUrl: string | null;
  filename: string | null;
  replaceOldFilename: string | null;
  requiredBy: string[];
}

export interface InstallPlan {
  primaryModid: string;
  primaryName: string;
  primaryVersion: string;
  primaryUrl: string;
  primaryFilename: string;
  primaryReplaceOldFilename: string | null;
  gameRequirements: Record<string, string>;
  dependencies: DependencyStatus[];
  unresolvedWarnings: string[];
}

export interface BatchDownloadItem {
  modid: string;
  url: string;
  filename: string;
  replaceOldFilename?: string | null;
}

export interface EnableModItem {
  modid: string;
  filename: string;
}

export interface FailedDownload {
  modid: string;
  filename: string;
  error: string;
}

export interface BatchDownloadResult {
  succeeded: unknown[];
  enabled: unknown[];
  failed: FailedDownload[];
}

export interface DownloadProgress {
  modid: string;
  filename: string;
  bytesReceived: number;
  totalBytes: number | null;
  done: boolean;
  error: string | null;
}

export interface GameStatus {
  running: boolean;
  pid: number | null;
}

export interface ModConfigFile {
  relPath: string;
  filename: string;
  sizeBytes: number;
  content: string;
}

export type LogCategory = 'crash' | 'client' | 'server' | 'other';

export interface GameLogFile {
  filename: string;
  relPath: string;
  sizeBytes: number;
  modifiedMs: number;
  isCrash: boolean;
  category: LogCategory;
}

export interface LogContent {
  relPath: string;
  content: string;
  sizeBytes: number;
  truncated: boolean;
  lineCount: number;
}

export interface CrashSuspect {
  modid: string;
  modName: string;
  filename: string | null;
  enabled: boolean | null;
  confidence: 'high' | 'medium' | 'low';
  reasons: string[];
  sampleLines: string[];
}

export interface CrashReport {
  crashDetected: boolean;
  headline: string;
  exceptionSummary: string | null;
  analyzedFiles: string[];
  recommendations: string[];
  suspects: CrashSuspect[];
}

export interface ModpackModEntry {
  modid: string;
  name: string;
  version?: string | null;
  pinned: boolean;
  side?: string | null;
}

export interface ModpackManifest {
  formatVersion: number;
  name: string;
  author: string | null;
  description: string | null;
  gameVersion: string | null;
  createdAt: string;
  mods: ModpackModEntry[];
  includedConfigs: unknown[];
}

export interface ModpackPreviewItem {
  modid: string;
  name: string;
  requestedVersion: string | null;
  resolvedVersion: string | null;
  downloadUrl: string | null;
  filename: string | null;
  status: 'installed' | 'downloadable' | 'missing';
}

export interface ModpackPreview {
  manifest: ModpackManifest;
  items: ModpackPreviewItem[];
  hasConfigs: boolean;
  manifestHash: string;
}

export interface ImportResult {
  profile: ModProfile;
  downloadedCount: number;
  skippedMissing: string[];
  restoredConfigs: number;
}

export interface P2pStatus {
  active: boolean;
  mode: 'idle' | 'host' | 'client';
  roomCode: string | null;
  localAddress: string | null;
  connectedPeers: number;
}

export interface ServerStatus {
  running: boolean;
  pid: number | null;
  port: number;
  exePath: string | null;
  dataPath: string | null;
}

export interface ServerLogLine {
  line: string;
  isError: boolean;
}

export interface ServerConfigSummary {
  serverName: string;
  port: number;
  maxClients: number;
  password: string | null;
  allowPvp: boolean;
  whitelistMode: 0 | 1 | 2;
}

export interface AppUpdateInfo {
  currentVersion: string;
  latestVersion: string;
  updateAvailable: boolean;
  releaseNotes: string | null;
  htmlUrl: string;
  downloadUrl: string | null;
}
