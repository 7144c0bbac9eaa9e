// The audio thread's side of the web player: an AudioWorkletProcessor that runs the engine
// inside the audio thread. The main thread compiles the engine and hands the compiled
// WebAssembly.Module over with port.postMessage (a worklet cannot fetch), together with the
// module file's bytes; the engine renders at the context's own sample rate in blocks of 4096
// frames ahead of what is played, and each 128-frame quantum is served from them as floats
// (sample / 32768).
//
// Messages to the processor:  {type: 'start', engine: WebAssembly.Module, bytes: Uint8Array,
//                               song: 0-based song}
// Messages from it:           {type: 'ready'} once the player exists, {type: 'ended'} after
//                               the last frame, {type: 'error', message}
const BlockFrames = 4096;

class EngineProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.engine = null; // the instance's exports
    this.module = 0; // the loaded module and its player in the engine's memory, 0 none
    this.player = 0;
    this.block = 0; // BlockFrames stereo 16-bit frames in the engine's memory
    this.frames = 0; // frames of the block rendered and not yet played
    this.played = 0; // of those, frames already played
    this.ended = false;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(message) {
    if (message.type !== 'start') return;
    try {
      // Synchronous instantiation: the module is compiled already, and process() must not see
      // a half-made engine.
      this.engine = new WebAssembly.Instance(message.engine, {}).exports;
      const engine = this.engine;
      const data = engine.web_alloc(message.bytes.length);
      new Uint8Array(engine.memory.buffer, data, message.bytes.length).set(message.bytes);
      this.module = engine.web_load(data, message.bytes.length);
      engine.web_release(data);
      if (this.module === 0) throw new Error(`the module does not load (${engine.web_load_error()})`);
      // sampleRate is the context's rate, a global of the worklet scope.
      this.player = engine.web_player_create(this.module, sampleRate, message.song ?? 0);
      if (this.player === 0) throw new Error('no player for this module');
      this.block = engine.web_alloc(BlockFrames * 4);
      this.port.postMessage({ type: 'ready' });
    } catch (error) {
      this.port.postMessage({ type: 'error', message: String(error?.message ?? error) });
    }
  }

  // Renders the next block; false when the render has ended.
  refill() {
    this.frames = this.engine.web_render(this.player, this.block, BlockFrames);
    this.played = 0;
    return this.frames > 0;
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    if (this.player === 0 || this.ended) return true;
    for (let k = 0; k < left.length; ) {
      if (this.played === this.frames && !this.refill()) {
        this.ended = true;
        this.port.postMessage({ type: 'ended' });
        break;
      }
      // The memory may grow during a render, so the view is taken after it.
      const samples = new Int16Array(this.engine.memory.buffer, this.block, this.frames * 2);
      const count = Math.min(left.length - k, this.frames - this.played);
      for (let i = 0; i < count; i++) {
        left[k + i] = samples[2 * (this.played + i)] / 32768;
        right[k + i] = samples[2 * (this.played + i) + 1] / 32768;
      }
      k += count;
      this.played += count;
    }
    return true;
  }
}

registerProcessor('dbmod-engine', EngineProcessor);
