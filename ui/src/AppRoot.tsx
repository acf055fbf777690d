import { useEffect, useState } from 'preact/hooks';
import { invoke, listen } from './bridge';
import { requestedView, resolveView, viewKind } from './route';
import { toSnapshot } from './snapshot';
import type { Snapshot } from './types';
import { Mark } from './components/ui';
import { PopoverView } from './views/PopoverView';
import { LoginView } from './views/LoginView';
import { HomeView } from './views/HomeView';
import { SettingsView } from './views/SettingsView';
import { IdleReviewView } from './views/IdleReviewView';
import { AddTimeView } from './views/AddTimeView';
import { EditTimeView } from './views/EditTimeView';
import { ProjectsView } from './views/ProjectsView';

export function LoadingView() {
  return (
    <div class="loading">
      <Mark width={28} height={32} />
      <span>Loading…</span>
    </div>
  );
}

export function AppRoot() {
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [requested, setRequested] = useState(() => requestedView(window.location.hash));

  useEffect(() => {
    let alive = true;
    const onHash = () => setRequested(requestedView(window.location.hash));
    window.addEventListener('hashchange', onHash);
    // Subscribe before reading so that no change between the two is lost.
    const unlisten = listen('snapshot', (payload) => {
      const next = toSnapshot(payload);
      if (next) setSnapshot(next);
    });
    invoke('get_snapshot').then(
      (payload) => {
        const next = toSnapshot(payload);
        if (alive && next) setSnapshot(next);
      },
      // Not reported: the loading view stays until the first event arrives.
      () => undefined,
    );
    return () => {
      alive = false;
      unlisten();
      window.removeEventListener('hashchange', onHash);
    };
  }, []);

  const resolved = resolveView(snapshot, requested);
  const kind = viewKind(resolved, snapshot);
  if (kind === 'loading' || !snapshot) return <LoadingView />;
  switch (kind) {
    case 'popover':
      return <PopoverView snapshot={snapshot} />;
    case 'login':
      return <LoginView snapshot={snapshot} />;
    case 'settings':
      return <SettingsView snapshot={snapshot} />;
    case 'idle':
      return <IdleReviewView snapshot={snapshot} />;
    case 'add-time':
      return <AddTimeView snapshot={snapshot} />;
    case 'edit-time':
      return <EditTimeView snapshot={snapshot} />;
    case 'projects':
      // Keyed by name: moving between "projects" and "projects/new" starts afresh.
      return <ProjectsView key={resolved!} snapshot={snapshot} startWithForm={resolved === 'projects/new'} />;
    default:
      return <HomeView snapshot={snapshot} />;
  }
}
