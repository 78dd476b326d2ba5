// The launch window's page (ui/updater.html, updater.js, updater.css) in
// Chromium, served by the client's own serving code under its policy
// header, at the launch window's size, with a stub page API that the test
// answers and a clock that only the test moves.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './browser.mjs';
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

const LAUNCH_WINDOW = { width: 300, height: 340 };
const NBSP = '\u00a0';

let browser;
let site;

before(async () => {
  [browser, site] = await Promise.all([launchBrowser(), serveEmbeddedPages()]);
});

after(async () => {
  await browser?.close();
  await site?.close();
});

// Opens the launch page with time standing still; its first poll is
// pending when body(page, { response, errors }) runs.
function withLaunchPage({ reducedMotion } = {}, body) {
  const open = async (page) => {
    await page.clock.install({ time: 0 });
    // Far enough ahead that a slow start never passes it first.
    await page.clock.pauseAt(3_600_000);
    const response = await page.goto(site.url('/updater.html'));
    await waitForCalls(page, null, 1);
    return response;
  };
  return withEmbeddedPage(browser, { viewport: LAUNCH_WINDOW, reducedMotion }, open, body);
}

const shown = (page) =>
  page.evaluate(() => {
    const bar = document.getElementById('bar');
    return {
      status: document.getElementById('status').textContent,
      detail: document.getElementById('detail').textContent,
      indeterminate: bar.hasAttribute('data-indeterminate'),
      width: document.getElementById('fill').style.width,
      valuenow: bar.getAttribute('aria-valuenow'),
    };
  });

const waiting = (status) => ({ status, detail: NBSP, indeterminate: true, width: '', valuenow: null });
const progress = (status, detail, percent) => ({
  status,
  detail,
  indeterminate: false,
  width: `${percent}%`,
  valuenow: String(percent),
});
const sliding = (status, detail) => ({ status, detail, indeterminate: true, width: '', valuenow: null });

// Answers the pending poll `index` and lets the next one start.
async function answer(page, index, ok, value) {
  await settle(page, index, ok, value);
  await page.clock.runFor(150);
  await waitForCalls(page, null, index + 2);
}

const downloading = (downloaded, total, version = '0.4.0') => ({ phase: 'downloading', version, downloaded, total });

// [name, startup_status answer, what the page shows]
const rendering = [
  ['the empty phase', { phase: '', version: null, downloaded: 0, total: null }, waiting('Checking for updates…')],
  ['checking', { phase: 'checking', version: null, downloaded: 0, total: null }, waiting('Checking for updates…')],
  [
    '4,560,000 of 10,000,000 bytes',
    downloading(4560000, 10000000),
    progress('Downloading update… 45%', 'Tovel 0.4.0 · 4.6 of 10.0 MB', 45),
  ],
  ['no total announced', downloading(4560000, null), sliding('Downloading update…', 'Tovel 0.4.0 · 4.6 MB')],
  ['an announced total of 0', downloading(1234567, 0), sliding('Downloading update…', 'Tovel 0.4.0 · 1.2 MB')],
  [
    'more received than announced',
    downloading(12000000, 10000000),
    progress('Downloading update… 100%', 'Tovel 0.4.0 · 12.0 of 10.0 MB', 100),
  ],
  [
    'a whole percentage that floating point would miss',
    downloading(570000, 1000000),
    progress('Downloading update… 57%', 'Tovel 0.4.0 · 0.6 of 1.0 MB', 57),
  ],
  [
    'megabytes with one decimal place',
    downloading(12345678, 50000000),
    progress('Downloading update… 24%', 'Tovel 0.4.0 · 12.3 of 50.0 MB', 24),
  ],
  [
    'nothing received yet, no version',
    downloading(0, 5000000, null),
    progress('Downloading update… 0%', ' · 0.0 of 5.0 MB', 0),
  ],
  ['an empty version', downloading(999, null, ''), sliding('Downloading update…', ' · 0.0 MB')],
  [
    'installing',
    { phase: 'installing', version: '0.4.0', downloaded: 10000000, total: 10000000 },
    progress('Installing update…', 'Tovel 0.4.0 · almost there', 100),
  ],
  ['starting', { phase: 'starting', version: '0.4.0', downloaded: 0, total: null }, waiting('Starting Tovel…')],
];

