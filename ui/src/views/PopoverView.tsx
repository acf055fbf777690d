import type { RefObject } from 'preact';
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { commands, fireAndForget } from '../commands';
import { elapsedSeconds, errorText, formatClock, formatHoursMinutes } from '../format';
import { useGuard, useNow } from '../guard';
import { platformTexts } from '../platform';
import type { LastShot, Project, Snapshot } from '../types';
import { ErrorLine, Mark, PlayIcon, StopIcon } from '../components/ui';
import { useConfirm, type Confirm } from '../components/confirm';

type Props = { snapshot: Snapshot };

/** Projects whose "name client" contains the search text, case-insensitively, in their given order. */
export function filterProjects(projects: Project[], search: string): Project[] {
  const needle = search.toLowerCase();
  if (needle === '') return projects;
  return projects.filter((p) => (p.name + ' ' + (p.client ?? '')).toLowerCase().includes(needle));
}

/** Seconds tracked since the totals were fetched, while a timer runs (local clock on both sides). */
export function liveSeconds(snapshot: Snapshot, now: number): number {
  if (snapshot.phase !== 'running') return 0;
  return Math.max(0, Math.floor((now - snapshot.totals_at_ms) / 1000));
}

export function shotText(shot: LastShot, now: number): string {
  switch (shot.status) {
    case 'uploaded': {
      const n = Math.max(0, Math.round((now - shot.at_ms) / 60000));
      return n === 0 ? 'Screenshot synced just now' : `Screenshot synced ${n} min ago`;
    }
    case 'queued':
      return 'Screenshot waiting for connection';
    case 'deleted':
      return 'Screenshot deleted';
    case 'permission_missing':
      return 'No screenshot: permission missing';
    default:
      return 'Screenshot failed';
  }
}

function shotDotClass(status: string): string {
  if (status === 'uploaded') return 'uploaded';
  if (status === 'queued') return 'queued';
  if (status === 'failed' || status === 'permission_missing') return 'failed';
  return '';
}

