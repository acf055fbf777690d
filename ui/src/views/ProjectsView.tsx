import { useCallback, useEffect, useId, useRef, useState } from 'preact/hooks';
import { commands, fireAndForget } from '../commands';
import { errorText } from '../format';
import { managersCanManage, seg, toNamed, toProjects, type Named, type ServerProject } from '../records';
import type { Snapshot } from '../types';
import { ChevronIcon, ErrorLine, LoadingCard, OkLine, PageHead } from '../components/ui';
import { useConfirm, type Confirm } from '../components/confirm';

type Props = { snapshot: Snapshot; startWithForm: boolean };

export function ProjectsView({ snapshot, startWithForm }: Props) {
  const role = snapshot.user?.role || 'member';
  if (role === 'admin' || role === 'manager') {
    return <ProjectAdmin role={role} startWithForm={startWithForm} />;
  }
  return <PinList snapshot={snapshot} />;
}

function PinList({ snapshot }: { snapshot: Snapshot }) {
  const [error, setError] = useState<string | null>(null);
  const toggle = (id: string, pinned: boolean) => {
    setError(null);
    commands.setPinned(id, !pinned).catch((err) => setError(errorText(err)));
  };
  return (
    <main class="page">
      <PageHead
        title="Projects"
        subtitle="Pin projects to keep them at the top of your timer list. Your admin assigns projects."
      />
      <ErrorLine text={error} />
      {snapshot.projects.length === 0 ? (
        <div class="card empty-card">You're not assigned to any projects yet.</div>
      ) : (
        <div class="card card-flush list">
          {snapshot.projects.map((p) => (
            <div key={p.id} class="item proj-row">
              <span class="name">
                {p.name}
                {p.client ? <span class="muted"> · {p.client}</span> : null}
              </span>
              <button class={'btn btn-sm' + (p.pinned ? ' pin-on' : '')} onClick={() => toggle(p.id, p.pinned)}>
                {p.pinned ? '★ Unpin' : '☆ Pin'}
              </button>
            </div>
          ))}
        </div>
      )}
    </main>
  );
}

interface AdminData {
  /** null until the project list has come. */
  projects: ServerProject[] | null;
  users: Named[];
  teams: Named[];
  managersCanManage: boolean;
}

function ProjectAdmin({ role, startWithForm }: { role: 'admin' | 'manager'; startWithForm: boolean }) {
  const [data, setData] = useState<AdminData>({ projects: null, users: [], teams: [], managersCanManage: false });
  const [firstLoad, setFirstLoad] = useState(true);
  const confirm = useConfirm();
  const [error, setError] = useState<string | null>(null);
  const [ok, setOk] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [formOpen, setFormOpen] = useState(startWithForm);
  const [name, setName] = useState('');
  const [client, setClient] = useState('');
  const [team, setTeam] = useState('');
  const [openId, setOpenId] = useState<string | null>(null);
  const alive = useRef(true);
  const teamChosen = useRef(false);

  const load = useCallback(async () => {
    // Each list stands on its own: one refused request keeps the others usable.
    const [projects, users, teams, workspace] = await Promise.allSettled([
      commands.api('GET', '/v1/projects?archived=all'),
      commands.api('GET', '/v1/users?status=active'),
      commands.api('GET', '/v1/teams'),
      commands.api('GET', '/v1/workspace'),
    ]);
    if (!alive.current) return;
    setData((prev) => ({
      projects: projects.status === 'fulfilled' ? toProjects(projects.value) : prev.projects,
      users: users.status === 'fulfilled' ? toNamed(users.value) : prev.users,
      teams: teams.status === 'fulfilled' ? toNamed(teams.value) : prev.teams,
      managersCanManage: workspace.status === 'fulfilled' ? managersCanManage(workspace.value) : prev.managersCanManage,
    }));
    setFirstLoad(false);
    const failed = [projects, users, teams, workspace].find((r) => r.status === 'rejected');
    if (failed) setError(errorText((failed as PromiseRejectedResult).reason));
    if (teams.status === 'fulfilled' && role === 'manager' && !teamChosen.current) {
      const first = toNamed(teams.value)[0];
      if (first) {
        teamChosen.current = true;
        setTeam(first.id);
      }
    }
  }, [role]);

  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  const canCreate = role === 'admin' || (data.managersCanManage && data.teams.length > 0);
  const teamIds = new Set(data.teams.map((t) => t.id));
  const manageable = (p: ServerProject) =>
    role === 'admin' || (p.managers_can_manage_projects && p.team_id !== null && teamIds.has(p.team_id));
  const userName = (id: string) => data.users.find((u) => u.id === id)?.name || 'Former member';

  /** Runs one change; on success shows `done` and reloads every list. */
  const reported = async (call: () => Promise<unknown>, done: string) => {
    setError(null);
    setOk(null);
    setBusy(true);
    try {
      await call();
      if (!alive.current) return false;
      setOk(done);
      await load();
      return true;
    } catch (err) {
      if (alive.current) setError(errorText(err));
      return false;
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const create = async (e: Event) => {
    e.preventDefault();
    const body = { name: name.trim(), client: client.trim() || null, team_id: team || null };
    if (await reported(() => commands.api('POST', '/v1/projects', body), 'Project created.')) {
      setFormOpen(false);
      setName('');
      setClient('');
    }
  };

  return (
    <main class="page">
      <PageHead title="Projects">
        {canCreate ? (
          <button class={'btn btn-sm' + (formOpen ? '' : ' btn-primary')} onClick={() => setFormOpen((o) => !o)}>
            {formOpen ? 'Close' : 'New project'}
          </button>
        ) : null}
      </PageHead>
      <ErrorLine text={error} />
      <OkLine text={ok} />

      {canCreate && formOpen ? (
        <form class="card new-project" onSubmit={create}>
          <h2 class="card-title" style={{ margin: 0 }}>New project</h2>
          <label class="field">
            <span>Name</span>
            <input class="input" required maxLength={200} value={name}
              onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)} />
          </label>
          <label class="field">
            <span>Client</span>
            <input class="input" maxLength={200} value={client}
              onInput={(e) => setClient((e.currentTarget as HTMLInputElement).value)} />
          </label>
          <label class="field">
            <span>Team</span>
            <select class="input" required={role !== 'admin'} value={team}
              onChange={(e) => { teamChosen.current = true; setTeam((e.currentTarget as HTMLSelectElement).value); }}>
              {role === 'admin' ? <option value="">No team</option> : null}
              {data.teams.map((t) => <option key={t.id} value={t.id}>{t.name}</option>)}
            </select>
          </label>
          <div class="row">
            <span class="spacer" />
            <button type="submit" class="btn btn-primary" disabled={busy}>Create project</button>
          </div>
        </form>
      ) : null}

      {data.projects === null ? (
        // A failed first load leaves only its error: no list to show, and no claim that it is empty.
        firstLoad ? <LoadingCard /> : null
      ) : data.projects.length === 0 ? (
        <div class="card empty-card">No projects yet.</div>
      ) : (
        <div class="card card-flush list">
          {data.projects.map((p) => (
            <ProjectItem
              key={p.id}
              project={p}
              open={openId === p.id}
              onToggle={() => setOpenId((cur) => (cur === p.id ? null : p.id))}
              manageable={manageable(p)}
              users={data.users}
              userName={userName}
              busy={busy}
              reported={reported}
              confirm={confirm}
            />
          ))}
        </div>
      )}

      {role === 'admin' ? (
        <div>
          <button class="btn btn-ghost btn-sm" onClick={() => fireAndForget(commands.openDashboard('/app/invites'))}>
            Invite someone…
          </button>
        </div>
      ) : null}
      {confirm.dialog}
    </main>
  );
}

