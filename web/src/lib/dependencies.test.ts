import { describe, expect, it } from 'vitest';
import {
  buildInstalledIndex,
  evaluateDependencies,
  formatRequirement,
  gameRequirementOf,
  splitDependencies,
} from './dependencies';
import { localMod } from '../components/testing/fakeCore';


describe('splitDependencies', () => {
  it('sends base ids to game requirements, trims keys, skips empty keys', () => {
    expect(splitDependencies({ game: '1.20', ' Survival ': '*', '  ': 'x', ' farmlife': '>=2' })).toEqual({
      gameRequirements: { game: '1.20', Survival: '*' },
      modDependencies: { farmlife: '>=2' },
    });
    expect(splitDependencies(null)).toEqual({ gameRequirements: {}, modDependencies: {} });
  });
});

describe('evaluateDependencies', () => {
  const index = buildInstalledIndex([
    localMod('Oldname', { name: 'Old', version: '0.1' }),
    localMod('oldname', { name: 'Beta Mod', version: '2.0' }), // later duplicate wins
    localMod('alpha', { name: 'Alpha', enabled: false, version: '3.1' }),
    localMod('', { name: 'No id' }),
  ]);

  it('judges, counts and orders rows: missing, disabled, installed, each by name', () => {
    const { modDependencies, gameRequirements } = splitDependencies({
      game: '1.20',
      OLDNAME: '>=1.0',
      zeta: '1.0',
      Alpha: '*',
      creative: '',
      apple: 'v2',
    });
    const result = evaluateDependencies(modDependencies, gameRequirements, index);
    expect(result.modDeps).toEqual([
      { modid: 'apple', name: 'apple', requiredVersion: 'v2', status: 'missing', installedVersion: null },
      { modid: 'zeta', name: 'zeta', requiredVersion: '1.0', status: 'missing', installedVersion: null },
      { modid: 'alpha', name: 'Alpha', requiredVersion: '*', status: 'disabled', installedVersion: '3.1' },
      { modid: 'oldname', name: 'Beta Mod', requiredVersion: '>=1.0', status: 'installed', installedVersion: '2.0' },
    ]);
    expect(result.missingCount).toBe(2);
    expect(result.disabledCount).toBe(1);
    expect(result.gameRequirements).toEqual({ game: '1.20', creative: '' });
    expect(index.has('')).toBe(false);
  });

  it('skips base ids that reach the mod map directly', () => {
    expect(evaluateDependencies({ Game: '1.0', ' essentials ': '*' }, {}, index).modDeps).toEqual([]);
  });
});

describe('formatRequirement', () => {
  it.each([
    ['', 'any version'],
    ['*', 'any version'],
    ['ANY', 'any version'],
    [' V1.2.0 ', 'v1.2.0'],
    ['>=1.2', 'v>=1.2'],
    ['vv1', 'vv1'],
  ])('%j reads %j', (input, shown) => {
    expect(formatRequirement(input)).toBe(shown);
  });
});

describe('gameRequirementOf', () => {
  it('prefers "game", falls back to "Game", ignores empty values', () => {
    expect(gameRequirementOf({ game: '1.2', Game: '9' })).toBe('1.2');
    expect(gameRequirementOf({ Game: '1.3' })).toBe('1.3');
    expect(gameRequirementOf({ survival: '1' })).toBeNull();
  });
});
