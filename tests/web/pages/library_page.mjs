// A page of our own that imports only dbmod.js from the built site: window.runChecks(variant)
// loads that engine variant and runs the checks against the native library's fixtures.
import { loadEngine } from '/site/dbmod.js';
import { checkAll } from '../library_checks.mjs';

async function fileBytes(file) {
  return new Uint8Array(await (await fetch(`/fixtures/${file}`)).arrayBuffer());
}

window.runChecks = async (variant) => {
  const engine = await loadEngine(variant ? new URL(`/site/${variant}`, location.href) : undefined);
  const manifest = await (await fetch('/fixtures/manifest.json')).json();
  return checkAll(engine, manifest, fileBytes);
};
window.pageReady = true;
