import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { useDialogFocus } from './dialogFocus';

function Dialog({ name, onClose, children, escapes = true }: { name: string; onClose: () => void; children?: React.ReactNode; escapes?: boolean }) {
  const ref = useDialogFocus<HTMLDivElement>(true, { onEscape: escapes ? onClose : undefined });
  return (
    <div ref={ref} role="dialog" aria-label={name}>
      <button type="button">{name} first</button>
      {children}
      <button type="button" onClick={onClose}>
        {name} close
      </button>
    </div>
  );
}

// A page with a control behind the dialog, as the profile cards' "Delete profile" is.
function Page({ innerEscapes = true }: { innerEscapes?: boolean }) {
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  return (
    <>
      <button type="button">Delete profile</button>
      <button type="button" onClick={() => setOuter(true)}>
        open
      </button>
      {outer && (
        <Dialog name="outer" onClose={() => setOuter(false)}>
          <button type="button" onClick={() => setInner(true)}>
            open inner
          </button>
          {inner && <Dialog name="inner" escapes={innerEscapes} onClose={() => setInner(false)} />}
        </Dialog>
      )}
    </>
  );
}

const focused = () => (document.activeElement as HTMLElement | null)?.textContent ?? null;
const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey });

afterEach(cleanup);

describe('dialog focus', () => {
  it('moves in on open, keeps Tab inside at both ends, and gives focus back on close', () => {
    render(<Page />);
    screen.getByText('open').focus();
    fireEvent.click(screen.getByText('open'));
    expect(focused()).toBe('outer first');
    tab(true);
    expect(focused()).toBe('outer close');
    tab();
    expect(focused()).toBe('outer first');
    // Focus that left the dialog (a click on the backdrop) comes back on the next Tab.
    (document.activeElement as HTMLElement).blur();
    tab(true);
    expect(focused()).toBe('outer close');
    fireEvent.click(screen.getByText('outer close'));
    expect(focused()).toBe('open');
  });

  it('lets the dialog opened last hold Tab, and hands back to the one below', () => {
    render(<Page />);
    fireEvent.click(screen.getByText('open'));
    screen.getByText('open inner').focus();
    fireEvent.click(screen.getByText('open inner'));
    expect(focused()).toBe('inner first');
    tab(true);
    expect(focused()).toBe('inner close');
    fireEvent.click(screen.getByText('inner close'));
    expect(focused()).toBe('open inner');
    tab(true);
    tab(true);
    expect(screen.getByRole('dialog', { name: 'outer' }).contains(document.activeElement)).toBe(true);
  });

  it.each([
    ['closes the top dialog only', true, ['outer']],
    ['is swallowed by a top dialog without an Escape action', false, ['outer', 'inner']],
  ])('Escape %s', (_name, innerEscapes, left) => {
    render(<Page innerEscapes={innerEscapes} />);
    fireEvent.click(screen.getByText('open'));
    fireEvent.click(screen.getByText('open inner'));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.getAllByRole('dialog').map((d) => d.getAttribute('aria-label'))).toEqual(left);
  });

  it('gives focus back to the opener it was told of, when the opener had lost focus', () => {
    function Opened() {
      const [opener, setOpener] = useState<HTMLElement | null>(null);
      const [shown, setShown] = useState(false);
      const Shown = () => {
        const ref = useDialogFocus<HTMLDivElement>(true, { returnTo: opener });
        return (
          <div ref={ref} role="dialog">
            <button type="button" onClick={() => setShown(false)}>
              close
            </button>
          </div>
        );
      };
      return (
        <>
          <button
            type="button"
            onClick={(e) => {
              setOpener(e.currentTarget);
              // The opener is busy (and drops focus) until the dialog's content is ready.
              e.currentTarget.blur();
              setShown(true);
            }}
          >
            install
          </button>
          {shown && <Shown />}
        </>
      );
    }
    render(<Opened />);
    screen.getByText('install').focus();
    fireEvent.click(screen.getByText('install'));
    fireEvent.click(screen.getByText('close'));
    expect(document.activeElement).toBe(screen.getByText('install'));
  });
});
