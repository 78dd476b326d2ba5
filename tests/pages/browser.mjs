// Shared by the page tests: one headless Chromium per test file, and a
// loopback HTTP server so that pages load from a real http origin (an
// about:blank or data: page has no origin of its own and no response headers,
// so CSP and navigation would not behave as they do in the webview).

import http from 'node:http';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';

// CTest passes the chromium that CMake found; by hand it is Debian's.
const executablePath = process.env.TOVEL_CHROMIUM || '/usr/bin/chromium';

// This machine runs as root in a closed network: no sandbox, and nothing that
// would reach out to the internet at start-up.
const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

async function loadPlaywright() {
  try {
    return await import('playwright-core');
  } catch (error) {
    throw new Error(
      `playwright-core is not installed in tests/pages (run: npm ci --prefix tests/pages; tools/test.sh does): ${error.message}`,
    );
  }
}

// Starts Chromium with a fresh temporary profile, which Playwright creates for
// every launch and removes on close.
export async function launchBrowser() {
  const { chromium } = await loadPlaywright();
  try {
    return await chromium.launch({ executablePath, args: chromiumArgs, headless: true });
  } catch (error) {
    throw new Error(`cannot start ${executablePath} (tools/install-deps.sh installs chromium): ${error.message}`);
  }
}

// Reads a file of this repository, given relative to the repository root.
export function readRepoFile(relative) {
  return readFile(fileURLToPath(new URL(`../../${relative}`, import.meta.url)), 'utf8');
}

// Serves a fixed set of pages on 127.0.0.1 at an ephemeral port.
// routes: { '/path': { body, type = 'text/html; charset=utf-8', headers = {} } }
// Anything else is a 404. Resolves to { origin, url(path), close() }.
export async function servePages(routes) {
  const server = http.createServer((request, response) => {
    const path = new URL(request.url, 'http://127.0.0.1').pathname;
    const route = Object.hasOwn(routes, path) ? routes[path] : undefined;
    // Chromium asks every origin for its icon; a 404 would show up as a
    // console error in the page.
    if (!route && path === '/favicon.ico') {
      response.writeHead(204);
      response.end();
      return;
    }
    if (!route) {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not found');
      return;
    }
    response.writeHead(200, {
      'content-type': route.type ?? 'text/html; charset=utf-8',
      'cache-control': 'no-store',
      ...route.headers,
    });
    response.end(route.body);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: (path) => origin + path,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

// Has the browser run source, exactly as given, at the start of every new
// document of the page, before the document's own scripts: the mechanism the
// webview's initialization scripts use. Playwright's page.addInitScript is not
// used because it wraps the source in a function of its own, which would hide
// leaked top-level names and accept code that is no valid script on its own.
export async function addDocumentStartScript(page, source) {
  const session = await page.context().newCDPSession(page);
  await session.send('Page.enable');
  await session.send('Page.addScriptToEvaluateOnNewDocument', { source });
}

// Collects what a page reports as going wrong: uncaught exceptions (a syntax
// error in an init script among them) and console errors, such as CSP
// violations.
export function watchErrors(page) {
  const errors = [];
  page.on('pageerror', (error) => errors.push(`uncaught: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(`console: ${message.text()}`);
  });
  return errors;
}
