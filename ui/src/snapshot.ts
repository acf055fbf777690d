// Turns whatever arrives as a snapshot into a well-typed record. The core is
// trusted to send the documented shape, but a field of the wrong type must cost
// the user one blank value, not the whole window.

import type {
  LastShot, PendingIdle, Phase, Policy, Project, RecoveryInfo, RunningInfo, Settings,
  Snapshot, UpdateInfo, User,
} from './types';

type Obj = Record<string, unknown>;

const PHASES: readonly Phase[] = ['loading', 'signed_out', 'needs_policy', 'ready', 'running', 'recovery'];

function isObj(v: unknown): v is Obj {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}
function str(v: unknown, fallback = ''): string {
  return typeof v === 'string' ? v : fallback;
}
function strOrNull(v: unknown): string | null {
  return typeof v === 'string' ? v : null;
}
function num(v: unknown, fallback = 0): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}
function numOrNull(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}
function bool(v: unknown, fallback = false): boolean {
  return typeof v === 'boolean' ? v : fallback;
}

function user(v: unknown): User | null {
  if (!isObj(v)) return null;
  const ws = isObj(v.workspace) ? v.workspace : {};
  return {
    id: str(v.id),
    email: str(v.email),
    name: str(v.name),
    role: str(v.role),
    policy_version: str(v.policy_version),
    policy_accepted: bool(v.policy_accepted),
    workspace: { name: str(ws.name) },
  };
}

function policy(v: unknown): Policy | null {
  if (!isObj(v)) return null;
  return { version: str(v.version), text: str(v.text) };
}

function running(v: unknown): RunningInfo | null {
  if (!isObj(v)) return null;
  return {
    entry_id: str(v.entry_id),
    project_id: str(v.project_id),
    project_name: str(v.project_name),
    started_at_ms: num(v.started_at_ms, Date.now()),
  };
}

function recovery(v: unknown): RecoveryInfo | null {
  if (!isObj(v)) return null;
  return {
    entry_id: str(v.entry_id),
    project_name: str(v.project_name),
    started_at_ms: num(v.started_at_ms),
    duration_seconds: num(v.duration_seconds),
    this_device: bool(v.this_device),
  };
}

function project(v: unknown): Project | null {
  if (!isObj(v) || typeof v.id !== 'string') return null;
  const s = isObj(v.settings) ? v.settings : {};
  return {
    id: v.id,
    name: str(v.name),
    client: typeof v.client === 'string' && v.client !== '' ? v.client : null,
    pinned: bool(v.pinned),
    settings: {
      screenshots_enabled: bool(s.screenshots_enabled, true),
      screenshot_blur: bool(s.screenshot_blur),
      idle_prompt_minutes: num(s.idle_prompt_minutes, 5),
      screenshot_delete_window_minutes: num(s.screenshot_delete_window_minutes, 5),
    },
  };
}

function update(v: unknown): UpdateInfo | null {
  if (!isObj(v)) return null;
  return {
    version: str(v.version),
    installing: bool(v.installing),
    managed_by: v.managed_by === 'package' ? 'package' : 'self',
  };
}

function settings(v: unknown): Settings {
  const s = isObj(v) ? v : {};
  return {
    device_id: strOrNull(s.device_id),
    email: strOrNull(s.email),
    autostart: bool(s.autostart, true),
    autostart_initialized: bool(s.autostart_initialized),
    menu_bar_seconds: bool(s.menu_bar_seconds, true),
    menu_bar_seconds_v2: bool(s.menu_bar_seconds_v2, true),
    show_zero_when_stopped: bool(s.show_zero_when_stopped),
    resume_entry_after_restart: strOrNull(s.resume_entry_after_restart),
  };
}

function lastShot(v: unknown): LastShot | null {
  if (!isObj(v)) return null;
  return {
    id: strOrNull(v.id),
    at_ms: num(v.at_ms),
    status: str(v.status),
    deletable_until_ms: numOrNull(v.deletable_until_ms),
  };
}

function pendingIdle(v: unknown): PendingIdle | null {
  if (!isObj(v)) return null;
  const from = numOrNull(v.from_ms);
  const to = numOrNull(v.to_ms);
  if (from === null || to === null) return null;
  return { entry_id: str(v.entry_id), from_ms: from, to_ms: to };
}

/** A usable snapshot, or null when the payload is not a snapshot at all. */
export function toSnapshot(raw: unknown): Snapshot | null {
  if (!isObj(raw)) return null;
  const phase = PHASES.includes(raw.phase as Phase) ? (raw.phase as Phase) : 'loading';
  const projects = Array.isArray(raw.projects)
    ? raw.projects.map(project).filter((p): p is Project => p !== null)
    : [];
  return {
    phase,
    user: user(raw.user),
    policy: policy(raw.policy),
    running: running(raw.running),
    recovery: recovery(raw.recovery),
    projects,
    today_seconds: num(raw.today_seconds),
    week_seconds: num(raw.week_seconds),
    totals_at_ms: num(raw.totals_at_ms, Date.now()),
    server_offset_ms: num(raw.server_offset_ms),
    online: bool(raw.online, true),
    notice: typeof raw.notice === 'string' && raw.notice !== '' ? raw.notice : null,
    update: update(raw.update),
    app_url: str(raw.app_url),
    version: str(raw.version),
    platform: str(raw.platform),
    settings: settings(raw.settings),
    queued_manual: Math.max(0, Math.floor(num(raw.queued_manual))),
    last_shot: lastShot(raw.last_shot),
    screen_permission: bool(raw.screen_permission, true),
    pending_idle: pendingIdle(raw.pending_idle),
  };
}
