// dbmod.js against the native library, in node and in headless Chromium: each engine variant
// renders the fixtures' renders to the native digests, seeks exactly, keeps its memory over
// 100 loads and refuses a file that is no module (library_checks.mjs). In the browser the page
// imports only dbmod.js from the built site.
//
//   node library_test.mjs node|browser SITE_FOLDER FIXTURE_FOLDER
import { readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { checkAll } from './library_checks.mjs';
import { requireFiles } from './skip.mjs';

const [where, siteFolder, fixtureFolder] = process.argv.slice(2);
if (!['node', 'browser'].includes(where) || !siteFolder || !fixtureFolder) {
  console.error('usage: node library_test.mjs node|browser SITE_FOLDER FIXTURE_FOLDER');
  process.exit(2);
}
const variants = ['dbmod.wasm', 'dbmod-scalar.wasm'];
await requireFiles(
  ['dbmod.js', ...variants].map((file) => join(siteFolder, file)),
  'make web builds it',
);

let results = [];
if (where === 'node') {
  const { loadEngine } = await import(pathToFileURL(join(siteFolder, 'dbmod.js')));
  const manifest = JSON.parse(await readFile(join(fixtureFolder, 'manifest.json'), 'utf8'));
  const fileBytes = async (file) => new Uint8Array(await readFile(join(fixtureFolder, file)));
  for (const variant of variants) {
    const engine = await loadEngine(await readFile(join(siteFolder, variant)));
    for (const result of await checkAll(engine, manifest, fileBytes)) {
      results.push({ ...result, name: `${variant} ${result.name}` });
    }
  }
} else {
  const { launchBrowser, openPage, startServer } = await import('./browser.mjs');
  const server = await startServer({
    '/site/': siteFolder,
    '/fixtures/': fixtureFolder,
    '/': dirname(fileURLToPath(import.meta.url)),
  });
  const chromium = await launchBrowser();
  try {
    const page = await openPage(chromium.browser, `${server.origin}/pages/library.html`);
    await page.waitForFunction('window.pageReady === true', { timeout: 20000 });
    // undefined: the variant loadEngine chooses by itself.
    for (const variant of [undefined, 'dbmod-scalar.wasm']) {
      for (const result of await page.evaluate((v) => window.runChecks(v), variant)) {
        results.push({ ...result, name: `${variant ?? 'default'} ${result.name}` });
      }
    }
  } finally {
    await chromium.close();
    await server.close();
  }
}
for (const result of results) {
  console.log(`${result.ok ? 'ok' : 'FAIL'} ${result.name}${result.detail ? `: ${result.detail}` : ''}`);
}
const failed = results.filter((result) => !result.ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exitCode = failed === 0 && results.length > 0 ? 0 : 1;
