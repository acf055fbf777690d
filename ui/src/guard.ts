// The guarded-action pattern: a busy flag that disables the buttons involved,
// an error line cleared at each attempt, and no optimistic update on success
// (the snapshot event that follows the command carries the effect).

import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from './format';

export interface Guard {
  busy: boolean;
  error: string | null;
  setError: (text: string | null) => void;
  /** Runs `action` unless one is already running; resolves true when it succeeded. */
  run: (action: () => Promise<unknown>) => Promise<boolean>;
}

export function useGuard(): Guard {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const mounted = useRef(true);
  useEffect(() => () => {
    mounted.current = false;
  }, []);

  const run = useCallback(async (action: () => Promise<unknown>) => {
    // A second click before the first render of the busy state must not send twice.
    if (running.current) return false;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await action();
      return true;
    } catch (err) {
      if (mounted.current) setError(errorText(err));
      return false;
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  }, []);

  return { busy, error, setError, run };
}

/** Re-renders every `periodMs` and returns the local time of the last tick. */
export function useNow(periodMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(id);
  }, [periodMs]);
  return now;
}

/** Sets the address fragment; the root re-resolves the view. */
export function navigate(view: string): void {
  window.location.hash = view;
}
