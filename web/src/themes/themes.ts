// The five colour themes: the list the pickers show, and choosing, remembering and applying one.

export interface ThemeInfo {
  id: ThemeId;
  name: string;
  description: string;
  light: boolean;
  swatch: { bg: string; surface: string; accent: string; text: string };
}

export type ThemeId = 'forge-ember' | 'temporal-rift' | 'seraph-light' | 'rustworks' | 'redwood-forest';

export const THEMES: readonly ThemeInfo[] = [
  {
    id: 'forge-ember',
    name: 'Forge Ember',
    description: 'Classic dark charcoal with warm forge amber.',
    light: false,
    swatch: { bg: '#0e1015', surface: '#141720', accent: '#f59e0b', text: '#f4f4f5' },
  },
  {
    id: 'temporal-rift',
    name: 'Temporal Rift',
    description: 'Deep slate blues with temporal gear teal.',
    light: false,
    swatch: { bg: '#091017', surface: '#101a24', accent: '#14b8a6', text: '#e6f4f6' },
  },
  {
    id: 'seraph-light',
    name: 'Seraph Light',
    description: 'Warm parchment light mode with bronze ink.',
    light: true,
    swatch: { bg: '#f3ede2', surface: '#faf6ee', accent: '#b45309', text: '#1f1b16' },
  },
  {
    id: 'rustworks',
    name: 'Rustworks',
    description: 'Industrial iron dark with oxidized copper.',
    light: false,
    swatch: { bg: '#130f0e', surface: '#1c1614', accent: '#ea580c', text: '#f5efec' },
  },
  {
    id: 'redwood-forest',
    name: 'Redwood Forest',
    description: 'Deep pine & moss dark with emerald highlights.',
    light: false,
    swatch: { bg: '#0a120f', surface: '#111c17', accent: '#10b981', text: '#ebf5ef' },
  },
];

export const DEFAULT_THEME: ThemeId = 'forge-ember';
export const THEME_STORAGE_KEY = 'hfm_theme';

const ids: readonly string[] = THEMES.map((t) => t.id);

/** The id itself when it names a theme exactly (letter case counts), else the default theme. */
export function normalizeThemeId(id: unknown): ThemeId {
  return typeof id === 'string' && ids.includes(id) ? (id as ThemeId) : DEFAULT_THEME;
}

export function readStoredTheme(): ThemeId {
  try {
    return normalizeThemeId(window.localStorage.getItem(THEME_STORAGE_KEY));
  } catch {
    return DEFAULT_THEME;
  }
}

/** Shows the theme on the whole page at once and remembers it for the next start. */
export function applyTheme(id: unknown): ThemeId {
  const theme = normalizeThemeId(id);
  document.documentElement.setAttribute('data-theme', theme);
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // The next start shows the settings' theme once they are loaded.
  }
  return theme;
}
