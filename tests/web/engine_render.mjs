// Renders modules with the WebAssembly engine as the native golden renderings do
// (tests/support/golden_render.h): a player at 44100 Hz and 16 dB, asked for 4096 frames at a
// time until the frames are complete, asking again for those a stopped player leaves out.
// Runs in node and in the browser alike.

const RequestFrames = 4096;

// The engine's exports, from the bytes of a .wasm file or a compiled WebAssembly.Module.
export async function instantiateEngine(wasm) {
  const module = wasm instanceof WebAssembly.Module ? wasm : await WebAssembly.compile(wasm);
  const instance = await WebAssembly.instantiate(module, {});
  return instance.exports;
}

// A module loaded from bytes (a Uint8Array) into the engine; throws when it does not load.
export function loadModule(engine, bytes) {
  const data = engine.web_alloc(bytes.length);
  new Uint8Array(engine.memory.buffer, data, bytes.length).set(bytes);
  const module = engine.web_load(data, bytes.length);
  engine.web_release(data);
  if (module === 0) throw new Error(`the module does not load (error ${engine.web_load_error()})`);
  return module;
}

// frames stereo frames of song (0-based) of the module in bytes at rate Hz, as interleaved
// 16-bit samples.
export function renderFrames(engine, bytes, song, frames, rate = 44100) {
  const module = loadModule(engine, bytes);
  const player = engine.web_player_create(module, rate, song);
  if (player === 0) throw new Error('no player');
  const block = engine.web_alloc(RequestFrames * 4);
  const out = new Int16Array(frames * 2);
  let done = 0;
  while (done < frames) {
    const ask = Math.min(RequestFrames, frames - done);
    const got = engine.web_render(player, block, ask);
    // The memory may have grown during the render, so the view is taken afterwards.
    out.set(new Int16Array(engine.memory.buffer, block, got * 2), done * 2);
    done += got;
  }
  engine.web_release(block);
  engine.web_player_free(player);
  engine.web_module_free(module);
  return out;
}

// SHA-256 of the samples as little-endian bytes (the byte order of WebAssembly's memory and of
// every machine these run on), in lower-case hexadecimal.
export async function sha256Hex(samples) {
  const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}
