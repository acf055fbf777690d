import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { LoginView } from '../src/views/LoginView';
import { HomeView } from '../src/views/HomeView';
import { SettingsView } from '../src/views/SettingsView';
import { IdleReviewView } from '../src/views/IdleReviewView';
import { PopoverView } from '../src/views/PopoverView';
import { installCore, NOW, snap } from './helpers';

describe('LoginView', () => {
  it('prefills the email once, signs in, and clears only the password on success', async () => {
    const core = installCore();
    const s = snap({ phase: 'signed_out', user: null, notice: 'Your session has ended. Sign in again.' });
    const { rerender } = render(<LoginView snapshot={s} />);
    expect(screen.getByText('Your session has ended. Sign in again.')).toBeTruthy();
    const email = screen.getByLabelText('Email') as HTMLInputElement;
    const password = screen.getByLabelText('Password') as HTMLInputElement;
    expect(email.value).toBe('maya@example.com');
    fireEvent.input(email, { target: { value: 'other@example.com' } });
    rerender(<LoginView snapshot={snap({ ...s, settings: { ...s.settings, email: 'late@example.com' } })} />);
    expect(email.value).toBe('other@example.com');

    core.reject('login', 'Wrong email or password.');
    fireEvent.input(password, { target: { value: 'pw' } });
    fireEvent.submit(password.form!);
    expect((await screen.findByRole('alert')).textContent).toBe('Wrong email or password.');
    expect(password.value).toBe('pw');

    const gate = core.hold('login');
    fireEvent.submit(password.form!);
    expect(screen.getByText('Signing in…').closest('button')!.disabled).toBe(true);
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => gate.release());
    await waitFor(() => expect(password.value).toBe(''));
    expect(email.value).toBe('other@example.com');
    expect(core.actions().at(-1)).toEqual({ cmd: 'login', args: { email: 'other@example.com', password: 'pw' } });
  });

  it('opens the dashboard sign-in page', async () => {
    const core = installCore();
    render(<LoginView snapshot={snap({ phase: 'signed_out', user: null })} />);
    fireEvent.click(screen.getByText('Open the dashboard'));
    await waitFor(() => expect(core.actions()).toEqual([{ cmd: 'open_dashboard_page', args: { path: '/login' } }]));
  });
});

