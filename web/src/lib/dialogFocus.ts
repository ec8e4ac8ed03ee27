// Keyboard modality for dialogs and panels: focus moves in when one opens, Tab and Shift+Tab
// stay inside it, and focus goes back to where it was when it closes. Only the dialog opened
// last holds Tab, so a dialog over a dialog works.
import { useEffect, useRef } from 'react';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'summary',
  'iframe',
  '[contenteditable="true"]',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

const open: HTMLElement[] = [];

function focusables(node: HTMLElement): HTMLElement[] {
  return Array.from(node.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => !el.closest('[hidden],[inert]'));
}

function onKey(event: KeyboardEvent) {
  const node = open[open.length - 1];
  if (!node || event.key !== 'Tab') return;
  const list = focusables(node);
  const current = document.activeElement;
  const inside = current instanceof Node && node.contains(current);
  if (list.length === 0) {
    event.preventDefault();
    node.focus();
    return;
  }
  const first = list[0];
  const last = list[list.length - 1];
  if (event.shiftKey && (!inside || current === first || current === node)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (!inside || current === last)) {
    event.preventDefault();
    first.focus();
  }
}

/** Put the returned ref on the dialog's own element (it gets tabIndex -1). */
export function useDialogFocus<T extends HTMLElement>(active = true) {
  const ref = useRef<T>(null);
  useEffect(() => {
    const node = ref.current;
    if (!active || !node) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!node.hasAttribute('tabindex')) node.tabIndex = -1;
    if (!node.contains(document.activeElement)) (focusables(node)[0] ?? node).focus();
    open.push(node);
    if (open.length === 1) document.addEventListener('keydown', onKey, true);
    return () => {
      open.splice(open.indexOf(node), 1);
      if (open.length === 0) document.removeEventListener('keydown', onKey, true);
      if (before?.isConnected) before.focus();
    };
  }, [active]);
  return ref;
}
