import type { EventHandler, Unlisten } from './transport';

// Fans each incoming event out to every subscriber of its name, in subscription order.
export class EventHub {
  private readonly handlers = new Map<string, Set<EventHandler>>();

  /** Adds a handler; `onFirst` runs when the name gets its first subscriber. */
  add(event: string, handler: EventHandler, onFirst?: () => void): Unlisten {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
      onFirst?.();
    }
    // Wrapped so the same function may be subscribed twice and removed once.
    const entry: EventHandler = (payload) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  dispatch(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (err) {
        // One failing subscriber must not starve the others.
        console.error(err);
      }
    }
  }
}
