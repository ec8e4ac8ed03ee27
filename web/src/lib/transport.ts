// The one seam between the page and the core: a command channel and an event stream.
// Which channel is used is decided once, at run time, from what the page finds around it.
import { createHttpTransport } from './httpTransport';
import { createWebkitTransport, type WebkitMessageHandler } from './webkitTransport';

export { errorMessage } from './errors';

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface Transport {
  readonly kind: 'window' | 'browser' | 'none';
  /** Calls a command; resolves to its parsed JSON result, rejects with an Error whose message is the core's text. */
  invoke<T>(command: string, args: Record<string, unknown>): Promise<T>;
  /** Subscribes to an event; resolves, once listening, to the operation that unsubscribes. */
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { hfm?: WebkitMessageHandler } };
    __hfmDispatchEvent?: (event: string, payload: unknown) => void;
  }
}

export function tokenFromHash(hash: string): string | null {
  const token = new URLSearchParams(hash.replace(/^#/, '')).get('token');
  return token ? token : null;
}

function createDetachedTransport(): Transport {
  const fail = () =>
    Promise.reject(new Error('Not connected to Hollowfen Mod Manager: open the address the application printed.'));
  return { kind: 'none', invoke: fail, listen: fail };
}

export function detectTransport(win: Window = window): Transport {
  const handler = win.webkit?.messageHandlers?.hfm;
  if (handler) return createWebkitTransport(handler, win);
  const token = tokenFromHash(win.location.hash);
  if (token) return createHttpTransport({ token, fetch: win.fetch.bind(win), EventSource: (win as Window & typeof globalThis).EventSource });
  return createDetachedTransport();
}

let current: Transport | null = null;

/** The page's transport, detected on first use. */
export function transport(): Transport {
  current ??= detectTransport();
  return current;
}
