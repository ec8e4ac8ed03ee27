import { useCallback, useState } from 'react';
import { errorMessage } from '../lib/errors';

/** Runs a change, then the reload that shows its result; a failure of either goes to the banner. */
export type RunFlow = (change: () => Promise<unknown>, reload?: () => Promise<unknown>) => Promise<void>;

/** The frame's error banner and the one way every flow reports its failure there. */
export function useErrorBanner() {
  const [error, setError] = useState<string | null>(null);
  const showError = useCallback((reason: unknown) => setError(errorMessage(reason)), []);

  const run = useCallback<RunFlow>(
    async (change, reload) => {
      try {
        await change();
        if (reload) await reload();
      } catch (reason) {
        showError(reason);
      }
    },
    [showError],
  );

  return { error, setError, showError, run };
}

export type ErrorBanner = ReturnType<typeof useErrorBanner>;
