// Which view a window shows, from its address fragment and the latest snapshot.

import type { Snapshot } from './types';

export type ViewKind =
  | 'loading' | 'popover' | 'login' | 'home' | 'settings'
  | 'idle' | 'add-time' | 'edit-time' | 'projects';

/** The requested view: the fragment without "#", "popover" when empty. */
export function requestedView(hash: string): string {
  const name = hash.startsWith('#') ? hash.slice(1) : hash;
  return name === '' ? 'popover' : name;
}

/** The view name after the phase has had its say. Null while no snapshot has arrived. */
export function resolveView(snapshot: Snapshot | null, requested: string): string | null {
  if (!snapshot) return null;
  if (requested === 'popover') return 'popover';
  if (snapshot.phase === 'signed_out') return 'login';
  if (requested === 'login') return 'home';
  return requested;
}

/** What to draw for a resolved name; views that need a user fall back to home. */
export function viewKind(resolved: string | null, snapshot: Snapshot | null): ViewKind {
  if (resolved === null || !snapshot) return 'loading';
  switch (resolved) {
    case 'popover':
    case 'login':
    case 'settings':
      return resolved;
    case 'idle':
    case 'add-time':
    case 'edit-time':
      return snapshot.user ? resolved : 'home';
  }
  if (resolved.startsWith('projects')) return snapshot.user ? 'projects' : 'home';
  return 'home';
}
