import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, fail, fakeCore, localMod, renderWithCore } from '../components/testing/fakeCore';
import type { CrashReport, CrashSuspect, GameLogFile, LocalMod, LogContent } from '../lib/types';
import { formatSize, lineLevel, listFiles, listLines, LogsPage, settleSelection } from './LogsPage';

const file = (relPath: string, over: Partial<GameLogFile> = {}): GameLogFile => ({
  filename: relPath.split('/').pop() ?? relPath,
  relPath,
  sizeBytes: 10,
  modifiedMs: 0,
  isCrash: relPath.toLowerCase().includes('crash'),
  category: relPath.toLowerCase().includes('crash')
    ? 'crash'
    : relPath.toLowerCase().includes('client')
      ? 'client'
      : relPath.toLowerCase().includes('server')
        ? 'server'
        : 'other',
  ...over,
});
const content = (relPath: string, text: string, truncated = false): LogContent => ({
  relPath,
  content: text,
  sizeBytes: text.length,
  truncated,
  lineCount: text.split('\n').length,
});
const suspect = (modid: string, over: Partial<CrashSuspect> = {}): CrashSuspect => ({
  modid,
  modName: `Mod ${modid}`,
  filename: null,
  enabled: null,
  confidence: 'medium',
  reasons: [`Logged [${modid}] error in client-main.log`],
  sampleLines: ['[Error] one', '[Error] two', '[Error] three'],
  ...over,
});
const report = (over: Partial<CrashReport> = {}): CrashReport => ({
  crashDetected: false,
  headline: 'All clear',
  exceptionSummary: null,
  analyzedFiles: ['client-main.log'],
  recommendations: [],
  suspects: [],
  ...over,
});

afterEach(cleanup);

describe('formatters', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048576, '1.00 MB'],
    [5242880, '5.00 MB'],
  ])('size %i reads %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it.each([
    ['   at Foo.Bar()', 'stack'],
    ['At Foo.Bar()', 'normal'],
    ['[Warning] exception: x', 'error'],
    ['[WARN] slow', 'warn'],
    ['Failed to load mod x', 'error'],
    ['plain', 'normal'],
  ])('%s is %s', (line, level) => expect(lineLevel(line)).toBe(level));
});

describe('listing', () => {
  const text = 'one\r\n[Error] Two\n  at three\n[Warn] four\nerror in five\n';
  it.each([
    ['all', '', [1, 2, 3, 4, 5, 6]],
    ['error', '', [2, 3]],
    ['warn_error', '', [2, 3, 4]],
    ['all', ' Error ', [2, 5]],
  ] as const)('filter %s, search "%s"', (level, search, numbers) => {
    expect(listLines(text, search, level).map((l) => l.number)).toEqual(numbers);
  });

  it('filters files by category and fuzzy text', () => {
    const files = [file('crash/client-crash.log'), file('client-main.log'), file('server-main.log')];
    expect(listFiles(files, 'client', '').map((f) => f.relPath)).toEqual(['client-main.log']);
    expect(listFiles(files, 'crash', '').length).toBe(1);
    expect(listFiles(files, 'all', '   ').length).toBe(3);
    expect(listFiles(files, 'all', '---').length).toBe(3);
    expect(listFiles(files, 'all', 'server').map((f) => f.relPath)).toEqual(['server-main.log']);
  });

  it('settles the selection', () => {
    const plain = [file('a.log'), file('Client-Main.log'), file('b.log')];
    expect(settleSelection([], 'x.log')).toBeNull();
    expect(settleSelection(plain, null)).toBe('Client-Main.log');
    expect(settleSelection([file('a.log'), file('b.log')], null)).toBe('a.log');
    expect(settleSelection([...plain, file('crash.log')], null)).toBe('crash.log');
    expect(settleSelection(plain, 'b.log')).toBe('b.log');
  });
});

function show(
  replies: Parameters<typeof fakeCore>[0],
  installed: LocalMod[] = [],
  onToggleMod = vi.fn(async () => {}),
) {
  const core = fakeCore(replies);
  const onSelect = vi.fn();
  renderWithCore(core, <LogsPage installedMods={installed} onToggleMod={onToggleMod} onSelectInstalledMod={onSelect} />);
  return { core, onToggleMod, onSelect };
}

