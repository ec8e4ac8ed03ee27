import {
  Check,
  Copy,
  Eye,
  EyeOff,
  Loader2,
  Lock,
  Play,
  Send,
  Server,
  ShieldCheck,
  Square,
  Terminal,
  Users,
  Wifi,
} from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { useBackend } from '../components/BackendContext';
import { errorMessage } from '../lib/errors';
import { useBackendEvent } from '../lib/useBackendEvent';
import { useMark } from '../lib/useMark';
import type { ModProfile, P2pStatus, ServerConfigSummary, ServerLogLine, ServerStatus } from '../lib/types';

export const POLL_MS = 3000;
export const COPIED_MS = 1800;
export const SAVED_MS = 2000;
export const MAX_CONSOLE_LINES = 400;
const DEFAULT_PORT = 42420;
const DEFAULT_MAX_CLIENTS = 16;
// How near its end a scrolled console still counts as following the output.
const CONSOLE_END_SLACK_PX = 4;

export interface MultiplayerPageProps {
  activeProfile: ModProfile | null;
  onError: (message: string) => void;
}

const IDLE: P2pStatus = { active: false, mode: 'idle', roomCode: null, localAddress: null, connectedPeers: 0 };
const SERVER_STOPPED: ServerStatus = { running: false, pid: null, port: DEFAULT_PORT, exePath: null, dataPath: null };
const FORM_DEFAULTS: FormState = {
  serverName: 'Hollowfen Server',
  port: DEFAULT_PORT,
  maxClients: DEFAULT_MAX_CLIENTS,
  password: '',
  allowPvp: true,
  whitelistMode: 0,
};

/** The server form: the summary with its password as text (empty when there is none). */
type FormState = Omit<ServerConfigSummary, 'password'> & { password: string };

export const peersLabel = (n: number) => `${n} peer${n === 1 ? '' : 's'}`;
export const MASKED_CODE = `hfm-p2p:${'•'.repeat(32)}`;

/** The clipboard text of "Copy Full Invite". */
export function inviteText(roomCode: string, password: string, includePassword: boolean, shareCode: string): string {
  const lines = ['Join my Hollowfen P2P Room!', `Room Code (HFM -> Multiplayer -> Join): ${roomCode}`];
  if (includePassword && password) lines.push(`Server Password: ${password}`);
  if (shareCode) lines.push(`Modpack Code (HFM -> Profiles -> Import): ${shareCode}`);
  return lines.join('\n');
}

const toForm = (s: ServerConfigSummary): FormState => ({ ...s, password: s.password ?? '' });
const normalised = (f: FormState): FormState => ({
  ...f,
  port: f.port <= 0 ? DEFAULT_PORT : f.port,
  maxClients: f.maxClients <= 0 ? DEFAULT_MAX_CLIENTS : f.maxClients,
});

const CARD = 'rounded-xl border border-white/5 bg-[#141720] p-5';
const FIELD =
  'w-full rounded-lg border border-white/8 bg-[#0f1117] px-3 py-2 text-sm text-zinc-200 outline-none placeholder:text-zinc-400 focus:border-amber-500/40';
const LABEL = 'mb-1.5 block text-xs font-medium text-zinc-300';

function CardTitle({ icon, title, right }: { icon: ReactNode; title: string; right?: ReactNode }) {
  return (
    <div className="mb-2 flex flex-wrap items-center justify-between gap-x-3 gap-y-2">
      <h2 className="flex items-center gap-2 whitespace-nowrap text-sm font-semibold text-zinc-100">
        {icon}
        {title}
      </h2>
      {right}
    </div>
  );
}