export function PopoverView({ snapshot }: Props) {
  const now = useNow(1000);
  const guard = useGuard();
  const [pickerOpen, setPickerOpen] = useState(false);
  const [search, setSearch] = useState('');
  const confirm = useConfirm();
  const pickerEl = useRef<HTMLDivElement>(null);
  // The button that opens the picker: Start… and Switch are one element, so it
  // keeps the focus when a start turns it from one into the other.
  const toggleEl = useRef<HTMLButtonElement>(null);
  const refocusToggle = useRef(false);

  useEffect(() => {
    fireAndForget(commands.refresh());
  }, []);

  const closePicker = () => {
    // Focus goes back to the button the picker came from, unless the user has
    // already moved it somewhere else.
    const active = document.activeElement;
    const picker = pickerEl.current;
    if (picker && (!active || active === document.body || picker.contains(active))) refocusToggle.current = true;
    setPickerOpen(false);
    setSearch('');
  };

  useLayoutEffect(() => {
    if (!refocusToggle.current) return;
    const active = document.activeElement;
    if (active && active !== document.body) {
      refocusToggle.current = false;
      return;
    }
    const toggle = toggleEl.current;
    // A busy (disabled) button cannot take the focus yet; the next render tries again.
    if (toggle && !toggle.disabled) {
      toggle.focus();
      refocusToggle.current = false;
    }
  });

  // Escape undoes one step at a time: the search, then the picker, then the popover.
  // Read through a ref that each render updates: a listener re-added by an effect
  // would lag behind a quick second press.
  const onEscape = useRef(() => undefined as void);
  onEscape.current = () => {
    if (!pickerOpen) fireAndForget(commands.closePopover());
    else if (search !== '') setSearch('');
    else closePicker();
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      onEscape.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // Every guarded action of this view closes the picker once it has succeeded.
  const act = async (action: () => Promise<unknown>) => {
    if (await guard.run(action)) closePicker();
  };
  // Actions outside the guard still report their failure in the error line.
  const report = (call: () => Promise<unknown>) => {
    guard.setError(null);
    call().catch((err) => guard.setError(errorText(err)));
  };

  const { phase, user } = snapshot;
  const texts = platformTexts(snapshot.platform);

  let main;
  if (phase === 'signed_out') {
    main = (
      <div class="card pop-card-text">
        <p>You're signed out.</p>
        <button class="btn btn-primary btn-block" onClick={() => fireAndForget(commands.openWindow('login'))}>Sign in</button>
      </div>
    );
  } else if (phase === 'needs_policy') {
    main = (
      <div class="card pop-card-text">
        <p>Review and accept the tracking policy before tracking time.</p>
        <button class="btn btn-primary btn-block" onClick={() => fireAndForget(commands.openWindow('home'))}>Review policy</button>
      </div>
    );
  } else if (phase === 'loading') {
    main = <div class="card pop-center">{snapshot.online ? 'Connecting…' : 'Offline. Retrying…'}</div>;
  } else if (phase === 'recovery' && snapshot.recovery) {
    const r = snapshot.recovery;
    main = (
      <div class="card stack">
        <div class="stack" style={{ gap: '6px', alignItems: 'flex-start' }}>
          <span class="badge badge-warning">Needs attention</span>
          <strong>A timer was left running</strong>
        </div>
        <p class="muted" style={{ fontSize: '12px' }}>
          {r.project_name}, {formatHoursMinutes(r.duration_seconds)} so far{r.this_device ? '' : ' (on another device)'}.{' '}
          It probably stopped when the app quit unexpectedly.
        </p>
        <div class="row">
          {r.this_device ? (
            <button class="btn btn-primary" disabled={guard.busy} onClick={() => act(commands.resume)}>Resume</button>
          ) : null}
          <button class="btn" disabled={guard.busy} onClick={() => act(commands.stopRecovered)}>Stop at last sync</button>
        </div>
      </div>
    );
  } else {
    main = (
      <TimerSection
        snapshot={snapshot}
        now={now}
        busy={guard.busy}
        pickerOpen={pickerOpen}
        search={search}
        setSearch={setSearch}
        togglePicker={() => (pickerOpen ? closePicker() : setPickerOpen(true))}
        act={act}
        report={report}
        permissionAlert={texts.permissionAlert}
        confirm={confirm}
        pickerEl={pickerEl}
        toggleEl={toggleEl}
      />
    );
  }

  const update = snapshot.update;
  const queued = snapshot.queued_manual;

  return (
    <div class="popover">
      <header class="pop-header">
        <Mark width={18} height={21} />
        <h1 class="ws" title={user?.workspace.name || 'Tessaro Dorvik'}>{user?.workspace.name || 'Tessaro Dorvik'}</h1>
        {!snapshot.online ? <span class="badge badge-warning">Offline</span> : null}
        <span
          class={'status-dot' + (snapshot.online ? ' online' : '')}
          role="img"
          aria-label={snapshot.online ? 'Online' : 'Offline'}
          title={snapshot.online ? 'Online' : 'Offline'}
        />
      </header>

      <main class="pop-body">
        {snapshot.notice ? (
          <div class="notice" role="status">
            <span class="notice-text">{snapshot.notice}</span>
            <button class="notice-dismiss" aria-label="Dismiss" onClick={() => fireAndForget(commands.dismissNotice())}>×</button>
          </div>
        ) : null}
        <ErrorLine text={guard.error} />
        {main}
        {update?.managed_by === 'package' ? (
          <p class="queued-line">Version {update.version} comes with system updates</p>
        ) : update ? (
          <button
            class="btn btn-sm btn-block update-btn"
            disabled={update.installing}
            onClick={() => report(commands.installUpdate)}
          >
            {update.installing ? `Installing ${update.version}…` : `Update to ${update.version} — restart now`}
          </button>
        ) : null}
        {user && phase !== 'needs_policy' ? (
          <div class="stack" style={{ gap: '6px' }}>
            <div class="quick">
              <button class="btn btn-sm" onClick={() => fireAndForget(commands.openWindow('add-time'))}>Add time</button>
              <button class="btn btn-sm" onClick={() => fireAndForget(commands.openWindow('edit-time'))}>Edit time</button>
              <button class="btn btn-sm" onClick={() => fireAndForget(commands.openWindow('projects'))}>Projects</button>
            </div>
            {queued !== 0 ? (
              <p class="queued-line">
                {queued} {queued === 1 ? 'manual entry' : 'manual entries'} waiting to sync
              </p>
            ) : null}
          </div>
        ) : null}
      </main>

      <footer class="pop-footer">
        <button class="btn btn-ghost btn-sm" onClick={() => fireAndForget(commands.openDashboard())}>Dashboard</button>
        <button class="btn btn-ghost btn-sm" onClick={() => fireAndForget(commands.openWindow('settings'))}>Settings</button>
        <button class="btn btn-ghost btn-sm" onClick={() => fireAndForget(commands.quit())}>Quit</button>
      </footer>
      {confirm.dialog}
    </div>
  );
}

interface TimerProps {
  snapshot: Snapshot;
  now: number;
  busy: boolean;
  pickerOpen: boolean;
  search: string;
  setSearch: (s: string) => void;
  togglePicker: () => void;
  act: (action: () => Promise<unknown>) => Promise<void>;
  report: (call: () => Promise<unknown>) => void;
  permissionAlert: string;
  confirm: Confirm;
  pickerEl: RefObject<HTMLDivElement>;
  toggleEl: RefObject<HTMLButtonElement>;
}

function TimerSection(props: TimerProps) {
  const { snapshot, now, busy, pickerOpen } = props;
  const running = snapshot.running;
  const elapsed = running ? elapsedSeconds(snapshot, running.started_at_ms, now) : 0;
  const live = liveSeconds(snapshot, now);
  const idle = snapshot.pending_idle;
  const shot = snapshot.last_shot;
  const canDelete =
    shot !== null && shot.status === 'uploaded' && shot.deletable_until_ms !== null && shot.deletable_until_ms > now;

  const deleteShot = async () => {
    const ok = await props.confirm.ask({
      title: 'Delete this screenshot?',
      detail: 'Your tracked time stays the same.',
      action: 'Delete screenshot',
    });
    if (ok) props.report(commands.deleteLastScreenshot);
  };
  // A question about a screenshot that can no longer be deleted is withdrawn.
  const { cancel } = props.confirm;
  useEffect(() => {
    if (!canDelete) cancel();
  }, [canDelete, cancel]);
  const pickerId = useId();

  return (
    <>
      <div class={'card timer-card' + (running ? ' running' : '')}>
        <div class="timer-status">
          {running ? (
            <>
              <span class="pulse-dot" aria-hidden="true" />
              <span class="name">{running.project_name}</span>
            </>
          ) : (
            <span class="muted">Timer stopped</span>
          )}
        </div>
        <div class="clock" role="timer">{formatClock(elapsed)}</div>
        <div class="timer-actions">
          {running ? (
            <button key="stop" class="btn btn-stop" disabled={busy} onClick={() => props.act(commands.stop)}>
              <StopIcon /> Stop
            </button>
          ) : null}
          {running ? (
            <button
              key="toggle"
              ref={props.toggleEl}
              class="btn"
              disabled={busy}
              aria-pressed={pickerOpen ? 'true' : 'false'}
              onClick={props.togglePicker}
            >
              Switch
            </button>
          ) : (
            <button
              key="toggle"
              ref={props.toggleEl}
              class="btn btn-primary"
              disabled={busy || snapshot.projects.length === 0}
              aria-expanded={pickerOpen ? 'true' : 'false'}
              aria-controls={pickerOpen ? pickerId : undefined}
              onClick={props.togglePicker}
            >
              <PlayIcon /> Start…
            </button>
          )}
        </div>
      </div>

      {pickerOpen ? <Picker {...props} id={pickerId} /> : null}

      {idle ? (
        <button class="alert-btn" onClick={() => fireAndForget(commands.openWindow('idle'))}>
          <span class="label">
            You were idle for {formatHoursMinutes(Math.round((idle.to_ms - idle.from_ms) / 1000))}. Keep or discard?
          </span>
          <span class="chev" aria-hidden="true">›</span>
        </button>
      ) : null}

      {running && !snapshot.screen_permission ? (
        <button class="alert-btn" onClick={() => fireAndForget(commands.fixPermission())}>
          <span class="label">{props.permissionAlert}</span>
          <span class="chev" aria-hidden="true">›</span>
        </button>
      ) : null}

      {shot ? (
        <div class="shot-line">
          <span class={'shot-dot ' + shotDotClass(shot.status)} />
          <span class="text">{shotText(shot, now)}</span>
          {canDelete ? <button class="text-danger-btn" onClick={deleteShot}>Delete</button> : null}
        </div>
      ) : null}

      <div class="card totals">
        <div>
          <span class="label">Today</span>
          <span class="value">{formatHoursMinutes(snapshot.today_seconds + live)}</span>
        </div>
        <div>
          <span class="label">This week</span>
          <span class="value">{formatHoursMinutes(snapshot.week_seconds + live)}</span>
        </div>
      </div>
    </>
  );
}

/**
 * The project to start on Return: the one moved to with the arrow keys, or else,
 * once there is a search, its first match. The running project is never one.
 */
function activeProject(choosable: Project[], search: string, moved: { id: string; search: string } | null): Project | null {
  const kept = moved && moved.search === search ? choosable.find((p) => p.id === moved.id) : undefined;
  if (kept) return kept;
  return search !== '' ? choosable[0] ?? null : null;
}

// A combobox over a grid: the focus stays in the search field while the arrow
// keys move a highlight through the rows (aria-activedescendant), and each row
// keeps its own pin button.
function Picker(props: TimerProps & { id: string }) {
  const { snapshot, busy, search } = props;
  const input = useRef<HTMLInputElement>(null);
  const [moved, setMoved] = useState<{ id: string; search: string } | null>(null);
  // Focused as soon as it is in the document, so that typing right after
  // Start… or Switch lands in it rather than on the button.
  useLayoutEffect(() => {
    input.current?.focus();
  }, []);
  const running = snapshot.running;
  const visible = filterProjects(snapshot.projects, search);
  const choosable = visible.filter((p) => p.id !== running?.project_id);
  const active = activeProject(choosable, search, moved);
  const cellId = (p: Project) => `${props.id}-${visible.indexOf(p)}`;

  useEffect(() => {
    if (active) document.getElementById(cellId(active))?.scrollIntoView?.({ block: 'nearest' });
  }, [active?.id]);

  const choose = (p: Project) =>
    props.act(() => (running ? commands.switchProject(p.id) : commands.start(p.id)));

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (choosable.length === 0) return;
      const at = active ? choosable.indexOf(active) : -1;
      const next =
        at < 0
          ? (e.key === 'ArrowDown' ? 0 : choosable.length - 1)
          : Math.min(choosable.length - 1, Math.max(0, at + (e.key === 'ArrowDown' ? 1 : -1)));
      setMoved({ id: choosable[next].id, search });
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (active && !busy) choose(active);
    }
  };

  return (
    <div class="card card-flush picker" ref={props.pickerEl}>
      <div class="picker-search">
        <input
          ref={input}
          class="input"
          type="search"
          role="combobox"
          placeholder="Search projects"
          aria-label="Search projects"
          aria-autocomplete="list"
          aria-expanded="true"
          aria-controls={props.id}
          aria-activedescendant={active ? cellId(active) : undefined}
          value={search}
          onInput={(e) => props.setSearch((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={onKeyDown}
        />
      </div>
      <div class="picker-list" id={props.id} role="grid" aria-label="Projects">
        {visible.length === 0 ? (
          <div role="row">
            <div role="gridcell" class="picker-empty">
              {snapshot.projects.length > 0 ? 'No matches' : 'You have no projects yet. Ask your admin to add you to one.'}
            </div>
          </div>
        ) : (
          visible.map((p) => {
            const current = running?.project_id === p.id;
            return (
              <div
                key={p.id}
                role="row"
                class={'picker-row' + (current ? ' current' : '') + (p === active ? ' active' : '')}
              >
                <div role="gridcell" id={cellId(p)} class="picker-cell">
                  {/* Out of the Tab order: the search field's arrow keys reach it. */}
                  <button class="picker-project" tabIndex={-1} disabled={busy || current} onClick={() => choose(p)}>
                    <span class="pname">{p.name}</span>
                    {p.client ? <span class="pclient">{p.client}</span> : null}
                  </button>
                  {current ? <span class="badge badge-gold">Running</span> : null}
                </div>
                <div role="gridcell">
                  <button
                    class={'star' + (p.pinned ? ' on' : '')}
                    title={p.pinned ? 'Unpin' : 'Pin to top'}
                    aria-label={`Pin ${p.name}`}
                    aria-pressed={p.pinned ? 'true' : 'false'}
                    onClick={() => props.report(() => commands.setPinned(p.id, !p.pinned))}
                  >
                    ★
                  </button>
                </div>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
