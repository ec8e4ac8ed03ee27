// Mod archives for the end-to-end tests, written by Python's zipfile (one process for all).
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';

/** Writes each archive (file name -> its modinfo.json record) into `folder`, made if missing. */
export function writeModArchives(folder: string, archives: Record<string, Record<string, unknown>>): void {
  mkdirSync(folder, { recursive: true });
  const script = `
import json, sys, zipfile, os
folder, archives = sys.argv[1], json.loads(sys.stdin.read())
for file, modinfo in archives.items():
    with zipfile.ZipFile(os.path.join(folder, file), "w") as z:
        z.writestr("modinfo.json", json.dumps(modinfo))
`;
  execFileSync('python3', ['-c', script, folder], { input: JSON.stringify(archives) });
}
