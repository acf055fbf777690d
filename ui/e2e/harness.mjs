// Shared plumbing for the browser tests: build check, static server, browser.

import { createServer } from 'node:http';
import { readFile, stat, readdir } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const DIST = path.join(UI, 'dist');

async function newestMtime(p) {
  const s = await stat(p);
  if (!s.isDirectory()) return s.mtimeMs;
  let newest = s.mtimeMs;
  for (const name of await readdir(p)) newest = Math.max(newest, await newestMtime(path.join(p, name)));
  return newest;
}

/** Builds the page unless dist/ is newer than every source. */
export async function ensureBuilt() {
  const index = path.join(DIST, 'index.html');
  if (existsSync(index)) {
    const built = (await stat(index)).mtimeMs;
    const sources = ['src', 'public', 'index.html', 'vite.config.ts', 'package-lock.json'].map((p) => path.join(UI, p));
    let newest = 0;
    for (const s of sources) if (existsSync(s)) newest = Math.max(newest, await newestMtime(s));
    if (newest <= built) return false;
  }
  execFileSync('npx', ['vite', 'build', '--logLevel', 'warn'], { cwd: UI, stdio: 'inherit' });
  return true;
}

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.png': 'image/png',
};

// As strict as the policy the agent's shell sends: anything the page tried to
// load or run from elsewhere, or inline, shows up as a console error.
const CSP = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; " +
  "connect-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

/** Serves dist/ on 127.0.0.1 with a random port. */
export async function serveDist() {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    let file = path.normalize(path.join(DIST, decodeURIComponent(url.pathname)));
    if (!file.startsWith(DIST)) {
      res.writeHead(403).end();
      return;
    }
    if (url.pathname === '/') file = path.join(DIST, 'index.html');
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream',
        'cache-control': 'no-store',
        'content-security-policy': CSP,
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

const mockSource = readFile(path.join(UI, 'e2e', 'mock-core.js'), 'utf8');

/**
 * Opens the page on `view` in a fresh context with the mock core.
 * Every request that does not go to the local server fails the test.
 */
export async function openPage(browser, origin, { view, scheme = 'light', size, config, now }) {
  const context = await browser.newContext({
    viewport: size,
    deviceScaleFactor: 2,
    colorScheme: scheme,
    reducedMotion: 'reduce',
    locale: 'en-US',
    timezoneId: 'Europe/Berlin',
  });
  const offsite = [];
  await context.route('**/*', (route) => {
    if (route.request().url().startsWith(origin)) return route.continue();
    offsite.push(route.request().url());
    return route.abort();
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  if (now !== undefined) await page.clock.setFixedTime(now);
  await page.addInitScript({ content: `${await mockSource}\ninstallMockCore(${JSON.stringify(config)});` });
  await page.goto(`${origin}/index.html#${view}`);
  await page.evaluate(() => document.fonts.ready);
  return { page, context, errors, offsite };
}
