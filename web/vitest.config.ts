import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // jsdom renders slowly when the machine is busy (parallel builds); the default 5 s is too tight.
    testTimeout: 20000,
  },
});
