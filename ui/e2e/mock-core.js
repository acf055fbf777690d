// A stand-in for the agent's WebKitGTK shell, injected before the page loads.
// It answers window.webkit.messageHandlers.tq.postMessage like the real
// handler (a promise of the JSON result, rejected with the error text) and
// pushes snapshots through window.__tq_event. A tiny state machine plays the
// core for the flows the browser tests click through.
//
// Loaded by Playwright's addInitScript with one argument:
//   { snapshot, api: { "GET /v1/...": value | { reject: text } | { pending: true } }, responses: { cmd: value | { reject } } }
// An api answer marked pending never comes, for the views' loading states.
function installMockCore(config) {
  const state = {
    snapshot: JSON.parse(JSON.stringify(config.snapshot)),
    calls: [],
    api: config.api || {},
    responses: config.responses || {},
  };

  function emit() {
    const copy = JSON.parse(JSON.stringify(state.snapshot));
    setTimeout(() => {
      if (typeof window.__tq_event === 'function') window.__tq_event('snapshot', copy);
    }, 0);
  }

  function change(patch) {
    Object.assign(state.snapshot, patch);
    emit();
  }

  const core = {
    get_snapshot: () => JSON.parse(JSON.stringify(state.snapshot)),
    login: (args) => {
      if (args.password !== 'correct horse') throw 'Wrong email or password.';
      const user = config.user;
      change({
        phase: user.policy_accepted ? 'ready' : 'needs_policy',
        user,
        policy: user.policy_accepted ? null : config.policy,
        notice: null,
        settings: Object.assign({}, state.snapshot.settings, { email: args.email }),
      });
      return null;
    },
    accept_policy: () => {
      change({ phase: 'ready', user: Object.assign({}, state.snapshot.user, { policy_accepted: true }) });
      return null;
    },
    start_timer: (args) => {
      if (state.snapshot.running) throw 'The timer is already running.';
      const p = state.snapshot.projects.find((x) => x.id === args.projectId);
      change({
        phase: 'running',
        notice: null,
        running: { entry_id: 'e-new', project_id: args.projectId, project_name: p ? p.name : '', started_at_ms: Date.now() - 5000 },
        totals_at_ms: Date.now(),
      });
      return null;
    },
    switch_project: (args) => {
      const p = state.snapshot.projects.find((x) => x.id === args.projectId);
      change({ running: Object.assign({}, state.snapshot.running, { project_id: args.projectId, project_name: p ? p.name : '' }) });
      return null;
    },
    stop_timer: () => {
      change({ phase: 'ready', running: null });
      return null;
    },
    set_pinned: (args) => {
      const projects = state.snapshot.projects.map((p) => (p.id === args.projectId ? Object.assign({}, p, { pinned: args.pinned }) : p));
      projects.sort((a, b) => Number(b.pinned) - Number(a.pinned));
      change({ projects });
      return null;
    },
    delete_last_screenshot: () => {
      const shot = state.snapshot.last_shot;
      if (!shot || shot.status !== 'uploaded') throw 'No screenshot to delete';
      change({ last_shot: Object.assign({}, shot, { status: 'deleted', deletable_until_ms: null }) });
      return null;
    },
    dismiss_notice: () => {
      change({ notice: null });
      return null;
    },
    add_manual_time: () => {
      if (!state.snapshot.online) {
        change({ queued_manual: state.snapshot.queued_manual + 1 });
        return 'queued';
      }
      return 'saved';
    },
    api_call: (args) => {
      const key = args.method + ' ' + args.path;
      if (!(key in state.api)) throw 'Not found';
      const v = state.api[key];
      if (v && typeof v === 'object' && 'reject' in v) throw v.reject;
      if (v && typeof v === 'object' && v.pending === true) return new Promise(() => undefined);
      return JSON.parse(JSON.stringify(v));
    },
  };

  window.__mock = {
    state,
    calls: state.calls,
    setSnapshot(patch) {
      change(patch);
    },
  };

  window.webkit = {
    messageHandlers: {
      tq: {
        postMessage(message) {
          const cmd = message.cmd;
          const args = message.args || {};
          state.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
          return new Promise((resolve, reject) => {
            const run = () => {
              try {
                if (cmd in state.responses) {
                  const r = state.responses[cmd];
                  if (r && typeof r === 'object' && 'reject' in r) return reject(r.reject);
                  return resolve(r);
                }
                const handler = core[cmd];
                resolve(handler ? handler(args) : null);
              } catch (err) {
                reject(err);
              }
            };
            // Answer asynchronously, as the shell does.
            setTimeout(run, 0);
          });
        },
      },
    },
  };
}
