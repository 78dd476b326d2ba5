// Shared by the tests of the embedded pages (ui/): the pages come from
// serve-assets, the client's real asset table behind the platform's serving
// rules and the policy header the client sends, and talk to a stub of the
// page API that the test answers call by call.

import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { readRepoFile, watchErrors } from './browser.mjs';

function required(name, what) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: it names ${what} (CTest sets it)`);
  return value;
}

// Starts serve-assets; resolves to { origin, url(path), close() }.
export async function serveEmbeddedPages() {
  const program = required('TOVEL_SERVE_ASSETS', 'the serve-assets program of the build');
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const firstLine = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      lines.close();
      resolve(line);
    });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`serve-assets ended at once with exit code ${code}`)));
  });
  const origin = firstLine.replace(/\/$/, '');
  return {
    origin,
    url: (p) => origin + p,
    // It ends when its standard input closes.
    close: async () => {
      child.stdin.end();
      await exited;
    },
  };
}

// The folder the tests leave their screenshots in.
export async function screenshotPath(name) {
  const folder = required('TOVEL_SCREENSHOT_DIR', 'the folder for the page screenshots');
  await mkdir(folder, { recursive: true });
  return path.join(folder, name);
}

// The policy hash source of a script file, computed here from the file in
// ui/: SHA-256 of its text with CR LF turned into LF.
export async function scriptHashSource(file) {
  const text = (await readRepoFile(`ui/${file}`)).replaceAll('\r\n', '\n');
  return `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
}

// The sources of one directive of a policy header, or null without it.
export function directive(policy, name) {
  for (const part of policy.split(';')) {
    const [directiveName, ...sources] = part.trim().split(/ +/);
    if (directiveName === name) return sources;
  }
  return null;
}

// Runs in every document before its own scripts: a page API whose calls
// stay pending until the test settles them (settle(page, index, …)), and a
// record of every content-security-policy violation. The state of the
// document at each call is kept too, so a test can tell what the page had
// done by the moment it called.
function installStubPageApi() {
  const calls = [];
  const violations = [];
  document.addEventListener(
    'securitypolicyviolation',
    (e) => violations.push(`${e.violatedDirective} blocked ${e.blockedURI || '(inline)'}`),
    true,
  );
  const byId = (id) => document.getElementById(id);
  const snapshot = () => ({
    error: byId('error')?.textContent ?? null,
    invalid: byId('url')?.getAttribute('aria-invalid') ?? null,
    disabled: byId('submit')?.disabled ?? null,
    label: byId('submit')?.textContent ?? null,
  });
  const record = (cmd, args) =>
    new Promise((resolve, reject) => {
      calls.push({ cmd, args, at: performance.now(), state: snapshot(), resolve, reject, settled: false });
    });
  window.__stub = { calls, violations };
  window.__TOVEL__ = {
    invoke: (cmd, args) => record(cmd, args),
    window: {
      minimize: () => record('window.minimize'),
      toggleMaximize: () => record('window.toggleMaximize'),
      close: () => record('window.close'),
    },
  };
}

export async function installStub(page) {
  await page.addInitScript(installStubPageApi);
}

// The calls made so far: { cmd, args, at, state, settled }.
export function calls(page) {
  return page.evaluate(() =>
    window.__stub.calls.map(({ cmd, args, at, state, settled }) => ({ cmd, args, at, state, settled })),
  );
}

export function violations(page) {
  return page.evaluate(() => window.__stub.violations);
}

// Resolves (ok) or rejects the call at `index` with `value`.
export function settle(page, index, ok, value) {
  return page.evaluate(
    async ({ index, ok, value }) => {
      const call = window.__stub.calls[index];
      if (!call || call.settled) throw new Error(`no pending call ${index}`);
      call.settled = true;
      if (ok) call.resolve(value);
      else call.reject(value);
      // Lets the page's own reactions to the answer run first: one task
      // later, through a channel rather than a timer, which a test may have
      // replaced by a fake clock.
      await new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(null);
      });
    },
    { index, ok, value },
  );
}

// Waits until the page has made `count` calls of `cmd` (all calls when cmd
// is null); resolves to the calls. Gives up after about two seconds.
export async function waitForCalls(page, cmd, count) {
  for (let attempt = 0; attempt < 200; attempt++) {
    const all = await calls(page);
    const matching = cmd === null ? all : all.filter((c) => c.cmd === cmd);
    if (matching.length >= count) return matching;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error(`the page did not make ${count} call(s) of ${cmd ?? 'any command'}`);
}

// Opens one embedded page in a fresh browser context with the stub page API:
// open(page) prepares and navigates, returning the response; then
// body(page, { response, errors }) runs, and the page must have seen no
// content-security-policy violation.
export async function withEmbeddedPage(browser, contextOptions, open, body) {
  const context = await browser.newContext(contextOptions);
  try {
    const page = await context.newPage();
    const errors = watchErrors(page);
    await installStub(page);
    const response = await open(page);
    const result = await body(page, { response, errors });
    assert.deepEqual(await violations(page), [], 'no content-security-policy violation');
    return result;
  } finally {
    await context.close();
  }
}
