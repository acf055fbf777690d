import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { filterProjects, PopoverView } from '../src/views/PopoverView';
import type { Snapshot } from '../src/types';
import { confirmation, installCore, NOW, projects, snap } from './helpers';

const running = { entry_id: 'e1', project_id: 'p1', project_name: 'Website relaunch', started_at_ms: NOW - 3_725_000 };

function show(s: Snapshot) {
  const utils = render(<PopoverView snapshot={s} />);
  return { ...utils, update: (next: Snapshot) => utils.rerender(<PopoverView snapshot={next} />) };
}

beforeEach(() => {
  // Only the clock tick and Date are faked; promises and testing-library keep real time.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

describe('filterProjects', () => {
  it.each([
    ['empty search keeps all, in order', '', ['p1', 'p2', 'p3']],
    ['matches the client case-insensitively', 'contoso', ['p2']],
    ['matches the name', 'TOOL', ['p3']],
    ['spans name and client', 'relaunch north', ['p1']],
    ['no match', 'zzz', []],
  ])('%s', (_, search, ids) => expect(filterProjects(projects, search).map((p) => p.id)).toEqual(ids));
});

describe('PopoverView', () => {
  it('refreshes on mount and ignores a failed refresh', async () => {
    const core = installCore();
    core.reject('refresh', 'offline');
    show(snap());
    await waitFor(() => expect(core.calls.map((c) => c.cmd)).toContain('refresh'));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('starts from the picker and closes it only after success', async () => {
    const core = installCore();
    show(snap());
    fireEvent.click(screen.getByText('Start…'));
    const search = screen.getByPlaceholderText('Search projects');
    expect(document.activeElement).toBe(search);
    fireEvent.input(search, { target: { value: 'contoso' } });
    expect(screen.queryByText('Website relaunch')).toBeNull();
    const gate = core.hold('start_timer');
    fireEvent.click(screen.getByText('Mobile app'));
    // Busy: the project buttons and Start are disabled while the call is pending.
    expect((screen.getByText('Mobile app').closest('button') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText('Start…').closest('button') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByPlaceholderText('Search projects')).toBeTruthy();
    await act(async () => gate.release());
    await waitFor(() => expect(screen.queryByPlaceholderText('Search projects')).toBeNull());
    expect(core.actions()).toEqual([{ cmd: 'start_timer', args: { projectId: 'p2' } }]);
    // Reopened, the search is empty again.
    fireEvent.click(screen.getByText('Start…'));
    expect((screen.getByPlaceholderText('Search projects') as HTMLInputElement).value).toBe('');
  });

  it('keeps the picker open with the error when the start fails', async () => {
    const core = installCore();
    core.reject('start_timer', "Can't reach the server");
    show(snap());
    fireEvent.click(screen.getByText('Start…'));
    fireEvent.click(screen.getByText('Internal tooling'));
    expect((await screen.findByRole('alert')).textContent).toBe("Can't reach the server");
    expect(screen.getByPlaceholderText('Search projects')).toBeTruthy();
    expect((screen.getByText('Internal tooling').closest('button') as HTMLButtonElement).disabled).toBe(false);
  });

  it('switches while running; the running project is marked and not choosable', async () => {
    const core = installCore();
    show(snap({ phase: 'running', running }));
    fireEvent.click(screen.getByText('Switch'));
    expect(screen.getByText('Switch').closest('button')!.getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText('Running')).toBeTruthy();
    expect((screen.getAllByText('Website relaunch')[1].closest('button') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText('Mobile app'));
    await waitFor(() => expect(core.actions()).toEqual([{ cmd: 'switch_project', args: { projectId: 'p2' } }]));
  });

  it('pins with the opposite state outside the guard and reports a failure', async () => {
    const core = installCore();
    core.reject('set_pinned', 'Not allowed');
    show(snap());
    fireEvent.click(screen.getByText('Start…'));
    const stars = screen.getAllByRole('button', { name: /^Pin / });
    expect(stars.map((s) => s.getAttribute('aria-label'))).toEqual(['Pin Website relaunch', 'Pin Mobile app', 'Pin Internal tooling']);
    expect(stars.map((s) => s.getAttribute('title'))).toEqual(['Unpin', 'Pin to top', 'Pin to top']);
    expect(stars.map((s) => s.getAttribute('aria-pressed'))).toEqual(['true', 'false', 'false']);
    fireEvent.click(stars[0]);
    expect((await screen.findByRole('alert')).textContent).toBe('Not allowed');
    expect(core.actions()).toEqual([{ cmd: 'set_pinned', args: { projectId: 'p1', pinned: false } }]);
  });

  it('without projects Start is disabled, and an open picker says so', () => {
    installCore();
    const { update } = show(snap());
    fireEvent.click(screen.getByText('Start…'));
    update(snap({ projects: [] }));
    expect((screen.getByText('Start…').closest('button') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('You have no projects yet. Ask your admin to add you to one.')).toBeTruthy();
  });

  it('shows "No matches" when the search hides every project', () => {
    installCore();
    show(snap());
    fireEvent.click(screen.getByText('Start…'));
    fireEvent.input(screen.getByPlaceholderText('Search projects'), { target: { value: 'zzz' } });
    expect(screen.getByText('No matches')).toBeTruthy();
  });

  it('runs the clock and the live totals once a second from the snapshot alone', () => {
    installCore();
    show(snap({ phase: 'running', running, today_seconds: 3540, week_seconds: 7140 }));
    expect(screen.getByRole('timer').textContent).toBe('01:02:05');
    expect(screen.getByText('0:59')).toBeTruthy();
    act(() => { vi.advanceTimersByTime(60_000); });
    expect(screen.getByRole('timer').textContent).toBe('01:03:05');
    expect(screen.getByText('1:00')).toBeTruthy();
    expect(screen.getByText('2:00')).toBeTruthy();
  });

  it('shows 00:00:00 and no live growth while stopped', () => {
    installCore();
    show(snap({ today_seconds: 3540 }));
    act(() => { vi.advanceTimersByTime(120_000); });
    expect(screen.getByRole('timer').textContent).toBe('00:00:00');
    expect(screen.getByText('0:59')).toBeTruthy();
    expect(screen.getByText('Timer stopped')).toBeTruthy();
  });

  it.each([
    ['uploaded 29 s ago', 'uploaded', -29_000, 'Screenshot synced just now'],
    ['uploaded 31 s ago', 'uploaded', -31_000, 'Screenshot synced 1 min ago'],
    ['queued', 'queued', 0, 'Screenshot waiting for connection'],
    ['deleted', 'deleted', 0, 'Screenshot deleted'],
    ['permission missing', 'permission_missing', 0, 'No screenshot: permission missing'],
    ['failed', 'failed', 0, 'Screenshot failed'],
    ['unknown status', 'weird', 0, 'Screenshot failed'],
  ])('last screenshot %s', (_, status, age, text) => {
    installCore();
    show(snap({ last_shot: { id: 's', at_ms: NOW + age, status, deletable_until_ms: null } }));
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('offers Delete until the deadline, asks in the page first, and reports a failure', async () => {
    const core = installCore();
    core.reject('delete_last_screenshot', 'No screenshot to delete');
    show(snap({ last_shot: { id: 's', at_ms: NOW, status: 'uploaded', deletable_until_ms: NOW + 2_500 } }));
    fireEvent.click(screen.getByText('Delete'));
    expect(confirmation().text).toBe('Delete this screenshot?Your tracked time stays the same.CancelDelete screenshot');
    // Escape answers the question, and only the question: the popover stays open.
    fireEvent.keyDown(confirmation().cancel, { key: 'Escape' });
    await act(async () => undefined);
    expect(document.querySelector('dialog')).toBeNull();
    expect(core.actions()).toEqual([]);
    fireEvent.click(screen.getByText('Delete'));
    fireEvent.click(confirmation().action);
    expect((await screen.findByRole('alert')).textContent).toBe('No screenshot to delete');
    expect(core.actions()).toEqual([{ cmd: 'delete_last_screenshot', args: {} }]);
    act(() => { vi.advanceTimersByTime(2_000); });
    expect(screen.getByText('Delete')).toBeTruthy();
    act(() => { vi.advanceTimersByTime(1_000); });
    expect(screen.queryByText('Delete')).toBeNull();
  });

  it.each([
    ['signed out', snap({ phase: 'signed_out', user: null }), 'Sign in', 'login'],
    ['needs policy', snap({ phase: 'needs_policy' }), 'Review policy', 'home'],
  ])('%s: one card with its button', async (_, s, button, view) => {
    const core = installCore();
    show(s);
    expect(screen.queryByText('Add time')).toBeNull();
    fireEvent.click(screen.getByText(button));
    await waitFor(() => expect(core.actions()).toEqual([{ cmd: 'open_window', args: { view } }]));
  });

  it.each([
    [true, 'Connecting…'],
    [false, 'Offline. Retrying…'],
  ])('loading while online=%s', (online, text) => {
    installCore();
    show(snap({ phase: 'loading', user: null, online }));
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getAllByText('Tessaro Dorvik').length).toBeGreaterThan(0);
  });

  it('recovery on this device offers Resume; on another device only the stop', async () => {
    const core = installCore();
    const recovery = { entry_id: 'e', project_name: 'Mobile app', started_at_ms: 0, duration_seconds: 7260, this_device: true };
    const { update } = show(snap({ phase: 'recovery', recovery }));
    expect(screen.getByText(/Mobile app, 2:01 so far\. It probably stopped/)).toBeTruthy();
    fireEvent.click(screen.getByText('Resume'));
    await waitFor(() => expect(core.actions()).toEqual([{ cmd: 'resume_recovered', args: {} }]));
    update(snap({ phase: 'recovery', recovery: { ...recovery, this_device: false } }));
    expect(screen.queryByText('Resume')).toBeNull();
    expect(screen.getByText(/2:01 so far \(on another device\)\./)).toBeTruthy();
    expect(screen.getByText('Stop at last sync')).toBeTruthy();
  });

  it('a recovery phase without its record shows the timer', () => {
    installCore();
    show(snap({ phase: 'recovery', recovery: null }));
    expect(screen.getByText('Timer stopped')).toBeTruthy();
  });

  it('shows the alerts and sends their commands', async () => {
    const core = installCore();
    show(snap({
      phase: 'running', running, screen_permission: false, online: false,
      notice: 'The timer was stopped.',
      pending_idle: { entry_id: 'e1', from_ms: NOW - 600_000, to_ms: NOW - 59_600 },
    }));
    expect(screen.getByText('Offline', { selector: '.badge' })).toBeTruthy();
    fireEvent.click(screen.getByText('You were idle for 0:09. Keep or discard?'));
    fireEvent.click(screen.getByText('Screenshots paused: screen capture unavailable'));
    fireEvent.click(screen.getByLabelText('Dismiss'));
    await waitFor(() => expect(core.actions()).toEqual([
      { cmd: 'open_window', args: { view: 'idle' } },
      { cmd: 'fix_permission', args: {} },
      { cmd: 'dismiss_notice', args: {} },
    ]));
  });

  it('uses the macOS wording for the permission alert on macOS', () => {
    installCore();
    show(snap({ phase: 'running', running, screen_permission: false, platform: 'macos' }));
    expect(screen.getByText('Screenshots paused: allow Screen Recording')).toBeTruthy();
  });

  it.each([
    [1, '1 manual entry waiting to sync'],
    [3, '3 manual entries waiting to sync'],
  ])('queued line for %s', (n, text) => {
    installCore();
    show(snap({ queued_manual: n }));
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('update button: installs, reports failure, and is disabled while installing', async () => {
    const core = installCore();
    core.reject('install_update', 'The update could not be verified.');
    const { update } = show(snap({ update: { version: '0.2.0', installing: false, managed_by: 'self' } }));
    fireEvent.click(screen.getByText('Update to 0.2.0 — restart now'));
    expect((await screen.findByRole('alert')).textContent).toBe('The update could not be verified.');
    update(snap({ update: { version: '0.2.0', installing: true, managed_by: 'self' } }));
    expect((screen.getByText('Installing 0.2.0…') as HTMLButtonElement).disabled).toBe(true);
    expect(core.actions()).toEqual([{ cmd: 'install_update', args: {} }]);
  });

  it("a package's update comes through the system's updates: no restart offered", () => {
    const core = installCore();
    show(snap({ update: { version: '0.2.0', installing: false, managed_by: 'package' } }));
    expect(screen.getByText('Version 0.2.0 comes with system updates')).toBeTruthy();
    expect(screen.queryByText(/restart now/)).toBeNull();
    expect(core.actions()).toEqual([]);
  });

  it('withdraws the question when the screenshot can no longer be deleted', async () => {
    const core = installCore();
    show(snap({ last_shot: { id: 's', at_ms: NOW, status: 'uploaded', deletable_until_ms: NOW + 1_500 } }));
    fireEvent.click(screen.getByText('Delete'));
    expect(confirmation()).toBeTruthy();
    act(() => { vi.advanceTimersByTime(2_000); });
    await act(async () => undefined);
    expect(document.querySelector('dialog')).toBeNull();
    expect(core.actions()).toEqual([]);
  });

  it.each([
    [true, 'Online'],
    [false, 'Offline'],
  ])('names its connection state and its heading for screen readers (online=%s)', (online, state) => {
    installCore();
    show(snap({ online }));
    expect(screen.getByRole('img', { name: state })).toBeTruthy();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Northwind Studio');
  });

  it('Escape closes the popover; the listener goes away with the view', async () => {
    const core = installCore();
    const { unmount } = show(snap());
    fireEvent.keyDown(window, { key: 'Escape' });
    unmount();
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(core.actions()).toEqual([{ cmd: 'close_popover', args: {} }]));
  });

  it('a double click sends one stop', async () => {
    const core = installCore();
    const gate = core.hold('stop_timer');
    show(snap({ phase: 'running', running }));
    const stop = screen.getByText('Stop').closest('button')!;
    fireEvent.click(stop);
    fireEvent.click(stop);
    await act(async () => gate.release());
    expect(core.actions()).toEqual([{ cmd: 'stop_timer', args: {} }]);
  });
});

describe('PopoverView picker from the keyboard', () => {
  const field = () => screen.getByRole('combobox') as HTMLInputElement;
  const key = (k: string) => fireEvent.keyDown(field(), { key: k });
  /** The highlighted project's name, checked against what the field tells assistive technology. */
  function highlighted(): string | null {
    const row = document.querySelector('.picker-row.active');
    const ref = field().getAttribute('aria-activedescendant');
    if (!row) {
      expect(ref).toBeNull();
      return null;
    }
    expect(ref).toBe(row.querySelector('[role=gridcell]')!.id);
    return row.querySelector('.pname')!.textContent;
  }
  function openPicker(s: Snapshot = snap()) {
    const core = installCore();
    const view = show(s);
    const toggle = screen.getByText(s.running ? 'Switch' : 'Start…').closest('button')!;
    toggle.focus();
    fireEvent.click(toggle);
    return { core, toggle, ...view };
  }

  // Projects: Website relaunch (Northwind), Mobile app (CONTOSO Ltd), Internal tooling.
  it.each([
    ['nothing before a key or a search', '', [], null, null],
    ['Down: the first project', '', ['ArrowDown'], 'Website relaunch', 'p1'],
    ['Up: the last project', '', ['ArrowUp'], 'Internal tooling', 'p3'],
    ['Down, Down: the second', '', ['ArrowDown', 'ArrowDown'], 'Mobile app', 'p2'],
    ['Down stops at the end', '', ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown'], 'Internal tooling', 'p3'],
    ['Up stops at the top', '', ['ArrowDown', 'ArrowUp', 'ArrowUp'], 'Website relaunch', 'p1'],
    ['a search: its single match', 'contoso', [], 'Mobile app', 'p2'],
    ['a search: its first match', 'in', [], 'Website relaunch', 'p1'],
    ['a search, then Down: its next match', 'in', ['ArrowDown'], 'Internal tooling', 'p3'],
    ['no match: nothing', 'zzz', ['ArrowDown'], null, null],
  ])('%s', async (_, search, keys, name, started) => {
    const { core } = openPicker();
    expect(document.activeElement).toBe(field());
    if (search) fireEvent.input(field(), { target: { value: search } });
    for (const k of keys) key(k);
    expect(highlighted()).toBe(name);
    key('Enter');
    await act(async () => undefined);
    expect(core.actions()).toEqual(started ? [{ cmd: 'start_timer', args: { projectId: started } }] : []);
  });

  it('skips the running project and switches to the highlighted one', async () => {
    const { core } = openPicker(snap({ phase: 'running', running }));
    key('ArrowDown');
    expect(highlighted()).toBe('Mobile app');
    key('ArrowUp');
    expect(highlighted()).toBe('Mobile app');
    fireEvent.input(field(), { target: { value: 'relaunch' } });
    expect(highlighted()).toBeNull();
    fireEvent.input(field(), { target: { value: '' } });
    key('ArrowDown');
    key('ArrowDown');
    key('Enter');
    await waitFor(() => expect(core.actions()).toEqual([{ cmd: 'switch_project', args: { projectId: 'p3' } }]));
  });

  it('a new search drops a highlight made for the old one', () => {
    openPicker();
    key('ArrowUp');
    expect(highlighted()).toBe('Internal tooling');
    fireEvent.input(field(), { target: { value: 'o' } });
    expect(highlighted()).toBe('Website relaunch');
  });

  it('Return does nothing while a start is on its way', async () => {
    const { core } = openPicker();
    const gate = core.hold('start_timer');
    fireEvent.input(field(), { target: { value: 'contoso' } });
    key('Enter');
    key('Enter');
    await act(async () => gate.release());
    expect(core.actions()).toEqual([{ cmd: 'start_timer', args: { projectId: 'p2' } }]);
  });

  it('Escape clears the search, then closes the picker with the focus back on Start…, then the popover', async () => {
    const { core, toggle } = openPicker();
    fireEvent.input(field(), { target: { value: 'zz' } });
    key('Escape');
    expect(field().value).toBe('');
    key('Escape');
    expect(screen.queryByRole('combobox')).toBeNull();
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    expect(document.activeElement).toBe(toggle);
    expect(core.actions()).toEqual([]);
    fireEvent.keyDown(toggle, { key: 'Escape' });
    await waitFor(() => expect(core.actions()).toEqual([{ cmd: 'close_popover', args: {} }]));
  });

  it('after a start by keyboard the focus is on the same button, now Switch', async () => {
    const { toggle, update } = openPicker();
    fireEvent.input(field(), { target: { value: 'contoso' } });
    key('Enter');
    await waitFor(() => expect(screen.queryByRole('combobox')).toBeNull());
    expect(document.activeElement).toBe(toggle);
    update(snap({ phase: 'running', running: { ...running, project_id: 'p2', project_name: 'Mobile app' } }));
    expect(document.activeElement).toBe(toggle);
    expect(toggle.textContent).toBe('Switch');
  });

  it('leaves the focus alone when the user has moved it out of the picker', async () => {
    const { toggle } = openPicker();
    const settings = screen.getByText('Settings');
    settings.focus();
    fireEvent.keyDown(settings, { key: 'Escape' });
    expect(screen.queryByRole('combobox')).toBeNull();
    expect(document.activeElement).toBe(settings);
    expect(toggle).toBeTruthy();
  });
});
