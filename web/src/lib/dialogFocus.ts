// Keyboard modality for dialogs and panels: focus moves in when one opens, Tab and Shift+Tab
// stay inside it, and focus goes back to where it was when it closes. Only the dialog opened
// last holds Tab and Escape, so a dialog over a dialog works: Escape reaches the top one alone
// (one without an Escape action swallows it), never the overlays under it.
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

interface OpenDialog {
  node: HTMLElement;
  escape: { current: (() => void) | undefined };
}

const open: OpenDialog[] = [];

function focusables(node: HTMLElement): HTMLElement[] {
  return Array.from(node.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => !el.closest('[hidden],[inert]'));
}

function onKey(event: KeyboardEvent) {
  const top = open[open.length - 1];
  if (!top) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    top.escape.current?.();
    return;
  }
  if (event.key !== 'Tab') return;
  const node = top.node;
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

export interface DialogFocusOptions {
  /** What Escape does while this dialog is on top; without it Escape does nothing. */
  onEscape?: () => void;
  /**
   * Where focus goes back on close, when the control that opened the dialog had lost focus
   * before the dialog appeared (it was disabled while the dialog's content loaded).
   */
  returnTo?: HTMLElement | null;
}

/** Put the returned ref on the dialog's own element (it gets tabIndex -1). */
export function useDialogFocus<T extends HTMLElement>(active = true, { onEscape, returnTo }: DialogFocusOptions = {}) {
  const ref = useRef<T>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;
  const opener = useRef(returnTo);
  opener.current = returnTo;
  useEffect(() => {
    const node = ref.current;
    if (!active || !node) return;
    const focused = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const before = opener.current ?? focused;
    if (!node.hasAttribute('tabindex')) node.tabIndex = -1;
    if (!node.contains(document.activeElement)) (focusables(node)[0] ?? node).focus();
    const entry = { node, escape };
    open.push(entry);
    if (open.length === 1) window.addEventListener('keydown', onKey, true);
    return () => {
      open.splice(open.indexOf(entry), 1);
      if (open.length === 0) window.removeEventListener('keydown', onKey, true);
      if (before?.isConnected) before.focus();
    };
  }, [active]);
  return ref;
}
