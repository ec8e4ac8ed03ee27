import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyTheme, normalizeThemeId, readStoredTheme, THEME_STORAGE_KEY } from './themes';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
});

describe('themes', () => {
  it.each([
    ['rustworks', 'rustworks'],
    ['seraph-light', 'seraph-light'],
    ['Forge-Ember', 'forge-ember'],
    ['default', 'forge-ember'],
    ['', 'forge-ember'],
    [null, 'forge-ember'],
    [42, 'forge-ember'],
  ])('normalizeThemeId(%j) is %j', (id, expected) => {
    expect(normalizeThemeId(id)).toBe(expected);
  });

  it('applies and stores the normalised id, replacing another stored theme', () => {
    localStorage.setItem(THEME_STORAGE_KEY, 'rustworks');
    expect(applyTheme('default')).toBe('forge-ember');
    expect(document.documentElement.getAttribute('data-theme')).toBe('forge-ember');
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe('forge-ember');
  });

  it('reads the stored theme, falling back to the default when storage fails', () => {
    localStorage.setItem(THEME_STORAGE_KEY, 'temporal-rift');
    expect(readStoredTheme()).toBe('temporal-rift');
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readStoredTheme()).toBe('forge-ember');
  });

  it('still shows the theme when storage cannot be written', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    expect(applyTheme('redwood-forest')).toBe('redwood-forest');
    expect(document.documentElement.getAttribute('data-theme')).toBe('redwood-forest');
  });
});
