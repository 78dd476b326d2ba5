// Lists where the embedded pages differ between Chromium (the target's
// engine) and WebKitGTK (the Linux client's): every declaration of the
// page's style sheets that one engine does not support, every selector one
// engine cannot parse, and, for every element at the window's size, each
// property the style sheets set whose computed value differs (an engine that
// knows a property only with the -webkit- prefix is asked by that name), the
// element's box and whether its content is wider than the box.
//
//   TOVEL_SERVE_ASSETS=build/tests/pages/serve-assets/serve-assets \
//     node tests/pages/compare-engines.mjs
//
// It prints the differences and ends with 1 when there are any. Boxes of
// text differ by the engines' fonts; they are listed apart and do not count.

import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { launchBrowser, readRepoFile } from './browser.mjs';
import { serveEmbeddedPages } from './embedded-pages.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const LONG_REFUSAL = 'The address is not valid: ' + 'a'.repeat(300);

// The client's window sizes; the refused state shows the longest error line.
const PAGES = [
  { name: 'connect page', path: '/', width: 1280, height: 800 },
  {
    name: 'connect page, refused',
    path: '/',
    width: 1280,
    height: 800,
    setup: `document.getElementById('error').textContent = ${JSON.stringify(LONG_REFUSAL)};
            document.getElementById('url').setAttribute('aria-invalid', 'true');`,
  },
  { name: 'launch window', path: '/updater.html', width: 300, height: 340 },
];

// Before the page's scripts: the main window's own title-bar mark, and a
// page API that offers the default server and leaves every other call
// pending (the launch window stays at "Checking for updates…").
const stubPageApi = `
window.__TOVEL__ = {
  invoke: (cmd) => cmd === 'current_server' ? Promise.resolve({ url: 'https://tovel.example/', dev: false })
                                             : new Promise(() => {}),
  window: { minimize() {}, toggleMaximize() {}, close() {}, isMaximized: async () => false, startDragging() {} },
};`;

// Runs in the page as the body of an async function, in both engines alike.
const probe = (setup) => `
${setup ?? ''}
await document.fonts.ready;
for (const animation of document.getAnimations()) { animation.pause(); animation.currentTime = 0; }
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const declarations = [];
const selectors = [];
for (const sheet of document.styleSheets) {
  const text = (await (await fetch(sheet.href)).text()).replace(/\\/\\*[\\s\\S]*?\\*\\//g, '');
  for (const [, name, value] of text.matchAll(/([-a-z]+)\\s*:\\s*([^;{}]+?)\\s*(?=[;}])/g))
    if (!name.startsWith('--')) declarations.push([name, value]);
  for (const [, list] of text.matchAll(/(?:^|[;{}])\\s*([^;{}@]+?)\\s*\\{/g))
    for (const selector of list.split(',')) selectors.push(selector.trim());
}
// A declaration written beside its prefixed twin is covered by the twin.
const covered = (name, value) => CSS.supports('-webkit-' + name, value) &&
  declarations.some(([n, v]) => n === '-webkit-' + name && v === value);
const unsupported = declarations.filter(([name, value]) => !CSS.supports(name, value) && !covered(name, value))
  .map((d) => d.join(': '));
const unparsed = [...new Set(selectors)].filter((s) => !/^(from|to|[0-9.]+%)$/.test(s))
  .filter((s) => !CSS.supports('selector(' + s + ')'));
const names = [...new Set(declarations.map(([name]) => name.replace(/^-webkit-/, '')))];
const label = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
  (typeof e.className === 'string' && e.className ? '.' + e.className.trim().replace(/ +/g, '.') : '');
const elements = {};
for (const e of [document.documentElement, ...document.documentElement.querySelectorAll('*')]) {
  if (['HEAD', 'META', 'TITLE', 'LINK', 'SCRIPT'].includes(e.tagName)) continue;
  let key = label(e);
  for (let p = e.parentElement; p; p = p.parentElement) key = label(p) + ' > ' + key;
  while (Object.hasOwn(elements, key)) key += "'";
  const style = getComputedStyle(e);
  const r = e.getBoundingClientRect();
  const values = {};
  // A property an engine knows only by its prefixed name counts by that.
  for (const name of names)
    values[name] = style.getPropertyValue(name) || style.getPropertyValue('-webkit-' + name) || '(unknown)';
  values['(box)'] = [r.left, r.top, r.width, r.height].map((n) => Math.round(n)).join(' ');
  values['(content wider than the box)'] = String(e.clientWidth > 0 && e.scrollWidth > e.clientWidth);
  elements[key] = values;
}
return JSON.stringify({ viewport: innerWidth + 'x' + innerHeight, unsupported, unparsed, elements });`;