describe('LogsPage', () => {
  it('with no logs lists nothing and selects nothing', async () => {
    show({ list_game_logs: () => [], analyze_crash_logs: () => report({ headline: 'No game logs found yet', analyzedFiles: [] }) });
    await screen.findByText('No matching log files found.');
    expect(screen.getByText('Select a log file to view its contents.')).toBeTruthy();
    expect(screen.getByTestId('crash-headline').textContent).toBe('No game logs found yet');
  });

  it('reads the chosen file and numbers the truncated tail from 1', async () => {
    const { core } = show({
      list_game_logs: () => [file('a.log'), file('client-main.log')],
      analyze_crash_logs: () => report({ analyzedFiles: ['a.log', 'b.log', 'c.log'] }),
      read_game_log: ({ relPath }) => content(String(relPath), 'first\nsecond', true),
    });
    await waitFor(() => expect(screen.getByTestId('log-line-count').textContent).toBe('2 lines (last 4 MB)'));
    expect(core.argsOf('read_game_log')).toEqual([{ relPath: 'client-main.log' }]);
    expect(screen.getAllByTestId('log-line')[0].textContent).toBe('1first');
    expect(screen.getByText('(3 logs scanned)')).toBeTruthy();
  });

  it('drops the answer of a read whose selection has changed', async () => {
    const slow = deferred<LogContent>();
    show({
      list_game_logs: () => [file('a.log'), file('b.log')],
      analyze_crash_logs: () => report(),
      read_game_log: ({ relPath }) => (relPath === 'a.log' ? slow.promise : content('b.log', 'from b')),
    });
    await screen.findAllByTestId('log-file');
    fireEvent.click(screen.getAllByTestId('log-file')[1]);
    await screen.findByText('from b');
    await act(async () => slow.resolve(content('a.log', 'from a')));
    expect(screen.queryByText('from a')).toBeNull();
    expect(screen.getByTestId('log-path').textContent).toBe('b.log');
  });

  it('shows a failed load in its own line and keeps working', async () => {
    show({ list_game_logs: fail('Hollowfen data path is not configured'), analyze_crash_logs: () => report() });
    expect((await screen.findByRole('alert')).textContent).toBe('Hollowfen data path is not configured');
    expect(screen.queryByTestId('crash-panel')).toBeNull();
  });

  it('suspects: buttons only for installed mods, any letter case; a toggle re-analyses', async () => {
    const mod = localMod('StonePaths', { enabled: false });
    let analyses = 0;
    const { core, onToggleMod, onSelect } = show(
      {
        list_game_logs: () => [],
        analyze_crash_logs: () => {
          analyses += 1;
          return report({ crashDetected: true, headline: `run ${analyses}`, suspects: [suspect('stonepaths'), suspect('ghost')] });
        },
      },
      [mod],
    );
    const cards = await screen.findAllByTestId('crash-suspect');
    expect(cards[0].textContent).toContain('stonepaths • disabled');
    expect(cards[1].textContent).not.toContain('Enable');
    expect(cards[0].textContent).toContain('[Error] two');
    expect(cards[0].textContent).not.toContain('[Error] three');
    fireEvent.click(screen.getByRole('button', { name: 'View mod on Mod DB' }));
    expect(onSelect).toHaveBeenCalledWith(mod);
    fireEvent.click(screen.getByRole('button', { name: /Enable/ }));
    await waitFor(() => expect(screen.getByTestId('crash-headline').textContent).toBe('run 2'));
    expect(onToggleMod).toHaveBeenCalledWith(mod);
    expect(core.argsOf('list_game_logs').length).toBe(1);
  });

  it('the grip resizes between 88 and the body less 200, and a double click resets', async () => {
    show({ list_game_logs: () => [], analyze_crash_logs: () => report() });
    const grip = await screen.findByTestId('crash-panel-grip');
    const panelBody = () => screen.getByTestId('crash-panel').lastElementChild as HTMLElement;
    fireEvent.mouseDown(grip, { clientY: 300 });
    fireEvent.mouseMove(window, { clientY: -1000 });
    fireEvent.mouseUp(window);
    expect(panelBody().style.height).toBe('88px');
    fireEvent.mouseDown(grip, { clientY: 0 });
    fireEvent.mouseMove(window, { clientY: 100000 });
    fireEvent.mouseUp(window);
    // jsdom measures the page body as 0 px: the bound is then 140.
    expect(panelBody().style.height).toBe('140px');
    fireEvent.doubleClick(grip);
    expect(panelBody().style.height).toBe('210px');
  });
});
