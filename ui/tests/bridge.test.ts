import { describe, expect, it, vi } from 'vitest';
import { invoke, listen } from '../src/bridge';
import { commands } from '../src/commands';
import { installCore } from './helpers';

describe('bridge', () => {
  it('posts the command name and arguments and resolves with the result', async () => {
    const core = installCore();
    core.answer('add_manual_time', 'queued');
    await expect(invoke('add_manual_time', { body: { a: 1 } })).resolves.toBe('queued');
    expect(core.calls).toEqual([{ cmd: 'add_manual_time', args: { body: { a: 1 } } }]);
  });

  it('rejects with the error the shell gave', async () => {
    const core = installCore();
    core.reject('stop_timer', 'Not running');
    await expect(invoke('stop_timer')).rejects.toBe('Not running');
  });

  it('rejects when no shell is present, and when postMessage throws', async () => {
    await expect(invoke('get_snapshot')).rejects.toMatch(/not available/);
    window.webkit = { messageHandlers: { tq: { postMessage: () => { throw new Error('gone'); } } } };
    await expect(invoke('get_snapshot')).rejects.toThrow('gone');
  });

  it('delivers events to listeners until they unsubscribe', () => {
    const a = vi.fn();
    const b = vi.fn();
    const offA = listen('snapshot', a);
    const offB = listen('snapshot', b);
    window.__tq_event!('snapshot', { phase: 'ready' });
    window.__tq_event!('snapshot', '{"phase":"running"}');
    window.__tq_event!('other', 1);
    offA();
    window.__tq_event!('snapshot', { phase: 'signed_out' });
    offB();
    expect(a.mock.calls).toEqual([[{ phase: 'ready' }], [{ phase: 'running' }]]);
    expect(b).toHaveBeenCalledTimes(3);
  });

  it('keeps delivering when one listener throws', () => {
    const bad = listen('snapshot', () => { throw new Error('x'); });
    const good = vi.fn();
    const off = listen('snapshot', good);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    window.__tq_event!('snapshot', {});
    expect(good).toHaveBeenCalledOnce();
    bad();
    off();
  });
});

describe('command wrappers', () => {
  it.each([
    ['login', () => commands.login('a@b.c', 'pw'), 'login', { email: 'a@b.c', password: 'pw' }],
    ['acceptPolicy', () => commands.acceptPolicy(), 'accept_policy', {}],
    ['start', () => commands.start('p1'), 'start_timer', { projectId: 'p1' }],
    ['stop', () => commands.stop(), 'stop_timer', {}],
    ['switchProject', () => commands.switchProject('p2'), 'switch_project', { projectId: 'p2' }],
    ['resume', () => commands.resume(), 'resume_recovered', {}],
    ['stopRecovered', () => commands.stopRecovered(), 'stop_recovered', {}],
    ['setPinned', () => commands.setPinned('p1', false), 'set_pinned', { projectId: 'p1', pinned: false }],
    ['refresh', () => commands.refresh(), 'refresh', {}],
    ['signOut', () => commands.signOut(), 'sign_out', {}],
    ['dismissNotice', () => commands.dismissNotice(), 'dismiss_notice', {}],
    ['openWindow', () => commands.openWindow('settings'), 'open_window', { view: 'settings' }],
    ['openDashboard default', () => commands.openDashboard(), 'open_dashboard_page', { path: '/app' }],
    ['openDashboard path', () => commands.openDashboard('/login'), 'open_dashboard_page', { path: '/login' }],
    ['setPreference', () => commands.setPreference('autostart', true), 'set_preference', { key: 'autostart', value: true }],
    ['installUpdate', () => commands.installUpdate(), 'install_update', {}],
    ['closePopover', () => commands.closePopover(), 'close_popover', {}],
    ['resolveIdle', () => commands.resolveIdle(true), 'resolve_idle', { discard: true }],
    ['deleteLastScreenshot', () => commands.deleteLastScreenshot(), 'delete_last_screenshot', {}],
    ['fixPermission', () => commands.fixPermission(), 'fix_permission', {}],
    ['addManual', () => commands.addManual({ project_id: 'p', started_at: 's', note: 'n', duration_seconds: 60 }), 'add_manual_time',
      { body: { project_id: 'p', started_at: 's', note: 'n', duration_seconds: 60 } }],
    ['api without body', () => commands.api('GET', '/v1/teams'), 'api_call', { method: 'GET', path: '/v1/teams', body: null }],
    ['api with body', () => commands.api('POST', '/v1/projects', { name: 'X' }), 'api_call', { method: 'POST', path: '/v1/projects', body: { name: 'X' } }],
    ['quit', () => commands.quit(), 'quit_app', {}],
  ])('%s', async (_, call, cmd, args) => {
    const core = installCore();
    await call();
    expect(core.calls).toEqual([{ cmd, args }]);
  });
});
