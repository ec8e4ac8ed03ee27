// The browser mode's channel: each command is a POST to the core's loopback server with the
// session token, events come over one server-sent event stream.
import { EventHub } from './eventHub';
import { errorMessage } from './errors';
import type { Transport } from './transport';

type FetchFn = (input: string, init: RequestInit) => Promise<Response>;

interface EventSourceLike {
  addEventListener(type: string, listener: (event: MessageEvent) => void): void;
}

export interface HttpTransportOptions {
  token: string;
  fetch: FetchFn;
  EventSource?: new (url: string) => EventSourceLike;
  /** The browser opens six connections per origin and the event stream holds one. */
  maxInFlight?: number;
}

export const MAX_IN_FLIGHT = 4;

async function readResult(command: string, response: Response): Promise<unknown> {
  const body = await response.text();
  if (response.status === 200 || response.status === 204) {
    if (body === '') return null;
    try {
      return JSON.parse(body);
    } catch {
      throw new Error(`Invalid reply from the core to ${command}`);
    }
  }
  if (response.status === 400) {
    // A rejection: the body is the message as a JSON string.
    let message = body;
    try {
      const value: unknown = JSON.parse(body);
      if (typeof value === 'string') message = value;
    } catch {
      // Not JSON: show the text as it came.
    }
    throw new Error(message);
  }
  if (response.status === 401 || response.status === 403) {
    throw new Error(`The core refused ${command} (HTTP ${response.status}): the session token is not valid`);
  }
  throw new Error(`The core answered ${command} with HTTP ${response.status}`);
}

export function createHttpTransport(options: HttpTransportOptions): Transport {
  const limit = options.maxInFlight ?? MAX_IN_FLIGHT;
  const waiting: Array<() => void> = [];
  let inFlight = 0;

  const release = () => {
    inFlight -= 1;
    const next = waiting.shift();
    if (next) next();
  };

  const slot = (): Promise<void> => {
    if (inFlight < limit) {
      inFlight += 1;
      return Promise.resolve();
    }
    return new Promise((resolve) =>
      waiting.push(() => {
        inFlight += 1;
        resolve();
      }),
    );
  };

  const hub = new EventHub();
  let source: EventSourceLike | null = null;
  const eventSource = (): EventSourceLike => {
    if (!options.EventSource) throw new Error('This browser cannot receive events from the core');
    source ??= new options.EventSource(`/events?token=${encodeURIComponent(options.token)}`);
    return source;
  };

  return {
    kind: 'browser',
    async invoke<T>(command: string, args: Record<string, unknown>): Promise<T> {
      await slot();
      try {
        let response: Response;
        try {
          response = await options.fetch(`/ipc/${encodeURIComponent(command)}`, {
            method: 'POST',
            headers: { Authorization: `Bearer ${options.token}`, 'Content-Type': 'application/json' },
            body: JSON.stringify(args),
          });
        } catch (reason) {
          throw new Error(`Cannot reach Hollowfen Mod Manager: ${errorMessage(reason)}`);
        }
        return (await readResult(command, response)) as T;
      } finally {
        release();
      }
    },
    async listen(event, handler) {
      const es = eventSource();
      return hub.add(event, handler, () =>
        es.addEventListener(event, (message) => {
          let payload: unknown;
          try {
            payload = JSON.parse(message.data as string);
          } catch {
            console.error(`Malformed payload for event ${event}`);
            return;
          }
          hub.dispatch(event, payload);
        }),
      );
    },
  };
}