export function MultiplayerPage({ activeProfile, onError }: MultiplayerPageProps) {
  const api = useBackend();
  const report = useCallback((reason: unknown) => onError(errorMessage(reason)), [onError]);
  const [section, setSection] = useState<'dedicated' | 'lan'>('dedicated');
  const [room, setRoom] = useState<P2pStatus>(IDLE);
  const [joinCode, setJoinCode] = useState('');
  const [roomBusy, setRoomBusy] = useState(false);
  const [server, setServer] = useState<ServerStatus>(SERVER_STOPPED);
  const [form, setForm] = useState<FormState>(FORM_DEFAULTS);
  const [lines, setLines] = useState<ServerLogLine[]>([]);
  const [command, setCommand] = useState('');
  const [copied, markCopied] = useMark<'room-code' | 'full-invite'>(COPIED_MS);
  const [serverBusy, setServerBusy] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, markSaved] = useMark(SAVED_MS);
  const [rawView, setRawView] = useState(false);
  const [rawText, setRawText] = useState('');
  const [rawLoading, setRawLoading] = useState(false);
  const [revealed, setRevealed] = useState(false);
  const [showPassword, setShowPassword] = useState(false);
  const [includePassword, setIncludePassword] = useState(false);
  const consolePane = useRef<HTMLDivElement>(null);
  const consoleAtEnd = useRef(true);

  // Arrival: the four reads together; a missing configuration keeps the defaults.
  useEffect(() => {
    let live = true;
    Promise.all([
      api.getP2pStatus(),
      api.getServerStatus(),
      api.getServerConfig().catch(() => null),
      api.getServerLogs(),
    ]).then(
      ([p2p, status, config, logs]) => {
        if (!live) return;
        setRoom(p2p);
        setServer(status);
        if (config) setForm(toForm(config));
        setLines(logs.slice(-MAX_CONSOLE_LINES));
      },
      (reason) => live && report(reason),
    );
    return () => {
      live = false;
    };
  }, [api, report]);

  // The live console, subscribed while the page is shown.
  useBackendEvent(
    api.onServerLog,
    useCallback((line: ServerLogLine) => setLines((prev) => [...prev, line].slice(-MAX_CONSOLE_LINES)), []),
  );
  // New lines keep the pane at its end while it was there; the pane alone scrolls, never
  // the page around it, and a reader who scrolled up keeps their place.
  useLayoutEffect(() => {
    const pane = consolePane.current;
    if (pane && consoleAtEnd.current) pane.scrollTop = pane.scrollHeight;
  }, [lines]);
  const followConsole = () => {
    const pane = consolePane.current;
    if (pane) consoleAtEnd.current = pane.scrollHeight - pane.scrollTop - pane.clientHeight <= CONSOLE_END_SLACK_PX;
  };

  // Polling while the server runs or a room is active; what is polled is fixed when the timer starts.
  const serverRunning = server.running;
  const roomActive = room.active;
  useEffect(() => {
    if (!serverRunning && !roomActive) return;
    const timer = setInterval(() => {
      if (serverRunning) api.getServerStatus().then(setServer, () => {});
      if (roomActive) api.getP2pStatus().then(setRoom, () => {});
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [api, serverRunning, roomActive]);

  const roomAction = async (action: () => Promise<P2pStatus>) => {
    setRoomBusy(true);
    try {
      setRoom(await action());
    } catch (reason) {
      report(reason);
    } finally {
      setRoomBusy(false);
    }
  };
  const startRoom = () => roomAction(() => api.startP2pHost(form.port));
  const stopRoom = () => roomAction(() => api.stopP2p());
  const join = (e: FormEvent) => {
    e.preventDefault();
    const code = joinCode.trim();
    if (!code) return;
    void roomAction(() => api.joinP2pRoom({ roomCode: code, preferredPort: DEFAULT_PORT, launchGame: true }));
  };
  const launch = () => {
    if (!room.localAddress) return;
    api.joinServer(room.localAddress).catch(report);
  };

  const copy = async (kind: 'room-code' | 'full-invite', text: () => Promise<string>) => {
    try {
      await navigator.clipboard.writeText(await text());
      markCopied(kind);
    } catch (reason) {
      report(reason);
    }
  };
  const copyCode = () => room.roomCode && copy('room-code', async () => room.roomCode ?? '');
  const copyInvite = () => {
    const code = room.roomCode;
    if (!code) return;
    void copy('full-invite', async () => {
      const share = activeProfile
        ? await api.generateModpackCode({
            profileId: activeProfile.id,
            packName: activeProfile.name,
            author: null,
            description: null,
          })
        : '';
      return inviteText(code, form.password, includePassword, share);
    });
  };

  const setNumber = (key: 'port' | 'maxClients' | 'whitelistMode', text: string) =>
    setForm((f) => ({ ...f, [key]: text === '' ? 0 : Number(text) }));
  const fillDefault = (key: 'port' | 'maxClients') =>
    setForm((f) => (f[key] > 0 ? f : { ...f, [key]: key === 'port' ? DEFAULT_PORT : DEFAULT_MAX_CLIENTS }));

  const toggleRaw = async () => {
    if (rawView) {
      setRawView(false);
      return;
    }
    setRawLoading(true);
    try {
      setRawText(await api.getServerConfigRaw());
      setRawView(true);
    } catch (reason) {
      report(reason);
    } finally {
      setRawLoading(false);
    }
  };
  const saveConfig = async () => {
    setSaving(true);
    try {
      if (rawView) {
        setForm(toForm(await api.saveServerConfigRaw(rawText)));
      } else {
        const clean = normalised(form);
        setForm(clean);
        await api.saveServerConfig(clean);
      }
      markSaved(true);
    } catch (reason) {
      report(reason);
    } finally {
      setSaving(false);
    }
  };
  const startServer = async () => {
    setServerBusy(true);
    try {
      await api.saveServerConfig(form);
      setServer(await api.startDedicatedServer({ port: form.port, maxClients: form.maxClients }));
    } catch (reason) {
      report(reason);
    } finally {
      setServerBusy(false);
    }
  };
  const stopServer = async () => {
    setServerBusy(true);
    try {
      setServer(await api.stopDedicatedServer());
    } catch (reason) {
      report(reason);
    } finally {
      setServerBusy(false);
    }
  };
  const sendCommand = (e: FormEvent) => {
    e.preventDefault();
    const text = command.trim();
    if (!text || !server.running) return;
    setCommand('');
    api.sendServerCommand(text).catch(report);
  };

  const hosting = room.active && room.mode === 'host';
  const joined = room.active && room.mode === 'client';
  const numberValue = (n: number) => (n === 0 ? '' : String(n));

  return (
    <div className="h-full overflow-y-auto px-6 py-5">
      <div className="mx-auto flex max-w-5xl flex-col gap-4">
        <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
          <section className={CARD} aria-label="Host room">
            <CardTitle
              icon={<ShieldCheck className="h-4 w-4 text-emerald-400" />}
              title="Host Encrypted P2P Room"
              right={
                hosting && (
                  <span className="flex items-center gap-1 rounded-full bg-emerald-500/10 px-2 py-0.5 text-xs text-emerald-300">
                    <Users className="h-3.5 w-3.5" />
                    {peersLabel(room.connectedPeers)}
                  </span>
                )
              }
            />
            <p className="mb-4 text-xs text-zinc-400">
              Creates a zero-download, TLS 1.3 encrypted peer-to-peer tunnel to port{' '}
              <span className="font-mono text-zinc-300">{form.port}</span>. No VPN or router port-forwarding needed.
            </p>
            {hosting && room.roomCode ? (
              <div className="space-y-3">
                <div className="flex items-start gap-2">
                  <div
                    data-testid="room-code"
                    className="max-h-20 flex-1 overflow-y-auto break-all rounded-lg border border-white/8 bg-[#0f1117] px-3 py-2 font-mono text-xs text-zinc-200"
                  >
                    {revealed ? room.roomCode : MASKED_CODE}
                  </div>
                  <button
                    type="button"
                    onClick={() => setRevealed((r) => !r)}
                    title={revealed ? 'Hide room code' : 'Reveal room code'}
                    aria-label={revealed ? 'Hide room code' : 'Reveal room code'}
                    className="rounded-lg border border-white/8 p-2 text-zinc-400 hover:text-zinc-200"
                  >
                    {revealed ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
                  </button>
                </div>
                {form.password !== '' && (
                  <label className="flex items-center gap-2 text-xs text-zinc-400">
                    <input
                      type="checkbox"
                      checked={includePassword}
                      onChange={(e) => setIncludePassword(e.target.checked)}
                    />
                    Include server password when copying full invite
                  </label>
                )}
                <div className="flex flex-wrap items-center gap-2">
                  <button
                    type="button"
                    onClick={copyCode}
                    className="flex items-center gap-1.5 rounded-lg border border-white/8 px-3 py-2 text-xs text-zinc-200 hover:bg-white/5"
                  >
                    {copied === 'room-code' ? <Check className="h-3.5 w-3.5" /> : <Copy className="h-3.5 w-3.5" />}
                    {copied === 'room-code' ? 'Copied!' : 'Copy Room Code'}
                  </button>
                  <button
                    type="button"
                    onClick={copyInvite}
                    className="flex items-center gap-1.5 rounded-lg border border-amber-500/30 bg-amber-500/10 px-3 py-2 text-xs text-amber-300 hover:bg-amber-500/20"
                  >
                    {copied === 'full-invite' ? 'Copied Invite!' : 'Copy Full Invite'}
                  </button>
                  <button
                    type="button"
                    onClick={stopRoom}
                    disabled={roomBusy}
                    className="ml-auto flex items-center gap-1.5 rounded-lg border border-rose-500/30 bg-rose-500/10 px-3 py-2 text-xs text-rose-300 hover:bg-rose-500/20 disabled:opacity-60"
                  >
                    <Square className="h-3.5 w-3.5 fill-current" />
                    Close Room
                  </button>
                </div>
              </div>
            ) : (
              <button
                type="button"
                onClick={startRoom}
                disabled={roomBusy}
                className="flex items-center gap-2 rounded-lg bg-emerald-500 px-4 py-2 text-sm font-semibold text-zinc-950 hover:bg-emerald-400 disabled:opacity-60"
              >
                {roomBusy ? <Loader2 className="h-4 w-4 animate-spin" /> : <Lock className="h-4 w-4" />}
                {roomBusy ? 'Creating Room...' : 'Start P2P Room'}
              </button>
            )}
          </section>

          <section className={CARD} aria-label="Join room">
            <CardTitle
              icon={<Play className="h-4 w-4 text-amber-400" />}
              title="Join a Friend's P2P Room"
              right={
                joined && (
                  <span className="rounded-full bg-emerald-500/10 px-2 py-0.5 text-xs text-emerald-300">
                    Connected ({room.localAddress})
                  </span>
                )
              }
            />
            <p className="mb-4 text-xs text-zinc-400">
              Paste your friend&apos;s <span className="font-mono text-zinc-300">hfm-p2p:...</span> Room Code below. HFM
              opens a local encrypted tunnel and launches Hollowfen straight into their world.
            </p>
            {joined ? (
              <div className="flex flex-wrap gap-2">
                <button
                  type="button"
                  onClick={launch}
                  className="flex items-center gap-2 rounded-lg bg-amber-500 px-4 py-2 text-sm font-semibold text-zinc-950 hover:bg-amber-400"
                >
                  <Play className="h-4 w-4 fill-current" />
                  Launch Hollowfen
                </button>
                <button
                  type="button"
                  onClick={stopRoom}
                  disabled={roomBusy}
                  className="rounded-lg border border-rose-500/30 bg-rose-500/10 px-4 py-2 text-sm text-rose-300 hover:bg-rose-500/20 disabled:opacity-60"
                >
                  Disconnect
                </button>
              </div>
            ) : (
              <form onSubmit={join} className="flex gap-2">
                <input
                  value={joinCode}
                  onChange={(e) => setJoinCode(e.target.value)}
                  placeholder="Paste hfm-p2p:... Room Code"
                  aria-label="Room Code"
                  className={`${FIELD} font-mono text-xs`}
                />
                <button
                  type="submit"
                  disabled={!joinCode.trim() || roomBusy}
                  className="flex shrink-0 items-center gap-2 rounded-lg bg-amber-500 px-4 py-2 text-sm font-semibold text-zinc-950 hover:bg-amber-400 disabled:opacity-60"
                >
                  {roomBusy ? <Loader2 className="h-4 w-4 animate-spin" /> : <Play className="h-4 w-4 fill-current" />}
                  {roomBusy ? 'Connecting...' : 'Connect & Play'}
                </button>
              </form>
            )}
          </section>
        </div>

        <div className="flex flex-wrap items-center justify-between gap-3">
          <div className="flex rounded-lg border border-white/8 bg-[#0f1117] p-1" role="group" aria-label="Section">
            {(
              [
                ['dedicated', 'Dedicated Server', <Server key="s" className="h-4 w-4" />],
                ['lan', 'In-Game Open to LAN', <Wifi key="w" className="h-4 w-4" />],
              ] as const
            ).map(([id, label, icon]) => (
              <button
                key={id}
                type="button"
                aria-pressed={section === id}
                onClick={() => setSection(id)}
                className={`flex items-center gap-2 rounded-md px-3 py-1.5 text-xs ${
                  section === id ? 'bg-amber-500/15 text-amber-300' : 'text-zinc-400 hover:text-zinc-200'
                }`}
              >
                {icon}
                {label}
              </button>
            ))}
          </div>
          <p className="text-xs text-zinc-400">
            Active Mods:{' '}
            <span className="text-amber-300">
              {activeProfile ? `${activeProfile.name} (${activeProfile.enabledModids.length})` : 'Default'}
            </span>
          </p>
        </div>

        {section === 'dedicated' ? (
          <div className="grid grid-cols-1 gap-4 lg:grid-cols-5">
            <section className={`${CARD} lg:col-span-2`} aria-label="Server settings">
              <CardTitle
                icon={<Server className="h-4 w-4 text-amber-400" />}
                title="Server Settings"
                right={
                  <div className="ml-auto flex items-center gap-2 whitespace-nowrap">
                    <button
                      type="button"
                      onClick={toggleRaw}
                      disabled={rawLoading}
                      className="rounded-md border border-white/8 px-2 py-1 text-[11px] text-zinc-300 hover:bg-white/5 disabled:opacity-60"
                    >
                      {rawLoading ? 'Loading...' : rawView ? 'Form View' : 'Edit Raw JSON'}
                    </button>
                    <span
                      className={`rounded-full px-2 py-0.5 text-[11px] ${
                        server.running ? 'bg-emerald-500/10 text-emerald-300' : 'bg-white/5 text-zinc-400'
                      }`}
                    >
                      {server.running ? `Running (PID ${server.pid})` : 'Stopped'}
                    </span>
                  </div>
                }
              />
              {rawView ? (
                <div className="space-y-2">
                  <p className="text-xs text-zinc-400">
                    Editing <span className="font-mono">serverconfig.json</span> directly
                  </p>
                  <textarea
                    aria-label="serverconfig.json"
                    rows={12}
                    spellCheck={false}
                    value={rawText}
                    onChange={(e) => setRawText(e.target.value)}
                    className={`${FIELD} resize-y font-mono text-xs`}
                  />
                </div>
              ) : (
                <div className="space-y-3">
                  <label className="block">
                    <span className={LABEL}>Server Name</span>
                    <input
                      className={FIELD}
                      value={form.serverName}
                      onChange={(e) => setForm((f) => ({ ...f, serverName: e.target.value }))}
                    />
                  </label>
                  <div className="grid grid-cols-2 gap-3">
                    <label className="block">
                      <span className={LABEL}>Local Port</span>
                      <input
                        type="number"
                        min={1}
                        max={65535}
                        className={FIELD}
                        value={numberValue(form.port)}
                        onChange={(e) => setNumber('port', e.target.value)}
                        onBlur={() => fillDefault('port')}
                      />
                    </label>
                    <label className="block">
                      <span className={LABEL}>Max Players</span>
                      <input
                        type="number"
                        min={1}
                        max={256}
                        className={FIELD}
                        value={numberValue(form.maxClients)}
                        onChange={(e) => setNumber('maxClients', e.target.value)}
                        onBlur={() => fillDefault('maxClients')}
                      />
                    </label>
                  </div>
                  <label className="block">
                    <span className={LABEL}>Password (optional)</span>
                    <span className="relative block">
                      <input
                        type={showPassword ? 'text' : 'password'}
                        placeholder="Leave blank for open"
                        className={`${FIELD} pr-9`}
                        value={form.password}
                        onChange={(e) => setForm((f) => ({ ...f, password: e.target.value }))}
                      />
                      <button
                        type="button"
                        onClick={() => setShowPassword((s) => !s)}
                        title={showPassword ? 'Hide password' : 'Show password'}
                        aria-label={showPassword ? 'Hide password' : 'Show password'}
                        className="absolute right-2 top-1/2 -translate-y-1/2 text-zinc-400 hover:text-zinc-300"
                      >
                        {showPassword ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
                      </button>
                    </span>
                  </label>
                  <div className="grid grid-cols-2 items-end gap-3">
                    <label className="block">
                      <span className={LABEL}>Whitelist Mode</span>
                      <select
                        className={FIELD}
                        value={form.whitelistMode}
                        onChange={(e) => setNumber('whitelistMode', e.target.value)}
                      >
                        <option value={0}>Off (Open)</option>
                        <option value={1}>On (Whitelist Only)</option>
                        <option value={2}>Default</option>
                      </select>
                    </label>
                    <label className="flex items-center gap-2 pb-2 text-sm text-zinc-300">
                      <input
                        type="checkbox"
                        checked={form.allowPvp}
                        onChange={(e) => setForm((f) => ({ ...f, allowPvp: e.target.checked }))}
                      />
                      Allow PvP
                    </label>
                  </div>
                </div>
              )}
              <div className="mt-4 flex flex-wrap gap-2">
                <button
                  type="button"
                  onClick={saveConfig}
                  disabled={saving}
                  className="whitespace-nowrap rounded-lg border border-white/8 px-4 py-2 text-sm text-zinc-200 hover:bg-white/5 disabled:opacity-60"
                >
                  {saving ? 'Saving...' : saved ? 'Saved ✓' : 'Save Config'}
                </button>
                {server.running ? (
                  <button
                    type="button"
                    onClick={stopServer}
                    disabled={serverBusy}
                    className="flex flex-1 items-center justify-center gap-2 whitespace-nowrap rounded-lg border border-rose-500/30 bg-rose-500/10 px-4 py-2 text-sm text-rose-300 hover:bg-rose-500/20 disabled:opacity-60"
                  >
                    <Square className="h-4 w-4 fill-current" />
                    Stop Server
                  </button>
                ) : (
                  <button
                    type="button"
                    onClick={startServer}
                    disabled={serverBusy}
                    className="flex flex-1 items-center justify-center gap-2 whitespace-nowrap rounded-lg bg-amber-500 px-4 py-2 text-sm font-semibold text-zinc-950 hover:bg-amber-400 disabled:opacity-60"
                  >
                    {serverBusy ? <Loader2 className="h-4 w-4 animate-spin" /> : <Play className="h-4 w-4 fill-current" />}
                    Start Dedicated Server
                  </button>
                )}
              </div>
            </section>

            <section className={`${CARD} lg:col-span-3`} aria-label="Server console">
              <CardTitle
                icon={<Terminal className="h-4 w-4 text-amber-400" />}
                title="Server Console"
                right={
                  server.dataPath && (
                    <span className="max-w-[260px] truncate font-mono text-[11px] text-zinc-400" title={server.dataPath}>
                      {server.dataPath}
                    </span>
                  )
                }
              />
              <div
                ref={consolePane}
                role="log"
                onScroll={followConsole}
                className="min-h-[240px] max-h-[300px] overflow-y-auto rounded-lg bg-[#0b0d12] p-3 font-mono text-xs"
              >
                {lines.length === 0 ? (
                  <p className="text-zinc-400">Server output will appear here once started...</p>
                ) : (
                  lines.map((l, i) => (
                    <div key={i} className={l.isError ? 'text-rose-300' : 'text-zinc-300'}>
                      {l.line}
                    </div>
                  ))
                )}
              </div>
              <form onSubmit={sendCommand} className="mt-3 flex gap-2">
                <input
                  value={command}
                  onChange={(e) => setCommand(e.target.value)}
                  disabled={!server.running}
                  aria-label="Server command"
                  placeholder={
                    server.running ? 'Send command (e.g. /op PlayerName, /time set day)...' : 'Start server to send commands'
                  }
                  className={`${FIELD} font-mono text-xs disabled:opacity-60`}
                />
                <button
                  type="submit"
                  aria-label="Send command"
                  disabled={!server.running || !command.trim()}
                  className="rounded-lg bg-amber-500 px-3 text-zinc-950 hover:bg-amber-400 disabled:opacity-60"
                >
                  <Send className="h-4 w-4" />
                </button>
              </form>
            </section>
          </div>
        ) : (
          <section className={CARD} aria-label="Open to LAN">
            <CardTitle icon={<Wifi className="h-4 w-4 text-amber-400" />} title="In-Game “Open to LAN” Mode" />
            <div className="space-y-1 text-sm text-zinc-400">
              <p>1. Launch Hollowfen normally and load your singleplayer world.</p>
              <p>
                2. Press <em className="text-zinc-200">Esc → Open to LAN</em>.
              </p>
              <p>
                3. Click <span className="text-emerald-300">Start P2P Room</span> above and send the Room Code to your
                friends.
              </p>
            </div>
          </section>
        )}
      </div>
    </div>
  );
}
