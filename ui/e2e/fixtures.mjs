// Snapshots and server answers for the browser tests. Times are relative to a
// fixed "now" so that every screenshot reads the same.

export const NOW = Date.UTC(2025, 2, 12, 13, 37, 0); // 14:37 in Europe/Berlin
const MIN = 60_000;
const H = 60 * MIN;

const rules = { screenshots_enabled: true, screenshot_blur: false, idle_prompt_minutes: 5, screenshot_delete_window_minutes: 5 };

export const projects = [
  { id: 'p1', name: 'Website relaunch', client: 'Northwind', pinned: true, settings: rules },
  { id: 'p2', name: 'Mobile app', client: 'Contoso', pinned: true, settings: rules },
  { id: 'p3', name: 'Internal tooling', client: null, pinned: false, settings: rules },
  { id: 'p4', name: 'Brand refresh', client: 'Fabrikam Studio', pinned: false, settings: rules },
  { id: 'p5', name: 'Quarterly reporting', client: 'Northwind', pinned: false, settings: rules },
];

export const member = {
  id: 'u1', email: 'maya@northwind.example', name: 'Maya Lindqvist', role: 'member',
  policy_version: '3', policy_accepted: true, workspace: { name: 'Northwind Studio' },
};
export const admin = { ...member, role: 'admin' };
export const manager = { ...member, role: 'manager' };

export const policy = {
  version: '3',
  text: [
    '# What we track',
    'While your timer runs, Tessaro Dorvik records **keyboard and mouse counts** per minute, the name of the front-most app, and one screenshot in every ten minutes.',
    '',
    '## What we never track',
    '- The content of what you type',
    '- Anything while your timer is stopped',
    '- Your browsing history, <script>or</script> files',
    '   outside the screenshots',
    '',
    '### Your choices',
    'You can delete the last screenshot for a few minutes after it was taken. Idle time is never removed without asking you.',
  ].join('\n'),
};

export function snapshot(overrides = {}) {
  return {
    phase: 'ready',
    user: member,
    policy: null,
    running: null,
    recovery: null,
    projects,
    today_seconds: 4 * H / 1000 + 12 * 60,
    week_seconds: 21 * H / 1000 + 47 * 60,
    totals_at_ms: NOW,
    server_offset_ms: 0,
    online: true,
    notice: null,
    update: null,
    app_url: 'https://app.tessaro.example',
    version: '0.1.0',
    platform: 'linux',
    settings: {
      device_id: 'd1', email: 'maya@northwind.example', autostart: true, autostart_initialized: true,
      menu_bar_seconds: true, menu_bar_seconds_v2: true, show_zero_when_stopped: false, resume_entry_after_restart: null,
    },
    queued_manual: 0,
    last_shot: null,
    screen_permission: true,
    pending_idle: null,
    ...overrides,
  };
}

export const running = {
  entry_id: 'e1', project_id: 'p1', project_name: 'Website relaunch', started_at_ms: NOW - (1 * H + 23 * MIN + 9000),
};

const iso = (ms) => new Date(ms).toISOString();
const day = 24 * H;

export const entries = [
  { id: 'e1', project_name: 'Website relaunch', started_at: iso(NOW - 83 * MIN), note: 'Navigation and footer', status: 'open', locked: false, source: 'tracked', approval_flow: null, duration_seconds: 83 * 60, net_seconds: 0 },
  { id: 'e2', project_name: 'Mobile app', started_at: iso(NOW - 5 * H), ended_at: iso(NOW - 2 * H - 10 * MIN), note: 'Sprint review and push notification bugs', status: 'approved', locked: false, source: 'tracked', approval_flow: null, duration_seconds: 10200, net_seconds: 9900 },
  { id: 'e3', project_name: 'Brand refresh', started_at: iso(NOW - day - 3 * H), ended_at: iso(NOW - day - H), note: 'Workshop with the client, offline', status: 'pending_approval', locked: false, source: 'manual', approval_flow: 'default', duration_seconds: 7200, net_seconds: 7200 },
  { id: 'e4', project_name: 'Internal tooling', started_at: iso(NOW - 2 * day - 4 * H), ended_at: iso(NOW - 2 * day - 3 * H), note: 'Expense report', status: 'approved', locked: false, source: 'manual', approval_flow: 'default', duration_seconds: 3600, net_seconds: 3600 },
  { id: 'e5', project_name: 'Quarterly reporting', started_at: iso(NOW - 3 * day - 6 * H), ended_at: iso(NOW - 3 * day - 4 * H), note: '', status: 'rejected', locked: false, source: 'manual', approval_flow: 'default', duration_seconds: 7200, net_seconds: 7200 },
  { id: 'e6', project_name: 'Website relaunch', started_at: iso(NOW - 6 * day - 5 * H), ended_at: iso(NOW - 6 * day - H), note: 'Content migration', status: 'approved', locked: true, source: 'tracked', approval_flow: null, duration_seconds: 14400, net_seconds: 14100 },
];

const serverProject = (p, extra = {}) => ({
  id: p.id, name: p.name, client: p.client, team_id: 't1', archived: false, member_ids: ['u1', 'u2', 'u3'],
  settings: { manual_time_allowed: true, manual_time_requires_approval: false, managers_can_manage_projects: true },
  ...extra,
});

export const mine = [
  serverProject(projects[0]),
  serverProject(projects[1], { settings: { manual_time_allowed: true, manual_time_requires_approval: true, managers_can_manage_projects: true } }),
  serverProject(projects[2], { settings: { manual_time_allowed: false } }),
];

export const adminApi = {
  'GET /v1/projects?archived=all': [
    serverProject(projects[0], { member_ids: ['u1', 'u2', 'u3', 'u9'] }),
    serverProject(projects[1], { team_id: 't2' }),
    serverProject(projects[3], { member_ids: [] }),
    serverProject({ id: 'p9', name: 'Legacy intranet', client: null }, { archived: true, member_ids: ['u2'] }),
  ],
  'GET /v1/users?status=active': [
    { id: 'u1', name: 'Maya Lindqvist' }, { id: 'u2', name: 'Jonas Berg' }, { id: 'u3', name: 'Priya Raman' },
    { id: 'u4', name: 'Tomás Ortega' }, { id: 'u5', name: 'Ana Sousa' },
  ],
  'GET /v1/teams': [{ id: 't1', name: 'Design' }, { id: 't2', name: 'Engineering' }],
  'GET /v1/workspace': { settings: { managers_can_manage_projects: true } },
};
