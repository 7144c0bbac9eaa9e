// The WebAssembly engine in node: each variant renders every golden case to the digest of the
// native engine's rendering (written by write_web_fixtures).
//
//   node node_golden.mjs SITE_FOLDER FIXTURE_FOLDER
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { instantiateEngine, renderFrames, sha256Hex } from './engine_render.mjs';
import { requireFiles } from './skip.mjs';

const [siteFolder, fixtureFolder] = process.argv.slice(2);
if (!siteFolder || !fixtureFolder) {
  console.error('usage: node node_golden.mjs SITE_FOLDER FIXTURE_FOLDER');
  process.exit(2);
}

const variants = ['dbmod.wasm', 'dbmod-scalar.wasm'];
await requireFiles(variants.map((v) => join(siteFolder, v)), 'make web builds it');
const manifest = JSON.parse(await readFile(join(fixtureFolder, 'manifest.json'), 'utf8'));
let passed = 0;
let failed = 0;
for (const variant of variants) {
  const engine = await instantiateEngine(await readFile(join(siteFolder, variant)));
  for (const golden of manifest.cases) {
    const bytes = new Uint8Array(await readFile(join(fixtureFolder, golden.file)));
    const digest = await sha256Hex(renderFrames(engine, bytes, golden.song, golden.frames));
    if (digest === golden.sha256) {
      passed++;
      console.log(`ok ${variant} ${golden.name}`);
    } else {
      failed++;
      console.log(`FAIL ${variant} ${golden.name}: ${digest}, native ${golden.sha256}`);
    }
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 && passed > 0 ? 0 : 1;
