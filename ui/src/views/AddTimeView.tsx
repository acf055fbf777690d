import { useEffect, useState } from 'preact/hooks';
import { commands, type ManualEntry } from '../commands';
import { toIsoString, toLocalInputValue } from '../format';
import { navigate, useGuard } from '../guard';
import { toProjects } from '../records';
import type { Snapshot } from '../types';
import { ErrorLine, LoadingCard, OkLine, PageHead } from '../components/ui';

interface ManualProject {
  id: string;
  name: string;
  requiresApproval: boolean;
}

export const OUTCOME_TEXT: Record<string, string> = {
  queued: "You're offline. Saved on this computer; it'll be added as soon as you're back online.",
  pending: 'Added. It counts toward pay once it’s approved.',
};

/** The manual entry record, keys in the order the core expects. */
export function manualBody(
  projectId: string, start: string, note: string,
  useDuration: boolean, minutes: number, end: string,
): ManualEntry {
  const base = { project_id: projectId, started_at: toIsoString(start), note };
  return useDuration
    ? { ...base, duration_seconds: Math.round(minutes * 60) }
    : { ...base, ended_at: toIsoString(end) };
}

function initialTimes() {
  const ref = new Date();
  ref.setSeconds(0, 0);
  return {
    start: toLocalInputValue(ref.getTime() - 3600_000),
    end: toLocalInputValue(ref),
  };
}

export function AddTimeView({ snapshot }: { snapshot: Snapshot }) {
  // null until the list has come: only its answer may say that nothing allows manual time.
  const [projects, setProjects] = useState<ManualProject[] | null>(null);
  const [projectId, setProjectId] = useState('');
  const [times] = useState(initialTimes);
  const [start, setStart] = useState(times.start);
  const [end, setEnd] = useState(times.end);
  const [minutes, setMinutes] = useState('60');
  const [useDuration, setUseDuration] = useState(false);
  const [note, setNote] = useState('');
  const [confirmation, setConfirmation] = useState<string | null>(null);
  const guard = useGuard();

  useEffect(() => {
    let alive = true;
    commands.api('GET', '/v1/projects/mine').then(
      (answer) =>
        toProjects(answer)
          .filter((p) => p.manual_time_allowed)
          .map((p) => ({ id: p.id, name: p.name, requiresApproval: p.manual_time_requires_approval })),
      // Not reported: offline, the snapshot's projects still let the user queue time.
      () => snapshot.projects.map((p) => ({ id: p.id, name: p.name, requiresApproval: false })),
    ).then((list) => {
      if (!alive) return;
      setProjects(list);
      setProjectId(list[0]?.id ?? '');
    });
    return () => {
      alive = false;
    };
    // Read once at creation, like the rest of the form.
  }, []);

  const selected = projects?.find((p) => p.id === projectId);
  const maxNow = toLocalInputValue(Date.now());

  const submit = async (e: Event) => {
    e.preventDefault();
    if (!selected) return;
    setConfirmation(null);
    let outcome: unknown;
    const ok = await guard.run(async () => {
      outcome = await commands.addManual(manualBody(selected.id, start, note, useDuration, Number(minutes), end));
    });
    if (ok) {
      setConfirmation(OUTCOME_TEXT[typeof outcome === 'string' ? outcome : ''] ?? 'Added.');
      setNote('');
    }
  };

  return (
    <main class="page">
      <PageHead title="Add time" subtitle="For work you did without the timer running." />
      {!snapshot.online ? (
        <div class="notice" role="status">You're offline. Time you add here will sync automatically when you reconnect.</div>
      ) : null}
      {projects === null ? (
        <LoadingCard />
      ) : projects.length === 0 ? (
        <div class="card empty-card">None of your projects allow adding time manually.</div>
      ) : (
        <form class="card form-card" onSubmit={submit}>
          <div class="form-body">
            <label class="field">
              <span>Project</span>
              <select class="input" value={projectId} onChange={(e) => setProjectId((e.currentTarget as HTMLSelectElement).value)}>
                {projects.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
              </select>
            </label>
            <div class="field-row">
              <label class="field">
                <span>Start</span>
                <input class="input" type="datetime-local" required max={maxNow} value={start}
                  onInput={(e) => setStart((e.currentTarget as HTMLInputElement).value)} />
              </label>
              {useDuration ? (
                <label class="field">
                  <span>Duration (minutes)</span>
                  <input class="input" type="number" required min={1} max={1440} step="any" value={minutes}
                    onInput={(e) => setMinutes((e.currentTarget as HTMLInputElement).value)} />
                </label>
              ) : (
                <label class="field">
                  <span>End</span>
                  <input class="input" type="datetime-local" required max={maxNow} value={end}
                    onInput={(e) => setEnd((e.currentTarget as HTMLInputElement).value)} />
                </label>
              )}
            </div>
            <label class="check">
              <input type="checkbox" checked={useDuration}
                onChange={(e) => setUseDuration((e.currentTarget as HTMLInputElement).checked)} />
              <span>Enter a duration instead</span>
            </label>
            <label class="field">
              <span>Note</span>
              <textarea class="input" rows={3} required maxLength={1000} placeholder="What did you work on?" value={note}
                onInput={(e) => setNote((e.currentTarget as HTMLTextAreaElement).value)} />
            </label>
            {selected?.requiresApproval ? (
              <div class="approval">
                <span class="badge badge-warning">Approval</span>
                <span>This project needs approval before manual time counts toward pay.</span>
              </div>
            ) : null}
            <ErrorLine text={guard.error} />
            <OkLine text={confirmation} />
          </div>
          <div class="form-foot">
            <button type="button" class="btn btn-ghost btn-sm" onClick={() => navigate('edit-time')}>Edit time…</button>
            <span class="spacer" />
            <button type="submit" class="btn btn-primary" disabled={guard.busy || !selected}>
              {guard.busy ? 'Adding…' : 'Add time'}
            </button>
          </div>
        </form>
      )}
    </main>
  );
}
