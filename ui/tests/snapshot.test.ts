import { describe, expect, it } from 'vitest';
import { toSnapshot } from '../src/snapshot';
import { snap } from './helpers';

describe('toSnapshot', () => {
  it('keeps a well-formed snapshot as it is', () => {
    const s = snap({ running: { entry_id: 'e', project_id: 'p1', project_name: 'X', started_at_ms: 5 } });
    expect(toSnapshot(JSON.parse(JSON.stringify(s)))).toEqual(s);
  });

  it.each([null, 'text', 42, []])('refuses %j as a snapshot', (v) => expect(toSnapshot(v)).toBeNull());

  it('gives malformed fields harmless values', () => {
    const s = toSnapshot({
      phase: 'dancing',
      user: 'maya',
      projects: [{ id: 'p', name: 7 }, 'junk', { name: 'no id' }],
      today_seconds: '3600',
      online: 'yes',
      notice: { text: 'hi' },
      settings: null,
      queued_manual: -3,
      pending_idle: { from_ms: 'a', to_ms: 2 },
      last_shot: { status: 5, at_ms: 1 },
      update: { version: '0.2.0', managed_by: 7 },
    })!;
    expect(s.phase).toBe('loading');
    expect(s.user).toBeNull();
    expect(s.projects).toEqual([{
      id: 'p', name: '', client: null, pinned: false,
      settings: { screenshots_enabled: true, screenshot_blur: false, idle_prompt_minutes: 5, screenshot_delete_window_minutes: 5 },
    }]);
    expect(s.today_seconds).toBe(0);
    expect(s.online).toBe(true);
    expect(s.notice).toBeNull();
    expect(s.settings.autostart).toBe(true);
    expect(s.queued_manual).toBe(0);
    expect(s.pending_idle).toBeNull();
    expect(s.last_shot).toEqual({ id: null, at_ms: 1, status: '', deletable_until_ms: null });
    expect(s.update).toEqual({ version: '0.2.0', installing: false, managed_by: 'self' });
  });
});
