// One mod's page of the mod database inside the application: header, sanitised description
// with spoilers and image preview, releases with install buttons, dependencies and links.
import {
  AlertTriangle,
  BookOpen,
  Bug,
  CheckCircle2,
  Code2,
  Download,
  ExternalLink,
  FileText,
  GitBranch,
  Globe,
  Loader2,
  Maximize2,
  Minimize2,
  Package,
  PauseCircle,
  X,
  type LucideIcon,
} from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import {
  buildInstalledIndex,
  evaluateDependencies,
  formatRequirement,
  gameRequirementOf,
} from '../../lib/dependencies';
import { errorMessage } from '../../lib/errors';
import {
  MOD_SITE_ORIGIN,
  normalizeExternalLink,
  resolveModSiteLink,
  safeUrl,
  sanitizeDescriptionHtml,
} from '../../lib/sanitize';
import type {
  DownloadProgress,
  LocalMod,
  ModDbDetail,
  ModDbRelease,
  ModDbSummary,
  ModDependencyInfo,
} from '../../lib/types';
import { ModIcon } from '../ModIcon';
import { useBackend } from '../BackendContext';
import { DependencyBadge } from './DependencyBadge';
import { installState } from './installState';
import { useDialogFocus } from '../../lib/dialogFocus';
import { belowBanner } from '../../lib/overlayTop';

export interface ModDetailsPanelProps {
  modSummary: ModDbSummary | null;
  installedMods: LocalMod[];
  downloads: Record<string, DownloadProgress>;
  resolvingInstall?: boolean;
  onClose: () => void;
  /** Also given the panel's mod: its busy state is keyed by that mod's download key. */
  onInstallRelease: (detail: ModDbDetail, release: ModDbRelease, row: ModDbSummary) => void;
}

type Tab = 'description' | 'releases';
interface Preview {
  src: string;
  alt: string;
}

const IMAGE_URL = /\.(png|jpe?g|gif|webp|bmp|svg)(\?.*)?$/i;
const nonEmpty = (s: string | null | undefined): string | null => (s ? s : null);

/** The mod's own page on the database site; the site itself when no page can be named. */
export function modPageUrl(summary: ModDbSummary, detail: ModDbDetail | null): string {
  const assetId = detail?.assetid ?? summary.assetid ?? (summary.modid > 0 ? summary.modid : null);
  const alias = nonEmpty(detail?.urlalias) ?? nonEmpty(summary.urlalias);
  const path = (alias ?? (assetId !== null ? `show/mod/${assetId}` : '')).replace(/^\/+/, '');
  if (path) {
    const candidate = safeUrl(`${MOD_SITE_ORIGIN}/${path}`);
    if (candidate && candidate.startsWith(`${MOD_SITE_ORIGIN}/`)) return candidate;
  }
  return MOD_SITE_ORIGIN;
}

const fetchIdOf = (summary: ModDbSummary): string =>
  summary.modid > 0 ? String(summary.modid) : (summary.modidstrs[0] ?? '').trim();

