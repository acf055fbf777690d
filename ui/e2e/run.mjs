// Browser tests: every view in light and dark saved as PNG under screenshots/,
// then a few flows clicked end to end against the mock core.

import assert from 'node:assert/strict';
import { mkdir, rm } from 'node:fs/promises';
import path from 'node:path';
import { axeViolations } from './axe.mjs';
import { ensureBuilt, launchBrowser, openPage, serveDist, UI } from './harness.mjs';
import * as fx from './fixtures.mjs';

const POPOVER = { width: 320, height: 500 };
const MAIN = { width: 460, height: 640 };
const SHOTS = path.join(UI, 'screenshots');
const MIN = 60_000;

const base = (snapshot, extra = {}) => ({ snapshot, user: fx.member, policy: fx.policy, ...extra });

// name, view, window size, mock configuration, selector to wait for, optional preparation
const views = [
  ['popover-ready', 'popover', POPOVER, base(fx.snapshot({
    last_shot: { id: 's1', at_ms: fx.NOW - 3 * MIN, status: 'uploaded', deletable_until_ms: fx.NOW + 2 * MIN },
  })), 'text=Timer stopped'],
  ['popover-running', 'popover', POPOVER, base(fx.snapshot({
    phase: 'running', running: fx.running,
    last_shot: { id: 's1', at_ms: fx.NOW - 7 * MIN, status: 'uploaded', deletable_until_ms: null },
  })), '.timer-card.running'],
  ['popover-picker', 'popover', POPOVER, base(fx.snapshot({ phase: 'running', running: fx.running })), '.timer-card.running',
    async (page) => { await page.click('text=Switch'); await page.waitForSelector('.picker'); }],
  ['popover-picker-search', 'popover', POPOVER, base(fx.snapshot({})), 'text=Timer stopped',
    async (page) => { await page.click('text=Start…'); await page.fill('input[type=search]', 'north'); }],
  ['popover-picker-keyboard', 'popover', POPOVER, base(fx.snapshot({})), 'text=Timer stopped',
    async (page) => {
      await page.focus('button:has-text("Start…")');
      await page.keyboard.press('Enter');
      await page.keyboard.type('o');
      await page.keyboard.press('ArrowDown');
      await page.waitForSelector('.picker-row.active');
    }],
  ['popover-confirm', 'popover', POPOVER, base(fx.snapshot({
    last_shot: { id: 's1', at_ms: fx.NOW - 3 * MIN, status: 'uploaded', deletable_until_ms: fx.NOW + 2 * MIN },
  })), 'text=Timer stopped',
    async (page) => { await page.click('.shot-line >> text=Delete'); await page.waitForSelector('dialog[open]'); }],
  ['popover-alerts', 'popover', POPOVER, base(fx.snapshot({
    phase: 'running', running: fx.running, online: false, screen_permission: false,
    notice: 'Synced 12 offline minute(s); 3 weren\'t counted because the entry was closed. Add them as manual time if you were working.',
    pending_idle: { entry_id: 'e1', from_ms: fx.NOW - 40 * MIN, to_ms: fx.NOW - 12 * MIN },
    update: { version: '0.2.0', installing: false, managed_by: 'self' }, queued_manual: 2,
    last_shot: { id: null, at_ms: fx.NOW - 2 * MIN, status: 'queued', deletable_until_ms: null },
  })), '.notice'],
  ['popover-recovery', 'popover', POPOVER, base(fx.snapshot({
    phase: 'recovery',
    recovery: { entry_id: 'e1', project_name: 'Website relaunch', started_at_ms: fx.NOW - 5 * 60 * MIN, duration_seconds: 4 * 3600 + 780, this_device: true },
  })), 'text=A timer was left running'],
  ['popover-recovery-other', 'popover', POPOVER, base(fx.snapshot({
    phase: 'recovery',
    recovery: { entry_id: 'e1', project_name: 'Mobile app', started_at_ms: fx.NOW - 2 * 60 * MIN, duration_seconds: 7260, this_device: false },
  })), 'text=A timer was left running'],
  ['popover-signed-out', 'popover', POPOVER, base(fx.snapshot({ phase: 'signed_out', user: null, projects: [] })), 'text=You\'re signed out.'],
  ['popover-needs-policy', 'popover', POPOVER, base(fx.snapshot({ phase: 'needs_policy', policy: fx.policy })), 'text=Review policy'],
  ['popover-loading-offline', 'popover', POPOVER, base(fx.snapshot({ phase: 'loading', user: null, online: false })), 'text=Offline. Retrying…'],
  ['popover-no-projects', 'popover', POPOVER, base(fx.snapshot({ projects: [], today_seconds: 0, week_seconds: 0 })), 'text=Timer stopped'],
  ['login', 'login', MAIN, base(fx.snapshot({ phase: 'signed_out', user: null, projects: [], notice: 'Your session has ended. Sign in again.' })), 'text=Sign in to Tessaro Dorvik'],
  ['home-policy', 'home', MAIN, base(fx.snapshot({ phase: 'needs_policy', policy: fx.policy })), 'text=Tracking policy'],
  ['home-welcome', 'home', MAIN, base(fx.snapshot({})), 'text=You\'re all set'],
  ['settings', 'settings', MAIN, base(fx.snapshot({ update: { version: '0.2.0', installing: false, managed_by: 'self' } })), 'text=Open at login'],
  ['idle', 'idle', MAIN, base(fx.snapshot({
    phase: 'running', running: fx.running, pending_idle: { entry_id: 'e1', from_ms: fx.NOW - 52 * MIN, to_ms: fx.NOW - 14 * MIN },
  })), 'text=Were you working?'],
  ['idle-empty', 'idle', MAIN, base(fx.snapshot({})), 'text=Nothing to review'],
  ['add-time', 'add-time', MAIN, base(fx.snapshot({}), { api: { 'GET /v1/projects/mine': fx.mine } }), 'text=Note',
    async (page) => { await page.selectOption('select', 'p2'); }],
  ['add-time-loading', 'add-time', MAIN, base(fx.snapshot({}), { api: { 'GET /v1/projects/mine': { pending: true } } }), '.empty-card[aria-busy]'],
  ['add-time-offline', 'add-time', MAIN, base(fx.snapshot({ online: false }), { api: { 'GET /v1/projects/mine': { reject: "Can't reach the server" } } }), 'text=Note'],
  ['edit-time', 'edit-time', MAIN, base(fx.snapshot({ queued_manual: 1 }), { api: { 'GET /v1/entries/recent?days=7': fx.entries } }), '.entry',
    async (page) => { await page.click('text=Trim'); }],
  ['projects-member', 'projects', MAIN, base(fx.snapshot({})), 'text=Pin projects'],
  ['projects-admin', 'projects', MAIN, base(fx.snapshot({ user: fx.admin }), { api: fx.adminApi }), 'text=Website relaunch',
    async (page) => { await page.click('text=Website relaunch'); }],
  ['projects-admin-confirm', 'projects', MAIN, base(fx.snapshot({ user: fx.admin }), { api: fx.adminApi }), 'text=Website relaunch',
    async (page) => {
      await page.click('text=Website relaunch');
      await page.click('text=Archive project');
      await page.waitForSelector('dialog[open]');
    }],
  ['projects-new-manager', 'projects/new', MAIN, base(fx.snapshot({ user: fx.manager }), { api: fx.adminApi }), 'text=Create project'],
];

