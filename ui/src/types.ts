// The record the core pushes with every `snapshot` event. The page renders it and
// never edits it.

export type Phase = 'loading' | 'signed_out' | 'needs_policy' | 'ready' | 'running' | 'recovery';

export interface User {
  id: string;
  email: string;
  name: string;
  role: string;
  policy_version: string;
  policy_accepted: boolean;
  workspace: { name: string };
}

export interface Policy {
  version: string;
  text: string;
}

export interface RunningInfo {
  entry_id: string;
  project_id: string;
  project_name: string;
  started_at_ms: number;
}

export interface RecoveryInfo {
  entry_id: string;
  project_name: string;
  started_at_ms: number;
  duration_seconds: number;
  this_device: boolean;
}

export interface ProjectRules {
  screenshots_enabled: boolean;
  screenshot_blur: boolean;
  idle_prompt_minutes: number;
  screenshot_delete_window_minutes: number;
}

export interface Project {
  id: string;
  name: string;
  client: string | null;
  pinned: boolean;
  settings: ProjectRules;
}

export interface UpdateInfo {
  version: string;
  installing: boolean;
  // Who replaces the installed copy: the agent ("Restart to update") or the system's
  // package manager, whose software updates bring the new version.
  managed_by: 'self' | 'package';
}

export interface Settings {
  device_id: string | null;
  email: string | null;
  autostart: boolean;
  autostart_initialized: boolean;
  menu_bar_seconds: boolean;
  menu_bar_seconds_v2: boolean;
  show_zero_when_stopped: boolean;
  resume_entry_after_restart: string | null;
}

export interface LastShot {
  id: string | null;
  at_ms: number;
  status: string;
  deletable_until_ms: number | null;
}

export interface PendingIdle {
  entry_id: string;
  from_ms: number;
  to_ms: number;
}

export interface Snapshot {
  phase: Phase;
  user: User | null;
  policy: Policy | null;
  running: RunningInfo | null;
  recovery: RecoveryInfo | null;
  projects: Project[];
  today_seconds: number;
  week_seconds: number;
  totals_at_ms: number;
  server_offset_ms: number;
  online: boolean;
  notice: string | null;
  update: UpdateInfo | null;
  app_url: string;
  version: string;
  platform: string;
  settings: Settings;
  queued_manual: number;
  last_shot: LastShot | null;
  screen_permission: boolean;
  pending_idle: PendingIdle | null;
}