describe('launch page', { concurrency: 4 }, () => {
  test('is served under the client policy and shows the checking state before any answer', () =>
    withLaunchPage({}, async (page, { response, errors }) => {
      const policy = response.headers()['content-security-policy'];
      assert.ok(policy, 'the page comes with a policy header');
      const hashes = [await scriptHashSource('updater.js'), await scriptHashSource('connect.js')];
      assert.deepEqual(directive(policy, 'script-src'), ["'self'", ...hashes]);
      assert.deepEqual(directive(policy, 'style-src'), ["'self'"]);
      assert.equal(await page.title(), 'Tovel');
      assert.deepEqual(await shown(page), waiting('Checking for updates…'));
      assert.deepEqual((await calls(page)).map((c) => [c.cmd, c.args]), [['startup_status', undefined]]);
      const bar = await page.evaluate(() => {
        const b = document.getElementById('bar');
        return ['role', 'aria-label', 'aria-valuemin', 'aria-valuemax'].map((a) => b.getAttribute(a));
      });
      assert.deepEqual(bar, ['progressbar', 'Update progress', '0', '100']);
      assert.deepEqual(errors, []);
    }));

  for (const [name, status, expected] of rendering) {
    test(`renders: ${name}`, () =>
      withLaunchPage({}, async (page) => {
        await settle(page, 0, true, status);
        assert.deepEqual(await shown(page), expected, name);
      }));
  }

  test('going back to a sliding bar drops the width and value of an earlier percentage', () =>
    withLaunchPage({}, async (page) => {
      await answer(page, 0, true, downloading(4560000, 10000000));
      await settle(page, 1, true, { phase: 'starting', version: '0.4.0', downloaded: 4560000, total: 10000000 });
      assert.deepEqual(await shown(page), waiting('Starting Tovel…'));
      const fill = await page.evaluate(() => getComputedStyle(document.getElementById('fill')).animationName);
      assert.equal(fill, 'slide');
    }));

  test('polls one request at a time, 150 ms after each answer, also after a failure', () =>
    withLaunchPage({}, async (page) => {
      const count = async () => (await calls(page)).length;
      // An answer that never comes holds the next request back.
      await page.clock.runFor(5000);
      assert.equal(await count(), 1, 'no second request while the first is pending');

      // [how the pending request ends, what the page shows afterwards]
      const endings = [
        ['answered', true, downloading(4560000, 10000000), 'Downloading update… 45%'],
        ['rejected (the window may be closing)', false, 'window closed', 'Downloading update… 45%'],
        ['answered with something that cannot be shown', true, null, 'Downloading update… 45%'],
        ['answered again', true, { phase: 'starting', version: null, downloaded: 0, total: null }, 'Starting Tovel…'],
      ];
      for (const [i, [how, ok, value, status]] of endings.entries()) {
        await page.clock.runFor(400);
        assert.equal(await count(), i + 1, `${how}: nothing new before the answer`);
        await settle(page, i, ok, value);
        const answeredAt = await page.evaluate(() => performance.now());
        assert.equal((await shown(page)).status, status, `${how}: shown`);
        await page.clock.runFor(149);
        assert.equal(await count(), i + 1, `${how}: nothing within 149 ms of the answer`);
        await page.clock.runFor(1);
        const all = await calls(page);
        assert.equal(all.length, i + 2, `${how}: the next request 150 ms after the answer`);
        assert.deepEqual([all[i + 1].cmd, all[i + 1].at - answeredAt], ['startup_status', 150], how);
      }
    }));

  test('the window moves by its background and the mark', () =>
    withLaunchPage({}, async (page) => {
      const targets = await page.evaluate(() => {
        const mark = document.querySelector('.mark').getBoundingClientRect();
        const at = (x, y) => {
          const e = document.elementFromPoint(x, y);
          return `${e.tagName.toLowerCase()}${e.className?.baseVal !== undefined ? '.' + e.className.baseVal : ''} ${
            e.getAttribute('data-drag-region') === '' ? 'drags' : 'does not drag'
          }`;
        };
        return {
          'the mark': at(mark.x + mark.width / 2, mark.y + mark.height / 2),
          'the mark beside its glyph': at(mark.x + 10, mark.y + mark.height / 2),
          'a corner of the window': at(3, 3),
          'beside the status line': at(5, 200),
          body: document.body.getAttribute('data-drag-region'),
        };
      });
      assert.deepEqual(targets, {
        'the mark': 'svg.mark drags',
        'the mark beside its glyph': 'svg.mark drags',
        'a corner of the window': 'main drags',
        'beside the status line': 'main drags',
        body: '',
      });
    }));

  // [what, selector, property, value] at the launch window's size, before
  // the first answer (the bar slides).
  const FONT = '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Helvetica, Arial, sans-serif';
  const styles = [
    ['root colour scheme', ':root', 'color-scheme', 'dark'],
    ['root font stack', ':root', 'font-family', FONT],
    ['sizing', '#fill', 'box-sizing', 'border-box'],
    ['sizing', 'main', 'box-sizing', 'border-box'],
    ['html margin', ':root', 'margin-top', '0px'],
    ['html height', ':root', 'height', '340px'],
    ['html overflow', ':root', 'overflow', 'hidden'],
    ['html background', ':root', 'background-color', 'rgb(27, 28, 34)'],
    ['body margin', 'body', 'margin-left', '0px'],
    ['body height', 'body', 'height', '340px'],
    ['body overflow', 'body', 'overflow', 'hidden'],
    ['body background', 'body', 'background-color', 'rgb(27, 28, 34)'],
    ['body text', 'body', 'color', 'rgb(241, 242, 246)'],
    ['body selection', 'body', 'user-select', 'none'],
    ['body cursor', 'body', 'cursor', 'default'],
    ['main height', 'main', 'height', '340px'],
    ['main column', 'main', 'flex-direction', 'column'],
    ['main centred across', 'main', 'align-items', 'center'],
    ['main centred along', 'main', 'justify-content', 'center'],
    ['main gap', 'main', 'row-gap', '18px'],
    ['main padding', 'main', 'padding', '32px 36px'],
    [
      'main background',
      'main',
      'background-image',
      'radial-gradient(circle at 50% 34%, rgba(75, 85, 236, 0.22), rgba(0, 0, 0, 0) 58%)',
    ],
    ['mark width', '.mark', 'width', '76px'],
    ['mark height', '.mark', 'height', '76px'],
    ['mark margin', '.mark', 'margin-bottom', '10px'],
    ['mark corners', '.mark', 'border-top-left-radius', '22px'],
    ['mark shadow', '.mark', 'box-shadow', 'rgba(75, 85, 236, 0.7) 0px 10px 30px -8px'],
    ['mark animation', '.mark', 'animation-name', 'breathe'],
    ['mark animation time', '.mark', 'animation-duration', '2.4s'],
    ['mark animation easing', '.mark', 'animation-timing-function', 'ease-in-out'],
    ['mark animation repeats', '.mark', 'animation-iteration-count', 'infinite'],
    ['status margin', '.status', 'margin', '0px'],
    ['status size', '.status', 'font-size', '14px'],
    ['status weight', '.status', 'font-weight', '650'],
    ['status alignment', '.status', 'text-align', 'center'],
    ['detail margin', '.detail', 'margin', '-6px 0px 0px'],
    ['detail height', '.detail', 'min-height', '12px'],
    ['detail size', '.detail', 'font-size', '12px'],
    ['detail colour', '.detail', 'color', 'rgb(154, 157, 176)'],
    ['detail alignment', '.detail', 'text-align', 'center'],
    ['detail figures', '.detail', 'font-variant-numeric', 'tabular-nums'],
    ['bar position', '.bar', 'position', 'relative'],
    ['bar width', '.bar', 'width', '168px'],
    ['bar height', '.bar', 'height', '6px'],
    ['bar overflow', '.bar', 'overflow', 'hidden'],
    ['bar corners', '.bar', 'border-top-left-radius', '999px'],
    ['bar background', '.bar', 'background-color', 'rgb(52, 54, 63)'],
    ['fill position', '#fill', 'position', 'absolute'],
    ['fill left', '#fill', 'left', '0px'],
    ['fill height', '#fill', 'height', '6px'],
    ['fill corners', '#fill', 'border-top-left-radius', '999px'],
    ['fill background', '#fill', 'background-image', 'linear-gradient(90deg, rgb(75, 85, 236), rgb(138, 146, 255))'],
    ['fill transition', '#fill', 'transition', 'width 0.2s ease-out'],
    ['sliding segment width', '#fill', 'width', '60.4688px'],
    ['sliding segment animation', '#fill', 'animation-name', 'slide'],
    ['sliding segment time', '#fill', 'animation-duration', '1.15s'],
    ['sliding segment easing', '#fill', 'animation-timing-function', 'ease-in-out'],
    ['sliding segment repeats', '#fill', 'animation-iteration-count', 'infinite'],
    ['sliding segment alternates', '#fill', 'animation-direction', 'alternate'],
  ];

  const computed = (page, selector, property) =>
    page.evaluate(
      ({ selector, property }) => {
        const element = selector === ':root' ? document.documentElement : document.querySelector(selector);
        return element ? getComputedStyle(element).getPropertyValue(property) : `no element ${selector}`;
      },
      { selector, property },
    );

  test('computed styles at the launch window size', () =>
    withLaunchPage({}, async (page) => {
      for (const [what, selector, property, value] of styles)
        assert.equal(await computed(page, selector, property), value, `${what}: ${selector} ${property}`);
      await settle(page, 0, true, downloading(4560000, 10000000));
      assert.equal(await computed(page, '#fill', 'animation-name'), 'none', 'a percentage stops the sliding');
    }));

  test('the two animations: the mark breathes, the segment slides', () =>
    withLaunchPage({}, async (page) => {
      const frames = await page.evaluate(() => {
        const out = {};
        for (const sheet of document.styleSheets)
          for (const rule of sheet.cssRules)
            if (rule instanceof CSSKeyframesRule)
              out[rule.name] = [...rule.cssRules].map((k) => [k.keyText, k.style.transform]);
        return out;
      });
      assert.deepEqual(frames, {
        slide: [
          ['0%', 'translateX(-10%)'],
          ['100%', 'translateX(190%)'],
        ],
        breathe: [
          ['0%, 100%', 'scale(1)'],
          ['50%', 'scale(1.05)'],
        ],
      });
    }));

  test('with reduced motion preferred nothing moves', () =>
    withLaunchPage({ reducedMotion: 'reduce' }, async (page) => {
      assert.deepEqual(
        [await computed(page, '.mark', 'animation-name'), await computed(page, '#fill', 'animation-name')],
        ['none', 'none'],
      );
    }));

  test('screenshots at the launch window size: checking, and a download under way', () =>
    withLaunchPage({}, async (page) => {
      await page.screenshot({ path: await screenshotPath('updater-checking.png'), animations: 'disabled' });
      await settle(page, 0, true, downloading(4560000, 10000000));
      // The bar's width eases in over 200 ms of the browser's own time.
      await page.waitForTimeout(400);
      await page.screenshot({ path: await screenshotPath('updater-downloading.png'), animations: 'disabled' });
      assert.equal((await shown(page)).status, 'Downloading update… 45%');
    }));
});
