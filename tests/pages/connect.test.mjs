// The connect page (ui/index.html, connect.js, connect.css) in Chromium,
// served by the client's own serving code under its policy header, at the
// main window's size, with a stub page API that the test answers.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, readRepoFile } from './browser.mjs';
import {
  calls,
  directive,
  screenshotPath,
  scriptHashSource,
  serveEmbeddedPages,
  settle,
  waitForCalls,
  withEmbeddedPage,
} from './embedded-pages.mjs';

const MAIN_WINDOW = { width: 1280, height: 800 };
const DEFAULT_SERVER = { url: 'https://tovel.example/', dev: false };
const EMPTY_REFUSAL = "Enter your server's address.";

let browser;
let site;
let titlebarScript;

before(async () => {
  [browser, site, titlebarScript] = await Promise.all([
    launchBrowser(),
    serveEmbeddedPages(),
    readRepoFile('src/titlebar_init.js'),
  ]);
});

after(async () => {
  await browser?.close();
  await site?.close();
});

// Opens the connect page and runs body(page, { response, errors }).
// titlebar: "windows" runs the main window's own initialization script, as
// the main window does; another text runs the same script with that value;
// null runs none, as in a plain browser. The page's first call
// (current_server) is left pending for the body to answer, unless
// `prefill` gives the answer.
function withConnectPage({ titlebar = 'windows', prefill, reducedMotion } = {}, body) {
  const open = async (page) => {
    if (titlebar !== null) {
      const value = JSON.stringify(titlebar);
      await page.addInitScript(titlebarScript.replace('"windows"', value));
    }
    const response = await page.goto(site.url('/'));
    await waitForCalls(page, 'current_server', 1);
    if (prefill !== undefined) await settle(page, 0, true, prefill);
    return response;
  };
  return withEmbeddedPage(browser, { viewport: MAIN_WINDOW, reducedMotion }, open, body);
}

const form = (page) =>
  page.evaluate(() => {
    const field = document.getElementById('url');
    const button = document.getElementById('submit');
    return {
      value: field.value,
      focused: document.activeElement === field,
      selection: [field.selectionStart, field.selectionEnd],
      invalid: field.getAttribute('aria-invalid'),
      error: document.getElementById('error').textContent,
      disabled: button.disabled,
      label: button.textContent,
    };
  });

const connectCalls = async (page) => (await calls(page)).filter((c) => c.cmd === 'connect');

// The part of the form's state that the page's three states set.
const statusOf = ({ invalid, error, disabled, label }) => ({ invalid, error, disabled, label });
const READY = { invalid: null, error: '', disabled: false, label: 'Connect' };
const WAITING = { invalid: null, error: '', disabled: true, label: 'Connecting\u2026' };

