// Server records read through the pass-through command. Only the fields the
// views use are kept; anything malformed reads as a harmless default.

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const str = (v: unknown, fallback = '') => (typeof v === 'string' ? v : fallback);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export interface ServerProject {
  id: string;
  name: string;
  client: string | null;
  team_id: string | null;
  archived: boolean;
  member_ids: string[];
  manual_time_allowed: boolean;
  manual_time_requires_approval: boolean;
  managers_can_manage_projects: boolean;
}

export interface Entry {
  id: string;
  project_name: string;
  started_at: string;
  ended_at: string | null;
  note: string;
  status: string;
  locked: boolean;
  source: string;
  approval_flow: boolean;
  duration_seconds: number;
  net_seconds: number;
}

export interface Named {
  id: string;
  name: string;
}

function list<T>(v: unknown, one: (o: Obj) => T | null): T[] {
  if (!Array.isArray(v)) return [];
  const out: T[] = [];
  for (const item of v) {
    if (!isObj(item) || typeof item.id !== 'string') continue;
    const parsed = one(item);
    if (parsed) out.push(parsed);
  }
  return out;
}

export function toProjects(v: unknown): ServerProject[] {
  return list(v, (o) => {
    const s = isObj(o.settings) ? o.settings : {};
    return {
      id: o.id as string,
      name: str(o.name),
      client: typeof o.client === 'string' && o.client !== '' ? o.client : null,
      team_id: typeof o.team_id === 'string' && o.team_id !== '' ? o.team_id : null,
      archived: o.archived === true,
      member_ids: Array.isArray(o.member_ids) ? o.member_ids.filter((m): m is string => typeof m === 'string') : [],
      manual_time_allowed: s.manual_time_allowed === true,
      manual_time_requires_approval: s.manual_time_requires_approval === true,
      managers_can_manage_projects: s.managers_can_manage_projects === true,
    };
  });
}

export function toEntries(v: unknown): Entry[] {
  return list(v, (o) => ({
    id: o.id as string,
    project_name: str(o.project_name),
    started_at: str(o.started_at),
    ended_at: typeof o.ended_at === 'string' && o.ended_at !== '' ? o.ended_at : null,
    note: str(o.note),
    status: str(o.status),
    locked: o.locked === true,
    source: str(o.source),
    // The flow's details do not matter here, only whether the entry went through one.
    approval_flow: o.approval_flow !== undefined && o.approval_flow !== null && o.approval_flow !== false && o.approval_flow !== '',
    duration_seconds: num(o.duration_seconds),
    net_seconds: num(o.net_seconds),
  }));
}

export function toNamed(v: unknown): Named[] {
  return list(v, (o) => ({ id: o.id as string, name: str(o.name) }));
}

export function managersCanManage(workspace: unknown): boolean {
  return isObj(workspace) && isObj(workspace.settings) && workspace.settings.managers_can_manage_projects === true;
}

/** An id as one path segment; ordinary ids pass unchanged. */
export const seg = (id: string) => encodeURIComponent(id);
