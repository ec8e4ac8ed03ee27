import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App';
import { PathPromptHost } from './components/PathPrompt';
import './index.css';
import { transport } from './lib/transport';
import { applyTheme, readStoredTheme } from './themes/themes';

// Detect the channel now so the window's event entry point exists before the first event.
transport();
// The first frame is drawn in the remembered theme; the settings' theme follows once loaded.
applyTheme(readStoredTheme());

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
    <PathPromptHost />
  </StrictMode>,
);
