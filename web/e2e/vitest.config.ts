import { defineConfig } from 'vitest/config';
import { versionDefine } from '../version.config.ts';

// Runs after a build, in Node: checks the built page and drives it in Chromium. Some files
// import the page's own modules, which read the build's version define.
export default defineConfig({
  define: versionDefine,
  test: {
    root: new URL('..', import.meta.url).pathname,
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
