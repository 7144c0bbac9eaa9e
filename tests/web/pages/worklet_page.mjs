// The AudioWorklet path in an OfflineAudioContext: the engine compiled here, handed to the
// worklet, rendering there through dbmod.js; the result is compared with the samples of the
// same render made on this thread. window.runWorklet(file, song, frames, rate) resolves to a
// report for the test; window.startWorklet(file) to what starting the engine there says.
import { compileEngine, loadEngine } from '/site/dbmod.js';
import { startEngineNode } from '/site/engine_node.js';

async function fileBytes(file) {
  return new Uint8Array(await (await fetch(file)).arrayBuffer());
}

async function runWorklet(file, song, frames, rate) {
  const engineModule = await compileEngine();
  const bytes = await fileBytes(file);
  const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: rate });
  const node = await startEngineNode(context, engineModule, bytes, song);
  node.connect(context.destination);
  const rendered = await context.startRendering();

  // The same frames on this thread, with the same settings: the player's own.
  const engine = await loadEngine(engineModule);
  const module = engine.loadModule(bytes);
  const player = module.createPlayer(rate);
  player.selectSong(song);
  const expected = player.renderS16(frames);
  module.free();
  const left = rendered.getChannelData(0);
  const right = rendered.getChannelData(1);
  let mismatches = 0;
  let first = -1;
  let nonZero = 0;
  for (let i = 0; i < frames; i++) {
    const l = expected[2 * i] / 32768;
    const r = expected[2 * i + 1] / 32768;
    if (l !== 0 || r !== 0) nonZero++;
    if (left[i] !== l || right[i] !== r) {
      if (first < 0) first = i;
      mismatches++;
    }
  }
  return { frames: rendered.length, mismatches, first, nonZero };
}

async function startWorklet(file) {
  const engineModule = await compileEngine();
  const context = new OfflineAudioContext({ numberOfChannels: 2, length: 128, sampleRate: 44100 });
  try {
    await startEngineNode(context, engineModule, await fileBytes(file), 0, 5000);
    return 'ready';
  } catch (error) {
    return error.message;
  }
}

window.runWorklet = runWorklet;
window.startWorklet = startWorklet;
window.pageReady = true;
