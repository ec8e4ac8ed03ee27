import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { versionDefine } from './version.config.ts';

export default defineConfig({
  plugins: [react()],
  define: versionDefine,
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // jsdom renders slowly when the machine is busy (parallel builds); the default 5 s is too tight.
    testTimeout: 20000,
  },
});
