import { AlertCircle, X } from 'lucide-react';
import { useLayoutEffect, useRef } from 'react';
import { OVERLAY_TOP_VAR } from '../../lib/overlayTop';

export function ErrorBanner({ message, onClose }: { message: string; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  // Above the overlays' backdrops too, so a failure behind an open dialog is still read; the
  // overlays themselves start below it.
  useLayoutEffect(() => {
    const root = document.documentElement;
    const place = () => {
      const bottom = ref.current?.getBoundingClientRect().bottom ?? 0;
      root.style.setProperty(OVERLAY_TOP_VAR, `${Math.ceil(bottom) + 8}px`);
    };
    place();
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('resize', place);
      root.style.removeProperty(OVERLAY_TOP_VAR);
    };
  }, []);
  return (
    <div
      ref={ref}
      role="alert"
      data-testid="error-banner"
      className="relative z-[70] mx-6 mt-3 flex animate-slide-up items-center gap-3 rounded-lg border border-rose-500/30 bg-rose-500/10 px-4 py-2.5 text-sm text-rose-200"
    >
      <AlertCircle size={16} className="shrink-0 text-rose-400" />
      <span className="min-w-0 flex-1 truncate" title={message}>
        {message}
      </span>
      <button type="button" aria-label="Dismiss error" onClick={onClose} className="rounded p-1 hover:bg-white/5">
        <X size={14} />
      </button>
    </div>
  );
}
