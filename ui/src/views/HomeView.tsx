import { useState } from 'preact/hooks';
import { commands, fireAndForget } from '../commands';
import { useGuard } from '../guard';
import { platformTexts } from '../platform';
import type { Policy, Snapshot } from '../types';
import { ErrorLine, Mark, PageHead } from '../components/ui';
import { PolicyText } from './PolicyText';

export function HomeView({ snapshot }: { snapshot: Snapshot }) {
  if (snapshot.phase === 'needs_policy' && snapshot.policy) return <PolicyReview policy={snapshot.policy} />;
  return <Welcome platform={snapshot.platform} />;
}

function PolicyReview({ policy }: { policy: Policy }) {
  const [agreed, setAgreed] = useState(false);
  const guard = useGuard();
  return (
    <main class="page">
      <PageHead title="Tracking policy" subtitle={`Version ${policy.version}. Please read it before your first timer.`} />
      <section class="card policy-card">
        <PolicyText text={policy.text} />
      </section>
      <label class="check">
        <input type="checkbox" checked={agreed} onChange={(e) => setAgreed((e.currentTarget as HTMLInputElement).checked)} />
        <span>I have read the policy and agree to be tracked while my timer runs.</span>
      </label>
      <ErrorLine text={guard.error} />
      <button
        class="btn btn-primary btn-lg btn-block"
        disabled={!agreed || guard.busy}
        onClick={() => guard.run(commands.acceptPolicy)}
      >
        {guard.busy ? 'Saving…' : 'Accept and continue'}
      </button>
    </main>
  );
}

function Welcome({ platform }: { platform: string }) {
  const texts = platformTexts(platform);
  return (
    <main class="page page-center welcome">
      <div class="welcome-hero">
        <Mark width={40} height={46} class="mark-shadow" />
        <h1>You're all set</h1>
        <p>{texts.welcome}</p>
      </div>
      <section class="card">
        <h2 class="card-title">Good to know</h2>
        <ul class="bullets">
          {texts.goodToKnow.map((item, i) => (
            <li key={i}>{item.map((seg, j) => (seg.bold ? <strong key={j}>{seg.text}</strong> : seg.text))}</li>
          ))}
        </ul>
      </section>
      <div class="two-buttons">
        <button class="btn" onClick={() => fireAndForget(commands.openDashboard())}>Open dashboard</button>
        <button class="btn" onClick={() => fireAndForget(commands.openWindow('settings'))}>Settings</button>
      </div>
    </main>
  );
}
