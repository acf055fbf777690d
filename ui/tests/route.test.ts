import { describe, expect, it } from 'vitest';
import { requestedView, resolveView, viewKind } from '../src/route';
import { snap } from './helpers';

const signedIn = snap();
const signedOut = snap({ phase: 'signed_out', user: null });
const noUser = snap({ phase: 'loading', user: null });

describe('view resolution', () => {
  it.each([
    ['empty fragment', '', signedIn, 'popover'],
    ['bare #', '#', signedIn, 'popover'],
    ['popover while signed out', '#popover', signedOut, 'popover'],
    ['login while signed in', '#login', signedIn, 'home'],
    ['any view while signed out', '#settings', signedOut, 'login'],
    ['projects while signed out', '#projects/new', signedOut, 'login'],
    ['settings', '#settings', signedIn, 'settings'],
    ['settings without a user', '#settings', noUser, 'settings'],
    ['add-time without a user', '#add-time', noUser, 'home'],
    ['idle without a user', '#idle', noUser, 'home'],
    ['add-time', '#add-time', signedIn, 'add-time'],
    ['edit-time', '#edit-time', signedIn, 'edit-time'],
    ['idle', '#idle', signedIn, 'idle'],
    ['projects', '#projects', signedIn, 'projects'],
    ['projects/new', '#projects/new', signedIn, 'projects'],
    ['projects without a user', '#projects', noUser, 'home'],
    ['unknown view', '#nowhere', signedIn, 'home'],
    ['login during loading', '#login', noUser, 'home'],
  ])('%s', (_, hash, snapshot, kind) => {
    expect(viewKind(resolveView(snapshot, requestedView(hash)), snapshot)).toBe(kind);
  });

  it('shows the loading view until a snapshot arrives', () => {
    expect(resolveView(null, 'settings')).toBeNull();
    expect(viewKind(null, null)).toBe('loading');
  });
});
