import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { commands, fireAndForget } from '../commands';
import { errorText } from '../format';
import { platformTexts } from '../platform';
import type { Snapshot } from '../types';
import { ErrorLine, PageHead, Switch } from '../components/ui';

function Row({ label, hint, children }: { label?: ComponentChildren; hint?: string; children: ComponentChildren }) {
  return (
    <div class="setting-row">
      <div class="text">
        {label ? <span class="label">{label}</span> : null}
        {hint ? <span class="hint">{hint}</span> : null}
      </div>
      {children}
    </div>
  );
}

function Group({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <section class="group">
      <h2 class="group-label">{label}</h2>
      <div class="card card-flush">{children}</div>
    </section>
  );
}

export function SettingsView({ snapshot }: { snapshot: Snapshot }) {
  const [error, setError] = useState<string | null>(null);
  const texts = platformTexts(snapshot.platform);
  const { settings, user, update } = snapshot;

  const reported = (call: () => Promise<unknown>) => {
    setError(null);
    call().catch((err) => setError(errorText(err)));
  };
  const setPref = (key: string) => (value: boolean) => reported(() => commands.setPreference(key, value));

  return (
    <main class="page">
      <PageHead title="Settings" subtitle={user ? `Signed in as ${user.email} · ${user.workspace.name}` : null} />
      <ErrorLine text={error} />

      <Group label="General">
        <Row label="Open at login" hint={texts.autostartHint}>
          <Switch label="Open at login" checked={settings.autostart} onChange={setPref('autostart')} />
        </Row>
        {texts.secondsLabel ? (
          <>
            <Row label={texts.secondsLabel} hint="Shows 03:49:29 instead of 3:49. Turn off to update once a minute.">
              <Switch label={texts.secondsLabel} checked={settings.menu_bar_seconds} onChange={setPref('menu_bar_seconds')} />
            </Row>
            <Row label="Show 0:00 when stopped" hint="Otherwise only the icon shows while the timer is stopped.">
              <Switch
                label="Show 0:00 when stopped"
                checked={settings.show_zero_when_stopped}
                onChange={setPref('show_zero_when_stopped')}
              />
            </Row>
          </>
        ) : null}
      </Group>

      {texts.showsPermission ? (
        <Group label="Permissions">
          <Row
            label="Screen Recording"
            hint={
              snapshot.screen_permission
                ? 'Allowed. Screenshots are taken while your timer runs.'
                : 'Not allowed. Your timer still runs, but screenshots are paused.'
            }
          >
            {snapshot.screen_permission ? (
              <span class="badge badge-success">Allowed</span>
            ) : (
              <button class="btn btn-primary btn-sm" onClick={() => fireAndForget(commands.fixPermission())}>Allow…</button>
            )}
          </Row>
        </Group>
      ) : null}

      <Group label="About">
        <Row
          label={<span class="tabular">Version {snapshot.version}</span>}
          hint={
            update?.managed_by === 'package'
              ? `Version ${update.version} is available. It will come through your system's software updates.`
              : update
                ? `Version ${update.version} is available.`
                : 'Updates install when you choose Restart to update.'
          }
        >
          {update && update.managed_by === 'self' ? (
            <button class="btn btn-primary btn-sm" disabled={update.installing} onClick={() => reported(commands.installUpdate)}>
              {update.installing ? 'Installing…' : 'Restart to update'}
            </button>
          ) : null}
        </Row>
      </Group>

      <Group label="Account">
        <div class="setting-row">
          <button class="btn btn-sm" onClick={() => fireAndForget(commands.openDashboard())}>Open dashboard</button>
          {user ? (
            <button class="btn btn-destructive btn-sm" onClick={() => reported(commands.signOut)}>Sign out</button>
          ) : null}
        </div>
      </Group>
    </main>
  );
}
