// The main window's title-bar initialization script (src/titlebar_init.js),
// run in Chromium the way the webview runs it: as a script evaluated in every
// new top-level document before the page's own scripts. It marks the root
// element with data-desktop-titlebar="windows" exactly once: at once when the
// root exists, otherwise as soon as it arrives.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { addDocumentStartScript, launchBrowser, readRepoFile, servePages, watchErrors } from './browser.mjs';

const MARK = 'windows';
const CSP = "script-src 'self'";

// The page's own first script writes down what it sees, so the test reads the
// state of the document at that moment, not after the load.
const recordScript = 'window.seenByPage = document.documentElement.dataset.desktopTitlebar ?? null;';

const routes = {
  '/recorded': {
    body: `<!doctype html><html><head><script>${recordScript}</script></head><body><p>page</p></body></html>`,
  },
  // No tags at all: the parser creates the root itself just before the script.
  '/recorded-implied': { body: `<script>${recordScript}</script><p>page</p>` },
  '/recorded-after-comment': {
    body: `<!doctype html><!-- before the root --><html><head><script>${recordScript}</script></head></html>`,
  },
  '/plain': { body: '<!doctype html><title>plain</title><p>no scripts</p>' },
  // Under this policy only same-origin script files run: no inline scripts,
  // no eval or new Function.
  '/csp': {
    headers: { 'content-security-policy': CSP },
    body: '<!doctype html><html><head><script src="/record.js"></script></head><body><p>csp</p></body></html>',
  },
  '/record.js': { type: 'text/javascript', body: recordScript },
};

let script;
let browser;
let site;

// One after the other, so that whatever did start is closed by after() even
// when the next one fails.
before(async () => {
  script = await readRepoFile('src/titlebar_init.js');
  site = await servePages(routes);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

// Runs body(page, errors) in a fresh browser context; with initScript, the
// script is registered the way the webview registers it before navigating.
async function withPage({ initScript }, body) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    const errors = watchErrors(page);
    if (initScript) await addDocumentStartScript(page, script);
    return await body(page, errors);
  } finally {
    await context.close();
  }
}

// A loaded document whose root element has been taken away again.
async function openRootless(page) {
  await page.goto(site.url('/plain'));
  await page.evaluate(() => document.removeChild(document.documentElement));
}

// Runs the script in the page's main world, as a classic script at global scope.
function runScript(page) {
  return page.evaluate(script);
}

// Appends a new <html> root and reads its mark after one microtask, the first
// moment a MutationObserver can have seen it.
function appendRoot(page) {
  return page.evaluate(async () => {
    const root = document.createElement('html');
    document.appendChild(root);
    await Promise.resolve();
    return root.dataset.desktopTitlebar ?? null;
  });
}

// Every way the script reaches a marked document; run() answers what the mark
// read at the moment the rule says it must be there. Chromium runs a
// document-start script before the parser has created the root element, so
// the init-script rows go through the observer as well.
const paths = [
  {
    name: 'init script, page with <html> and <head> tags, read by its first script',
    initScript: true,
    async run(page) {
      await page.goto(site.url('/recorded'));
      return page.evaluate(() => window.seenByPage);
    },
  },
  {
    name: 'init script, page whose root the parser implies, read by its first script',
    initScript: true,
    async run(page) {
      await page.goto(site.url('/recorded-implied'));
      return page.evaluate(() => window.seenByPage);
    },
  },
  {
    name: 'init script, page with a comment before the root, read by its first script',
    initScript: true,
    async run(page) {
      await page.goto(site.url('/recorded-after-comment'));
      return page.evaluate(() => window.seenByPage);
    },
  },
  {
    name: 'root present when the script runs, read in the same task',
    initScript: false,
    async run(page) {
      await page.goto(site.url('/plain'));
      return page.evaluate(`${script}\n;document.documentElement.dataset.desktopTitlebar ?? null`);
    },
  },
  {
    name: 'root appended after the script ran',
    initScript: false,
    async run(page) {
      await openRootless(page);
      await runScript(page);
      return appendRoot(page);
    },
  },
  {
    name: 'a comment arrives first, the root in a later task',
    initScript: false,
    async run(page) {
      await openRootless(page);
      await runScript(page);
      await page.evaluate(
        () =>
          new Promise((resolve) => {
            document.appendChild(document.createComment('not the root'));
            setTimeout(resolve, 0);
          }),
      );
      return appendRoot(page);
    },
  },
];

const windowNames = (page) => page.evaluate(() => Object.getOwnPropertyNames(window));

function added(beforeNames, afterNames) {
  const known = new Set(beforeNames);
  return afterNames.filter((name) => !known.has(name));
}

const globalCases = [
  {
    name: 'root present, marked at once',
    async namesAdded(page) {
      await page.goto(site.url('/plain'));
      const beforeNames = await windowNames(page);
      await runScript(page);
      return added(beforeNames, await windowNames(page));
    },
  },
  {
    name: 'root absent, marked by the observer when it arrives',
    async namesAdded(page) {
      await openRootless(page);
      const beforeNames = await windowNames(page);
      await runScript(page);
      assert.equal(await appendRoot(page), MARK, 'marked when the root arrived');
      return added(beforeNames, await windowNames(page));
    },
  },
  {
    name: 'init script, compared with the same page loaded without it',
    async namesAdded(page) {
      await page.goto(site.url('/plain'));
      const withoutScript = await windowNames(page);
      await addDocumentStartScript(page, script);
      await page.goto(site.url('/plain'));
      assert.equal(await page.evaluate(() => document.documentElement.dataset.desktopTitlebar), MARK);
      return added(withoutScript, await windowNames(page));
    },
  },
];

for (const path of paths) {
  test(`marks the root, once: ${path.name}`, () =>
    withPage(path, async (page, errors) => {
      assert.equal(await path.run(page), MARK, `${path.name}: marked`);
      // A root that replaces the marked one stays unmarked, and the old one
      // keeps its mark.
      const roots = await page.evaluate(async () => {
        const old = document.documentElement;
        document.removeChild(old);
        const next = document.createElement('html');
        document.appendChild(next);
        // An observer still attached would have run by now: its microtask
        // comes before this task.
        await new Promise((resolve) => setTimeout(resolve, 0));
        return { old: old.dataset.desktopTitlebar ?? null, next: next.dataset.desktopTitlebar ?? null };
      });
      assert.deepEqual(roots, { old: MARK, next: null }, `${path.name}: the root replaced after marking`);
      assert.deepEqual(errors, [], path.name);
    }));
}

for (const row of globalCases) {
  test(`adds no global names: ${row.name}`, () =>
    withPage({ initScript: false }, async (page, errors) => {
      assert.deepEqual(await row.namesAdded(page), [], row.name);
      assert.deepEqual(errors, [], row.name);
    }));
}

test('parses, and runs without an error as an init script under a strict CSP', async () => {
  assert.doesNotThrow(() => new vm.Script(script, { filename: 'src/titlebar_init.js' }));
  await withPage({ initScript: true }, async (page, errors) => {
    const response = await page.goto(site.url('/csp'));
    assert.equal(response.headers()['content-security-policy'], CSP, 'the page is served under the policy');
    assert.equal(await page.evaluate(() => window.seenByPage), MARK, "the page's own script file saw the mark");
    assert.deepEqual(errors, []);
  });
});
