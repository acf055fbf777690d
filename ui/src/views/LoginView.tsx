import { useState } from 'preact/hooks';
import { commands, fireAndForget } from '../commands';
import { useGuard } from '../guard';
import type { Snapshot } from '../types';
import { ErrorLine, Mark } from '../components/ui';

export function LoginView({ snapshot }: { snapshot: Snapshot }) {
  // Prefilled once; later snapshots never overwrite what the user typed.
  const [email, setEmail] = useState(() => snapshot.settings.email ?? '');
  const [password, setPassword] = useState('');
  const guard = useGuard();

  const submit = async (e: Event) => {
    e.preventDefault();
    if (await guard.run(() => commands.login(email, password))) setPassword('');
  };

  return (
    <main class="page login">
      <div class="brand">
        <Mark width={40} height={46} class="mark-shadow" />
        <span>
          Tessaro <span class="muted">Dorvik</span>
        </span>
      </div>

      <section class="card login-card">
        <div class="stack" style={{ gap: '4px' }}>
          <h1>Sign in to Tessaro Dorvik</h1>
          <p class="muted">Use the email and password from your invite.</p>
        </div>
        {snapshot.notice ? <div class="notice" role="status">{snapshot.notice}</div> : null}
        <form onSubmit={submit}>
          <label class="field">
            <span>Email</span>
            <input
              class="input"
              type="email"
              name="email"
              autocomplete="email"
              required
              value={email}
              onInput={(e) => setEmail((e.currentTarget as HTMLInputElement).value)}
            />
          </label>
          <label class="field">
            <span>Password</span>
            <input
              class="input"
              type="password"
              name="password"
              autocomplete="current-password"
              required
              value={password}
              onInput={(e) => setPassword((e.currentTarget as HTMLInputElement).value)}
            />
          </label>
          <ErrorLine text={guard.error} />
          <button type="submit" class="btn btn-primary btn-lg btn-block" disabled={guard.busy}>
            {guard.busy ? 'Signing in…' : 'Sign in'}
          </button>
        </form>
      </section>

      <p class="login-foot">
        No account? Accounts are invite-only. Ask your admin for an invite link.{' '}
        <button type="button" class="btn btn-link" onClick={() => fireAndForget(commands.openDashboard('/login'))}>
          Open the dashboard
        </button>
      </p>
    </main>
  );
}
