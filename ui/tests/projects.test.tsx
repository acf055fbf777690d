import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { ProjectsView } from '../src/views/ProjectsView';
import type { Snapshot } from '../src/types';
import { confirmation, installCore, snap, user } from './helpers';

const settings = (manage: boolean) => ({ managers_can_manage_projects: manage });
const adminData = (over: Record<string, unknown> = {}): Record<string, unknown> => ({
  '/v1/projects?archived=all': [
    { id: 'p1', name: 'Design team work', team_id: 't1', archived: false, member_ids: ['u1', 'u9'], settings: settings(true) },
    { id: 'p2', name: 'Other team work', team_id: 't7', archived: false, member_ids: [], settings: settings(true) },
    { id: 'p3', name: 'Locked down', team_id: 't1', archived: false, member_ids: ['u2'], settings: settings(false) },
    { id: 'p4', name: 'Old stuff', team_id: 't1', archived: true, member_ids: ['u1'], settings: settings(true) },
  ],
  '/v1/users?status=active': [{ id: 'u1', name: 'maya' }, { id: 'u2', name: 'Jonas' }, { id: 'u3', name: 'Priya' }],
  '/v1/teams': [{ id: 't1', name: 'Design' }],
  '/v1/workspace': { settings: settings(true) },
  ...over,
});

function setup(
  role: string | undefined, data = adminData(), extra: Partial<Snapshot> = {}, startWithForm = false,
  ready: Promise<unknown> = Promise.resolve(),
) {
  const core = installCore();
  core.answer('api_call', async (args: Record<string, unknown>) => {
    if (args.method !== 'GET') return null;
    await ready;
    const v = data[args.path as string];
    if (v instanceof Error) throw v.message;
    return v;
  });
  const s = snap({ user: role === undefined ? { ...user, role: '' } : { ...user, role }, ...extra });
  render(<ProjectsView snapshot={s} startWithForm={startWithForm} />);
  return core;
}
const head = (name: string) => screen.getByText(name).closest('button') as HTMLElement;
const detail = (name: string) => {
  const d = head(name).parentElement!.querySelector('.proj-detail') as HTMLElement | null;
  return d && !d.hidden ? d : null;
};

describe('ProjectsView for members', () => {
  it.each([['member'], [undefined]])('role %s gets the pin list', async (role) => {
    const core = setup(role);
    expect(screen.getByText('Pin projects to keep them at the top of your timer list. Your admin assigns projects.')).toBeTruthy();
    expect(screen.getByText('Website relaunch').textContent).toBe('Website relaunch · Northwind');
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['★ Unpin', '☆ Pin', '☆ Pin']);
    core.reject('set_pinned', 'Not allowed');
    fireEvent.click(screen.getByText('★ Unpin'));
    expect((await screen.findByRole('alert')).textContent).toBe('Not allowed');
    expect(core.actions()).toEqual([{ cmd: 'set_pinned', args: { projectId: 'p1', pinned: false } }]);
  });

  it('says so when there are no projects', () => {
    setup('member', adminData(), { projects: [] });
    expect(screen.getByText("You're not assigned to any projects yet.")).toBeTruthy();
  });
});

