import { commands } from '../commands';
import { formatHoursMinutes, formatTime } from '../format';
import { navigate, useGuard } from '../guard';
import type { Snapshot } from '../types';
import { ClockIcon, ErrorLine } from '../components/ui';

export function IdleReviewView({ snapshot }: { snapshot: Snapshot }) {
  const guard = useGuard();
  const idle = snapshot.pending_idle;

  if (!idle) {
    return (
      <main class="page page-center">
        <div class="empty-state">
          <h1>Nothing to review</h1>
          <p class="muted">There's no idle time waiting for a decision.</p>
        </div>
      </main>
    );
  }

  // The span is in server time; show it on the local clock.
  const from = formatTime(idle.from_ms - snapshot.server_offset_ms);
  const to = formatTime(idle.to_ms - snapshot.server_offset_ms);
  const span = formatHoursMinutes(Math.round((idle.to_ms - idle.from_ms) / 1000));

  const decide = async (discard: boolean) => {
    if (await guard.run(() => commands.resolveIdle(discard))) navigate('home');
  };

  return (
    <main class="page page-center">
      <section class="card idle-card">
        <div class="idle-icon"><ClockIcon /></div>
        <div class="stack" style={{ gap: '6px' }}>
          <h1>Were you working?</h1>
          <p>
            There was no keyboard or mouse activity from <strong>{from}</strong> to <strong>{to}</strong> ({span}) while
            your timer was running.
          </p>
        </div>
        <div class="idle-strip">
          <div>
            <span class="label">From</span>
            <span class="value">{from}</span>
          </div>
          <div>
            <span class="label">To</span>
            <span class="value">{to}</span>
          </div>
          <div>
            <span class="label">Idle</span>
            <span class="value gold">{span}</span>
          </div>
        </div>
        <p class="muted" style={{ fontSize: '12px' }}>
          Reading, calls and thinking count as work, so keep it if you were working. Discarding removes this time from
          your hours and pay. You decide; nothing is removed automatically.
        </p>
        <ErrorLine text={guard.error} />
        <div class="idle-buttons">
          <button class="btn btn-destructive btn-lg" disabled={guard.busy} onClick={() => decide(true)}>
            Discard {span}
          </button>
          <button class="btn btn-primary btn-lg" disabled={guard.busy} onClick={() => decide(false)}>
            Keep it, I was working
          </button>
        </div>
      </section>
    </main>
  );
}