interface ItemProps {
  project: ServerProject;
  open: boolean;
  onToggle: () => void;
  manageable: boolean;
  users: Named[];
  userName: (id: string) => string;
  busy: boolean;
  reported: (call: () => Promise<unknown>, done: string) => Promise<boolean>;
  confirm: Confirm;
}

function ProjectItem({ project: p, open, onToggle, manageable, users, userName, busy, reported, confirm }: ItemProps) {
  const [person, setPerson] = useState('');
  const detailId = useId();
  const n = p.member_ids.length;
  const candidates = users.filter((u) => !p.member_ids.includes(u.id));
  const base = `/v1/projects/${seg(p.id)}`;

  const remove = async (uid: string) => {
    if (!(await confirm.ask({ title: `Remove ${userName(uid)} from ${p.name}?`, action: 'Remove member' }))) return;
    reported(() => commands.api('DELETE', `${base}/members/${seg(uid)}`), 'Member removed. Their past time is kept.');
  };
  const add = async () => {
    if (await reported(() => commands.api('POST', `${base}/members`, { user_id: person }), 'Member added.')) setPerson('');
  };
  const archive = async () => {
    const ok = await confirm.ask({
      title: `Archive ${p.name}?`,
      detail: 'It disappears from timers; all its time and pay are kept.',
      action: 'Archive project',
    });
    if (!ok) return;
    reported(() => commands.api('POST', `${base}/archive`), 'Project archived.');
  };

  return (
    <div class="item">
      <button class="proj-head" aria-expanded={open ? 'true' : 'false'} aria-controls={detailId} onClick={onToggle}>
        <ChevronIcon open={open} />
        <span class={'name' + (p.archived ? ' archived' : '')}>{p.name}</span>
        {p.archived ? <span class="badge badge-outline">archived</span> : null}
        <span class="count">{n === 1 ? '1 member' : `${n} members`}</span>
      </button>
      {/* Always present (empty while closed), so that the header's aria-controls names an element. */}
      <div id={detailId} class="proj-detail" hidden={!open}>
        {open ? (
          <>
            {n === 0 ? (
              <p class="muted">No members.</p>
            ) : (
              <div class="members">
                {p.member_ids.map((uid) => {
                  const nm = userName(uid);
                  return (
                    <div key={uid} class="member">
                      <span class="avatar" aria-hidden="true">{nm.charAt(0).toUpperCase()}</span>
                      <span class="mname">{nm}</span>
                      {manageable && !p.archived ? (
                        <button class="btn btn-ghost btn-xs" disabled={busy} aria-label={`Remove ${nm}`} onClick={() => remove(uid)}>
                          Remove
                        </button>
                      ) : null}
                    </div>
                  );
                })}
              </div>
            )}
            {manageable && !p.archived ? (
              <div class="add-member">
                <select class="input" aria-label="Person to add" value={person}
                  onChange={(e) => setPerson((e.currentTarget as HTMLSelectElement).value)}>
                  <option value="">Add a person…</option>
                  {candidates.map((u) => <option key={u.id} value={u.id}>{u.name}</option>)}
                </select>
                <button class="btn btn-sm" disabled={!person || busy} onClick={add}>Add</button>
              </div>
            ) : null}
            {manageable ? (
              <div>
                {p.archived ? (
                  <button class="btn btn-sm" disabled={busy}
                    onClick={() => reported(() => commands.api('POST', `${base}/unarchive`), 'Project restored.')}>
                    Restore project
                  </button>
                ) : (
                  <button class="btn btn-ghost btn-sm" disabled={busy} onClick={archive}>Archive project</button>
                )}
              </div>
            ) : null}
          </>
        ) : null}
      </div>
    </div>
  );
}
