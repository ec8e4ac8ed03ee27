import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  cleanup();
  delete window.webkit;
  window.location.hash = '';
  vi.resetModules();
});

async function freshDialogs() {
  return import('./dialog');
}

describe('native dialogs in the window', () => {
  it.each([
    ['a path', '/home/u/Hollowfen', '/home/u/Hollowfen'],
    ['a cancel', null, null],
    ['a list', ['/a', '/b'], null],
  ])('answer with %s', async (_case, answer, expected) => {
    const posted: unknown[] = [];
    window.webkit = {
      messageHandlers: {
        hfm: {
          postMessage: (message: string) => {
            posted.push(JSON.parse(message));
            return Promise.resolve(JSON.stringify(answer));
          },
        },
      },
    };
    const { openDialog } = await freshDialogs();
    const filters = [{ name: 'Hollowfen', extensions: ['exe'] }];
    await expect(openDialog({ title: 'Pick', filters })).resolves.toBe(expected);
    expect(posted).toEqual([
      { cmd: 'plugin:dialog|open', args: { title: 'Pick', directory: false, multiple: false, filters } },
    ]);
  });
});

describe('path prompt in the browser mode', () => {
  it.each([
    ['submitting a typed path', (input: HTMLElement) => {
      fireEvent.change(input, { target: { value: '  /srv/packs/a.hfmpack ' } });
      fireEvent.submit(input.closest('form')!);
    }, '/srv/packs/a.hfmpack'],
    ['pressing Escape', (input: HTMLElement) => fireEvent.keyDown(input, { key: 'Escape' }), null],
    ['submitting an empty field', (input: HTMLElement) => {
      fireEvent.change(input, { target: { value: '   ' } });
      fireEvent.submit(input.closest('form')!);
    }, null],
  ])('answers %s', async (_case, answerWith, expected) => {
    window.location.hash = '#token=t';
    const { saveDialog } = await freshDialogs();
    const { PathPromptHost } = await import('../components/PathPrompt');
    render(<PathPromptHost />);
    let answer: Promise<string | null> = Promise.resolve(null);
    await act(async () => {
      answer = saveDialog({ title: 'Export modpack', defaultPath: 'pack.hfmpack' });
    });
    const input = screen.getByTestId('path-prompt-input') as HTMLInputElement;
    expect(input.value).toBe('pack.hfmpack');
    await act(async () => answerWith(input));
    await expect(answer).resolves.toBe(expected);
    expect(screen.queryByTestId('path-prompt-input')).toBeNull();
  });
});
