// The player page (web/index.html) in headless Chromium, used as a person uses it: a file
// through the file input plays and its rows advance, pause holds the row, the seek bar lands on
// the time asked (the row shown is the library's at that frame), a digit key mutes its track
// (its meter, the library's peak, falls to nothing while others go on), a bad file shows the
// library's words and the page goes on playing, n moves to the next of several files, ?url=
// opens a file of the server, a 64-track module with echo plays through a busy page thread
// without a gap, and at a phone's width nothing runs off the side. A screenshot of
// the page playing is checked not to be blank and written to DBM_PAGE_SCREENSHOT (when set).
// Headless Chromium by default; with DBM_PAGE_BROWSER=firefox, headless Firefox.
//
//   node page_test.mjs SITE_FOLDER FIXTURE_FOLDER
//   node page_test.mjs --mock        the page from web/ with page_mock_dbmod.js as dbmod.js
import { copyFile, cp, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage, startServer } from './browser.mjs';
import { launchFirefox } from './page_firefox.mjs';
import { requireFiles } from './skip.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const mock = process.argv[2] === '--mock';
let siteFolder = process.argv[2];
let scratch = null;
if (mock) {
  // The page's own files around the stand-in, and a "module" it accepts.
  scratch = await mkdtemp(join(tmpdir(), 'dbmod-page-'));
  siteFolder = join(scratch, 'site');
  await cp(join(here, '../../web'), siteFolder, {
    recursive: true,
    dereference: true, // a copy, never a link into the sources
    filter: (path) => !/\.(c|cpp|txt)$|interim/.test(path),
  });
  await copyFile(join(here, 'page_mock_dbmod.js'), join(siteFolder, 'dbmod.js'));
  await writeFile(join(siteFolder, 'demo.dbm'), 'DBM0\x03\x00\x00\x00 and the rest');
} else if (!siteFolder) {
  console.error('usage: node page_test.mjs SITE_FOLDER FIXTURE_FOLDER | --mock');
  process.exit(2);
} else {
  await requireFiles(
    ['index.html', 'dbmod.js', 'dbmod.wasm', 'demo.dbm'].map((file) => join(siteFolder, file)),
    'make web builds it',
  );
}
const demoFile = join(siteFolder, 'demo.dbm');
// heavy.dbm of page_heavy_module, beside the web fixtures (none for the stand-in).
const heavyFile = mock ? null : join(process.argv[3] ?? '', 'heavy.dbm');
if (heavyFile !== null) await requireFiles([heavyFile], 'the test Web.PageHeavyModule writes it');
const badFile = join(scratch ?? (scratch = await mkdtemp(join(tmpdir(), 'dbmod-page-'))), 'not-a-module.dbm');
await writeFile(badFile, 'This is a text file, not a module.\n');

const server = await startServer({ '/site/': siteFolder });
const chromium = process.env.DBM_PAGE_BROWSER === 'firefox' ? await launchFirefox() : await launchBrowser();
let passed = 0;
let failed = 0;
function check(ok, what, detail = '') {
  ok ? passed++ : failed++;
  console.log(`${ok ? 'ok' : 'FAIL'} ${what}${detail ? `: ${detail}` : ''}`);
}

// Waits for condition (a function run in the page, with args) to be truthy; false after the
// time limit, which only keeps a broken page from hanging the test.
async function waitFor(page, condition, ...args) {
  try {
    await page.waitForFunction(condition, { timeout: 20000, polling: 50 }, ...args);
    return true;
  } catch {
    return false;
  }
}

// The moment the page shows: the status line's numbers, the time and the meters.
const shown = (page) =>
  page.evaluate(() => {
    const status = document.getElementById('status').dataset;
    return {
      frame: Number(status.frame ?? -1),
      order: Number(status.order ?? -1),
      row: Number(status.row ?? -1),
      time: document.getElementById('time-heard').textContent,
      peaks: Array.from(document.querySelectorAll('.meter'), (meter) => Number(meter.dataset.peak ?? 0)),
      message: document.getElementById('message').hidden ? '' : document.getElementById('message').textContent,
      fileLine: document.getElementById('file-line').textContent,
      play: document.getElementById('play').textContent,
    };
  });

