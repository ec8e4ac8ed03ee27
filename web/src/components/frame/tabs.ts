import { Compass, FileText, Globe, Layers, Package, Settings, SlidersHorizontal, type LucideIcon } from 'lucide-react';
import { MOD_SITE_HOST } from '../../lib/sanitize';

export type TabId = 'installed' | 'browse' | 'configs' | 'profiles' | 'multiplayer' | 'logs' | 'settings';

export interface SidebarItem {
  id: TabId;
  label: string;
  icon: LucideIcon;
}

export const SIDEBAR_ITEMS: SidebarItem[] = [
  { id: 'installed', label: 'Installed', icon: Package },
  { id: 'browse', label: 'Mod DB', icon: Compass },
  { id: 'configs', label: 'Configs', icon: SlidersHorizontal },
  { id: 'profiles', label: 'Profiles', icon: Layers },
  { id: 'multiplayer', label: 'Multiplayer', icon: Globe },
  { id: 'logs', label: 'Logs', icon: FileText },
  { id: 'settings', label: 'Settings', icon: Settings },
];

export const TAB_HEADINGS: Record<TabId, { title: string; subtitle: string }> = {
  installed: { title: 'Installed Mods', subtitle: 'Manage enabled mods and ModsDisabled archive' },
  browse: { title: 'Browse Mod DB', subtitle: `Discover and download mods from ${MOD_SITE_HOST}` },
  configs: { title: 'Mod Configs', subtitle: 'Tweak mod values in ModConfig/ before launching Hollowfen' },
  profiles: { title: 'Mod Profiles', subtitle: 'Switch between curated mod sets or share modpacks with friends' },
  multiplayer: { title: 'Multiplayer & P2P', subtitle: 'Host or join a zero-download, encrypted peer-to-peer Hollowfen room' },
  logs: { title: 'Game Logs & Crash Assistant', subtitle: 'Inspect client/server logs and detect mods causing crashes or errors' },
  settings: { title: 'Settings', subtitle: 'Configure game executable and data directory' },
};

export const APP_VERSION = __APP_VERSION__;
