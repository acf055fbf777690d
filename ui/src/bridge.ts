// The one place that knows how the page reaches the core.
//
// The shell registers a script message handler named "tq" that answers with a
// reply: postMessage({cmd, args}) resolves with the command's JSON result or
// rejects with its error text. Events come the other way: the shell evaluates
// window.__tq_event(name, payload) in the page. Tests and the browser harness
// stand in for the shell by providing the same two ends.

type Listener = (payload: unknown) => void;

interface MessageHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tq?: MessageHandler } };
    __tq_event?: (name: string, payload: unknown) => void;
  }
}

const listeners = new Map<string, Set<Listener>>();

function dispatch(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  let value = payload;
  // Tolerate a shell that hands the payload over as JSON text.
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      /* keep the text as it is */
    }
  }
  for (const cb of [...set]) {
    try {
      cb(value);
    } catch (err) {
      console.error(`listener for ${name} failed`, err);
    }
  }
}

function ensureEventEntry(): void {
  if (typeof window !== 'undefined' && window.__tq_event !== dispatch) {
    window.__tq_event = dispatch;
  }
}

ensureEventEntry();

/** Calls a native command; resolves with its result, rejects with its error. */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.tq : undefined;
  if (!handler || typeof handler.postMessage !== 'function') {
    return Promise.reject('The Tessaro Dorvik agent is not available.');
  }
  try {
    return Promise.resolve(handler.postMessage({ cmd: name, args })) as Promise<T>;
  } catch (err) {
    return Promise.reject(err);
  }
}

/** Subscribes to a core event; the returned function ends the subscription. */
export function listen(name: string, cb: Listener): () => void {
  ensureEventEntry();
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  set.add(cb);
  return () => {
    set!.delete(cb);
  };
}
