// The audio thread's side of the web player: an AudioWorkletProcessor that runs the engine
// inside the audio thread through dbmod.js. The main thread compiles the engine and hands the
// compiled WebAssembly.Module over with port.postMessage (a worklet cannot fetch), together with
// the module file's bytes; the player renders at the context's own sample rate in blocks of
// 4096 frames ahead of what is played, and each 128-frame quantum is served from them as floats
// (sample / 32768).
//
// Messages to the processor:  {type: 'start', engine: WebAssembly.Module, bytes: Uint8Array,
//                               song: 0-based song}
// Messages from it:           {type: 'ready'} once the player exists, {type: 'ended'} after
//                               the last frame, {type: 'error', message}
//
// Everything here and in dbmod.js uses only what a worklet scope has: no fetch, TextDecoder,
// timers or performance (see engine_node.js for what happens otherwise).
import { BlockFrames, loadEngine } from './dbmod.js';

class EngineProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.module = null; // the dbmod.js module and player, null until started
    this.player = null;
    this.samples = new Int16Array(0); // the block rendered ahead, interleaved stereo
    this.played = 0; // frames of it already played
    this.ended = false;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  async receive(message) {
    if (message.type !== 'start') return;
    try {
      const engine = await loadEngine(message.engine);
      this.module = engine.loadModule(message.bytes);
      // sampleRate is the context's rate, a global of the worklet scope.
      const player = this.module.createPlayer(sampleRate);
      player.selectSong(message.song ?? 0);
      this.player = player;
      this.port.postMessage({ type: 'ready' });
    } catch (error) {
      this.port.postMessage({ type: 'error', message: String(error?.message ?? error) });
    }
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    if (this.player === null || this.ended) return true;
    for (let k = 0; k < left.length; ) {
      if (this.played * 2 === this.samples.length) {
        this.samples = this.player.renderS16(BlockFrames);
        this.played = 0;
        if (this.samples.length === 0) {
          this.ended = true;
          this.port.postMessage({ type: 'ended' });
          break;
        }
      }
      const count = Math.min(left.length - k, this.samples.length / 2 - this.played);
      for (let i = 0; i < count; i++) {
        left[k + i] = this.samples[2 * (this.played + i)] / 32768;
        right[k + i] = this.samples[2 * (this.played + i) + 1] / 32768;
      }
      k += count;
      this.played += count;
    }
    return true;
  }
}

registerProcessor('dbmod-engine', EngineProcessor);
