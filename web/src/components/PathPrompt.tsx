import { useEffect, useRef, useState } from 'react';
import { setPathPresenter, type PathRequest } from '../lib/dialog';
import { useDialogFocus } from '../lib/dialogFocus';
import { belowBanner } from '../lib/overlayTop';

interface Pending {
  request: PathRequest;
  resolve: (path: string | null) => void;
}

function hint(request: PathRequest): string {
  if (request.directory) return 'Full path of a folder on this computer';
  const exts = request.filters.flatMap((f) => f.extensions).map((e) => `.${e}`);
  return exts.length ? `Full path of a file (${exts.join(', ')})` : 'Full path of a file on this computer';
}

/** Answers the page's file dialogs in the browser mode with a path typed by the user. */
export function PathPromptHost() {
  const [pending, setPending] = useState<Pending | null>(null);
  const [value, setValue] = useState('');
  const input = useRef<HTMLInputElement>(null);
  const finish = (path: string | null) => {
    pending?.resolve(path);
    setPending(null);
  };
  const dialogRef = useDialogFocus<HTMLDivElement>(pending !== null, { onEscape: () => finish(null) });

  useEffect(
    () =>
      setPathPresenter(
        (request) =>
          new Promise((resolve) => {
            setValue(request.defaultPath);
            setPending((previous) => {
              previous?.resolve(null);
              return { request, resolve };
            });
          }),
      ),
    [],
  );

  useEffect(() => {
    if (pending) input.current?.focus();
  }, [pending]);

  if (!pending) return null;

  return (
    <div
      ref={dialogRef}
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60"
      style={belowBanner()}
      role="dialog"
      aria-modal="true"
    >
      <form
        className="w-[28rem] rounded-lg border border-zinc-800 bg-[#12151c] p-5 shadow-xl"
        onSubmit={(event) => {
          event.preventDefault();
          finish(value.trim() ? value.trim() : null);
        }}
      >
        <h2 className="mb-1 text-sm font-semibold text-zinc-100">{pending.request.title}</h2>
        <p className="mb-3 text-xs text-zinc-400">{hint(pending.request)}</p>
        <input
          ref={input}
          data-testid="path-prompt-input"
          className="w-full rounded border border-zinc-700 bg-[#0f1117] px-3 py-2 text-sm text-zinc-100 outline-none focus:border-amber-500"
          value={value}
          onChange={(event) => setValue(event.target.value)}
          spellCheck={false}
        />
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="rounded px-3 py-1.5 text-sm text-zinc-300 hover:bg-[#171b26]" onClick={() => finish(null)}>
            Cancel
          </button>
          <button type="submit" className="rounded bg-amber-500 px-3 py-1.5 text-sm font-medium text-zinc-950 hover:bg-amber-400">
            {pending.request.kind === 'save' ? 'Save' : 'Choose'}
          </button>
        </div>
      </form>
    </div>
  );
}
