// The player page's sound: an AudioContext at its own sample rate (the engine renders at any
// rate from 8000 to 192000 Hz, so nothing is resampled), the render worker that runs the engine
// (render_worker.js), the output worklet that plays its blocks (output_worklet.js) and a gain
// for the volume. It knows which frame is heard now, the output latency taken into account,
// and what the blocks around it hold (row, peaks).

const HistorySeconds = 4; // what is kept of the worklet's reports and the blocks' contents

export class Playback {
  // Resolves once the worker and the worklet run; engine is the main thread's Engine of
  // dbmod.js, whose compiled module the worker instantiates again. onEvent receives the
  // worker's 'opened', 'error' and 'end' messages.
  static async create(engine, onEvent) {
    const context = new AudioContext({ latencyHint: 'playback' });
    await context.audioWorklet.addModule(new URL('./output_worklet.js', import.meta.url));
    const node = new AudioWorkletNode(context, 'dbmod-page-output', {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
    });
    const gain = new GainNode(context);
    node.connect(gain).connect(context.destination);
    const worker = new Worker(new URL('./render_worker.js', import.meta.url), { type: 'module' });
    const channel = new MessageChannel();
    node.port.postMessage({ type: 'feed', port: channel.port1 }, [channel.port1]);
    const playback = new Playback(context, node, gain, worker, onEvent);
    await new Promise((resolve, reject) => {
      worker.onerror = (event) => reject(new Error(`the render worker failed: ${event.message ?? ''}`));
      worker.onmessage = (event) => {
        if (event.data.type === 'ready') resolve();
        if (event.data.type === 'error') reject(new Error(event.data.message));
      };
      worker.postMessage(
        { type: 'start', engine: engine.wasmModule, port: channel.port2, rate: context.sampleRate },
        [channel.port2],
      );
    });
    worker.onmessage = (event) => playback.receive(event.data);
    worker.onerror = (event) => onEvent({ type: 'error', message: `the render worker failed: ${event.message ?? ''}` });
    return playback;
  }

  constructor(context, node, gain, worker, onEvent) {
    this.context = context;
    this.rate = context.sampleRate;
    this.node = node;
    this.gain = gain;
    this.worker = worker;
    this.onEvent = onEvent;
    this.heardEntries = []; // [time, generation, frame, frames] per quantum the worklet played
    this.blocks = []; // the worker's block messages, in order
    this.generation = -1; // of the latest block from the worker
    this.pending = null; // {generation, frame}: a jump not heard yet, shown as heard meanwhile
    this.endFrame = new Map(); // generation -> the frame its render ends at
    this.resumedAt = null; // performance.now() of the latest resume, null while paused
    this.last = null; // the latest heard frame, held while the context is suspended
    this.starved = 0; // quanta the worklet had no frames for before the render's end
    node.port.onmessage = (event) => {
      if (event.data.type !== 'heard') return;
      this.addHeard(event.data.entries);
      this.starved = event.data.starved;
    };
  }

  receive(message) {
    if (message.type === 'block') {
      // A jump shows its first frame until it is heard.
      if (message.joining === 'jump') {
        this.pending = { generation: message.generation, frame: message.start };
      }
      this.generation = message.generation;
      this.blocks.push(message);
      this.prune();
      return;
    }
    if (message.type === 'end') this.endFrame.set(message.generation, message.frame);
    if (message.type === 'opened') {
      this.blocks = [];
      this.heardEntries = [];
      this.last = null;
    }
    this.onEvent(message);
  }

  addHeard(entries) {
    for (let i = 0; i < entries.length; i += 4) this.heardEntries.push(entries.slice(i, i + 4));
    const oldest = this.context.currentTime - HistorySeconds;
    while (this.heardEntries.length > 1 && this.heardEntries[0][0] < oldest) this.heardEntries.shift();
  }

  prune() {
    const heard = this.last;
    if (heard === null) return;
    const margin = HistorySeconds * this.rate;
    this.blocks = this.blocks.filter(
      (block) => block.generation >= heard.generation && block.start + block.frames + margin > heard.frame,
    );
  }

  // Tells the worker (render_worker.js lists the messages).
  send(message) {
    this.worker.postMessage(message);
  }

  open(bytes, song, muted) {
    this.send({ type: 'open', bytes, song, muted });
  }

  // The context time whose sample the listener hears now.
  outputTime() {
    const context = this.context;
    if (context.getOutputTimestamp) {
      const stamp = context.getOutputTimestamp();
      if (stamp.contextTime > 0 || context.state !== 'running') {
        const since = context.state === 'running' ? (performance.now() - stamp.performanceTime) / 1000 : 0;
        return Math.min(context.currentTime, stamp.contextTime + Math.max(0, since));
      }
    }
    return context.currentTime - (context.outputLatency || 0) - (context.baseLatency || 0);
  }

  // {generation, frame} heard now, or null before anything plays.
  heard() {
    if (this.context.state !== 'running' && this.last !== null && this.pending === null) return this.last;
    const time = this.outputTime();
    let found = null;
    for (let i = this.heardEntries.length - 1; i >= 0; i--) {
      const [start, generation, frame, frames] = this.heardEntries[i];
      if (start > time) continue;
      const into = Math.min(frames, Math.floor((time - start) * this.rate));
      found = { generation, frame: frame + into };
      break;
    }
    if (this.pending !== null) {
      if (found !== null && found.generation >= this.pending.generation) this.pending = null;
      else found = { ...this.pending };
    }
    if (found !== null) this.last = found;
    return this.last;
  }

  // What the heard frame holds: {generation, frame, seconds, order, pattern, row, speed, tempo,
  // inSong, peaks, ended}, or null before the first block.
  now() {
    const heard = this.heard();
    if (heard === null) return null;
    let block = null;
    for (let i = this.blocks.length - 1; i >= 0; i--) {
      const candidate = this.blocks[i];
      if (candidate.generation > heard.generation) continue;
      if (candidate.generation < heard.generation && block !== null) break;
      if (candidate.start <= heard.frame) {
        block = candidate;
        break;
      }
      block = candidate; // the earliest so far of the generation heard
    }
    if (block === null) return null;
    let { order, pattern, row, speed, tempo, inSong } = block.position;
    for (const start of block.rows) {
      if (start.frame > heard.frame) break;
      ({ order, pattern, row, speed, tempo } = start);
    }
    const end = this.endFrame.get(heard.generation);
    return {
      generation: heard.generation,
      frame: heard.frame,
      seconds: heard.frame / this.rate,
      song: block.position.song,
      order,
      pattern,
      row,
      speed,
      tempo,
      inSong,
      peaks: block.peaks,
      ended: end !== undefined && heard.frame >= end,
    };
  }

  async pause() {
    this.resumedAt = null;
    await this.context.suspend();
  }

  async resume() {
    this.resumedAt = performance.now();
    await this.context.resume();
  }

  // True when the sound was asked for half a second ago and the context still does not run:
  // the browser waits for a click on the page (its autoplay rule).
  blocked() {
    return (
      this.resumedAt !== null && this.context.state === 'suspended' && performance.now() - this.resumedAt > 500
    );
  }

  // 0 to 100 %, as dbmplay's volume: a linear factor on the samples.
  setVolume(percent) {
    this.gain.gain.value = percent / 100;
  }

  close() {
    this.worker.postMessage({ type: 'close' });
  }
}
