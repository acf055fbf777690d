import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { commands } from '../commands';
import { errorText, formatDay, formatHoursMinutes, formatTime, toIsoString, toLocalInputValue } from '../format';
import { navigate } from '../guard';
import { seg, toEntries, type Entry } from '../records';
import type { Snapshot } from '../types';
import { ErrorLine, LoadingCard, PageHead } from '../components/ui';
import { useConfirm } from '../components/confirm';

export function entryBadge(e: Entry): { text: string; tone: string } | null {
  if (e.status === 'open') return { text: 'running', tone: 'badge-gold' };
  if (e.status === 'pending_approval') return { text: 'pending', tone: 'badge-warning' };
  if (e.status === 'rejected') return { text: 'rejected', tone: 'badge-destructive' };
  if (e.locked) return { text: 'locked', tone: 'badge-outline' };
  return null;
}

export const canEdit = (e: Entry) => !e.locked && e.status !== 'open';
export const isDeletable = (e: Entry) => e.source === 'manual' && (e.status !== 'approved' || !e.approval_flow);

function editorHint(e: Entry): string | null {
  if (e.source === 'tracked') return 'You can move the start later or the end earlier.';
  if (e.approval_flow && e.status === 'approved') return 'Saving sends this back for approval.';
  return null;
}

interface Draft {
  start: string;
  end: string;
  note: string;
}

export function EditTimeView({ snapshot }: { snapshot: Snapshot }) {
  // null until a load has succeeded: a failed first load shows its error, not "No time".
  const [entries, setEntries] = useState<Entry[] | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [draft, setDraft] = useState<Draft>({ start: '', end: '', note: '' });
  const [saving, setSaving] = useState(false);
  const alive = useRef(true);
  const confirm = useConfirm();

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const answer = await commands.api('GET', '/v1/entries/recent?days=7');
      if (!alive.current) return;
      setEntries(toEntries(answer));
      setError(null);
    } catch (err) {
      if (alive.current) setError(errorText(err));
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  const openEditor = (e: Entry) => {
    setEditing(e.id);
    setDraft({
      start: toLocalInputValue(e.started_at),
      end: toLocalInputValue(e.ended_at ?? Date.now()),
      note: e.note,
    });
  };

  const save = async (e: Entry) => {
    setSaving(true);
    setError(null);
    try {
      await commands.api('PATCH', `/v1/entries/${seg(e.id)}`, {
        started_at: toIsoString(draft.start),
        ended_at: toIsoString(draft.end),
        note: draft.note,
      });
      if (!alive.current) return;
      setEditing(null);
      await load();
    } catch (err) {
      if (alive.current) setError(errorText(err));
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const remove = async (e: Entry) => {
    if (!(await confirm.ask({ title: 'Delete this entry?', action: 'Delete entry' }))) return;
    setError(null);
    try {
      await commands.api('DELETE', `/v1/entries/${seg(e.id)}`);
      await load();
    } catch (err) {
      if (alive.current) setError(errorText(err));
    }
  };

  const queued = snapshot.queued_manual;

  return (
    <main class="page">
      <PageHead
        title="Edit time"
        subtitle="The last 7 days. Tracked time can be shortened; to add time, use Add time. Locked pay periods are read-only."
      >
        <button class="btn btn-sm" onClick={() => navigate('add-time')}>Add time…</button>
      </PageHead>
      {queued !== 0 ? (
        <div class="notice" role="status">
          {queued === 1
            ? `${queued} manual entry is saved offline and will sync when you're back online.`
            : `${queued} manual entries are saved offline and will sync when you're back online.`}
        </div>
      ) : null}
      <ErrorLine text={error} />
      {entries === null ? (
        // Reloads after a change keep the last list in place rather than flashing this.
        loading ? <LoadingCard /> : null
      ) : entries.length === 0 ? (
        <div class="card empty-card">No time in the last 7 days.</div>
      ) : (
        <div class="card card-flush list">
          {entries.map((e) => (
            <EntryRow
              key={e.id}
              entry={e}
              editing={editing === e.id}
              draft={draft}
              saving={saving}
              setDraft={setDraft}
              onEdit={() => openEditor(e)}
              onCancel={() => setEditing(null)}
              onSave={() => save(e)}
              onDelete={() => remove(e)}
            />
          ))}
        </div>
      )}
      {confirm.dialog}
    </main>
  );
}

interface RowProps {
  entry: Entry;
  editing: boolean;
  draft: Draft;
  saving: boolean;
  setDraft: (d: Draft) => void;
  onEdit: () => void;
  onCancel: () => void;
  onSave: () => void;
  onDelete: () => void;
}

function EntryRow({ entry: e, editing, draft, saving, setDraft, onEdit, onCancel, onSave, onDelete }: RowProps) {
  const startMs = Date.parse(e.started_at);
  const endText = e.ended_at ? formatTime(Date.parse(e.ended_at)) : 'now';
  const badge = entryBadge(e);
  const seconds = e.status === 'open' ? e.duration_seconds : e.net_seconds;
  const hint = editorHint(e);

  return (
    <div class={'item entry' + (editing ? ' editing' : '')}>
      <div class="entry-main selectable">
        <div class="left">
          <span class="name">{e.project_name}</span>
          <span class="when">{formatDay(startMs)} · {formatTime(startMs)} – {endText}</span>
          {e.note ? <span class="note" title={e.note}>{e.note}</span> : null}
        </div>
        <div class="right">
          <span class="dur">{formatHoursMinutes(seconds)}</span>
          {badge ? <span class={'badge ' + badge.tone}>{badge.text}</span> : null}
        </div>
      </div>
      {editing ? (
        <form class="editor" onSubmit={(ev) => { ev.preventDefault(); onSave(); }}>
          <div class="field-row">
            <label class="field">
              <span>Start</span>
              <input class="input" type="datetime-local" required value={draft.start}
                onInput={(ev) => setDraft({ ...draft, start: (ev.currentTarget as HTMLInputElement).value })} />
            </label>
            <label class="field">
              <span>End</span>
              <input class="input" type="datetime-local" required value={draft.end}
                onInput={(ev) => setDraft({ ...draft, end: (ev.currentTarget as HTMLInputElement).value })} />
            </label>
          </div>
          <label class="field">
            <span>Note</span>
            <input class="input" type="text" maxLength={1000} value={draft.note}
              onInput={(ev) => setDraft({ ...draft, note: (ev.currentTarget as HTMLInputElement).value })} />
          </label>
          {hint ? <p class="hint">{hint}</p> : null}
          <div class="row">
            <span class="spacer" />
            <button type="button" class="btn btn-sm" onClick={onCancel}>Cancel</button>
            <button type="submit" class="btn btn-primary btn-sm" disabled={saving}>{saving ? 'Saving…' : 'Save'}</button>
          </div>
        </form>
      ) : canEdit(e) ? (
        <div class="entry-actions">
          <button class="btn btn-xs" onClick={onEdit}>{e.source === 'tracked' ? 'Trim' : 'Edit'}</button>
          {isDeletable(e) ? <button class="btn btn-ghost btn-xs" onClick={onDelete}>Delete</button> : null}
        </div>
      ) : null}
    </div>
  );
}
