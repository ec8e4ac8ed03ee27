// The window's channel: WebKit's script message handler "hfm", whose reply is the JSON text
// of the result. The core pushes events by calling window.__hfmDispatchEvent.
import { EventHub } from './eventHub';
import { errorMessage } from './errors';
import type { Transport } from './transport';

export interface WebkitMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

function parseReply(reply: unknown): unknown {
  if (typeof reply !== 'string') return reply ?? null;
  return reply === '' ? null : JSON.parse(reply);
}

export function createWebkitTransport(handler: WebkitMessageHandler, win: Window): Transport {
  const hub = new EventHub();
  win.__hfmDispatchEvent = (event, payload) => {
    let value: unknown = payload;
    if (typeof payload === 'string') {
      try {
        value = JSON.parse(payload);
      } catch {
        console.error(`Malformed payload for event ${event}`);
        return;
      }
    }
    hub.dispatch(event, value);
  };

  return {
    kind: 'window',
    async invoke<T>(command: string, args: Record<string, unknown>): Promise<T> {
      let reply: unknown;
      try {
        reply = await handler.postMessage(JSON.stringify({ cmd: command, args }));
      } catch (reason) {
        throw new Error(errorMessage(reason));
      }
      return parseReply(reply) as T;
    },
    listen(event, subscriber) {
      return Promise.resolve(hub.add(event, subscriber));
    },
  };
}