async function inChromium(browser, url, page) {
  const context = await browser.newContext({ viewport: { width: page.width, height: page.height } });
  try {
    const tab = await context.newPage();
    await tab.addInitScript(stubPageApi + (await readRepoFile('src/titlebar_init.js')));
    await tab.goto(url, { waitUntil: 'load' });
    return JSON.parse(await tab.evaluate(`(async () => {${probe(page.setup)}})()`));
  } finally {
    await context.close();
  }
}

async function inWebKit(folder, url, page) {
  const init = path.join(folder, 'init.js');
  const body = path.join(folder, 'probe.js');
  await writeFile(init, stubPageApi + (await readRepoFile('src/titlebar_init.js')));
  await writeFile(body, probe(page.setup));
  // Debian's own Python: the one with the toolkit's bindings.
  const { stdout } = await promisify(execFile)(
    '/usr/bin/python3',
    [path.join(HERE, 'webkit_probe.py'), url, String(page.width), String(page.height), init, body],
    { maxBuffer: 64 << 20 },
  );
  return JSON.parse(stdout);
}

// Values the engines write differently for the same effect: an outline of
// style none has no width; Chromium writes the selectable default "auto",
// WebKit "text"; and an automatic minimum size of a box that is no flex item
// is zero.
function normal(name, value) {
  value = value?.replace(/-?\d+\.\d+/g, (n) => String(Math.round(Number(n) * 100) / 100));
  if (name === 'outline' && / none /.test(value ?? '')) return 'none';
  if (name === 'user-select' && value === 'auto') return 'text';
  if (/^min-(height|width)$/.test(name) && value === 'auto') return '0px';
  return value;
}

function differences(chromium, webkit) {
  const found = { rules: [], styles: [], boxes: [] };
  if (chromium.viewport !== webkit.viewport)
    found.rules.push(`viewport: chromium ${chromium.viewport}, webkit ${webkit.viewport}`);
  for (const [engine, own, other] of [
    ['chromium', chromium, webkit],
    ['webkit', webkit, chromium],
  ]) {
    for (const d of own.unsupported) if (!other.unsupported.includes(d)) found.rules.push(`${engine} ignores ${d}`);
    for (const s of own.unparsed) if (!other.unparsed.includes(s)) found.rules.push(`${engine} cannot parse ${s}`);
  }
  const differs = (key, name) => {
    const [a, b] = [chromium, webkit].map((engine) => normal(name, engine.elements[key]?.[name]));
    return a === b ? null : `chromium "${a ?? '(no element)'}", webkit "${b ?? '(no element)'}"`;
  };
  for (const key of new Set([...Object.keys(chromium.elements), ...Object.keys(webkit.elements)])) {
    const parent = key.includes(' > ') ? key.slice(0, key.lastIndexOf(' > ')) : null;
    const names = [chromium, webkit].flatMap((engine) => Object.keys(engine.elements[key] ?? {}));
    for (const name of new Set(names)) {
      const difference = differs(key, name);
      // An inherited difference shows once, where it starts.
      if (!difference || (parent && differs(parent, name) === difference)) continue;
      const line = `${key}  ${name}: ${difference}`;
      // Sizes that follow from the text follow from the fonts.
      (['(box)', 'width', 'height'].includes(name) ? found.boxes : found.styles).push(line);
    }
  }
  return found;
}

const [browser, site] = await Promise.all([launchBrowser(), serveEmbeddedPages()]);
const folder = await mkdtemp(path.join(os.tmpdir(), 'tovel-compare-'));
let count = 0;
try {
  for (const page of PAGES) {
    const url = site.url(page.path);
    const [chromium, webkit] = await Promise.all([inChromium(browser, url, page), inWebKit(folder, url, page)]);
    const found = differences(chromium, webkit);
    console.log(`== ${page.name} (${page.width}x${page.height})`);
    for (const line of [...found.rules, ...found.styles]) console.log('  ' + line);
    for (const line of found.boxes) console.log('  (fonts) ' + line);
    count += found.rules.length + found.styles.length;
  }
} finally {
  await browser.close();
  await site.close();
  await rm(folder, { recursive: true, force: true });
}
console.log(count ? `${count} difference(s)` : 'no differences');
process.exitCode = count ? 1 : 0;
