import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { configFile } from '../components/testing/fakeCore';
import type { ModConfigFile } from '../lib/types';
import { listedConfigs, ModConfigEditor } from './ModConfigEditor';

// The frame's part: it holds the list and replaces the saved entry with the core's record.
function Host({ initial, save }: { initial: ModConfigFile[]; save: (relPath: string, content: string) => Promise<ModConfigFile> }) {
  const [configs, setConfigs] = useState(initial);
  const [selected, setSelected] = useState<string | null>(null);
  return (
    <ModConfigEditor
      configs={configs}
      selectedRelPath={selected}
      onSelectConfig={setSelected}
      onSaveConfig={async (relPath, content) => {
        const saved = await save(relPath, content);
        setConfigs((prev) => prev.map((c) => (c.relPath === relPath ? saved : c)));
      }}
      onRefresh={() => {}}
      onOpenFolder={() => {}}
    />
  );
}

const show = (content: string, save = vi.fn(async (relPath: string, text: string) => configFile(relPath, text))) => {
  render(<Host initial={[configFile('mod/a.json', content)]} save={save} />);
  return save;
};
const rawText = () => {
  fireEvent.click(screen.getByRole('button', { name: /JSON/ }));
  return (screen.getByLabelText('JSON text') as HTMLTextAreaElement).value;
};

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('config form', () => {
  it.each(['[1, 2]', '12', '"text"'])('top-level %s is not shown as a form', (content) => {
    show(content);
    expect(screen.getByText('Top-level value is not an object. Switch to JSON mode to edit.')).toBeTruthy();
  });

  it('shows a parse failure in place of the form', () => {
    show('{"a": ');
    expect(screen.getByText(/^Cannot render visual form: .+\. Switch to JSON mode to fix syntax\.$/)).toBeTruthy();
  });

  it('an emptied number stores 0, shows it once left, and a typed-into null becomes a string', () => {
    show('{"n": 5, "s": null}');
    const field = screen.getByLabelText('n') as HTMLInputElement;
    field.focus();
    fireEvent.change(field, { target: { value: '' } });
    expect(field.value).toBe('');
    fireEvent.blur(field);
    expect(field.value).toBe('0');
    fireEvent.change(screen.getByLabelText('s'), { target: { value: 'x' } });
    expect(JSON.parse(rawText())).toEqual({ n: 0, s: 'x' });
  });

  it('keeps an emptied number field empty while typing goes on', () => {
    show('{"n": -2}');
    const field = screen.getByLabelText('n') as HTMLInputElement;
    field.focus();
    const shown: string[] = [];
    for (const text of ['-', '', '-', '-7']) {
      fireEvent.change(field, { target: { value: text } });
      shown.push(field.value);
    }
    expect(shown).toEqual(['-', '', '-', '-7']);
    expect(field.getAttribute('aria-invalid')).toBeNull();
    expect(JSON.parse(rawText())).toEqual({ n: -7 });
  });

  it('keeps a number being typed as typed and stores only the finished number', () => {
    show('{"n": 5}');
    const field = () => screen.getByLabelText('n') as HTMLInputElement;
    const steps: Array<[string, boolean]> = [
      ['-', true],
      ['-2', false],
      ['-2e', true],
      ['-2e1', false],
      ['.', true],
    ];
    const stored: string[] = [];
    for (const [text, invalid] of steps) {
      fireEvent.change(field(), { target: { value: text } });
      expect(field().value).toBe(text);
      expect(field().getAttribute('aria-invalid') === 'true').toBe(invalid);
      stored.push(rawText().replace(/\s/g, ''));
      fireEvent.click(screen.getByRole('button', { name: /Form/ }));
    }
    expect(stored).toEqual(['{"n":5}', '{"n":-2}', '{"n":-2}', '{"n":-20}', '{"n":-20}']);
  });

  it('edits without touching numbers it did not edit, big integers included', () => {
    show('{"seed": 123456789012345678901, "ratio": 1.50, "on": false}');
    fireEvent.click(screen.getByRole('switch', { name: 'on' }));
    expect(rawText()).toBe('{\n  "seed": 123456789012345678901,\n  "ratio": 1.50,\n  "on": true\n}');
  });

  it('shows note strings read-only and keeps other kinds editable under note-like keys', () => {
    show('{"description": "d", "Comment": "c", "_note": "n", "//info": "i", "Description": 3, "comment": null}');
    for (const label of ['description', 'Comment', '_note', '//info']) expect(screen.queryByLabelText(label)).toBeNull();
    expect(screen.getByText('d')).toBeTruthy();
    expect(screen.getByLabelText('Description').dataset.kind).toBe('number');
    expect((screen.getByLabelText('comment') as HTMLInputElement).type).toBe('text');
  });

  it('hides forbidden keys in groups and leaves them out of the count', () => {
    show('{"g": {"constructor": 1, "prototype": 2, "ok": 3}}');
    expect(screen.getByRole('button', { name: /g \(1\)/ })).toBeTruthy();
    expect(screen.queryByLabelText('constructor')).toBeNull();
  });

  it('opens objects into groups down to the depth limit, deeper ones as JSON text', () => {
    // 13 nested keys: k0 is a top-level member (depth 0), k12 is at depth 12.
    const nest = (n: number): unknown => (n === 13 ? { leaf: 1 } : { [`k${n}`]: nest(n + 1) });
    show(JSON.stringify(nest(0)));
    expect(screen.getByRole('button', { name: /^k11 \(1\)$/ })).toBeTruthy();
    const box = screen.getByLabelText('k12 (nested JSON)') as HTMLTextAreaElement;
    expect(box.rows).toBe(4);
  });

  it.each([
    [[1], 2],
    [[1, 2, 3], 3],
    [[1, 2, 3, 4, 5, 6, 7, 8, 9], 5],
  ])('an array of %j gets %i rows', (items, rows) => {
    show(JSON.stringify({ list: items }));
    expect((screen.getByLabelText(`list [${items.length}]`) as HTMLTextAreaElement).rows).toBe(rows);
  });

  it('an array box applies valid JSON on blur and ignores invalid JSON', () => {
    show('{"list": [1]}');
    const box = screen.getByLabelText('list [1]');
    fireEvent.change(box, { target: { value: '[1, oops' } });
    fireEvent.blur(box);
    expect(screen.queryByText('Unsaved')).toBeNull();
    fireEvent.change(box, { target: { value: '[1, 2]' } });
    fireEvent.blur(box);
    expect(screen.getByText('Unsaved')).toBeTruthy();
  });
});

