// How a mod's dependency list is judged against the installed mods. The requirement text is
// shown, not compared: an installed mod in any version counts as installed.
import type { LocalMod } from './types';

const BASE_IDS = new Set(['game', 'survival', 'creative', 'essentials']);

/** True for the ids that name the game itself rather than a mod. */
export const isBaseModId = (id: string): boolean => BASE_IDS.has(id.trim().toLowerCase());

export type DependencyMap = Record<string, string>;

export interface SplitDependencies {
  modDependencies: DependencyMap;
  gameRequirements: DependencyMap;
}

export function splitDependencies(deps: DependencyMap | null | undefined): SplitDependencies {
  const modDependencies: DependencyMap = {};
  const gameRequirements: DependencyMap = {};
  for (const [rawKey, requirement] of Object.entries(deps ?? {})) {
    const key = rawKey.trim();
    if (!key) continue;
    (isBaseModId(key) ? gameRequirements : modDependencies)[key] = requirement;
  }
  return { modDependencies, gameRequirements };
}

export type InstalledIndex = Map<string, LocalMod>;

/** Installed mods by lower-cased mod id; mods without one are left out, a later duplicate wins. */
export function buildInstalledIndex(mods: readonly LocalMod[]): InstalledIndex {
  const index: InstalledIndex = new Map();
  for (const mod of mods) {
    if (mod.modid) index.set(mod.modid.toLowerCase(), mod);
  }
  return index;
}

export type EvaluatedStatus = 'installed' | 'disabled' | 'missing';

export interface EvaluatedDependency {
  modid: string;
  name: string;
  requiredVersion: string;
  status: EvaluatedStatus;
  installedVersion: string | null;
}

export interface EvaluatedDependencies {
  modDeps: EvaluatedDependency[];
  gameRequirements: DependencyMap;
  missingCount: number;
  disabledCount: number;
}

const STATUS_ORDER: Record<EvaluatedStatus, number> = { missing: 0, disabled: 1, installed: 2 };

export function evaluateDependencies(
  modDependencies: DependencyMap | null | undefined,
  gameRequirements: DependencyMap | null | undefined,
  installedIndex: InstalledIndex,
): EvaluatedDependencies {
  const rows: EvaluatedDependency[] = [];
  let missingCount = 0;
  let disabledCount = 0;
  for (const [key, requiredVersion] of Object.entries(modDependencies ?? {})) {
    const id = key.trim().toLowerCase();
    if (!id || BASE_IDS.has(id)) continue;
    const mod = installedIndex.get(id);
    if (!mod) {
      missingCount++;
      rows.push({ modid: key, name: key, requiredVersion, status: 'missing', installedVersion: null });
      continue;
    }
    if (!mod.enabled) disabledCount++;
    rows.push({
      modid: mod.modid || key,
      name: mod.name || key,
      requiredVersion,
      status: mod.enabled ? 'installed' : 'disabled',
      installedVersion: mod.version,
    });
  }
  rows.sort((a, b) => STATUS_ORDER[a.status] - STATUS_ORDER[b.status] || a.name.localeCompare(b.name));
  return { modDeps: rows, gameRequirements: gameRequirements ?? {}, missingCount, disabledCount };
}

/** The game version a dependency map asks for, under "game" or else "Game". */
export function gameRequirementOf(requirements: DependencyMap | null | undefined): string | null {
  const value = requirements?.game ?? requirements?.Game;
  return value ? value : null;
}

export function formatRequirement(requirement: string | null | undefined): string {
  const text = (requirement ?? '').trim();
  if (!text || text === '*' || text.toLowerCase() === 'any') return 'any version';
  return `v${text.replace(/^[vV]/, '')}`;
}
