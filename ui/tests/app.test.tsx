import { act, render, screen, waitFor } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { AppRoot } from '../src/AppRoot';
import { installCore, snap } from './helpers';

describe('AppRoot', () => {
  it('subscribes before reading the snapshot, and shows loading until one arrives', async () => {
    const core = installCore();
    const pending = core.hold('get_snapshot');
    let subscribedAtRead = false;
    const post = window.webkit!.messageHandlers!.tq!.postMessage;
    window.webkit!.messageHandlers!.tq!.postMessage = (msg) => {
      if (msg.cmd === 'get_snapshot') subscribedAtRead = typeof window.__tq_event === 'function';
      return post(msg);
    };
    window.location.hash = '#settings';
    render(<AppRoot />);
    expect(screen.getByText('Loading…')).toBeTruthy();
    expect(subscribedAtRead).toBe(true);
    await act(async () => pending.release(snap()));
    expect(await screen.findByText('Settings')).toBeTruthy();
  });

  it('keeps the loading view when the first read fails, until an event arrives', async () => {
    const core = installCore();
    core.reject('get_snapshot', 'not ready');
    window.location.hash = '#home';
    render(<AppRoot />);
    await act(async () => undefined);
    expect(screen.getByText('Loading…')).toBeTruthy();
    act(() => core.emit(snap()));
    expect(await screen.findByText("You're all set")).toBeTruthy();
  });

  it('ignores an event that is not a snapshot', async () => {
    const core = installCore(snap());
    window.location.hash = '#home';
    render(<AppRoot />);
    await screen.findByText("You're all set");
    act(() => core.emit('garbage'));
    expect(screen.getByText("You're all set")).toBeTruthy();
  });

  it('moves to add-time once a snapshot with a user arrives', async () => {
    const core = installCore(snap({ phase: 'loading', user: null }));
    core.reject('api_call', 'offline');
    window.location.hash = '#add-time';
    render(<AppRoot />);
    await screen.findByText("You're all set");
    act(() => core.emit(snap()));
    expect(await screen.findByText('For work you did without the timer running.')).toBeTruthy();
  });

  it('follows the phase: signed out shows sign-in, signed in again shows home', async () => {
    const core = installCore(snap({ phase: 'signed_out', user: null }));
    window.location.hash = '#login';
    render(<AppRoot />);
    await screen.findByText('Sign in to Tessaro Dorvik');
    act(() => core.emit(snap()));
    expect(await screen.findByText("You're all set")).toBeTruthy();
  });

  it('re-creates the projects view with its form when the fragment becomes projects/new', async () => {
    const admin = { ...snap().user!, role: 'admin' };
    const core = installCore(snap({ user: admin }));
    core.answer('api_call', (args: Record<string, unknown>) => (args.path === '/v1/workspace' ? { settings: {} } : []));
    window.location.hash = '#projects';
    render(<AppRoot />);
    await screen.findByText('New project');
    expect(screen.queryByText('Create project')).toBeNull();
    const loadsBefore = core.calls.filter((c) => c.cmd === 'api_call').length;
    act(() => {
      window.location.hash = '#projects/new';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(await screen.findByText('Create project')).toBeTruthy();
    await waitFor(() => expect(core.calls.filter((c) => c.cmd === 'api_call').length).toBe(loadsBefore + 4));
  });
});
