// The application's version for the page, read from the one place it is written: the
// project version in the top CMakeLists.txt. Both build configurations define it.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export function projectVersion(): string {
  const text = readFileSync(fileURLToPath(new URL('../CMakeLists.txt', import.meta.url)), 'utf8');
  const match = /project\([^)]*\bVERSION\s+(\d+\.\d+\.\d+)/.exec(text);
  if (!match) throw new Error('no project version in CMakeLists.txt');
  return match[1];
}

export const versionDefine = { __APP_VERSION__: JSON.stringify(projectVersion()) };