const results = [];
// E2E_ONLY=text runs only the tests whose name contains it (for working on one).
const only = process.env.E2E_ONLY;
async function test(name, fn) {
  if (only && !name.includes(only)) return;
  const t0 = Date.now();
  try {
    await fn();
    results.push({ name, ok: true });
    console.log(`  ✓ ${name} (${Date.now() - t0} ms)`);
  } catch (err) {
    results.push({ name, ok: false });
    // The message in full (it may list several findings), then where it failed.
    const where = String(err?.stack ?? '').split('\n').find((l) => l.trim().startsWith('at ')) ?? '';
    console.log(`  ✗ ${name}\n    ${String(err?.message ?? err).split('\n').join('\n    ')}\n    ${where.trim()}`);
  }
}

async function settle(page) {
  // Let pending answers and the render after them land.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 30)));
}

const started = Date.now();
if (await ensureBuilt()) console.log('built dist/');
await rm(SHOTS, { recursive: true, force: true });
await mkdir(path.join(SHOTS, 'light'), { recursive: true });
await mkdir(path.join(SHOTS, 'dark'), { recursive: true });
const server = await serveDist();
const browser = await launchBrowser();

try {
  console.log('screenshots');
  for (const scheme of ['light', 'dark']) {
    for (const [name, view, size, config, ready, prepare] of views) {
      await test(`${scheme}/${name}`, async () => {
        const { page, context, errors, offsite } = await openPage(browser, server.origin, { view, scheme, size, config, now: fx.NOW });
        try {
          await page.waitForSelector(ready, { timeout: 5000 });
          if (prepare) await prepare(page);
          await settle(page);
          await page.screenshot({ path: path.join(SHOTS, scheme, `${name}.png`) });
          // The page itself never scrolls; views scroll inside.
          const scrolls = await page.evaluate(() => document.scrollingElement.scrollHeight > window.innerHeight);
          assert.equal(scrolls, false, 'the document scrolls');
          const violations = await axeViolations(page);
          assert.ok(violations.length === 0, `accessibility:\n${violations.join('\n')}`);
          assert.deepEqual(errors, []);
          assert.deepEqual(offsite, []);
        } finally {
          await context.close();
        }
      });
    }
  }

  console.log('flows');
  const open = (view, size, config) => openPage(browser, server.origin, { view, size, config, now: fx.NOW });
  const calls = (page) => page.evaluate(() => window.__mock.calls.filter((c) => c.cmd !== 'get_snapshot' && c.cmd !== 'refresh'));

  await test('start a timer from the picker, then stop it', async () => {
    const { page, context, errors } = await open('popover', POPOVER, base(fx.snapshot({})));
    try {
      await page.click('text=Start…');
      await page.fill('input[type=search]', 'contoso');
      const rows = await page.locator('.picker-project').allTextContents();
      assert.deepEqual(rows, ['Mobile appContoso']);
      await page.click('text=Mobile app');
      await page.waitForSelector('.timer-card.running');
      assert.equal(await page.locator('.picker').count(), 0, 'the picker closes after the start');
      assert.match(await page.textContent('.timer-status'), /Mobile app/);
      assert.equal(await page.textContent('.clock'), '00:00:05');
      await page.click('button:has-text("Stop")');
      await page.waitForSelector('text=Timer stopped');
      assert.deepEqual(await calls(page), [
        { cmd: 'start_timer', args: { projectId: 'p2' } },
        { cmd: 'stop_timer', args: {} },
      ]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  await test('a refused start keeps the picker open with the error', async () => {
    const { page, context } = await open('popover', POPOVER,
      base(fx.snapshot({}), { responses: { start_timer: { reject: "Can't reach the server" } } }));
    try {
      await page.click('text=Start…');
      await page.click('text=Internal tooling');
      await page.waitForSelector('text=Can\'t reach the server');
      assert.equal(await page.locator('.picker').count(), 1);
    } finally {
      await context.close();
    }
  });

  await test('sign in, then accept the policy', async () => {
    const user = { ...fx.member, policy_accepted: false };
    const { page, context, errors } = await open('login', MAIN, base(fx.snapshot({
      phase: 'signed_out', user: null, projects: [], settings: { ...fx.snapshot().settings, email: null },
    }), { user }));
    try {
      await page.fill('input[type=email]', 'maya@northwind.example');
      await page.fill('input[type=password]', 'wrong');
      await page.click('button:has-text("Sign in")');
      await page.waitForSelector('text=Wrong email or password.');
      await page.fill('input[type=password]', 'correct horse');
      await page.press('input[type=password]', 'Enter');
      await page.waitForSelector('text=Tracking policy');
      const accept = page.locator('button:has-text("Accept and continue")');
      assert.equal(await accept.isDisabled(), true);
      // Markup in the policy shows as text, never as elements.
      assert.equal(await page.locator('.policy-text script').count(), 0);
      assert.match(await page.textContent('.policy-text'), /<script>or<\/script> files outside the screenshots/);
      await page.check('input[type=checkbox]');
      await accept.click();
      await page.waitForSelector('text=You\'re all set');
      assert.deepEqual((await calls(page)).map((c) => c.cmd), ['login', 'login', 'accept_policy']);
      assert.deepEqual((await calls(page))[1].args, { email: 'maya@northwind.example', password: 'correct horse' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  await test('add time while offline queues it', async () => {
    const { page, context, errors } = await open('add-time', MAIN, base(fx.snapshot({ online: false }),
      { api: { 'GET /v1/projects/mine': { reject: "Can't reach the server" } } }));
    try {
      await page.waitForSelector('select');
      // Offline, the snapshot's projects are offered.
      assert.equal(await page.locator('select option').count(), fx.projects.length);
      await page.fill('textarea', 'Client workshop');
      await page.click('button:has-text("Add time")');
      await page.waitForSelector('.ok');
      assert.equal(await page.textContent('.ok'),
        "You're offline. Saved on this computer; it'll be added as soon as you're back online.");
      assert.equal(await page.inputValue('textarea'), '');
      const add = (await calls(page)).find((c) => c.cmd === 'add_manual_time');
      assert.deepEqual(Object.keys(add.args.body), ['project_id', 'started_at', 'note', 'ended_at']);
      assert.deepEqual(add.args.body, {
        project_id: 'p1', started_at: '2025-03-12T12:37:00.000Z', note: 'Client workshop', ended_at: '2025-03-12T13:37:00.000Z',
      });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  await test('start and switch from the picker by keyboard alone', async () => {
    const { page, context, errors } = await open('popover', POPOVER, base(fx.snapshot({})));
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? null);
    try {
      await page.waitForSelector('text=Timer stopped');
      await page.keyboard.press('Tab');
      assert.equal(await focused(), 'Start…');
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'combobox');
      await page.keyboard.type('contoso');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.timer-card.running');
      assert.equal(await page.locator('.picker').count(), 0);
      // The focus stays where it was: on the button, which now reads Switch.
      assert.equal(await focused(), 'Switch');
      await page.keyboard.press('Enter');
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.textContent('.picker-row.active .pname'), 'Website relaunch');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.textContent('.picker-row.active .pname'), 'Brand refresh');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelector('.timer-status')?.textContent?.includes('Brand refresh'));
      // Escape: the search, then the picker, then the popover.
      await page.keyboard.press('Enter');
      await page.keyboard.type('zz');
      await page.keyboard.press('Escape');
      assert.equal(await page.inputValue('input[role=combobox]'), '');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.picker').count(), 0);
      assert.equal(await focused(), 'Switch');
      await page.keyboard.press('Escape');
      await settle(page);
      assert.deepEqual(await calls(page), [
        { cmd: 'start_timer', args: { projectId: 'p2' } },
        { cmd: 'switch_project', args: { projectId: 'p4' } },
        { cmd: 'close_popover', args: {} },
      ]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  await test('a confirmation in the page keeps the focus, cancels on Escape and deletes on its action', async () => {
    const { page, context, errors } = await open('popover', POPOVER, base(fx.snapshot({
      last_shot: { id: 's1', at_ms: fx.NOW - 3 * MIN, status: 'uploaded', deletable_until_ms: fx.NOW + 2 * MIN },
    })));
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? null);
    try {
      await page.focus('.shot-line >> text=Delete');
      await page.keyboard.press('Enter');
      await page.waitForSelector('dialog[open][role=alertdialog]');
      assert.equal(await page.textContent('dialog h2'), 'Delete this screenshot?');
      assert.equal(await focused(), 'Cancel');
      for (const want of ['Delete screenshot', 'Cancel', 'Delete screenshot']) {
        await page.keyboard.press('Tab');
        assert.equal(await focused(), want);
      }
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(), 'Cancel');
      // The rest of the page is out of reach while the question is open: a click
      // on Quit lands on the dialog's backdrop.
      const hit = await page.evaluate(() => {
        const r = [...document.querySelectorAll('.pop-footer button')].at(-1).getBoundingClientRect();
        return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.tagName;
      });
      assert.equal(hit, 'DIALOG');
      await page.keyboard.press('Escape');
      await page.waitForSelector('dialog', { state: 'detached' });
      assert.equal(await focused(), 'Delete');
      assert.deepEqual(await calls(page), []);
      await page.keyboard.press('Enter');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await page.waitForSelector('text=Screenshot deleted');
      assert.deepEqual(await calls(page), [{ cmd: 'delete_last_screenshot', args: {} }]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  await test('errors, notices and entry details can be selected for copying; controls cannot', async () => {
    const selected = async (page, selector) => {
      await page.evaluate(() => window.getSelection().removeAllRanges());
      await page.click(selector, { clickCount: 3 });
      return page.evaluate(() => window.getSelection().toString().trim());
    };
    const pop = await open('popover', POPOVER, base(fx.snapshot({ notice: 'Synced 12 offline minutes.' }),
      { responses: { start_timer: { reject: "Can't reach the server" } } }));
    try {
      await pop.page.click('text=Start…');
      await pop.page.click('text=Internal tooling');
      await pop.page.waitForSelector('.error');
      assert.equal(await selected(pop.page, '.error'), "Can't reach the server");
      assert.equal(await selected(pop.page, '.notice-text'), 'Synced 12 offline minutes.');
      assert.equal(await selected(pop.page, '.timer-status'), '');
    } finally {
      await pop.context.close();
    }
    const edit = await open('edit-time', MAIN, base(fx.snapshot({}), { api: { 'GET /v1/entries/recent?days=7': fx.entries } }));
    try {
      await edit.page.waitForSelector('.entry');
      assert.equal(await selected(edit.page, '.entry:nth-child(2) .note'), 'Sprint review and push notification bugs');
      assert.equal(await selected(edit.page, '.page-head h1'), '');
    } finally {
      await edit.context.close();
    }
  });

  await test('Escape closes the popover', async () => {
    const { page, context } = await open('popover', POPOVER, base(fx.snapshot({})));
    try {
      await page.waitForSelector('text=Timer stopped');
      await page.keyboard.press('Escape');
      await settle(page);
      assert.ok((await calls(page)).some((c) => c.cmd === 'close_popover'));
    } finally {
      await context.close();
    }
  });
} finally {
  await browser.close();
  await server.close();
}

const passed = results.filter((r) => r.ok).length;
const failed = results.length - passed;
console.log(`\nscreenshots in ${path.relative(process.cwd(), SHOTS) || SHOTS}, ${((Date.now() - started) / 1000).toFixed(1)} s`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
