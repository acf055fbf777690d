import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AddTimeView } from '../src/views/AddTimeView';
import { EditTimeView } from '../src/views/EditTimeView';
import { confirmation, installCore, NOW, snap } from './helpers';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW); // 14:37 in Europe/Berlin
});
afterEach(() => vi.useRealTimers());

const mine = [
  { id: 'm1', name: 'Allowed', settings: { manual_time_allowed: true } },
  { id: 'm2', name: 'Needs approval', settings: { manual_time_allowed: true, manual_time_requires_approval: true } },
  { id: 'm3', name: 'Not allowed', settings: { manual_time_allowed: false } },
];

describe('AddTimeView', () => {
  function setup(answer: unknown = mine) {
    const core = installCore();
    if (answer instanceof Error) core.reject('api_call', answer.message);
    else core.answer('api_call', answer);
    render(<AddTimeView snapshot={snap()} />);
    return core;
  }
  const options = () => screen.getAllByRole('option').map((o) => o.textContent);

  it('offers only projects that allow manual time and shows the approval hint', async () => {
    const core = setup();
    await screen.findByLabelText('Project');
    expect(options()).toEqual(['Allowed', 'Needs approval']);
    expect(core.calls.find((c) => c.cmd === 'api_call')!.args).toEqual({ method: 'GET', path: '/v1/projects/mine', body: null });
    expect(screen.queryByText('Approval')).toBeNull();
    fireEvent.change(screen.getByLabelText('Project'), { target: { value: 'm2' } });
    expect(screen.getByText('This project needs approval before manual time counts toward pay.')).toBeTruthy();
  });

  it('falls back to the snapshot projects when the fetch fails', async () => {
    setup(new Error("Can't reach the server"));
    await screen.findByLabelText('Project');
    expect(options()).toEqual(['Website relaunch', 'Mobile app', 'Internal tooling']);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['projects that allow it', mine, null],
    ['no project that allows it', [mine[2]], 'None of your projects allow adding time manually.'],
  ])('says nothing about the list until it has come: %s', async (_, answer, emptyText) => {
    const core = installCore();
    const gate = core.hold('api_call');
    render(<AddTimeView snapshot={snap()} />);
    expect(screen.getByRole('status').textContent).toBe('Loading…');
    expect(screen.queryByText('None of your projects allow adding time manually.')).toBeNull();
    expect(screen.queryByLabelText('Project')).toBeNull();
    await act(async () => gate.release(answer));
    await waitFor(() => expect(screen.queryByText('Loading…')).toBeNull());
    if (emptyText) expect(screen.getByText(emptyText)).toBeTruthy();
    else expect(screen.getByLabelText('Project')).toBeTruthy();
  });

  it('offline with no projects in the snapshot either, says so once the fetch has failed', async () => {
    const core = installCore();
    const gate = core.hold('api_call');
    render(<AddTimeView snapshot={snap({ online: false, projects: [] })} />);
    expect(screen.queryByText('None of your projects allow adding time manually.')).toBeNull();
    await act(async () => gate.fail("Can't reach the server"));
    expect(await screen.findByText('None of your projects allow adding time manually.')).toBeTruthy();
  });

  it('shows the empty card when no project allows manual time', async () => {
    const core = setup([mine[2]]);
    await waitFor(() => expect(core.calls.some((c) => c.cmd === 'api_call')).toBe(true));
    await act(async () => undefined);
    expect(screen.getByText('None of your projects allow adding time manually.')).toBeTruthy();
  });

  it('starts an hour before the current whole minute, with 60 minutes', async () => {
    vi.setSystemTime(NOW + 42_123);
    setup();
    await screen.findByLabelText('Start');
    expect((screen.getByLabelText('Start') as HTMLInputElement).value).toBe('2025-03-12T13:37');
    expect((screen.getByLabelText('End') as HTMLInputElement).value).toBe('2025-03-12T14:37');
    fireEvent.click(screen.getByLabelText('Enter a duration instead'));
    expect((screen.getByLabelText('Duration (minutes)') as HTMLInputElement).value).toBe('60');
  });

  it.each([
    ['with a duration', true, 'queued', "You're offline. Saved on this computer; it'll be added as soon as you're back online.",
      { project_id: 'm1', started_at: '2025-03-12T12:37:00.000Z', note: 'Workshop', duration_seconds: 5400 }],
    ['with an end', false, 'pending', 'Added. It counts toward pay once it’s approved.',
      { project_id: 'm1', started_at: '2025-03-12T12:37:00.000Z', note: 'Workshop', ended_at: '2025-03-12T13:37:00.000Z' }],
    ['saved', false, 'saved', 'Added.',
      { project_id: 'm1', started_at: '2025-03-12T12:37:00.000Z', note: 'Workshop', ended_at: '2025-03-12T13:37:00.000Z' }],
    ['an odd outcome', false, null, 'Added.',
      { project_id: 'm1', started_at: '2025-03-12T12:37:00.000Z', note: 'Workshop', ended_at: '2025-03-12T13:37:00.000Z' }],
  ])('submits %s', async (_, duration, outcome, confirmation, body) => {
    const core = setup();
    core.answer('add_manual_time', outcome);
    await screen.findByLabelText('Project');
    if (duration) {
      fireEvent.click(screen.getByLabelText('Enter a duration instead'));
      fireEvent.input(screen.getByLabelText('Duration (minutes)'), { target: { value: '90' } });
    }
    fireEvent.input(screen.getByLabelText('Note'), { target: { value: 'Workshop' } });
    fireEvent.submit(screen.getByLabelText('Note').closest('form')!);
    expect((await screen.findByRole('status')).textContent).toBe(confirmation);
    const sent = core.calls.find((c) => c.cmd === 'add_manual_time')!.args.body as Record<string, unknown>;
    expect(sent).toEqual(body);
    expect(Object.keys(sent)).toEqual(Object.keys(body));
    // Only the note is cleared for the next entry.
    expect((screen.getByLabelText('Note') as HTMLTextAreaElement).value).toBe('');
    expect((screen.getByLabelText('Start') as HTMLInputElement).value).toBe('2025-03-12T13:37');
    if (duration) expect((screen.getByLabelText('Duration (minutes)') as HTMLInputElement).value).toBe('90');
  });

  it('keeps the note and shows the error when adding fails; busy while pending', async () => {
    const core = setup();
    await screen.findByLabelText('Project');
    const gate = core.hold('add_manual_time');
    fireEvent.input(screen.getByLabelText('Note'), { target: { value: 'Workshop' } });
    fireEvent.submit(screen.getByLabelText('Note').closest('form')!);
    expect(screen.getByText('Adding…').closest('button')!.disabled).toBe(true);
    await act(async () => gate.fail('Start must be before the end'));
    expect((await screen.findByRole('alert')).textContent).toBe('Start must be before the end');
    expect((screen.getByLabelText('Note') as HTMLTextAreaElement).value).toBe('Workshop');
    expect(screen.getByText('Add time', { selector: 'button' }).closest('button')!.disabled).toBe(false);
  });

  it('limits the date-time fields to now', async () => {
    setup();
    await screen.findByLabelText('Start');
    expect(screen.getByLabelText('Start').getAttribute('max')).toBe('2025-03-12T14:37');
    expect(screen.getByLabelText('End').getAttribute('max')).toBe('2025-03-12T14:37');
  });
});

