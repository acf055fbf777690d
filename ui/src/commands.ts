// The command wrappers the views call. Argument keys are sent exactly as the
// core's command table names them.

import { invoke } from './bridge';

export type ManualEntry =
  | { project_id: string; started_at: string; note: string; duration_seconds: number }
  | { project_id: string; started_at: string; note: string; ended_at: string };

export type HttpMethod = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

export const commands = {
  login: (email: string, password: string) => invoke<null>('login', { email, password }),
  acceptPolicy: () => invoke<null>('accept_policy'),
  start: (projectId: string) => invoke<null>('start_timer', { projectId }),
  stop: () => invoke<null>('stop_timer'),
  switchProject: (projectId: string) => invoke<null>('switch_project', { projectId }),
  resume: () => invoke<null>('resume_recovered'),
  stopRecovered: () => invoke<null>('stop_recovered'),
  setPinned: (projectId: string, pinned: boolean) => invoke<null>('set_pinned', { projectId, pinned }),
  refresh: () => invoke<null>('refresh'),
  signOut: () => invoke<null>('sign_out'),
  dismissNotice: () => invoke<null>('dismiss_notice'),
  openWindow: (view: string) => invoke<null>('open_window', { view }),
  openDashboard: (path = '/app') => invoke<null>('open_dashboard_page', { path }),
  setPreference: (key: string, value: boolean) => invoke<null>('set_preference', { key, value }),
  installUpdate: () => invoke<null>('install_update'),
  closePopover: () => invoke<null>('close_popover'),
  resolveIdle: (discard: boolean) => invoke<null>('resolve_idle', { discard }),
  deleteLastScreenshot: () => invoke<null>('delete_last_screenshot'),
  fixPermission: () => invoke<null>('fix_permission'),
  addManual: (body: ManualEntry) => invoke<unknown>('add_manual_time', { body }),
  api: <T = unknown>(method: HttpMethod, path: string, body?: unknown) =>
    invoke<T>('api_call', { method, path, body: body === undefined ? null : body }),
  quit: () => invoke<null>('quit_app'),
};

/** For calls whose failure nobody is shown: keep the rejection from going unhandled. */
export function fireAndForget(p: Promise<unknown>): void {
  p.catch(() => undefined);
}
