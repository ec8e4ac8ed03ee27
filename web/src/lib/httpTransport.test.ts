import { describe, expect, it } from 'vitest';
import { createHttpTransport, MAX_IN_FLIGHT } from './httpTransport';
import { tokenFromHash } from './transport';

interface Pending {
  url: string;
  init: RequestInit;
  answer: (status: number, body: string) => void;
  fail: (reason: unknown) => void;
}

function fakeFetch() {
  const pending: Pending[] = [];
  let inFlight = 0;
  let peak = 0;
  const fetch = (url: string, init: RequestInit) =>
    new Promise<Response>((resolve, reject) => {
      inFlight += 1;
      peak = Math.max(peak, inFlight);
      const done = () => (inFlight -= 1);
      pending.push({
        url,
        init,
        answer: (status, body) => {
          done();
          resolve(new Response(body, { status }));
        },
        fail: (reason) => {
          done();
          reject(reason);
        },
      });
    });
  return { fetch, pending, peak: () => peak };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('browser channel', () => {
  it('posts to /ipc/<command> with the token and the JSON arguments', async () => {
    const f = fakeFetch();
    const t = createHttpTransport({ token: 'tok', fetch: f.fetch });
    const result = t.invoke('rename_profile', { profileId: 'p', newName: 'N' });
    await settle();
    const [req] = f.pending;
    expect(req.url).toBe('/ipc/rename_profile');
    expect(req.init.method).toBe('POST');
    expect((req.init.headers as Record<string, string>).Authorization).toBe('Bearer tok');
    expect(JSON.parse(req.init.body as string)).toEqual({ profileId: 'p', newName: 'N' });
    req.answer(200, '[{"id":"p"}]');
    await expect(result).resolves.toEqual([{ id: 'p' }]);
  });

  it.each([
    [200, 'null', { ok: null }],
    [200, '"hfm1:abc"', { ok: 'hfm1:abc' }],
    [400, '"Profile \'x\' not found"', { err: "Profile 'x' not found" }],
    [400, 'plain words', { err: 'plain words' }],
    [401, '', { err: 'The core refused get_settings (HTTP 401): the session token is not valid' }],
    [500, 'boom', { err: 'The core answered get_settings with HTTP 500' }],
    [200, '{not json', { err: 'Invalid reply from the core to get_settings' }],
  ])('HTTP %i with body %s', async (status, body, expected) => {
    const f = fakeFetch();
    const t = createHttpTransport({ token: 't', fetch: f.fetch });
    const result = t.invoke('get_settings', {});
    await settle();
    f.pending[0].answer(status, body);
    if ('ok' in expected) await expect(result).resolves.toEqual(expected.ok);
    else await expect(result).rejects.toThrow(new Error(expected.err));
  });

  it('reports an unreachable core', async () => {
    const f = fakeFetch();
    const t = createHttpTransport({ token: 't', fetch: f.fetch });
    const result = t.invoke('get_settings', {});
    await settle();
    f.pending[0].fail(new TypeError('Failed to fetch'));
    await expect(result).rejects.toThrow('Cannot reach Hollowfen Mod Manager: Failed to fetch');
  });

  it('keeps at most four calls in flight and starts queued calls in order', async () => {
    const f = fakeFetch();
    const t = createHttpTransport({ token: 't', fetch: f.fetch });
    const all = Promise.allSettled(Array.from({ length: 10 }, (_, i) => t.invoke(`cmd_${i}`, {})));
    await settle();
    expect(f.pending.map((p) => p.url)).toEqual(['/ipc/cmd_0', '/ipc/cmd_1', '/ipc/cmd_2', '/ipc/cmd_3']);

    // Finish out of order, failures included: every settled call frees its slot.
    f.pending[2].answer(200, '2');
    f.pending[0].fail(new Error('down'));
    await settle();
    expect(f.pending.map((p) => p.url).slice(4)).toEqual(['/ipc/cmd_4', '/ipc/cmd_5']);
    f.pending[1].answer(400, '"no"');
    f.pending[3].answer(200, '3');
    for (let i = 4; i < 10; i += 1) {
      await settle();
      f.pending[i].answer(200, String(i));
    }
    const outcomes = await all;
    expect(f.pending.map((p) => p.url)).toEqual(Array.from({ length: 10 }, (_, i) => `/ipc/cmd_${i}`));
    expect(f.peak()).toBe(MAX_IN_FLIGHT);
    expect(outcomes.map((o) => o.status)).toEqual([
      'rejected', 'rejected', 'fulfilled', 'fulfilled', 'fulfilled', 'fulfilled', 'fulfilled', 'fulfilled', 'fulfilled', 'fulfilled',
    ]);
    expect(outcomes.slice(2).map((o) => (o as PromiseFulfilledResult<unknown>).value)).toEqual([2, 3, 4, 5, 6, 7, 8, 9]);
  });

  it('opens one event stream with the token and hands each subscriber the parsed payload', async () => {
    const opened: FakeSource[] = [];
    class FakeSource {
      listeners = new Map<string, (e: MessageEvent) => void>();
      constructor(public url: string) {
        opened.push(this);
      }
      addEventListener(type: string, listener: (e: MessageEvent) => void) {
        this.listeners.set(type, listener);
      }
      emit(type: string, data: string) {
        this.listeners.get(type)?.(new MessageEvent(type, { data }));
      }
    }
    const t = createHttpTransport({ token: 'a b', fetch: fakeFetch().fetch, EventSource: FakeSource });
    const progress: unknown[] = [];
    const logs: unknown[] = [];
    await t.listen('download-progress', (p) => progress.push(p));
    const stop = await t.listen('server-log', (p) => logs.push(p));
    await t.listen('download-progress', (p) => progress.push(p));
    expect(opened.map((s) => s.url)).toEqual(['/events?token=a%20b']);

    opened[0].emit('download-progress', '{"modid":"m","done":true}');
    opened[0].emit('server-log', '{"line":"x","isError":true}');
    stop();
    opened[0].emit('server-log', '{"line":"y","isError":false}');
    expect(progress).toEqual([
      { modid: 'm', done: true },
      { modid: 'm', done: true },
    ]);
    expect(logs).toEqual([{ line: 'x', isError: true }]);
  });
});

describe('token in the location hash', () => {
  it.each([
    ['#token=abc123', 'abc123'],
    ['#foo=1&token=x%2By', 'x+y'],
    ['#token=', null],
    ['', null],
  ])('%s', (hash, token) => expect(tokenFromHash(hash)).toBe(token));
});
