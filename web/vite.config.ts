import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { versionDefine } from './version.config.ts';

// `vite` (port 1420) can front a core in browser mode: HFM_CORE_URL=http://127.0.0.1:PORT
// forwards the command and event paths to it; open the dev page with the core's #token=.
const core = process.env.HFM_CORE_URL;

// The core embeds exactly three files (index.html, one script module, one style sheet),
// so everything is bundled into one chunk and every asset is inlined.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: versionDefine,
  base: '/',
  publicDir: false,
  server: {
    port: 1420,
    strictPort: true,
    proxy: core ? { '/ipc': core, '/events': core } : undefined,
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: () => true,
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
});