describe('connect page', { concurrency: 4 }, () => {
  test('is served under the client policy, whose script-src lists both page scripts', () =>
    withConnectPage({ prefill: DEFAULT_SERVER }, async (page, { response, errors }) => {
      const policy = response.headers()['content-security-policy'];
      assert.ok(policy, 'the page comes with a policy header');
      const hashes = [await scriptHashSource('updater.js'), await scriptHashSource('connect.js')];
      assert.deepEqual(directive(policy, 'script-src'), ["'self'", ...hashes]);
      assert.deepEqual(directive(policy, 'style-src'), ["'self'"]);
      const launchPage = await fetch(site.url('/updater.html'));
      assert.equal(launchPage.headers.get('content-security-policy'), policy, 'the launch page gets the same policy');
      // Its style sheet and script both took effect under that policy.
      const loaded = await page.evaluate(() => ({
        sheets: [...document.styleSheets].map((s) => new URL(s.href).pathname),
        background: getComputedStyle(document.body).backgroundColor,
        titlebar: document.querySelectorAll('.titlebar').length,
      }));
      assert.deepEqual(loaded, { sheets: ['/connect.css'], background: 'rgb(26, 27, 31)', titlebar: 1 });
      assert.equal(await page.title(), 'Connect to Tovel');
      assert.deepEqual(errors, []);
    }));

  const prefills = [
    { name: 'the remembered or default address', answer: DEFAULT_SERVER, value: 'https://tovel.example/' },
    { name: 'no address', answer: { url: null, dev: false }, value: '' },
    { name: 'the dev flag, which changes nothing', answer: { url: 'http://localhost:8065/', dev: true }, value: 'http://localhost:8065/' },
  ];
  for (const row of prefills) {
    test(`prefills, focuses and selects: ${row.name}`, () =>
      withConnectPage({}, async (page, { errors }) => {
        const before = await form(page);
        assert.deepEqual([before.value, before.focused], ['', false], `${row.name}: before the answer`);
        assert.deepEqual((await calls(page))[0].args, undefined, `${row.name}: current_server takes no arguments`);
        await settle(page, 0, true, row.answer);
        const after = await form(page);
        assert.deepEqual(
          { value: after.value, focused: after.focused, selection: after.selection },
          { value: row.value, focused: true, selection: [0, row.value.length] },
          row.name,
        );
        // Typing replaces the offered address.
        await page.keyboard.type('chat.example.org');
        assert.equal((await form(page)).value, 'chat.example.org', `${row.name}: typed over`);
        assert.deepEqual(errors, [], row.name);
      }));
  }

  test('without an answer from current_server the field stays empty and unfocused, and the page still works', () =>
    withConnectPage({}, async (page) => {
      await settle(page, 0, false, 'no server');
      const state = await form(page);
      assert.deepEqual([state.value, state.focused], ['', false]);
      await page.click('#submit');
      assert.deepEqual((await connectCalls(page)).map((c) => c.args), [{ url: '' }]);
    }));

  test('an empty submission sends the empty text and shows the refusal, field marked and focused', () =>
    withConnectPage({ prefill: { url: null, dev: false } }, async (page) => {
      await page.click('#submit');
      const [call] = await connectCalls(page);
      assert.deepEqual(call.args, { url: '' }, 'browser validation is off: the empty text is sent');
      assert.deepEqual(call.state, WAITING, 'waiting when connect is called');
      await settle(page, 1, false, EMPTY_REFUSAL);
      assert.deepEqual(await form(page), {
        ...READY,
        value: '',
        focused: true,
        selection: [0, 0],
        invalid: 'true',
        error: EMPTY_REFUSAL,
      });
    }));

  test('while connect is pending, neither a click nor Enter submits again', () =>
    withConnectPage({ prefill: DEFAULT_SERVER }, async (page) => {
      await page.keyboard.press('Enter');
      await waitForCalls(page, 'connect', 1);
      assert.deepEqual(statusOf(await form(page)), WAITING);
      await page.click('#submit', { force: true });
      await page.focus('#url');
      await page.keyboard.press('Enter');
      assert.deepEqual((await connectCalls(page)).map((c) => c.args), [{ url: 'https://tovel.example/' }]);
    }));

  test('a refusal keeps the typed text; the next submission clears mark and error before it calls', () =>
    withConnectPage({ prefill: DEFAULT_SERVER }, async (page) => {
      // Blanks go as typed: the command trims them.
      await page.keyboard.type('  http://chat.example.org  ');
      await page.keyboard.press('Enter');
      const refusal = 'Only https addresses can be used, except on this computer';
      await settle(page, 1, false, refusal);
      const refused = await form(page);
      assert.deepEqual(
        { value: refused.value, focused: refused.focused, invalid: refused.invalid, error: refused.error },
        { value: '  http://chat.example.org  ', focused: true, invalid: 'true', error: refusal },
      );
      assert.deepEqual(statusOf(refused), { ...READY, invalid: 'true', error: refusal });
      await page.click('#submit');
      const [first, second] = await connectCalls(page);
      assert.deepEqual(first.args, { url: '  http://chat.example.org  ' });
      assert.deepEqual(second.args, { url: '  http://chat.example.org  ' });
      assert.deepEqual(second.state, WAITING, 'mark and error cleared before the second call');
    }));

  test('a refusal that is not a text is shown as text', () =>
    withConnectPage({ prefill: DEFAULT_SERVER }, async (page) => {
      await page.click('#submit');
      await settle(page, 1, false, 404);
      assert.equal((await form(page)).error, '404');
    }));

  // [what, refusal]: the error line wraps inside the card, whatever the
  // text; an address's host may be one long word.
  const longRefusals = [
    ['a short sentence', EMPTY_REFUSAL],
    ['a long sentence', 'The address is not valid: '.repeat(12)],
    ['a host of 300 characters without a dot', `The address is not valid: ${'a'.repeat(300)}`],
    ['300 characters and nothing else', 'x'.repeat(300)],
  ];
  for (const [what, refusal] of longRefusals) {
    test(`a refusal stays inside the card: ${what}`, () =>
      withConnectPage({ prefill: DEFAULT_SERVER }, async (page) => {
        await page.click('#submit');
        await settle(page, 1, false, refusal);
        const box = await page.evaluate(() => {
          const error = document.getElementById('error');
          const card = document.querySelector('.card');
          const text = document.createRange();
          text.selectNodeContents(error);
          const style = getComputedStyle(card);
          return {
            shown: error.textContent,
            textRight: text.getBoundingClientRect().right,
            cardInnerRight: card.getBoundingClientRect().right - parseFloat(style.paddingRight),
            overflow: error.scrollWidth - error.clientWidth,
            cardWidth: card.getBoundingClientRect().width,
          };
        });
        assert.equal(box.shown, refusal, what);
        assert.ok(
          box.textRight <= box.cardInnerRight + 0.5,
          `${what}: the text ends at ${box.textRight}, inside the card at ${box.cardInnerRight}`,
        );
        assert.equal(box.overflow, 0, `${what}: the error line overflows by ${box.overflow}px`);
        assert.equal(box.cardWidth, 400, `${what}: the card keeps its width`);
      }));
  }

  test('success leaves the button disabled with "Connecting…" until the window moves on', () =>
    withConnectPage({ prefill: DEFAULT_SERVER }, async (page) => {
      await page.click('#submit');
      await settle(page, 1, true, null);
      assert.deepEqual(statusOf(await form(page)), WAITING);
    }));

  const titlebars = [
    {
      name: 'the main window (value "windows")',
      titlebar: 'windows',
      buttons: [
        { label: 'Minimize', className: 'win-btn', path: 'M0 5h10', call: 'window.minimize' },
        { label: 'Maximize', className: 'win-btn', path: 'M0.5 0.5h9v9h-9z', call: 'window.toggleMaximize' },
        { label: 'Close', className: 'win-btn close', path: 'M0 0l10 10M10 0L0 10', call: 'window.close' },
      ],
    },
    { name: 'another value', titlebar: 'macos', buttons: [] },
    { name: 'an empty value', titlebar: '', bar: false },
    { name: 'no initialization script', titlebar: null, bar: false },
  ];
  for (const row of titlebars) {
    test(`title bar: ${row.name}`, () =>
      withConnectPage({ titlebar: row.titlebar, prefill: DEFAULT_SERVER }, async (page) => {
        const found = await page.evaluate(() => {
          const bars = document.querySelectorAll('.titlebar');
          const bar = bars[0];
          if (!bar) return { count: 0 };
          return {
            count: bars.length,
            first: document.body.firstElementChild === bar,
            dragRegion: bar.getAttribute('data-drag-region'),
            buttons: [...bar.children].map((b) => ({
              tag: b.tagName,
              type: b.type,
              label: b.getAttribute('aria-label'),
              className: b.className,
              dragRegion: b.hasAttribute('data-drag-region'),
              icon: [...b.children].map((svg) => ({
                tag: svg.tagName,
                viewBox: svg.getAttribute('viewBox'),
                hidden: svg.getAttribute('aria-hidden'),
                paths: [...svg.children].map((p) => p.getAttribute('d')),
              })),
            })),
          };
        });
        if (row.bar === false) {
          assert.equal(found.count, 0, `${row.name}: no bar`);
          return;
        }
        assert.deepEqual(
          { count: found.count, first: found.first, dragRegion: found.dragRegion },
          { count: 1, first: true, dragRegion: '' },
          `${row.name}: one bar, first in the body, a drag region`,
        );
        assert.deepEqual(
          found.buttons,
          row.buttons.map((b) => ({
            tag: 'BUTTON',
            type: 'button',
            label: b.label,
            className: b.className,
            dragRegion: false,
            icon: [{ tag: 'svg', viewBox: '0 0 10 10', hidden: 'true', paths: [b.path] }],
          })),
          `${row.name}: buttons`,
        );
        for (const [i, b] of row.buttons.entries()) {
          await page.click(`.titlebar button[aria-label="${b.label}"]`);
          const made = (await calls(page)).slice(1).map((c) => c.cmd);
          assert.deepEqual(made, row.buttons.slice(0, i + 1).map((x) => x.call), `${row.name}: ${b.label} clicked`);
        }
      }));
  }

  // [what, selector, property, value]: the rows of the style sheet that make
  // the page, as Chromium computes them at the main window's size.
  const FONT = 'Inter, -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif';
  const styles = [
    ['root colour scheme', ':root', 'color-scheme', 'dark'],
    ['root font stack', ':root', 'font-family', FONT],
    ['body margin', 'body', 'margin-top', '0px'],
    ['body height', 'body', 'min-height', '800px'],
    ['body padding', 'body', 'padding-left', '16px'],
    ['body background', 'body', 'background-color', 'rgb(26, 27, 31)'],
    ['body text', 'body', 'color', 'rgb(242, 243, 245)'],
    ['body sizing', 'body', 'box-sizing', 'border-box'],
    ['card width', '.card', 'width', '400px'],
    ['card padding', '.card', 'padding-top', '32px'],
    ['card side padding', '.card', 'padding-right', '32px'],
    ['card border', '.card', 'border-top', '1px solid rgb(52, 54, 60)'],
    ['card corners', '.card', 'border-top-left-radius', '16px'],
    ['card background', '.card', 'background-color', 'rgb(35, 36, 40)'],
    ['card text alignment', '.card', 'text-align', 'center'],
    ['mark width', '.mark', 'width', '64px'],
    ['mark height', '.mark', 'height', '64px'],
    ['heading margins', 'h1', 'margin', '16px 0px 8px'],
    ['heading size', 'h1', 'font-size', '24px'],
    ['lead margin', '.lead', 'margin-top', '0px'],
    ['lead colour', '.lead', 'color', 'rgb(181, 186, 193)'],
    ['lead size', '.lead', 'font-size', '14px'],
    ['lead line height', '.lead', 'line-height', '21px'],
    ['hint margin', '.hint', 'margin', '16px 0px 0px'],
    ['hint colour', '.hint', 'color', 'rgb(138, 142, 150)'],
    ['hint size', '.hint', 'font-size', '12px'],
    ['hint line height', '.hint', 'line-height', '18px'],
    ['form margin', 'form', 'margin-top', '24px'],
    ['form alignment', 'form', 'text-align', 'left'],
    ['label display', 'label', 'display', 'block'],
    ['label margin', 'label', 'margin-bottom', '8px'],
    ['label size', 'label', 'font-size', '12px'],
    ['label weight', 'label', 'font-weight', '600'],
    ['label spacing', 'label', 'letter-spacing', '0.48px'],
    ['label capitals', 'label', 'text-transform', 'uppercase'],
    ['label colour', 'label', 'color', 'rgb(181, 186, 193)'],
    ['field width', '#url', 'width', '334px'],
    ['field height', '#url', 'height', '40px'],
    ['field padding', '#url', 'padding', '0px 12px'],
    ['field border', '#url', 'border-top', '1px solid rgb(52, 54, 60)'],
    ['field corners', '#url', 'border-top-left-radius', '8px'],
    ['field background', '#url', 'background-color', 'rgb(26, 27, 31)'],
    ['field text', '#url', 'color', 'rgb(242, 243, 245)'],
    ['field font', '#url', 'font-family', FONT],
    ['field font size', '#url', 'font-size', '15px'],
    ['field cursor', '#url', 'cursor', 'text'],
    ['error height', '#error', 'min-height', '20px'],
    ['error margin', '#error', 'margin-top', '8px'],
    ['error colour', '#error', 'color', 'rgb(242, 114, 122)'],
    ['error size', '#error', 'font-size', '13px'],
    ['error wrapping', '#error', 'overflow-wrap', 'anywhere'],
    ['button width', '#submit', 'width', '334px'],
    ['button height', '#submit', 'height', '40px'],
    ['button margin', '#submit', 'margin-top', '8px'],
    // None of the engine's own, which differs between engines.
    ['button padding', '#submit', 'padding', '0px'],
    ['button border', '#submit', 'border-top-style', 'none'],
    ['button corners', '#submit', 'border-top-left-radius', '8px'],
    ['button background', '#submit', 'background-color', 'rgb(75, 85, 236)'],
    ['button text', '#submit', 'color', 'rgb(255, 255, 255)'],
    ['button font', '#submit', 'font-family', FONT],
    ['button font size', '#submit', 'font-size', '14px'],
    ['button weight', '#submit', 'font-weight', '600'],
    ['button cursor', '#submit', 'cursor', 'pointer'],
    ['title bar position', '.titlebar', 'position', 'fixed'],
    ['title bar top', '.titlebar', 'top', '0px'],
    ['title bar width', '.titlebar', 'width', '1280px'],
    ['title bar height', '.titlebar', 'height', '32px'],
    ['title bar layout', '.titlebar', 'display', 'flex'],
    ['title bar buttons at the right', '.titlebar', 'justify-content', 'flex-end'],
    ['title bar selection', '.titlebar', 'user-select', 'none'],
    ['window button width', '.win-btn', 'width', '46px'],
    ['window button height', '.win-btn', 'height', '32px'],
    ['window button border', '.win-btn', 'border-top-style', 'none'],
    ['window button background', '.win-btn', 'background-color', 'rgba(0, 0, 0, 0)'],
    ['window button colour', '.win-btn', 'color', 'rgb(181, 186, 193)'],
    ['window button icon centred', '.win-btn', 'justify-content', 'center'],
    ['window button icon centred vertically', '.win-btn', 'align-items', 'center'],
    // Where the window-button rule is silent, the general button rule holds.
    ['window button top margin', '.win-btn', 'margin-top', '8px'],
    ['window button padding', '.win-btn', 'padding', '0px'],
    ['window button corners', '.win-btn', 'border-top-left-radius', '8px'],
    ['window button weight', '.win-btn', 'font-weight', '600'],
    ['window button cursor', '.win-btn', 'cursor', 'pointer'],
    ['window icon width', '.win-btn svg', 'width', '10px'],
    ['window icon height', '.win-btn svg', 'height', '10px'],
    ['window icon fill', '.win-btn svg', 'fill', 'none'],
    ['window icon stroke', '.win-btn svg', 'stroke', 'rgb(181, 186, 193)'],
    ['window icon stroke width', '.win-btn svg', 'stroke-width', '1px'],
  ];

  async function computed(page, selector, property) {
    return page.evaluate(
      ({ selector, property }) => {
        const element = selector === ':root' ? document.documentElement : document.querySelector(selector);
        return element ? getComputedStyle(element).getPropertyValue(property) : `no element ${selector}`;
      },
      { selector, property },
    );
  }

  test('computed styles of the page at the main window size', () =>
    withConnectPage({ prefill: DEFAULT_SERVER }, async (page) => {
      // The mouse stays away from the page, so no hover rule applies.
      for (const [what, selector, property, value] of styles)
        assert.equal(await computed(page, selector, property), value, `${what}: ${selector} ${property}`);
    }));

  // [state, how to get there, selector, property, value]
  const states = [
    ['field refused', 'refuse', '#url', 'border-top-color', 'rgb(242, 114, 122)'],
    ['field focused', 'prefill', '#url', 'outline', 'rgb(75, 85, 236) solid 2px'],
    ['field focused', 'prefill', '#url', 'outline-offset', '2px'],
    ['button focused from the keyboard', 'tab', '#submit', 'outline', 'rgb(75, 85, 236) solid 2px'],
    ['button focused from the keyboard', 'tab', '#submit', 'outline-offset', '2px'],
    ['button under the pointer', 'hover #submit', '#submit', 'background-color', 'rgb(61, 71, 216)'],
    ['button disabled', 'wait', '#submit', 'opacity', '0.6'],
    ['button disabled', 'wait', '#submit', 'cursor', 'default'],
    ['window button under the pointer', 'hover .win-btn', '.win-btn', 'background-color', 'rgb(35, 36, 40)'],
    ['window button under the pointer', 'hover .win-btn', '.win-btn', 'color', 'rgb(242, 243, 245)'],
    ['close button under the pointer', 'hover .close', '.close', 'background-color', 'rgb(232, 17, 35)'],
    ['close button under the pointer', 'hover .close', '.close', 'color', 'rgb(255, 255, 255)'],
  ];
  const hows = [...new Set(states.map(([, how]) => how))];
  for (const how of hows) {
    const rows = states.filter((row) => row[1] === how);
    test(`computed styles: ${rows[0][0]}`, () =>
      withConnectPage({ prefill: DEFAULT_SERVER }, async (page) => {
        if (how === 'refuse') {
          await page.click('#submit');
          await settle(page, 1, false, EMPTY_REFUSAL);
          await page.mouse.move(0, 799);
        } else if (how === 'tab') {
          await page.keyboard.press('Tab');
        } else if (how === 'wait') {
          await page.click('#submit');
          await page.mouse.move(0, 799);
        } else if (how.startsWith('hover ')) {
          await page.hover(how.slice('hover '.length));
        }
        for (const [state, , selector, property, value] of rows)
          assert.equal(await computed(page, selector, property), value, `${state}: ${selector} ${property}`);
      }));
  }

  test('screenshots at the main window size: offered address, and a refusal', () =>
    withConnectPage({ prefill: DEFAULT_SERVER }, async (page) => {
      await page.screenshot({ path: await screenshotPath('connect.png') });
      await page.keyboard.type('tovel.example:99999');
      await page.keyboard.press('Enter');
      await settle(page, 1, false, 'The address is not valid: invalid port number');
      await page.screenshot({ path: await screenshotPath('connect-refused.png') });
      assert.equal((await form(page)).error, 'The address is not valid: invalid port number');
    }));
});
