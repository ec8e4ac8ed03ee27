import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fail, fakeCore, renderWithCore, type Reply } from '../components/testing/fakeCore';
import type { ModProfile, P2pStatus } from '../lib/types';
import { inviteText, MASKED_CODE, MultiplayerPage, peersLabel } from './MultiplayerPage';

const IDLE: P2pStatus = { active: false, mode: 'idle', roomCode: null, localAddress: null, connectedPeers: 0 };
const CODE = `hfm-p2p:${'A'.repeat(120)}`;
const hostRoom = (peers = 0): P2pStatus => ({
  active: true,
  mode: 'host',
  roomCode: CODE,
  localAddress: '127.0.0.1:42420',
  connectedPeers: peers,
});
const PROFILE: ModProfile = {
  id: 'pack',
  name: 'Pack',
  isBuiltin: false,
  enabledModids: ['a', 'b'],
  createdAt: '',
  settings: {
    gameVersion: null,
    exePathOverride: null,
    maxRamMb: null,
    launchArgsOverride: null,
    notes: null,
    pinnedModVersions: {},
    sourceUrl: null,
  },
};

let clipboard: string[];
beforeEach(() => {
  clipboard = [];
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: { writeText: async (t: string) => void clipboard.push(t) },
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function replies(over: Record<string, Reply> = {}): Record<string, Reply> {
  return {
    get_p2p_status: () => IDLE,
    get_server_status: () => ({ running: false, pid: null, port: 42420, exePath: null, dataPath: null }),
    get_server_config: () => ({ serverName: 'S', port: 25000, maxClients: 8, password: null, allowPvp: true, whitelistMode: 0 }),
    get_server_logs: () => [],
    ...over,
  };
}

async function show(over: Record<string, Reply> = {}, activeProfile: ModProfile | null = null) {
  const core = fakeCore(replies(over));
  const onError = vi.fn();
  await act(async () => {
    renderWithCore(core, <MultiplayerPage activeProfile={activeProfile} onError={onError} />);
  });
  return { core, onError };
}

describe('multiplayer page texts', () => {
  it.each([
    [0, '0 peers'],
    [1, '1 peer'],
    [2, '2 peers'],
  ])('%i connected peers read %s', (n, text) => expect(peersLabel(n)).toBe(text));

  it('masks with 32 bullets whatever the code', () => expect(MASKED_CODE).toBe(`hfm-p2p:${'•'.repeat(32)}`));

  it.each([
    ['no password, no pack', '', true, '', 2],
    ['password not included', 'pw', false, 'hfm1:x', 3],
    ['everything', 'pw', true, 'hfm1:x', 4],
    ['ticked but empty password', '', true, 'hfm1:x', 3],
  ])('invitation: %s', (_, password, include, share, lines) => {
    const text = inviteText('hfm-p2p:c', password, include, share);
    expect(text.split('\n')).toHaveLength(lines);
    expect(text.startsWith('Join my Hollowfen P2P Room!\nRoom Code (HFM -> Multiplayer -> Join): hfm-p2p:c')).toBe(true);
    expect(text.endsWith('\n')).toBe(false);
  });
});

describe('multiplayer page', () => {
  it('hosts on the form port, masks the code, copies it in full and closes the room', async () => {
    const { core } = await show({ start_p2p_host: () => hostRoom(1), stop_p2p: () => IDLE }, PROFILE);
    expect(screen.getByText('Pack (2)')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Start P2P Room/ })));
    expect(core.argsOf('start_p2p_host')).toEqual([{ targetPort: 25000 }]);
    expect(screen.getByText('1 peer')).toBeTruthy();
    expect(screen.getByTestId('room-code').textContent).toBe(MASKED_CODE);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Copy Room Code/ })));
    expect(clipboard).toEqual([CODE]);
    expect(screen.getByText('Copied!')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Reveal room code' }));
    expect(screen.getByTestId('room-code').textContent).toBe(CODE);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Close Room/ })));
    expect(core.argsOf('stop_p2p')).toHaveLength(1);
    expect(screen.getByRole('button', { name: /Start P2P Room/ })).toBeTruthy();
  });

  it('copies nothing when the share code fails, and shows why', async () => {
    const { onError } = await show(
      { get_p2p_status: () => hostRoom(), generate_modpack_code: fail("Profile 'pack' not found") },
      PROFILE,
    );
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy Full Invite' })));
    expect(clipboard).toEqual([]);
    expect(onError).toHaveBeenCalledWith("Profile 'pack' not found");
  });

  it('joins with the trimmed code and never sends a blank one', async () => {
    const joined: P2pStatus = { ...IDLE, active: true, mode: 'client', roomCode: 'hfm-p2p:x', localAddress: '127.0.0.1:42421', connectedPeers: 1 };
    const { core } = await show({ join_p2p_room: () => joined, join_server: () => ({}) });
    const field = screen.getByLabelText('Room Code');
    fireEvent.change(field, { target: { value: '   ' } });
    expect((screen.getByRole('button', { name: /Connect & Play/ }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.submit(field.closest('form')!);
    expect(core.argsOf('join_p2p_room')).toEqual([]);
    fireEvent.change(field, { target: { value: '  hfm-p2p:x \n' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Connect & Play/ })));
    expect(core.argsOf('join_p2p_room')).toEqual([{ roomCode: 'hfm-p2p:x', preferredPort: 42420, launchGame: true }]);
    expect(screen.getByText('Connected (127.0.0.1:42421)')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Launch Hollowfen/ })));
    expect(core.argsOf('join_server')).toEqual([{ address: '127.0.0.1:42421' }]);
  });

  it('shows a failed start in the banner and is usable again', async () => {
    const { onError } = await show({ start_p2p_host: fail('P2P target port must be between 1024 and 65535') });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Start P2P Room/ })));
    expect(onError).toHaveBeenCalledWith('P2P target port must be between 1024 and 65535');
    expect((screen.getByRole('button', { name: /Start P2P Room/ }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('polls the room every 3 seconds only while one is active', async () => {
    vi.useFakeTimers();
    const { core } = await show({ get_p2p_status: () => hostRoom(2) });
    const polls = () => core.argsOf('get_p2p_status').length;
    expect(polls()).toBe(1);
    await act(async () => vi.advanceTimersByTime(3000));
    expect(polls()).toBe(2);
    core.handle('stop_p2p', () => IDLE);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Close Room/ })));
    await act(async () => vi.advanceTimersByTime(9000));
    expect(polls()).toBe(2);
  });

  it('reports a failed arrival read but swallows a missing configuration', async () => {
    const first = await show({ get_server_config: fail('no file') });
    expect(first.onError).not.toHaveBeenCalled();
    expect((screen.getByRole('spinbutton', { name: 'Local Port' }) as HTMLInputElement).value).toBe('42420');
    cleanup();
    const second = await show({ get_p2p_status: fail('Command get_p2p_status not found') });
    expect(second.onError).toHaveBeenCalledWith('Command get_p2p_status not found');
  });

  it('keeps the last 400 console lines and sends no command while the server is stopped', async () => {
    const lines = Array.from({ length: 401 }, (_, i) => ({ line: `line ${i}`, isError: i === 400 }));
    const { core } = await show({ get_server_logs: () => lines });
    expect(screen.queryByText('line 0')).toBeNull();
    expect(screen.getByText('line 400').className).toContain('text-rose-300');
    act(() => core.emit('server-log', { line: 'late', isError: false }));
    expect(screen.queryByText('line 1')).toBeNull();
    expect(screen.getByText('late')).toBeTruthy();
    expect((screen.getByLabelText('Server command') as HTMLInputElement).disabled).toBe(true);
  });

  it('an emptied port field shows empty and becomes 42420 when left', async () => {
    await show();
    const port = screen.getByRole('spinbutton', { name: 'Local Port' }) as HTMLInputElement;
    fireEvent.change(port, { target: { value: '' } });
    expect(port.value).toBe('');
    fireEvent.blur(port);
    expect(port.value).toBe('42420');
  });
});