describe('HomeView', () => {
  it('accepts the policy only once the box is checked', async () => {
    const core = installCore();
    core.reject('accept_policy', 'No policy loaded');
    render(<HomeView snapshot={snap({ phase: 'needs_policy', policy: { version: '4', text: 'Be **kind**.' } })} />);
    expect(screen.getByText('Version 4. Please read it before your first timer.')).toBeTruthy();
    const accept = screen.getByText('Accept and continue').closest('button')!;
    expect(accept.disabled).toBe(true);
    fireEvent.click(screen.getByRole('checkbox'));
    expect(accept.disabled).toBe(false);
    fireEvent.click(accept);
    expect((await screen.findByRole('alert')).textContent).toBe('No policy loaded');
    expect(core.actions()).toEqual([{ cmd: 'accept_policy', args: {} }]);
  });

  it.each([
    ['needs_policy without a policy', snap({ phase: 'needs_policy', policy: null }), 'linux', "Tessaro Dorvik lives in your panel's tray area. Click the icon to start or stop the timer."],
    ['ready on Linux', snap(), 'linux', 'Screenshots and activity need no extra permission on X11.'],
    ['ready on macOS', snap(), 'macos', 'Tessaro Dorvik lives in your menu bar. Click the icon at the top right of the screen to start or stop the timer.'],
    ['ready on Windows', snap(), 'windows', 'Screenshots and activity need no extra permission on Windows.'],
  ])('welcome: %s', (_, s, platform, text) => {
    installCore();
    render(<HomeView snapshot={{ ...s, platform }} />);
    expect(screen.getByText("You're all set")).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe('SettingsView', () => {
  const groups = () => screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent);
  const switches = () => screen.queryAllByRole('switch').map((s) => s.getAttribute('aria-label'));

  it.each([
    ['linux', ['General', 'About', 'Account'], ['Open at login', 'Show seconds in the panel', 'Show 0:00 when stopped']],
    ['macos', ['General', 'Permissions', 'About', 'Account'], ['Open at login', 'Show seconds in the menu bar', 'Show 0:00 when stopped']],
    ['windows', ['General', 'About', 'Account'], ['Open at login']],
  ])('rows on %s', (platform, wantGroups, wantSwitches) => {
    installCore();
    render(<SettingsView snapshot={snap({ platform })} />);
    expect(groups()).toEqual(wantGroups);
    expect(switches()).toEqual(wantSwitches);
  });

  it('flips a switch through the core and shows the snapshot value', async () => {
    const core = installCore();
    core.reject('set_preference', 'could not register');
    const { rerender } = render(<SettingsView snapshot={snap()} />);
    const sw = screen.getByRole('switch', { name: 'Open at login' });
    expect(sw.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(sw);
    expect((await screen.findByRole('alert')).textContent).toBe('could not register');
    expect(sw.getAttribute('aria-checked')).toBe('true');
    expect(core.actions()).toEqual([{ cmd: 'set_preference', args: { key: 'autostart', value: false } }]);
    const s = snap();
    rerender(<SettingsView snapshot={{ ...s, settings: { ...s.settings, autostart: false } }} />);
    expect(sw.getAttribute('aria-checked')).toBe('false');
  });

  it.each([
    [null, 'Updates install when you choose Restart to update.'],
    [{ version: '0.2.0', installing: false, managed_by: 'self' }, 'Version 0.2.0 is available.'],
    [
      { version: '0.2.0', installing: false, managed_by: 'package' },
      "Version 0.2.0 is available. It will come through your system's software updates.",
    ],
  ] as const)('the version row with update %j says when updates install', (update, hint) => {
    installCore();
    render(<SettingsView snapshot={snap({ update })} />);
    expect(screen.getByText(hint)).toBeTruthy();
    expect(screen.queryByText(/automatically/)).toBeNull();
    // Only the agent's own copy can restart into an update.
    expect(screen.queryByText('Restart to update') !== null).toBe(update?.managed_by === 'self');
  });

  it('account, update and permission rows', async () => {
    const core = installCore();
    const { rerender } = render(<SettingsView snapshot={snap({ platform: 'macos', screen_permission: false, update: { version: '0.2.0', installing: false, managed_by: 'self' } })} />);
    expect(screen.getByText('Signed in as maya@example.com · Northwind Studio')).toBeTruthy();
    expect(screen.getByText('Version 0.2.0 is available.')).toBeTruthy();
    fireEvent.click(screen.getByText('Allow…'));
    fireEvent.click(screen.getByText('Restart to update'));
    fireEvent.click(screen.getByText('Sign out'));
    await waitFor(() => expect(core.actions().map((c) => c.cmd)).toEqual(['fix_permission', 'install_update', 'sign_out']));
    rerender(<SettingsView snapshot={snap({ phase: 'loading', user: null, update: { version: '0.2.0', installing: true, managed_by: 'self' } })} />);
    expect(screen.queryByText('Sign out')).toBeNull();
    expect(screen.queryByText(/Signed in as/)).toBeNull();
    expect(screen.getByText('Installing…').closest('button')!.disabled).toBe(true);
  });
});

describe('IdleReviewView', () => {
  const idle = { entry_id: 'e', from_ms: NOW, to_ms: NOW + 60_000 };

  it('shows the span in local time and a one-minute idle as 0:01', () => {
    installCore();
    // The server is 2 minutes ahead: 14:37 server time is 14:35 here (Europe/Berlin).
    render(<IdleReviewView snapshot={snap({ pending_idle: idle, server_offset_ms: 120_000 })} />);
    expect(screen.getByText('Discard 0:01')).toBeTruthy();
    expect(screen.getAllByText('2:35 PM').length).toBe(2);
    expect(screen.getAllByText('2:36 PM').length).toBe(2);
  });

  it.each([
    ['Discard 0:01', true],
    ['Keep it, I was working', false],
  ])('%s resolves and goes home', async (button, discard) => {
    const core = installCore();
    window.location.hash = '#idle';
    render(<IdleReviewView snapshot={snap({ pending_idle: idle })} />);
    fireEvent.click(screen.getByText(button));
    await waitFor(() => expect(window.location.hash).toBe('#home'));
    expect(core.actions()).toEqual([{ cmd: 'resolve_idle', args: { discard } }]);
  });

  it('stays with the error when the decision fails, and follows the snapshot', async () => {
    const core = installCore();
    core.reject('resolve_idle', "Can't reach the server");
    window.location.hash = '#idle';
    const { rerender } = render(<IdleReviewView snapshot={snap({ pending_idle: idle })} />);
    fireEvent.click(screen.getByText('Keep it, I was working'));
    expect((await screen.findByRole('alert')).textContent).toBe("Can't reach the server");
    expect(window.location.hash).toBe('#idle');
    rerender(<IdleReviewView snapshot={snap()} />);
    expect(screen.getByText('Nothing to review')).toBeTruthy();
  });
});

describe('Linux wording', () => {
  // What a Linux user reads names Linux things: the panel, screen capture.
  const foreign = /menu bar|Screen Recording|\bMac\b|⌘|system tray|Windows/;

  it.each([
    ['the welcome', () => render(<HomeView snapshot={snap()} />)],
    ['the settings', () => render(<SettingsView snapshot={snap()} />)],
    ['the popover with screenshots paused', () => render(<PopoverView snapshot={snap({
      phase: 'running', screen_permission: false,
      running: { entry_id: 'e', project_id: 'p1', project_name: 'Website relaunch', started_at_ms: NOW },
    })} />)],
  ])('%s says nothing of macOS or Windows', (_, draw) => {
    installCore();
    const { container } = draw();
    expect(container.textContent).not.toMatch(foreign);
    expect([...container.querySelectorAll('[aria-label],[title]')]
      .map((e) => `${e.getAttribute('aria-label') ?? ''} ${e.getAttribute('title') ?? ''}`).join(' ')).not.toMatch(foreign);
  });

  it('macOS keeps its own words', () => {
    installCore();
    const { container } = render(<HomeView snapshot={snap({ platform: 'macos' })} />);
    expect(container.textContent).toMatch(/menu bar/);
    expect(container.textContent).toMatch(/Screen Recording/);
  });
});