const H = 3_600_000;
const iso = (ms: number) => new Date(ms).toISOString();
const entry = (over: Record<string, unknown>) => ({
  id: 'x', project_name: 'Proj', started_at: iso(NOW - 3 * H), ended_at: iso(NOW - H), note: '',
  status: 'approved', locked: false, source: 'tracked', approval_flow: null, duration_seconds: 7200, net_seconds: 6900,
  ...over,
});

describe('EditTimeView', () => {
  function setup(entries: unknown[], queued = 0) {
    const core = installCore();
    core.answer('api_call', (args: Record<string, unknown>) => (args.method === 'GET' ? entries : null));
    const utils = render(<EditTimeView snapshot={snap({ queued_manual: queued })} />);
    return { core, ...utils };
  }
  const row = (name: string) => screen.getByText(name).closest('.entry') as HTMLElement;
  const buttons = (el: HTMLElement) => within(el).queryAllByRole('button').map((b) => b.textContent);

  it.each([
    ['open', { status: 'open', ended_at: undefined }, 'running', [], '1:20'],
    ['pending manual', { status: 'pending_approval', source: 'manual' }, 'pending', ['Edit', 'Delete'], '1:55'],
    ['rejected manual', { status: 'rejected', source: 'manual', approval_flow: 'x' }, 'rejected', ['Edit', 'Delete'], '1:55'],
    ['locked and approved', { locked: true }, 'locked', [], '1:55'],
    ['locked but pending', { locked: true, status: 'pending_approval' }, 'pending', [], '1:55'],
    ['approved tracked', {}, null, ['Trim'], '1:55'],
    ['approved manual under a flow', { source: 'manual', approval_flow: 'x' }, null, ['Edit'], '1:55'],
    ['approved manual without a flow', { source: 'manual' }, null, ['Edit', 'Delete'], '1:55'],
  ])('%s entry', async (_, over, badge, wantButtons, duration) => {
    setup([entry({ ...over, duration_seconds: 4800 })]);
    const el = await waitFor(() => row('Proj'));
    expect(el.querySelector('.badge')?.textContent ?? null).toBe(badge);
    expect(buttons(el)).toEqual(wantButtons);
    expect(within(el).getByText(duration)).toBeTruthy();
  });

  it('shows the date, the times and "now" for an open entry', async () => {
    setup([entry({ status: 'open', ended_at: null, note: 'Navigation' })]);
    const el = await waitFor(() => row('Proj'));
    expect(el.querySelector('.when')!.textContent!.replace(/\s/g, ' ')).toBe('Wed, Mar 12 · 11:37 AM – now');
    expect(within(el).getByText('Navigation')).toBeTruthy();
  });

  it.each([
    ['tracked', {}, 'You can move the start later or the end earlier.'],
    ['approved under a flow', { source: 'manual', approval_flow: 'x' }, 'Saving sends this back for approval.'],
    ['plain manual', { source: 'manual', status: 'pending_approval' }, null],
  ])('editor hint for a %s entry', async (_, over, hint) => {
    setup([entry(over)]);
    fireEvent.click(await screen.findByText(/^(Trim|Edit)$/));
    const el = row('Proj');
    expect(el.querySelector('.editor .hint')?.textContent ?? null).toBe(hint);
  });

  it('edits one row at a time, saves with a PATCH and reloads', async () => {
    const { core } = setup([entry({ id: 'a', project_name: 'A', note: 'old' }), entry({ id: 'b/c', project_name: 'B' })]);
    fireEvent.click((await waitFor(() => within(row('A')).getByText('Trim'))));
    expect((screen.getByLabelText('Start') as HTMLInputElement).value).toBe('2025-03-12T11:37');
    fireEvent.click(within(row('B')).getByText('Trim'));
    expect(row('A').classList.contains('editing')).toBe(false);
    expect(row('B').classList.contains('editing')).toBe(true);
    fireEvent.input(screen.getByLabelText('End'), { target: { value: '2025-03-12T13:00' } });
    fireEvent.input(screen.getByLabelText('Note'), { target: { value: 'trimmed' } });
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(screen.queryByText('Save')).toBeNull());
    const apiCalls = core.calls.filter((c) => c.cmd === 'api_call').map((c) => c.args);
    expect(apiCalls).toEqual([
      { method: 'GET', path: '/v1/entries/recent?days=7', body: null },
      { method: 'PATCH', path: '/v1/entries/b%2Fc', body: { started_at: '2025-03-12T10:37:00.000Z', ended_at: '2025-03-12T12:00:00.000Z', note: 'trimmed' } },
      { method: 'GET', path: '/v1/entries/recent?days=7', body: null },
    ]);
  });

  it('keeps the editor open with the error when saving fails; Cancel sends nothing', async () => {
    const { core } = setup([entry({})]);
    fireEvent.click(await screen.findByText('Trim'));
    core.reject('api_call', 'Tracked time can only be shortened');
    fireEvent.click(screen.getByText('Save'));
    expect((await screen.findByRole('alert')).textContent).toBe('Tracked time can only be shortened');
    expect(screen.getByText('Save')).toBeTruthy();
    const sent = core.calls.length;
    fireEvent.click(screen.getByText('Cancel'));
    expect(screen.queryByText('Save')).toBeNull();
    expect(core.calls.length).toBe(sent);
  });

  it('deletes after an in-page confirmation only, then reloads', async () => {
    const { core } = setup([entry({ id: 'm', source: 'manual', status: 'pending_approval' })]);
    const apiCalls = () => core.calls.filter((c) => c.cmd === 'api_call');
    fireEvent.click(await screen.findByText('Delete'));
    expect(confirmation().text).toBe('Delete this entry?CancelDelete entry');
    fireEvent.click(confirmation().cancel);
    await act(async () => undefined);
    expect(apiCalls().length).toBe(1);
    fireEvent.click(screen.getByText('Delete'));
    fireEvent.click(confirmation().action);
    await waitFor(() => expect(apiCalls().length).toBe(3));
    expect(apiCalls()[1].args).toEqual({ method: 'DELETE', path: '/v1/entries/m', body: null });
  });

  it('keeps the list in place while it reloads after a change', async () => {
    const core = installCore();
    let gets = 0;
    let answerReload!: (v: unknown) => void;
    core.answer('api_call', (args: Record<string, unknown>) => {
      if (args.method !== 'GET') return null;
      return gets++ === 0 ? [entry({ project_name: 'Kept' })] : new Promise((r) => { answerReload = r; });
    });
    render(<EditTimeView snapshot={snap()} />);
    fireEvent.click(await screen.findByText('Trim'));
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(gets).toBe(2));
    expect(screen.getByText('Kept')).toBeTruthy();
    expect(screen.queryByText('Loading…')).toBeNull();
    await act(async () => answerReload([]));
    expect(await screen.findByText('No time in the last 7 days.')).toBeTruthy();
  });

  it.each([
    [[], 0, 'No time in the last 7 days.'],
    [[], 1, "1 manual entry is saved offline and will sync when you're back online."],
    [[], 2, "2 manual entries are saved offline and will sync when you're back online."],
  ])('empty list with %s queued', async (entries, queued, text) => {
    setup(entries, queued as number);
    expect(await screen.findByText(text as string)).toBeTruthy();
  });

  it('shows the error, and no empty text, when the list cannot load', async () => {
    const core = installCore();
    const gate = core.hold('api_call');
    render(<EditTimeView snapshot={snap()} />);
    expect(screen.getByRole('status').textContent).toBe('Loading…');
    expect(screen.queryByText('No time in the last 7 days.')).toBeNull();
    await act(async () => gate.fail("Can't reach the server"));
    expect(screen.getByRole('alert').textContent).toBe("Can't reach the server");
    expect(screen.queryByText('Loading…')).toBeNull();
    expect(screen.queryByText('No time in the last 7 days.')).toBeNull();
  });
});
