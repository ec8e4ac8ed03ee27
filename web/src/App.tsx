import { useEffect, useState } from 'react';
import { backend } from './lib/backend';
import { errorMessage } from './lib/errors';

// Stand-in for the application frame: shows the product and proves the bridge answers.
export default function App() {
  const [probe, setProbe] = useState<string>('');

  useEffect(() => {
    let live = true;
    backend.getSettings().then(
      (settings) => live && setProbe(JSON.stringify(settings)),
      (reason: unknown) => live && setProbe(errorMessage(reason)),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="flex h-screen flex-col items-center justify-center gap-4 p-8">
      <h1 className="text-2xl font-semibold text-amber-400">Hollowfen Mod Manager</h1>
      <pre data-testid="settings-probe" className="max-w-3xl whitespace-pre-wrap break-all text-xs text-zinc-400">
        {probe}
      </pre>
    </main>
  );
}