describe('config saving', () => {
  it('sends the text unchanged, then shows Saved for 1800 ms and drops the Unsaved tag', async () => {
    vi.useFakeTimers();
    const save = show('{"a": 1}');
    fireEvent.click(screen.getByRole('button', { name: /JSON/ }));
    fireEvent.change(screen.getByLabelText('JSON text'), { target: { value: '{"a":2}' } });
    expect(screen.getByText('Unsaved')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(save).toHaveBeenCalledWith('mod/a.json', '{"a":2}');
    expect(screen.queryByText('Unsaved')).toBeNull();
    expect(screen.getByRole('button', { name: 'Saved' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(1800));
    expect(screen.queryByRole('button', { name: 'Saved' })).toBeNull();
  });

  it('shows a refused save in the error line and keeps the text unsaved', async () => {
    show('{"a": 1}', vi.fn(async () => Promise.reject(new Error('Config file must have a .json extension'))));
    fireEvent.change(screen.getByLabelText('a'), { target: { value: '3' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(screen.getByRole('alert').textContent).toBe('Config file must have a .json extension');
    expect(screen.getByText('Unsaved')).toBeTruthy();
  });

  it('refuses to send text that does not parse', async () => {
    const save = show('{"a": 1}');
    fireEvent.click(screen.getByRole('button', { name: /JSON/ }));
    fireEvent.change(screen.getByLabelText('JSON text'), { target: { value: '   ' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(screen.getByRole('alert').textContent).toBe('Empty file');
    expect(save).not.toHaveBeenCalled();
  });
});

describe('config list', () => {
  const files = [configFile('b/alpha.json', '{}'), configFile('a/alpha.json', '{}'), configFile('zeta.json', '{}')];

  it('keeps backend order among equal scores and drops non-matches', () => {
    expect(listedConfigs(files, 'alpha').map((c) => c.relPath)).toEqual(['b/alpha.json', 'a/alpha.json']);
    expect(listedConfigs(files, '  ').map((c) => c.relPath)).toEqual(['b/alpha.json', 'a/alpha.json', 'zeta.json']);
  });

  it('a filter matching nothing empties the list while the shown file stays', () => {
    render(<Host initial={files} save={vi.fn()} />);
    fireEvent.change(screen.getByPlaceholderText('Filter ModConfig/*.json...'), { target: { value: 'qqqqqq' } });
    expect(screen.getByText('No config files found in ModConfig/.')).toBeTruthy();
    expect(screen.getByText('b/alpha.json')).toBeTruthy();
  });
});
