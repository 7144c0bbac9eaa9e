// The render worker of the player page: the engine plays the module here, off the main thread
// and off the audio thread, and keeps about half a second of frames queued in the output
// worklet (output_worklet.js), whatever the main thread is busy with.
//
// From the main thread:
//   {type: 'start', engine, port, rate}   the compiled engine (a WebAssembly.Module), the port to
//                                          the output worklet, the context's sample rate
//   {type: 'open', bytes, song, muted}     plays song (0-based) of the module file in bytes with
//                                          the tracks of muted (booleans) muted
//   {type: 'song', song}                   song, from its first frame
//   {type: 'seek', frame}                  that frame of the render
//   {type: 'order', order}                 the first row of that order
//   {type: 'mute', track, muted}           from shortly after the frame playing now, seamlessly
//   {type: 'close'}                        stops and releases the player
// To it:
//   {type: 'ready'} | {type: 'opened', generation} | {type: 'error', message}
//   {type: 'block', generation, joining, start, frames, position, rows, peaks}  what each block
//     holds, for the view: the position at its first frame, its row starts and its tracks'
//     peaks; joining as sent to the worklet
//   {type: 'end', generation, frame}       the render ends at frame
import { loadEngine } from '../dbmod.js';

const BlockFrames = 4096; // the library's block: peaks are measured over one
const AheadSeconds = 0.5; // frames kept queued in the worklet
const SpliceLeadFrames = 2048; // how far past the frame playing a mute takes over

let engine = null;
let feed = null; // the port to the output worklet
let rate = 0;
let module = null;
let player = null;
let generation = 0; // counts the renders started (seek, song, mute): the worklet tells them apart
let joining = 'jump'; // how the next block joins what is queued: 'jump', 'splice' or 'append'
let ended = true;
let sent = 0; // frames sent to the worklet
let consumed = 0; // of those, frames the worklet played or dropped
let played = { generation: -1, frame: -1 }; // the worklet's latest report
let pumping = false;
let force = false; // the next block is rendered however much is queued
let jumpGeneration = 0; // the generation of the last jump: later ones continue its numbering
let jumpStart = 0; // its first frame

function post(message, transfer) {
  self.postMessage(message, transfer ?? []);
}

function release() {
  player?.free();
  module?.free();
  player = module = null;
  ended = true;
}

// Starts a new render at the player's position: the worklet drops what it queued (a jump), or
// with join set, lets the new frames take over at their first frame (same numbering). Its first
// block goes out at once, also while the context is suspended and the worklet reports nothing.
function restart(join) {
  generation++;
  if (!join) {
    jumpGeneration = generation;
    jumpStart = player.position.frame;
    consumed = sent; // the worklet drops what it holds
  }
  joining = join ? 'splice' : 'jump';
  ended = false;
  force = true;
  schedule();
}

function renderBlock() {
  const position = player.position;
  // After a seek the first block is cut so that the next ones match the library's own blocks,
  // over which it measures the peaks.
  const frames = BlockFrames - (position.frame % BlockFrames);
  const pcm = player.renderS16(frames);
  const count = pcm.length / 2;
  if (count === 0) {
    ended = true;
    feed.postMessage({ type: 'end', generation });
    post({ type: 'end', generation, frame: position.frame });
    return;
  }
  const left = new Float32Array(count);
  const right = new Float32Array(count);
  for (let i = 0; i < count; i++) {
    left[i] = pcm[2 * i] / 32768;
    right[i] = pcm[2 * i + 1] / 32768;
  }
  feed.postMessage({ type: 'block', generation, joining, start: position.frame, left, right }, [
    left.buffer,
    right.buffer,
  ]);
  sent += count;
  post({
    type: 'block',
    generation,
    joining,
    start: position.frame,
    frames: count,
    position,
    rows: player.rowStarts(),
    peaks: player.peaks,
  });
  joining = 'append';
}

// Renders until the worklet holds AheadSeconds, one block per task so that messages get in.
function pump() {
  pumping = false;
  if (player === null || ended) return;
  if (sent - consumed >= AheadSeconds * rate && !force) return;
  force = false;
  try {
    renderBlock();
  } catch (error) {
    ended = true;
    post({ type: 'error', message: error.message });
    return;
  }
  schedule();
}

function schedule() {
  if (pumping) return;
  pumping = true;
  setTimeout(pump, 0);
}

function open(message) {
  release();
  try {
    module = engine.loadModule(message.bytes);
    player = module.createPlayer(rate);
    player.setMetering(true);
    player.selectSong(message.song ?? 0);
    (message.muted ?? []).forEach((muted, track) => muted && player.mute(track, true));
  } catch (error) {
    release();
    post({ type: 'error', message: error.message });
    return;
  }
  restart(false);
  post({ type: 'opened', generation });
}

// A mute applies from the next block the player renders: to be heard soon, the render goes back
// to shortly after the frame playing now and the worklet splices the new frames in there.
function mute(track, muted) {
  player.mute(track, muted);
  if (played.generation < jumpGeneration) {
    // The last jump has not been heard yet: render it again from its first frame.
    player.seekFrame(jumpStart);
    restart(false);
    return;
  }
  const frame = Math.max(jumpStart, played.frame + SpliceLeadFrames);
  if (frame >= player.position.frame) return; // not rendered yet: the next block has the mute
  player.seekFrame(frame);
  restart(true);
}

function jump(action) {
  if (player === null) return;
  try {
    action();
  } catch (error) {
    post({ type: 'error', message: error.message });
    return;
  }
  restart(false);
}

self.onmessage = async (event) => {
  const message = event.data;
  try {
    switch (message.type) {
      case 'start':
        engine = await loadEngine(message.engine);
        rate = message.rate;
        feed = message.port;
        feed.onmessage = (report) => {
          if (report.data.type !== 'played') return;
          consumed = report.data.consumed;
          played = report.data;
          schedule();
        };
        post({ type: 'ready' });
        break;
      case 'open':
        open(message);
        break;
      case 'song':
        jump(() => player.selectSong(message.song));
        break;
      case 'seek':
        jump(() => player.seekFrame(message.frame));
        break;
      case 'order':
        jump(() => player.seekOrder(message.order, 0));
        break;
      case 'mute':
        if (player !== null) mute(message.track, message.muted);
        break;
      case 'close':
        release();
        feed?.postMessage({ type: 'clear' });
        break;
    }
  } catch (error) {
    post({ type: 'error', message: error.message });
  }
};