// Rows shown over a while of playing (distinct row changes seen).
async function rowsSeen(page, changes) {
  return page.evaluate(
    (wanted) =>
      new Promise((resolve) => {
        const seen = [];
        const started = performance.now();
        const look = () => {
          const { order, row } = document.getElementById('status').dataset;
          const key = `${order}:${row}`;
          if (seen[seen.length - 1] !== key) seen.push(key);
          if (seen.length > wanted || performance.now() - started > 15000) resolve(seen);
          else setTimeout(look, 20);
        };
        look();
      }),
    changes,
  );
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Keeps the page's thread busy for 1.5 s while it plays; resolves to {short: quanta the
// worklet ran short of frames meanwhile, seconds: the time played meanwhile}.
async function busyThread(page, rate) {
  const starved = () => page.$eval('#status', (status) => Number(status.dataset.starved));
  const starvedBefore = await starved();
  const frameBefore = (await shown(page)).frame;
  await page.evaluate(() => {
    const start = performance.now();
    while (performance.now() - start < 1500);
  });
  await pause(300);
  return { short: (await starved()) - starvedBefore, seconds: ((await shown(page)).frame - frameBefore) / rate };
}

try {
  const page = await openPage(chromium.browser, `${server.origin}/site/index.html`);
  await page.setViewport({ width: 1100, height: 900 });
  check(await waitFor(page, () => document.body.dataset.ready === 'true'), 'the page starts');

  // A file through the file input plays at once; its rows advance.
  const input = await page.$('#file-input');
  await input.uploadFile(demoFile);
  check(await waitFor(page, () => Number(document.getElementById('status').dataset.frame) > 0), 'the file plays');
  const name = await page.$eval('#module-name', (element) => element.textContent);
  check(name.length > 0, 'the module name is shown', name);
  const rows = await rowsSeen(page, 4);
  check(rows.length > 4, 'rows advance', rows.join(' '));

  // Pause holds the row and the time.
  await page.click('#play');
  check(await waitFor(page, () => document.getElementById('play').textContent === 'Play'), 'pause');
  await pause(300); // what was on its way to the output has been heard
  const paused = await shown(page);
  await pause(1000);
  const still = await shown(page);
  check(
    paused.frame === still.frame && paused.row === still.row && paused.order === still.order,
    'pause holds the row',
    `${paused.order}:${paused.row} frame ${paused.frame}, then ${still.order}:${still.row} frame ${still.frame}`,
  );

  // The seek bar, set to a time and let go, lands on that time's frame; the row shown is the
  // library's at that frame.
  const rate = await page.evaluate(async () => {
    const context = new AudioContext();
    const rate = context.sampleRate;
    await context.close();
    return rate;
  });
  const seconds = 5.25;
  await page.evaluate((to) => {
    const seek = document.getElementById('seek');
    seek.value = String(to);
    seek.dispatchEvent(new Event('input', { bubbles: true }));
    seek.dispatchEvent(new Event('change', { bubbles: true }));
  }, seconds);
  const target = Math.floor(seconds * rate);
  check(
    await waitFor(page, (frame) => Number(document.getElementById('status').dataset.frame) === frame, target),
    'a seek lands on the time asked',
    `frame ${target}`,
  );
  const afterSeek = await shown(page);
  const expected = await page.evaluate(
    async (file, frame, rate) => {
      const { loadEngine } = await import('/site/dbmod.js');
      const engine = await loadEngine();
      const bytes = new Uint8Array(await (await fetch(file)).arrayBuffer());
      const module = engine.loadModule(bytes);
      const player = module.createPlayer(rate);
      player.seekFrame(frame);
      const { order, row } = player.position;
      module.free();
      return { order, row };
    },
    '/site/demo.dbm',
    target,
    rate,
  );
  check(
    afterSeek.order === expected.order && afterSeek.row === expected.row && afterSeek.time === '0:05',
    'the row and time shown are those of the frame',
    `shown ${afterSeek.order}:${afterSeek.row} ${afterSeek.time}, library ${expected.order}:${expected.row}`,
  );

  // Play again: on from the frame sought.
  await page.click('#play');
  check(
    await waitFor(page, (frame) => Number(document.getElementById('status').dataset.frame) > frame, target),
    'play goes on from there',
  );

  // A busy page thread does not make the sound skip: the worklet is never short of frames.
  const busy = await busyThread(page, rate);
  check(
    busy.short === 0 && busy.seconds > 1.5,
    'a busy page thread does not make the sound skip',
    `${busy.short} quanta short, ${busy.seconds.toFixed(2)} s played`,
  );

  // Space pauses and resumes, once each, also with the play button focused (clicked last).
  const playText = () => page.$eval('#play', (button) => button.textContent);
  await page.keyboard.press(' ');
  await pause(200);
  const spacePaused = await playText();
  await page.keyboard.press(' ');
  await pause(200);
  check(spacePaused === 'Play' && (await playText()) === 'Pause', 'space pauses and resumes');

  // A digit key mutes its track: the loudest of the first ten falls silent, the others go on.
  const loudest = new Array(10).fill(0);
  for (let i = 0; i < 20; i++) {
    (await shown(page)).peaks.slice(0, 10).forEach((peak, track) => (loudest[track] = Math.max(loudest[track], peak)));
    await pause(50);
  }
  const track = loudest.indexOf(Math.max(...loudest));
  await page.keyboard.press(String((track + 1) % 10));
  const pressed = await page.$eval(`.track:nth-child(${track + 1}) button`, (b) => b.getAttribute('aria-pressed'));
  check(pressed === 'true', `key ${(track + 1) % 10} marks track ${track + 1} muted`);
  await pause(1500); // the mute reaches the output
  let mutedPeak = 0;
  let others = 0;
  for (let i = 0; i < 20; i++) {
    const { peaks } = await shown(page);
    mutedPeak = Math.max(mutedPeak, peaks[track]);
    others = Math.max(others, ...peaks.filter((_, t) => t !== track));
    await pause(50);
  }
  check(
    loudest[track] > 0 && mutedPeak === 0 && others > 0,
    `the mute silences track ${track + 1}`,
    `peak before ${loudest[track]}, after ${mutedPeak}; others ${others}`,
  );
  await page.keyboard.press(String((track + 1) % 10));

  // The screenshot: the page playing, not blank.
  await pause(500);
  const png = await page.screenshot({ type: 'png' });
  const picture = await page.evaluate(async (base64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${base64}`;
    await image.decode();
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    const colours = new Map();
    for (let i = 0; i < pixels.length; i += 4) {
      const key = (pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2];
      colours.set(key, (colours.get(key) ?? 0) + 1);
    }
    const background = Math.max(...colours.values());
    return { width: image.width, colours: colours.size, other: 1 - background / (pixels.length / 4) };
  }, Buffer.from(png).toString('base64'));
  check(
    picture.colours > 16 && picture.other > 0.03,
    'the screenshot is not blank',
    `${picture.colours} colours, ${(picture.other * 100).toFixed(1)} % off the background`,
  );
  if (process.env.DBM_PAGE_SCREENSHOT) await writeFile(process.env.DBM_PAGE_SCREENSHOT, png);

  // A bad file: the library's words on the page, and the module before it plays on.
  const words = await page.evaluate(async () => {
    const { loadEngine } = await import('/site/dbmod.js');
    const engine = await loadEngine();
    try {
      engine.loadModule(new TextEncoder().encode('This is a text file, not a module.\n'));
      return '';
    } catch (error) {
      return error.message;
    }
  });
  const before = (await shown(page)).frame;
  await input.uploadFile(badFile);
  check(
    await waitFor(page, () => !document.getElementById('message').hidden),
    'a bad file shows its error',
  );
  const bad = await shown(page);
  check(
    words.length > 0 && bad.message === `not-a-module.dbm: ${words}`,
    'in the library\'s words',
    bad.message,
  );
  check(
    await waitFor(page, (frame) => Number(document.getElementById('status').dataset.frame) > frame + 4096, before),
    'the page goes on playing',
  );

  // Several files: n moves to the next.
  await input.uploadFile(demoFile, demoFile);
  check(await waitFor(page, () => document.getElementById('file-line').textContent.startsWith('file 1 of 2')), 'two files open');
  await page.keyboard.press('n');
  check(await waitFor(page, () => document.getElementById('file-line').textContent.startsWith('file 2 of 2')), 'n plays the next');

  // A module that costs the engine about as much as any (64 tracks, all with echo and sounding)
  // plays with a busy page thread and no quantum short of frames either.
  if (heavyFile !== null) {
    await input.uploadFile(heavyFile);
    check(
      await waitFor(page, () => document.getElementById('module-name').textContent.startsWith('Sixty-four')),
      'the 64-track module opens',
    );
    check(await waitFor(page, () => Number(document.getElementById('status').dataset.frame) > 8192), 'it plays');
    const heavy = await busyThread(page, rate);
    check(
      heavy.short === 0 && heavy.seconds > 1.5,
      'the 64-track module plays through a busy page thread without a gap',
      `${heavy.short} quanta short, ${heavy.seconds.toFixed(2)} s played`,
    );
  }

  // ?url= on the same server, and a phone's width.
  const phone = await openPage(chromium.browser, `${server.origin}/site/index.html?url=demo.dbm`);
  await phone.setViewport({ width: 390, height: 844, isMobile: true });
  check(
    await waitFor(phone, () => Number(document.getElementById('status').dataset.frame) > 0),
    '?url= opens a file of the server',
  );
  const overflow = await phone.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  check(overflow <= 0, 'at a phone\'s width nothing runs off the side', `${overflow} pixels over`);
} finally {
  await chromium.close();
  await server.close();
  if (scratch !== null) await rm(scratch, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 && passed > 0 ? 0 : 1;
