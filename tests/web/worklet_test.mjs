// The AudioWorklet path in headless Chromium: the engine, compiled on the page's thread and
// handed to an AudioWorkletProcessor, renders inside the audio thread of an
// OfflineAudioContext, and what the context renders equals the engine's samples / 32768.
//
//   node worklet_test.mjs SITE_FOLDER FIXTURE_FOLDER
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage, startServer } from './browser.mjs';
import { requireFiles } from './skip.mjs';

const [siteFolder, fixtureFolder] = process.argv.slice(2);
if (!siteFolder || !fixtureFolder) {
  console.error('usage: node worklet_test.mjs SITE_FOLDER FIXTURE_FOLDER');
  process.exit(2);
}
await requireFiles(
  ['dbmod.js', 'dbmod.wasm', 'engine_node.js', 'engine_worklet.js'].map((file) => join(siteFolder, file)),
  'make web builds it',
);

const server = await startServer({
  '/site/': siteFolder,
  '/fixtures/': fixtureFolder,
  '/': dirname(fileURLToPath(import.meta.url)),
});
const chromium = await launchBrowser();
let passed = 0;
let failed = 0;
try {
  const page = await openPage(chromium.browser, `${server.origin}/pages/worklet.html`);
  await page.waitForFunction('window.pageReady === true', { timeout: 20000 });
  // Rates the context may have: the engine renders at the context's own.
  for (const [file, song, rate] of [
    ['commands.dbm', 0, 44100],
    ['echo.dbm', 1, 48000],
    ['demo.dbm', 0, 22050],
  ]) {
    const frames = 5 * 4096 + 300; // several render blocks, and a part of one
    const report = await page.evaluate(
      (f, s, n, r) => window.runWorklet(f, s, n, r),
      `/fixtures/${file}`,
      song,
      frames,
      rate,
    );
    const ok = report.frames === frames && report.mismatches === 0 && report.nonZero > frames / 4;
    ok ? passed++ : failed++;
    console.log(`${ok ? 'ok' : 'FAIL'} ${file} song ${song} at ${rate} Hz: ${JSON.stringify(report)}`);
  }
  // A file the engine refuses is answered with an error, never with silence.
  for (const [file, expected] of [
    ['/pages/worklet.html', /not a DigiBooster module/],
    ['/fixtures/commands.dbm', /^ready$/],
  ]) {
    const answer = await page.evaluate((f) => window.startWorklet(f), file);
    const ok = expected.test(answer);
    ok ? passed++ : failed++;
    console.log(`${ok ? 'ok' : 'FAIL'} start on ${file}: ${answer}`);
  }
} finally {
  await chromium.close();
  await server.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 && passed > 0 ? 0 : 1;