describe('ProjectsView administration', () => {
  it.each([
    ['projects', adminData(), 'Design team work'],
    ['no projects', adminData({ '/v1/projects?archived=all': [] }), 'No projects yet.'],
    ['a refused project list', adminData({ '/v1/projects?archived=all': new Error('Not allowed') }), null],
  ])('says nothing about the list until it has come: %s', async (_, data, after) => {
    let answer!: () => void;
    setup('admin', data, {}, false, new Promise<void>((r) => { answer = r; }));
    expect(screen.getByRole('status').textContent).toBe('Loading…');
    expect(screen.queryByText('No projects yet.')).toBeNull();
    await act(async () => answer());
    await waitFor(() => expect(screen.queryByText('Loading…')).toBeNull());
    if (after) expect(screen.getByText(after)).toBeTruthy();
    else {
      expect(screen.getByRole('alert').textContent).toBe('Not allowed');
      expect(screen.queryByText('No projects yet.')).toBeNull();
    }
  });

  it('each header says what it opens and whether it is open', async () => {
    setup('admin');
    const h = head(await screen.findByText('Design team work').then((e) => e.textContent!));
    const region = document.getElementById(h.getAttribute('aria-controls')!)!;
    expect(region).toBeTruthy();
    expect([h.getAttribute('aria-expanded'), region.hidden]).toEqual(['false', true]);
    fireEvent.click(h);
    expect([h.getAttribute('aria-expanded'), region.hidden]).toEqual(['true', false]);
    expect(within(region).getByText('Archive project')).toBeTruthy();
    // Every header controls its own region.
    const ids = screen.getAllByRole('button', { expanded: false }).map((b) => b.getAttribute('aria-controls'));
    expect(new Set(ids).size).toBe(ids.length);
  });

  it('loads the four lists in parallel', async () => {
    const core = installCore();
    const gates = ['api_call'].map((c) => core.hold(c));
    render(<ProjectsView snapshot={snap({ user: { ...user, role: 'admin' } })} startWithForm={false} />);
    await waitFor(() => expect(core.calls.filter((c) => c.cmd === 'api_call').map((c) => c.args.path)).toEqual([
      '/v1/projects?archived=all', '/v1/users?status=active', '/v1/teams', '/v1/workspace',
    ]));
    gates.forEach((g) => g.release([]));
  });

  it('admin: every project is manageable; the form has "No team"; invites open the dashboard', async () => {
    const core = setup('admin');
    fireEvent.click(await screen.findByText('New project'));
    const team = screen.getByLabelText('Team') as HTMLSelectElement;
    expect([...team.options].map((o) => o.textContent)).toEqual(['No team', 'Design']);
    expect(team.value).toBe('');
    expect(team.required).toBe(false);
    expect(screen.getByText('Close')).toBeTruthy();
    fireEvent.click(head('Other team work'));
    expect(within(detail('Other team work')!).getByText('Archive project')).toBeTruthy();
    fireEvent.click(screen.getByText('Invite someone…'));
    await waitFor(() => expect(core.actions().at(-1)).toEqual({ cmd: 'open_dashboard_page', args: { path: '/app/invites' } }));
  });

  it.each([
    ['without teams', { '/v1/teams': [] }],
    ['in a workspace that keeps managers out', { '/v1/workspace': { settings: settings(false) } }],
  ])('manager %s cannot create projects', async (_, over) => {
    setup('manager', adminData(over), {}, true);
    await screen.findByText('Design team work');
    expect(screen.queryByText('New project')).toBeNull();
    expect(screen.queryByText('Create project')).toBeNull();
    expect(screen.queryByText('Invite someone…')).toBeNull();
  });

  it('manager with teams: form open from projects/new, team required and preset, no "No team"', async () => {
    const core = setup('manager', adminData(), {}, true);
    await screen.findByText('Create project');
    const team = screen.getByLabelText('Team') as HTMLSelectElement;
    await waitFor(() => expect(team.value).toBe('t1'));
    expect(team.required).toBe(true);
    expect([...team.options].map((o) => o.textContent)).toEqual(['Design']);
    fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'Launch' } });
    fireEvent.submit(screen.getByLabelText('Name').closest('form')!);
    expect((await screen.findByRole('status')).textContent).toBe('Project created.');
    await waitFor(() => expect(screen.queryByText('Create project')).toBeNull());
    const post = core.calls.find((c) => c.args.method === 'POST')!;
    expect(post.args).toEqual({ method: 'POST', path: '/v1/projects', body: { name: 'Launch', client: null, team_id: 't1' } });
    // Reloaded after the change.
    expect(core.calls.filter((c) => c.args.method === 'GET').length).toBe(8);
    fireEvent.click(screen.getByText('New project'));
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('');
  });

  it.each([
    ['on their team and open to managers', 'Design team work', true],
    ['on another team', 'Other team work', false],
    ['closed to managers', 'Locked down', false],
  ])('manager: a project %s manageable=%s', async (_, name, manageable) => {
    setup('manager');
    fireEvent.click(await screen.findByText(name));
    const d = detail(name)!;
    expect(within(d).queryByText('Archive project') !== null).toBe(manageable);
    expect(within(d).queryByLabelText('Person to add') !== null).toBe(manageable);
  });

  it('shows members, former members, and adds and removes with confirmation', async () => {
    const core = setup('admin');
    fireEvent.click(await screen.findByText('Design team work'));
    const d = detail('Design team work')!;
    expect([...d.querySelectorAll('.avatar')].map((a) => a.textContent)).toEqual(['M', 'F']);
    expect(within(d).getByText('Former member')).toBeTruthy();
    const select = within(d).getByLabelText('Person to add') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(['Add a person…', 'Jonas', 'Priya']);
    const add = within(d).getByText('Add') as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    fireEvent.change(select, { target: { value: 'u3' } });
    fireEvent.click(add);
    expect((await screen.findByRole('status')).textContent).toBe('Member added.');

    // The buttons stay disabled until the reload after the change has finished.
    await waitFor(() => expect((within(d).getAllByText('Remove')[1] as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(within(d).getByRole('button', { name: 'Remove Former member' }));
    expect(confirmation().text).toBe('Remove Former member from Design team work?CancelRemove member');
    fireEvent.click(confirmation().cancel);
    fireEvent.click(within(d).getByRole('button', { name: 'Remove maya' }));
    fireEvent.click(confirmation().action);
    expect(await screen.findByText('Member removed. Their past time is kept.')).toBeTruthy();
    const changes = core.calls.filter((c) => c.args.method && c.args.method !== 'GET').map((c) => c.args);
    expect(changes).toEqual([
      { method: 'POST', path: '/v1/projects/p1/members', body: { user_id: 'u3' } },
      { method: 'DELETE', path: '/v1/projects/p1/members/u1', body: null },
    ]);
  });

  it('archives after confirmation and restores archived projects', async () => {
    const core = setup('admin');
    fireEvent.click(await screen.findByText('Old stuff'));
    const d = detail('Old stuff')!;
    expect(within(d).queryByLabelText('Person to add')).toBeNull();
    expect(within(d).queryByText('Remove')).toBeNull();
    fireEvent.click(within(d).getByText('Restore project'));
    expect(await screen.findByText('Project restored.')).toBeTruthy();
    fireEvent.click(head('Design team work'));
    expect(detail('Old stuff')).toBeNull();
    const archive = within(detail('Design team work')!).getByText('Archive project') as HTMLButtonElement;
    await waitFor(() => expect(archive.disabled).toBe(false));
    fireEvent.click(archive);
    expect(confirmation().text).toBe(
      'Archive Design team work?It disappears from timers; all its time and pay are kept.CancelArchive project');
    fireEvent.click(confirmation().action);
    expect(await screen.findByText('Project archived.')).toBeTruthy();
    const changes = core.calls.filter((c) => c.args.method === 'POST').map((c) => c.args.path);
    expect(changes).toEqual(['/v1/projects/p4/unarchive', '/v1/projects/p1/archive']);
  });

  it('reports a failed change and a failed load; lists that loaded stay', async () => {
    const core = setup('admin', adminData({ '/v1/users?status=active': new Error('Not allowed') }));
    expect((await screen.findByRole('alert')).textContent).toBe('Not allowed');
    expect(screen.getByText('Design team work')).toBeTruthy();
    core.reject('api_call', 'Project name taken');
    fireEvent.click(screen.getByText('New project'));
    fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'Dup' } });
    fireEvent.submit(screen.getByLabelText('Name').closest('form')!);
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Project name taken'));
    expect(screen.getByText('Create project')).toBeTruthy();
    expect(screen.getByText('Design team work')).toBeTruthy();
  });

  it('toggles one detail at a time and counts members', async () => {
    setup('admin');
    await screen.findByText('Design team work');
    expect(within(head('Design team work')).getByText('2 members')).toBeTruthy();
    expect(within(head('Other team work')).getByText('0 members')).toBeTruthy();
    expect(within(head('Old stuff')).getByText('archived')).toBeTruthy();
    fireEvent.click(head('Other team work'));
    expect(within(detail('Other team work')!).getByText('No members.')).toBeTruthy();
    fireEvent.click(head('Other team work'));
    expect(detail('Other team work')).toBeNull();
  });
});