export function ModDetailsPanel({
  modSummary,
  installedMods,
  downloads,
  resolvingInstall = false,
  onClose,
  onInstallRelease,
}: ModDetailsPanelProps) {
  const api = useBackend();
  const dialogRef = useDialogFocus<HTMLElement>(modSummary !== null, { onEscape: onClose });
  const [detail, setDetail] = useState<ModDbDetail | null>(null);
  const [depInfo, setDepInfo] = useState<ModDependencyInfo | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [reader, setReader] = useState(false);
  const [tab, setTab] = useState<Tab>('description');
  const [preview, setPreview] = useState<Preview | null>(null);
  const bodyRef = useRef<HTMLDivElement>(null);

  const openExternal = (url: string | null | undefined) => {
    const safe = safeUrl(url);
    if (safe) api.openExternalUrl(safe).catch(() => {});
  };

  useEffect(() => {
    setTab('description');
    setPreview(null);
    setDepInfo(null);
    if (bodyRef.current) bodyRef.current.scrollTop = 0;
    if (!modSummary) {
      setDetail(null);
      return;
    }
    const id = fetchIdOf(modSummary);
    if (!id) {
      setDetail(null);
      setLoading(false);
      setError('This mod does not have a Mod DB ID.');
      return;
    }
    let current = true;
    setLoading(true);
    setError(null);
    api.getModDbDetail(id).then(
      (d) => {
        if (!current) return;
        setDetail(d);
        setLoading(false);
        api.inspectModDependenciesBatch([String(d.modid)]).then(
          (infos) => {
            if (current && infos.length > 0) setDepInfo(infos[0]);
          },
          () => {},
        );
      },
      (e: unknown) => {
        if (!current) return;
        setError(errorMessage(e));
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [modSummary, api]);

  useEffect(() => {
    if (bodyRef.current) bodyRef.current.scrollTop = 0;
  }, [tab]);

  const installedIndex = useMemo(() => buildInstalledIndex(installedMods), [installedMods]);
  const evaluated = useMemo(
    () => (depInfo ? evaluateDependencies(depInfo.modDependencies, depInfo.gameRequirements, installedIndex) : null),
    [depInfo, installedIndex],
  );
  const descriptionHtml = useMemo(() => (detail?.text ? sanitizeDescriptionHtml(detail.text) : ''), [detail]);

  if (!modSummary) return null;

  const links: Array<{ label: string; icon: LucideIcon; url: string }> = [];
  if (detail) {
    const fields: Array<[string, LucideIcon, string | null]> = [
      ['Homepage', Globe, detail.homepageurl],
      ['Source', Code2, detail.sourcecodeurl],
      ['Wiki', BookOpen, detail.wikiurl],
      ['Issues', Bug, detail.issuetrackerurl],
    ];
    for (const [label, icon, value] of fields) {
      const url = normalizeExternalLink(value);
      if (url) links.push({ label, icon, url });
    }
  }
  const { busy, percent } = installState(modSummary, downloads, resolvingInstall);
  const newest = detail?.releases[0];
  const downloadsCount = detail?.downloads ?? modSummary.downloads;
  const followsCount = detail?.follows ?? modSummary.follows;
  const logo = safeUrl(modSummary.logo);
  const hasDeps = !!evaluated && evaluated.modDeps.length > 0;

  const showPreview = (url: string | null, alt: string | null) => {
    const safe = url ? safeUrl(resolveModSiteLink(url)) : null;
    if (safe) setPreview({ src: safe, alt: alt || modSummary.name || '' });
  };

  // Spoilers toggle; links and images never navigate the web view.
  const onContentClick = (e: MouseEvent<HTMLDivElement>) => {
    const target = e.target as Element;
    const title = target.closest('.spoiler-title');
    const spoiler = title?.closest('.spoiler');
    if (title && spoiler && e.currentTarget.contains(spoiler)) {
      toggleSpoiler(title, spoiler);
      return;
    }
    const link = target.closest('a');
    if (link && e.currentTarget.contains(link)) {
      e.preventDefault();
      const href = (link.getAttribute('href') ?? '').trim();
      if (!href || href.startsWith('#')) return;
      const url = safeUrl(resolveModSiteLink(href));
      if (!url) return;
      const img = link.querySelector('img');
      if (img && IMAGE_URL.test(url)) setPreview({ src: url, alt: img.getAttribute('alt') || modSummary.name || '' });
      else openExternal(url);
      return;
    }
    if (target instanceof HTMLImageElement) {
      showPreview(target.currentSrc || target.getAttribute('src'), target.getAttribute('alt'));
    }
  };

  const content = (html: string, extra: string) => (
    // Clipped and made the containing block of anything positioned inside it, so remote
    // markup can never lay itself over the interface.
    <div
      ref={makeSpoilersFocusable}
      className={`mod-description-content relative overflow-hidden [contain:paint] ${extra}`}
      onClick={onContentClick}
      onKeyDown={onContentKey}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );

  return (
    <div
      className={`fixed inset-0 z-50 flex animate-fade-in bg-black/60 backdrop-blur-[2px] ${
        reader ? 'items-center justify-center p-6' : 'justify-end'
      }`}
      style={belowBanner(reader ? '1.5rem' : '0px')}
      onClick={onClose}
      data-testid="mod-details"
    >
      <section
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-label={modSummary.name ?? 'Mod details'}
        onClick={(e) => e.stopPropagation()}
        className={`flex flex-col overflow-hidden border-white/10 bg-[#12151c] shadow-2xl ${
          reader
            ? 'h-full max-h-[88vh] w-full max-w-5xl animate-scale-in rounded-2xl border'
            : 'h-full w-full max-w-2xl animate-slide-right border-l lg:max-w-3xl'
        }`}
      >
        <header className="flex items-start gap-4 border-b border-white/5 px-5 py-4">
          <ModIcon
            src={logo}
            className="h-14 w-14 shrink-0 rounded-lg object-cover"
            fallback={
              <div className="flex h-14 w-14 shrink-0 items-center justify-center rounded-lg bg-[#0f1117]">
                <Package size={24} className="text-zinc-400" />
              </div>
            }
          />
          <div className="min-w-0 flex-1">
            <div className="flex flex-wrap items-center gap-2">
              <h2 className="truncate text-lg font-semibold text-zinc-100">{modSummary.name}</h2>
              {modSummary.side && (
                <span className="rounded bg-white/5 px-1.5 py-0.5 text-[10px] uppercase text-zinc-300">
                  {modSummary.side}
                </span>
              )}
              {hasDeps && <DependencyBadge evaluated={evaluated!} variant="remote" />}
            </div>
            <p className="mt-0.5 text-xs text-zinc-400" data-testid="mod-byline">
              by {modSummary.author || 'Unknown'}
              {downloadsCount != null && ` • ${downloadsCount.toLocaleString()} downloads`}
              {followsCount != null && ` • ${followsCount.toLocaleString()} follows`}
            </p>
          </div>
          <div className="flex shrink-0 items-center gap-1">
            {detail && newest?.mainfile && (
              <button
                type="button"
                disabled={busy}
                onClick={() => onInstallRelease(detail, newest, modSummary)}
                className="mr-1 inline-flex items-center gap-1.5 rounded-lg bg-amber-500 px-3 py-1.5 text-sm font-medium text-zinc-950 hover:bg-amber-400 disabled:opacity-60"
              >
                {busy ? <Loader2 size={14} className="animate-spin" /> : <Download size={14} />}
                {busy ? (percent !== null ? `${percent}%` : 'Installing...') : newest.modversion ? `Install v${newest.modversion}` : 'Install latest'}
              </button>
            )}
            <button
              type="button"
              title={reader ? 'Dock to side panel' : 'Expand reader view'}
              aria-label={reader ? 'Dock to side panel' : 'Expand reader view'}
              onClick={() => setReader((r) => !r)}
              className="rounded p-1.5 text-zinc-400 hover:bg-white/5"
            >
              {reader ? <Minimize2 size={16} /> : <Maximize2 size={16} />}
            </button>
            <button
              type="button"
              title="Close (Esc)"
              aria-label="Close"
              onClick={onClose}
              className="rounded p-1.5 text-zinc-400 hover:bg-white/5"
            >
              <X size={16} />
            </button>
          </div>
        </header>

        <nav className="flex flex-wrap items-center gap-1 border-b border-white/5 px-5">
          {(
            [
              ['description', 'Description', FileText],
              ['releases', `Releases (${detail?.releases.length ?? 0})`, Package],
            ] as Array<[Tab, string, LucideIcon]>
          ).map(([id, label, Icon]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              onClick={() => setTab(id)}
              className={`-mb-px inline-flex items-center gap-1.5 border-b-2 px-3 py-2.5 text-sm ${
                tab === id ? 'border-[var(--hfm-accent)] text-amber-300' : 'border-transparent text-zinc-400 hover:text-zinc-200'
              }`}
            >
              <Icon size={14} /> {label}
            </button>
          ))}
          <div className="ml-auto flex flex-wrap gap-1 py-1.5">
            {links.map(({ label, icon: Icon, url }) => (
              <button
                key={label}
                type="button"
                onClick={() => openExternal(url)}
                className="inline-flex items-center gap-1 rounded-md bg-white/5 px-2 py-1 text-xs text-zinc-300 hover:bg-white/8"
              >
                <Icon size={12} /> {label}
              </button>
            ))}
            <button
              type="button"
              onClick={() => openExternal(modPageUrl(modSummary, detail))}
              className="inline-flex items-center gap-1 rounded-md bg-amber-500/10 px-2 py-1 text-xs text-amber-300 hover:bg-amber-500/25"
            >
              <ExternalLink size={12} /> Open on Mod DB
            </button>
          </div>
        </nav>

        <div ref={bodyRef} className="flex-1 overflow-y-auto px-5 py-4" data-testid="mod-details-body">
          <div className={reader ? 'mx-auto max-w-3xl' : ''}>
            {loading ? (
              <div className="flex items-center justify-center gap-2 py-16 text-sm text-zinc-400">
                <Loader2 size={16} className="animate-spin" /> Loading mod details...
              </div>
            ) : error ? (
              <div className="rounded-lg border border-rose-500/30 bg-rose-500/10 p-4 text-sm text-rose-200">{error}</div>
            ) : detail ? (
              tab === 'description' ? (
                <div className="space-y-4">
                  {detail.tags.length > 0 && (
                    <div className="flex flex-wrap gap-1.5">
                      {detail.tags.map((t) => (
                        <span key={t} className="rounded bg-white/5 px-2 py-0.5 text-xs text-zinc-300">
                          {t}
                        </span>
                      ))}
                    </div>
                  )}
                  {hasDeps && <DependencyBox evaluated={evaluated!} />}
                  {descriptionHtml.trim() ? (
                    content(descriptionHtml, reader ? 'mod-description-expanded' : '')
                  ) : (
                    <div className="rounded-lg bg-white/5 p-4 text-sm text-zinc-300">
                      {modSummary.summary || 'No detailed description provided for this mod.'}
                    </div>
                  )}
                </div>
              ) : detail.releases.length === 0 ? (
                <div className="py-16 text-center text-sm text-zinc-400">No releases available for this mod.</div>
              ) : (
                <ul className="space-y-3">
                  {detail.releases.map((r) => (
                    <li key={r.releaseid} className="rounded-lg border border-white/5 bg-[#161922] p-4" data-testid="release">
                      <div className="flex items-start gap-3">
                        <div className="min-w-0 flex-1">
                          <div className="flex flex-wrap items-center gap-2">
                            <span className="font-mono text-sm text-zinc-100">v{r.modversion || '?'}</span>
                            {r.created && <span className="text-xs text-zinc-400">{r.created.split(' ')[0]}</span>}
                            {r.tags.map((t) => (
                              <span key={t} className="rounded bg-white/5 px-1.5 py-0.5 text-[10px] text-zinc-300">
                                {t}
                              </span>
                            ))}
                          </div>
                          <div className="mt-0.5 truncate text-xs text-zinc-400">
                            {r.filename || 'Unknown file'} • {(r.downloads ?? 0).toLocaleString()} downloads
                          </div>
                        </div>
                        <button
                          type="button"
                          disabled={busy || !r.mainfile}
                          onClick={() => onInstallRelease(detail, r, modSummary)}
                          className="inline-flex shrink-0 items-center gap-1.5 rounded-lg bg-amber-500/10 px-3 py-1.5 text-xs font-medium text-amber-300 hover:bg-amber-500/25 disabled:opacity-40"
                        >
                          {busy ? <Loader2 size={12} className="animate-spin" /> : <Download size={12} />}
                          Install
                        </button>
                      </div>
                      {r.changelog && r.changelog.trim() && (
                        <div className="mt-3 border-t border-white/5 pt-3">
                          {content(sanitizeDescriptionHtml(r.changelog), 'mod-description-compact')}
                        </div>
                      )}
                    </li>
                  ))}
                </ul>
              )
            ) : null}
          </div>
        </div>
      </section>

      {preview && <ImagePreview preview={preview} onClose={() => setPreview(null)} />}
    </div>
  );
}

/** The enlarged image: its own dialog over the panel, holding Tab and Escape while shown. */
function toggleSpoiler(title: Element, spoiler: Element) {
  title.setAttribute('aria-expanded', String(spoiler.classList.toggle('is-open')));
}

// Spoiler titles come in as plain markup; they become buttons for the keyboard here, after
// the sanitiser (which keeps no tabindex or role of its own).
function makeSpoilersFocusable(node: HTMLDivElement | null) {
  if (!node) return;
  for (const title of Array.from(node.querySelectorAll('.spoiler-title'))) {
    if (title.hasAttribute('tabindex')) continue;
    title.setAttribute('tabindex', '0');
    title.setAttribute('role', 'button');
    title.setAttribute('aria-expanded', String(!!title.closest('.spoiler')?.classList.contains('is-open')));
  }
}

function onContentKey(e: KeyboardEvent<HTMLDivElement>) {
  if (e.key !== 'Enter' && e.key !== ' ') return;
  const title = e.target instanceof Element && e.target.classList.contains('spoiler-title') ? e.target : null;
  const spoiler = title?.closest('.spoiler');
  if (!title || !spoiler || !e.currentTarget.contains(spoiler)) return;
  e.preventDefault();
  toggleSpoiler(title, spoiler);
}

function ImagePreview({ preview, onClose }: { preview: Preview; onClose: () => void }) {
  const ref = useDialogFocus<HTMLDivElement>(true, { onEscape: onClose });
  return (
    <div
      ref={ref}
      role="dialog"
      aria-modal="true"
      aria-label="Image preview"
      className="fixed inset-0 z-[55] flex animate-fade-in flex-col items-center justify-center bg-black/90 backdrop-blur-sm"
      onClick={(e) => {
        e.stopPropagation();
        onClose();
      }}
      data-testid="image-preview"
    >
      <button
        type="button"
        aria-label="Close image preview"
        onClick={(e) => {
          e.stopPropagation();
          onClose();
        }}
        className="absolute right-5 top-5 rounded-full bg-white/10 p-2 text-zinc-100 hover:bg-white/15"
      >
        <X size={18} />
      </button>
      <img
        src={preview.src}
        alt={preview.alt}
        onClick={(e) => e.stopPropagation()}
        className="max-h-[84vh] max-w-[92vw] object-contain"
      />
      {preview.alt && (
        <p className="mt-3 max-w-[92vw] truncate text-sm text-zinc-300" onClick={(e) => e.stopPropagation()}>
          {preview.alt}
        </p>
      )}
    </div>
  );
}

function DependencyBox({ evaluated }: { evaluated: NonNullable<ReturnType<typeof evaluateDependencies>> }) {
  const game = gameRequirementOf(evaluated.gameRequirements);
  return (
    <div className="rounded-lg border border-white/5 bg-[#161922] p-4" data-testid="dependency-box">
      <div className="mb-3 flex items-center gap-2 text-sm font-medium text-zinc-200">
        <GitBranch size={14} /> Mod Dependencies ({evaluated.modDeps.length})
        {game && <span className="ml-auto font-mono text-xs text-zinc-400">Requires HF {game}</span>}
      </div>
      <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
        {evaluated.modDeps.map((d) => (
          <div key={d.modid} className="flex items-center justify-between gap-2 rounded-md bg-white/5 px-3 py-2">
            <div className="min-w-0">
              <div className="truncate text-sm text-zinc-200">{d.name}</div>
              <div className="truncate text-xs text-zinc-400">
                {d.modid} • <span className="font-mono">{formatRequirement(d.requiredVersion)}</span>
              </div>
            </div>
            {d.status === 'installed' ? (
              <span className="inline-flex shrink-0 items-center gap-1 text-xs text-emerald-300">
                <CheckCircle2 size={12} /> Installed
              </span>
            ) : d.status === 'disabled' ? (
              <span className="inline-flex shrink-0 items-center gap-1 rounded bg-amber-500/10 px-1.5 text-xs text-amber-300">
                <PauseCircle size={12} /> Disabled
              </span>
            ) : (
              <span className="inline-flex shrink-0 items-center gap-1 text-xs text-rose-300">
                <AlertTriangle size={12} /> Not Installed
              </span>
            )}
          </div>
        ))}
      </div>
    </div>
  );
}
