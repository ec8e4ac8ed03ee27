// The shell of a centered modal dialog: a dimmed backdrop that starts below the error banner,
// and the dialog box, which holds the keyboard focus while it is open.
import type { ReactNode } from 'react';
import { X } from 'lucide-react';
import { useDialogFocus } from '../lib/dialogFocus';
import { belowBanner } from '../lib/overlayTop';

export interface ModalDialogProps {
  /** The backdrop's stacking: over the page, or over another overlay. */
  layer?: 'z-50' | 'z-[60]';
  /** The dialog's accessible name: its text, or the id of the element that holds it. */
  label?: string;
  labelledBy?: string;
  /** The box's own classes (size, border, animation). */
  className: string;
  /** Without it, clicks on the backdrop do nothing. */
  onBackdropClick?: () => void;
  /** Where focus returns on close when the opener had lost it (see `useDialogFocus`). */
  returnFocusTo?: HTMLElement | null;
  children: ReactNode;
}

export function ModalDialog({ layer = 'z-50', label, labelledBy, className, onBackdropClick, returnFocusTo, children }: ModalDialogProps) {
  const dialogRef = useDialogFocus<HTMLDivElement>(true, { returnTo: returnFocusTo });
  return (
    <div
      className={`fixed inset-0 ${layer} flex animate-fade-in items-center justify-center bg-black/60 p-4 backdrop-blur-sm`}
      style={belowBanner('1rem')}
      onClick={onBackdropClick}
    >
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        aria-labelledby={labelledBy}
        onClick={onBackdropClick && ((e) => e.stopPropagation())}
        className={className}
      >
        {children}
      </div>
    </div>
  );
}

export interface DialogCloseButtonProps {
  onClose: () => void;
  label?: string;
  disabled?: boolean;
}

/** The X in a dialog's header. */
export function DialogCloseButton({ onClose, label = 'Close', disabled }: DialogCloseButtonProps) {
  return (
    <button
      type="button"
      aria-label={label}
      disabled={disabled}
      onClick={onClose}
      className={`rounded p-1 text-zinc-400 hover:bg-white/5${disabled === undefined ? '' : ' disabled:opacity-40'}`}
    >
      <X size={16} />
    </button>
  );
}
