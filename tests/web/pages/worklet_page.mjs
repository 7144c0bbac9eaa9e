// The AudioWorklet path in an OfflineAudioContext: the engine compiled here, handed to the
// worklet, rendering there; the result is compared with the engine's samples rendered on this
// thread. window.runWorklet(golden case, frames, rate) resolves to a report for the test.
import { instantiateEngine, renderFrames } from '../engine_render.mjs';
import { startEngineNode } from '/site/engine_node.js';

async function runWorklet(golden, frames, rate) {
  const engineModule = await WebAssembly.compileStreaming(fetch('/site/dbmod.wasm'));
  const bytes = new Uint8Array(await (await fetch(`/fixtures/${golden.file}`)).arrayBuffer());
  const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: rate });
  const node = await startEngineNode(context, engineModule, bytes, golden.song);
  node.connect(context.destination);
  const rendered = await context.startRendering();

  // The same frames from the engine on this thread, at the same rate.
  const engine = await instantiateEngine(engineModule);
  const expected = renderFrames(engine, bytes, golden.song, frames, rate);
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

// What starting the engine in the audio thread on the bytes of file says: 'ready', or the
// error's words.
async function startWorklet(file) {
  const engineModule = await WebAssembly.compileStreaming(fetch('/site/dbmod.wasm'));
  const bytes = new Uint8Array(await (await fetch(file)).arrayBuffer());
  const context = new OfflineAudioContext({ numberOfChannels: 2, length: 128, sampleRate: 44100 });
  try {
    await startEngineNode(context, engineModule, bytes, 0, 5000);
    return 'ready';
  } catch (error) {
    return error.message;
  }
}

window.runWorklet = runWorklet;
window.startWorklet = startWorklet;
window.pageReady = true;
