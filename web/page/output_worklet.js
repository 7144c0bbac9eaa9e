// The audio thread's side of the player page: plays the blocks the render worker sends and says
// which frame went out when. It renders nothing itself, so a slow block of the engine (a
// 64-track module with echo can take longer than one 128-frame quantum) costs this thread
// nothing: the worker keeps half a second ahead of what is played.
//
// Blocks come from the worker over the port the main thread hands over in its first message,
// {type: 'feed', port}; the two threads talk directly, so a busy main thread delays neither.
// On that port:
//   worker -> here  {type: 'block', generation, joining, start, left, right}
//                     start is the block's first frame in the render's numbering; left and right
//                     are Float32Arrays (sample / 32768). joining says how it joins the queue:
//                     'append' goes after it; 'jump' (the first block of a seek, a song, a file)
//                     replaces everything queued at once; 'splice' (the first block of a render
//                     that goes on in the same numbering with other settings: a mute) drops the
//                     frames queued from its start on and takes over at that frame, seamlessly.
//                   {type: 'clear'}: drop everything, play silence
//                   {type: 'end', generation}: that render has no more frames
//   here -> worker  {type: 'played', consumed, generation, frame}: frames taken from the queue
//                     so far (played or dropped) and the next frame to play, every 8 quanta
// On the node's own port, to the main thread, every 8 quanta that played or ran short:
//   {type: 'heard', entries, starved}: per quantum that played frames, 4 numbers: the context
//     time of its first sample, the generation, the frame, the frames played; and the quanta so
//     far that ran out of frames before the render's end (the worker fell behind: a glitch)
const ReportQuanta = 8;

class OutputProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = []; // {generation, start, left, right, offset, length} in play order
    this.generation = -1; // of the frames played last
    this.next = -1; // the frame after the last one played, -1 before the first
    this.consumed = 0; // frames taken from the queue, played or dropped
    this.entries = [];
    this.quanta = 0;
    this.feed = null;
    this.ended = -1; // the generation whose render has ended
    this.starved = 0;
    this.starvedSaid = 0; // the count the main thread was told
    this.port.onmessage = (event) => {
      if (event.data.type !== 'feed') return;
      this.feed = event.data.port;
      this.feed.onmessage = (message) => this.receive(message.data);
    };
  }

  receive(message) {
    if (message.type === 'clear') {
      this.drop(0);
      this.ended = this.generation;
      return;
    }
    if (message.type === 'end') this.ended = message.generation;
    if (message.type !== 'block') return;
    const block = { ...message, offset: 0, length: message.left.length };
    if (message.joining === 'jump') {
      this.drop(0);
    } else if (message.joining === 'splice') {
      // Frames queued from the block's start on give way to it.
      let keep = 0;
      for (; keep < this.queue.length; keep++) {
        const queued = this.queue[keep];
        if (queued.start + queued.length > block.start) break;
      }
      if (keep < this.queue.length) {
        const first = this.queue[keep];
        const cut = Math.max(first.offset, block.start - first.start);
        this.consumed += first.length - cut;
        first.length = cut;
        if (first.length > first.offset) keep++;
        this.drop(keep);
      }
    }
    this.queue.push(block);
  }

  // Drops the queued blocks from index from on.
  drop(from) {
    for (const block of this.queue.splice(from)) this.consumed += block.length - block.offset;
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    let k = 0;
    let entry = null;
    while (k < left.length && this.queue.length > 0) {
      const block = this.queue[0];
      // A spliced block that arrives late takes over at the frame reached.
      if (block.generation !== this.generation && block.joining === 'splice' && this.next > block.start) {
        const skip = Math.min(block.length - block.offset, this.next - block.start - block.offset);
        if (skip > 0) {
          block.offset += skip;
          this.consumed += skip;
        }
      }
      if (block.offset >= block.length) {
        this.queue.shift();
        continue;
      }
      const frame = block.start + block.offset;
      if (entry === null || entry[1] !== block.generation || frame !== entry[2] + entry[3]) {
        entry = [currentTime + k / sampleRate, block.generation, frame, 0];
        this.entries.push(entry);
      }
      const count = Math.min(left.length - k, block.length - block.offset);
      left.set(block.left.subarray(block.offset, block.offset + count), k);
      right.set(block.right.subarray(block.offset, block.offset + count), k);
      block.offset += count;
      this.consumed += count;
      k += count;
      entry[3] += count;
      this.generation = block.generation;
      this.next = block.start + block.offset;
      if (block.offset >= block.length) this.queue.shift();
    }
    if (k < left.length && this.generation >= 0 && this.generation !== this.ended) this.starved++;
    if (++this.quanta >= ReportQuanta) {
      this.quanta = 0;
      if (this.entries.length > 0 || this.starved !== this.starvedSaid) {
        this.port.postMessage({ type: 'heard', entries: this.entries.flat(), starved: this.starved });
        this.starvedSaid = this.starved;
      }
      this.entries = [];
      this.feed?.postMessage({
        type: 'played',
        consumed: this.consumed,
        generation: this.generation,
        frame: this.next,
      });
    }
    return true;
  }
}

registerProcessor('dbmod-page-output', OutputProcessor);
