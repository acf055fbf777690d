// A stand-in for the shell's message handler, the same contract the page uses
// on WebKitGTK: postMessage({cmd, args}) returns a promise.

import { vi } from 'vitest';
import type { Snapshot } from '../src/types';

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface Core {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  /** Calls other than the ones every view makes on its own. */
  actions: () => Array<{ cmd: string; args: Record<string, unknown> }>;
  answer: (cmd: string, value: Answer) => void;
  reject: (cmd: string, error: unknown) => void;
  /** Holds the next calls of `cmd` until the returned function is called. */
  hold: (cmd: string) => { release: (value?: unknown) => void; fail: (error: unknown) => void };
  emit: (payload: unknown) => void;
}

export function installCore(snapshot?: Snapshot): Core {
  const answers = new Map<string, { ok: boolean; value: Answer }>();
  const held = new Map<string, { promise: Promise<unknown> }>();
  const calls: Core['calls'] = [];
  if (snapshot) answers.set('get_snapshot', { ok: true, value: snapshot });
  const postMessage = vi.fn((msg: { cmd: string; args: Record<string, unknown> }) => {
    calls.push({ cmd: msg.cmd, args: msg.args });
    const h = held.get(msg.cmd);
    if (h) return h.promise;
    const a = answers.get(msg.cmd);
    if (!a) return Promise.resolve(null);
    const value = typeof a.value === 'function' ? (a.value as (x: Record<string, unknown>) => unknown)(msg.args) : a.value;
    return a.ok ? Promise.resolve(value) : Promise.reject(value);
  });
  window.webkit = { messageHandlers: { tq: { postMessage } } };
  return {
    calls,
    actions: () => calls.filter((c) => !['get_snapshot', 'refresh'].includes(c.cmd)),
    answer: (cmd, value) => answers.set(cmd, { ok: true, value }),
    reject: (cmd, error) => answers.set(cmd, { ok: false, value: error }),
    hold: (cmd) => {
      let release!: (v?: unknown) => void;
      let fail!: (e: unknown) => void;
      const promise = new Promise((res, rej) => {
        release = res;
        fail = rej;
      });
      held.set(cmd, { promise });
      return {
        release: (v) => { held.delete(cmd); release(v ?? null); },
        fail: (e) => { held.delete(cmd); fail(e); },
      };
    },
    emit: (payload) => window.__tq_event?.('snapshot', payload),
  };
}

export const NOW = Date.UTC(2025, 2, 12, 13, 37, 0);

const rules = { screenshots_enabled: true, screenshot_blur: false, idle_prompt_minutes: 5, screenshot_delete_window_minutes: 5 };

export const projects = [
  { id: 'p1', name: 'Website relaunch', client: 'Northwind', pinned: true, settings: rules },
  { id: 'p2', name: 'Mobile app', client: 'CONTOSO Ltd', pinned: false, settings: rules },
  { id: 'p3', name: 'Internal tooling', client: null, pinned: false, settings: rules },
];

export const user = {
  id: 'u1', email: 'maya@example.com', name: 'Maya', role: 'member', policy_version: '1',
  policy_accepted: true, workspace: { name: 'Northwind Studio' },
};

export function snap(overrides: Partial<Snapshot> = {}): Snapshot {
  return {
    phase: 'ready', user, policy: null, running: null, recovery: null, projects,
    today_seconds: 3600, week_seconds: 7200, totals_at_ms: NOW, server_offset_ms: 0, online: true,
    notice: null, update: null, app_url: 'https://app.example', version: '0.1.0', platform: 'linux',
    settings: {
      device_id: null, email: 'maya@example.com', autostart: true, autostart_initialized: true,
      menu_bar_seconds: true, menu_bar_seconds_v2: true, show_zero_when_stopped: false, resume_entry_after_restart: null,
    },
    queued_manual: 0, last_shot: null, screen_permission: true, pending_idle: null,
    ...overrides,
  };
}

/** The open in-page confirmation, with its two buttons. */
export function confirmation() {
  const dialog = document.querySelector('dialog[open]') as HTMLDialogElement | null;
  if (!dialog) throw new Error('no confirmation is open');
  const buttons = [...dialog.querySelectorAll('button')];
  return {
    dialog,
    text: dialog.textContent,
    cancel: buttons.find((b) => b.textContent === 'Cancel')!,
    action: buttons.find((b) => b.textContent !== 'Cancel')!,
  };
}
