// dbmod.js: DigiBooster (DBM0) module playback in the browser, over the dbmod C library built
// for WebAssembly (dbmod.wasm beside this file, with wasm SIMD; dbmod-scalar.wasm where the
// engine lacks SIMD). The frames are those of the native library, bit for bit.
//
//   import { loadEngine } from './dbmod.js';
//   const engine = await loadEngine();        // fetches dbmod.wasm from beside dbmod.js
//   const module = engine.loadModule(bytes);  // a Uint8Array; throws an Error in the library's words
//   const player = module.createPlayer(44100);
//   player.selectSong(0);
//   const pcm = player.renderS16(4096);       // Int16Array, interleaved stereo
//   player.free(); module.free();
//
// Every function refuses what the library refuses: a bad argument or a seek beyond the end of
// the render throws a RangeError, any other failure an Error, both with the library's words and
// the library's code in .code. Nothing here needs more than a worklet scope has (no fetch when a
// compiled module is given, no TextDecoder, no timers), so an AudioWorkletProcessor can run the
// engine: hand it engine.wasmModule with port.postMessage and call loadEngine(thatModule) there.
// An engine, a module and a player are used from one thread (the one that made them).

// The record layouts on the WebAssembly target, in the order dbmod_web_layout lists them.
const LayoutNames = [
  'report', 'report.error', 'report.message', 'report.truncated',
  'info', 'info.version', 'info.patterns', 'info.instruments', 'info.samples',
  'instrument', 'instrument.name', 'instrument.sample', 'instrument.volume', 'instrument.c3Frequency',
  'cell', 'cell.note', 'cell.octave', 'cell.instrument', 'cell.command1', 'cell.parameter1',
  'cell.command2', 'cell.parameter2',
  'position', 'position.song', 'position.order', 'position.pattern', 'position.row',
  'position.tick', 'position.speed', 'position.tempo', 'position.inSong', 'position.frame',
  'position.songFrame',
  'rowStart', 'rowStart.frame', 'rowStart.order', 'rowStart.pattern', 'rowStart.row',
  'rowStart.speed', 'rowStart.tempo',
];

const ErrorArgument = -1;
const ErrorPastEnd = -9;
const BlockFrames = 4096; // DBMOD_BLOCK_FRAMES: peaks are measured over one such block
const CellText = 20; // DBMOD_CELL_TEXT
const PlayModes = { once: 0, forever: 1, raw: 2 };
const SongEnds = ['stops', 'returns', 'endless'];

// A module of one function that returns a v128 constant: valid only where wasm SIMD is.
const SimdProbe = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 0x60, 0, 1, 0x7b, 3, 2, 1, 0, 10, 22, 1, 20, 0, 0xfd, 0x0c,
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0b,
]);

// The URL of the engine variant this JavaScript engine runs: dbmod.wasm with SIMD, else
// dbmod-scalar.wasm, both beside this file (or beside base when given).
export function engineUrl(base = import.meta.url) {
  return new URL(WebAssembly.validate(SimdProbe) ? 'dbmod.wasm' : 'dbmod-scalar.wasm', base);
}

// The compiled engine (a WebAssembly.Module) from url (engineUrl() by default).
export async function compileEngine(url = engineUrl()) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot fetch ${url}: HTTP ${response.status}`);
  // compileStreaming needs the server to say application/wasm; the bytes do not.
  return WebAssembly.compile(await response.arrayBuffer());
}

// Resolves to an Engine. source is a compiled WebAssembly.Module (as handed to an audio
// thread), the engine's bytes (ArrayBuffer or typed array), a URL of it, or nothing: then the
// variant of engineUrl() is fetched.
export async function loadEngine(source) {
  let wasmModule;
  if (source instanceof WebAssembly.Module) wasmModule = source;
  else if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) {
    wasmModule = await WebAssembly.compile(source);
  } else wasmModule = await compileEngine(source ?? engineUrl());
  const instance = await WebAssembly.instantiate(wasmModule, {});
  return new Engine(wasmModule, instance.exports);
}

// Latin-1 text of the NUL-terminated string at address (every byte is its own code point).
function readString(memory, address, limit = 4096) {
  const bytes = new Uint8Array(memory.buffer, address, Math.min(limit, memory.buffer.byteLength - address));
  let text = '';
  for (let i = 0; i < bytes.length && bytes[i] !== 0; i++) text += String.fromCharCode(bytes[i]);
  return text;
}

export class Engine {
  constructor(wasmModule, exports) {
    this.wasmModule = wasmModule; // the compiled engine, to hand to another thread
    this.exports = exports; // the library's functions, for what this file does not wrap
    this.layout = {};
    const table = new Int32Array(exports.memory.buffer, exports.dbmod_web_layout(), LayoutNames.length + 1);
    if (table[LayoutNames.length] !== -1) throw new Error('dbmod.wasm does not match dbmod.js');
    LayoutNames.forEach((name, i) => (this.layout[name] = table[i]));
    // One scratch block for the records passed in and out; calls do not nest.
    this.scratchSize = Math.max(this.layout.report, this.layout.info, this.layout.instrument,
                                this.layout.position, this.layout.cell + CellText + 8, 64);
    this.scratch = this.alloc(this.scratchSize);
    const version = exports.dbmod_version();
    this.version = `${version >> 16}.${(version >> 8) & 255}.${version & 255}`;
  }

  // The engine's memory now, in bytes (it only grows).
  get memoryBytes() {
    return this.exports.memory.buffer.byteLength;
  }

  // The library's words for an error code.
  errorString(code) {
    return readString(this.exports.memory, this.exports.dbmod_error_string(code));
  }

  // Throws for a negative code (a RangeError for a bad argument or a seek past the end),
  // with message (or the library's words); returns code otherwise.
  check(code, message) {
    if (code >= 0) return code;
    const words = message || this.errorString(code);
    const error = code === ErrorArgument || code === ErrorPastEnd ? new RangeError(words) : new Error(words);
    error.code = code;
    throw error;
  }

  alloc(size) {
    const address = this.exports.dbmod_web_alloc(size);
    if (address === 0) throw new Error('out of memory');
    return address;
  }

  view() {
    return new DataView(this.exports.memory.buffer);
  }

  // A Module from the bytes of a module file (a Uint8Array or ArrayBuffer); throws an Error whose
  // message is the library's sentence on why the load failed. A module that loads with a
  // defect carries the warning in .warning.
  loadModule(bytes) {
    const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    const address = this.alloc(Math.max(1, data.length));
    new Uint8Array(this.exports.memory.buffer, address, data.length).set(data);
    const handle = this.exports.dbmod_load_memory_report(address, data.length, this.scratch);
    this.exports.dbmod_web_free(address);
    const layout = this.layout;
    const message = readString(this.exports.memory, this.scratch + layout['report.message'], 256);
    if (handle === 0) {
      this.check(Math.min(-1, this.view().getInt32(this.scratch + layout['report.error'], true)), message);
    }
    const truncated = this.view().getInt32(this.scratch + layout['report.truncated'], true) !== 0;
    return new Module(this, handle, truncated || message ? message : '');
  }

  // The tracker notation of a cell ({note, octave, instrument, command1, parameter1, command2,
  // parameter2}), as dbmplay --patterns shows it.
  formatCell(cell) {
    const layout = this.layout;
    const at = this.scratch;
    const bytes = new Uint8Array(this.exports.memory.buffer, at, layout.cell);
    for (const field of ['note', 'octave', 'instrument', 'command1', 'parameter1', 'command2', 'parameter2']) {
      bytes[layout[`cell.${field}`]] = cell[field] ?? 0;
    }
    const text = at + layout.cell + 4;
    this.check(this.exports.dbmod_format_cell(at, text, CellText));
    return readString(this.exports.memory, text, CellText);
  }
}

export class Module {
  constructor(engine, handle, warning) {
    this.engine = engine;
    this.handle = handle; // the dbmod_module in the engine's memory; 0 once freed
    this.warning = warning; // the library's warning for a module that loaded with a defect, or ''
    const lib = engine.exports;
    this.name = readString(lib.memory, lib.dbmod_module_name(handle), 64);
    this.trackCount = lib.dbmod_track_count(handle);
    this.songCount = lib.dbmod_song_count(handle);
    const layout = engine.layout;
    engine.check(lib.dbmod_get_module_info(handle, engine.scratch));
    const view = engine.view();
    const field = (name) => view.getInt32(engine.scratch + layout[`info.${name}`], true);
    this.version = field('version');
    this.patternCount = field('patterns');
    this.instrumentCount = field('instruments');
    this.sampleCount = field('samples');
    this.players = new Set();
  }

  live() {
    if (this.handle === 0) throw new Error('the module has been freed');
    return this.engine.exports;
  }

  // The name of song (0-based).
  songName(song) {
    const lib = this.live();
    this.engine.check(song >= 0 && song < this.songCount ? 0 : ErrorArgument);
    return readString(lib.memory, lib.dbmod_song_name(this.handle, song), 64);
  }

  // The names of every song.
  get songNames() {
    return Array.from({ length: this.songCount }, (_, song) => this.songName(song));
  }

  // {frames, seconds, end} of song at rate: its frames from the first row to its end (without
  // ring-out or fade) and how it ends ('stops', 'returns', 'endless').
  songLength(song, rate) {
    const lib = this.live();
    const at = this.engine.scratch;
    this.engine.check(lib.dbmod_song_length(this.handle, song, rate, at, at + 8));
    const view = this.engine.view();
    const frames = Number(view.getBigInt64(at, true));
    return { frames, seconds: frames / rate, end: SongEnds[view.getInt32(at + 8, true)] ?? 'stops' };
  }

  // The frames of song at rate (dbmod_song_frames).
  songFrames(song, rate) {
    return this.songLength(song, rate).frames;
  }

  orderCount(song) {
    return this.engine.check(this.live().dbmod_order_count(this.handle, song));
  }

  orderPattern(song, order) {
    return this.engine.check(this.live().dbmod_order_pattern(this.handle, song, order));
  }

  patternRows(pattern) {
    return this.engine.check(this.live().dbmod_pattern_rows(this.handle, pattern));
  }

  trackEcho(track) {
    return this.engine.check(this.live().dbmod_track_echo(this.handle, track)) === 1;
  }

  // One pattern cell as stored: {note, octave, instrument, command1, parameter1, command2,
  // parameter2}.
  cell(pattern, row, track) {
    const lib = this.live();
    const engine = this.engine;
    engine.check(lib.dbmod_get_cell(this.handle, pattern, row, track, engine.scratch));
    const bytes = new Uint8Array(lib.memory.buffer, engine.scratch, engine.layout.cell);
    const cell = {};
    for (const field of ['note', 'octave', 'instrument', 'command1', 'parameter1', 'command2', 'parameter2']) {
      cell[field] = bytes[engine.layout[`cell.${field}`]];
    }
    return cell;
  }

  // The cell in tracker notation, as dbmplay --patterns shows it ("C#3 01 0C40 ....").
  cellText(pattern, row, track) {
    return this.engine.formatCell(this.cell(pattern, row, track));
  }

  // Instrument (0-based): {name, sample, volume, c3Frequency}.
  instrument(instrument) {
    const lib = this.live();
    const engine = this.engine;
    const at = engine.scratch;
    engine.check(lib.dbmod_get_instrument(this.handle, instrument, at));
    const view = engine.view();
    const layout = engine.layout;
    return {
      name: readString(lib.memory, view.getUint32(at + layout['instrument.name'], true), 64),
      sample: view.getInt32(at + layout['instrument.sample'], true),
      volume: view.getInt32(at + layout['instrument.volume'], true),
      c3Frequency: view.getUint32(at + layout['instrument.c3Frequency'], true),
    };
  }

  // Every instrument, in order.
  get instruments() {
    return Array.from({ length: this.instrumentCount }, (_, i) => this.instrument(i));
  }

  // A Player of this module at rate Hz (8000 to 192000), at the first frame of song 0.
  createPlayer(rate) {
    const lib = this.live();
    const at = this.engine.scratch;
    const handle = lib.dbmod_player_create(this.handle, rate >>> 0, at);
    if (handle === 0) this.engine.check(Math.min(-1, this.engine.view().getInt32(at, true)));
    const player = new Player(this, handle, rate);
    this.players.add(player);
    return player;
  }

  // Releases the module and every player still made of it.
  free() {
    if (this.handle === 0) return;
    for (const player of this.players) player.free();
    this.engine.exports.dbmod_module_free(this.handle);
    this.handle = 0;
  }
}

export class Player {
  constructor(module, handle, rate) {
    this.module = module;
    this.engine = module.engine;
    this.handle = handle; // the dbmod_player in the engine's memory; 0 once freed
    this.rate = rate; // Hz
    this.block = 0; // the render buffer in the engine's memory, blockFrames stereo frames
    this.blockFrames = 0;
    this.rows = 0; // room for rowCapacity row starts
    this.rowCapacity = 0;
  }

  live() {
    if (this.handle === 0) throw new Error('the player has been freed');
    return this.engine.exports;
  }

  // Selects song (0-based) and goes to its first frame; mutes and other settings stay.
  selectSong(song) {
    this.engine.check(this.live().dbmod_select_song(this.handle, song));
  }

  // Sets the amplification in dB (-60 to 60), as dbmod_set_amplification.
  setAmplification(decibels) {
    this.engine.check(this.live().dbmod_set_amplification(this.handle, decibels));
  }

  get amplification() {
    return this.engine.check(this.live().dbmod_get_amplification(this.handle));
  }

  // 'once' (the default), 'forever' or 'raw': how the render ends (dbmod_set_play_mode).
  setPlayMode(mode) {
    this.engine.check(this.live().dbmod_set_play_mode(this.handle, PlayModes[mode] ?? ErrorArgument));
  }

  setPasses(passes) {
    this.engine.check(this.live().dbmod_set_passes(this.handle, passes));
  }

  setFadeMs(milliseconds) {
    this.engine.check(this.live().dbmod_set_fade_ms(this.handle, milliseconds));
  }

  setTailMs(milliseconds) {
    this.engine.check(this.live().dbmod_set_tail_ms(this.handle, milliseconds));
  }

  // Fixes the render's length in frames; -1 for the length the song-end rules give.
  setLength(frames) {
    this.engine.check(this.live().dbmod_set_length(this.handle, BigInt(frames)));
  }

  // Mutes (muted true) or unmutes track (0-based) from the next block on.
  mute(track, muted = true) {
    this.engine.check(this.live().dbmod_mute_track(this.handle, track, muted ? 1 : 0));
  }

  isMuted(track) {
    return this.engine.check(this.live().dbmod_track_muted(this.handle, track)) === 1;
  }

  // The next frames (at most frames) as an Int16Array of 2 x the frames rendered, interleaved
  // stereo: shorter at the end of the render, empty after it.
  renderS16(frames) {
    const lib = this.live();
    this.engine.check(Number.isInteger(frames) && frames >= 0 ? 0 : ErrorArgument);
    if (frames > this.blockFrames) {
      if (this.block !== 0) lib.dbmod_web_free(this.block);
      this.block = 0;
      this.block = this.engine.alloc(frames * 4);
      this.blockFrames = frames;
    }
    const written = lib.dbmod_render_s16(this.handle, this.block, frames) >>> 0;
    // Taken after the call: the memory may have grown during it.
    return new Int16Array(lib.memory.buffer, this.block, written * 2).slice();
  }

  // Goes to frame (0 = the song's first): the frames rendered next are exactly those of an
  // uninterrupted render from there. Throws a RangeError beyond the end of the render.
  seekFrame(frame) {
    this.engine.check(Number.isInteger(frame) && frame >= 0 ? 0 : ErrorArgument);
    this.engine.check(this.live().dbmod_seek_frame(this.handle, BigInt(frame)));
  }

  // Goes to the time in seconds, rounded down to a frame (seekFrame).
  seekSeconds(seconds) {
    this.seekFrame(Math.floor(seconds * this.rate));
  }

  // Goes to the first start of row of order (dbmod_seek_order).
  seekOrder(order, row = 0) {
    this.engine.check(this.live().dbmod_seek_order(this.handle, order, row));
  }

  // The render's exact length in frames (renders it once without output; the position stays).
  scan() {
    const length = this.live().dbmod_scan(this.handle);
    return this.engine.check(Number(length));
  }

  // Where the player is: {song, order, pattern, row, tick, speed, tempo, inSong, frame,
  // songFrame, seconds}; order, pattern and row are -1 once the song has ended.
  get position() {
    const lib = this.live();
    const engine = this.engine;
    const at = engine.scratch;
    engine.check(lib.dbmod_get_position(this.handle, at));
    const view = engine.view();
    const layout = engine.layout;
    const int = (name) => view.getInt32(at + layout[`position.${name}`], true);
    const frame = Number(view.getBigInt64(at + layout['position.frame'], true));
    return {
      song: int('song'),
      order: int('order'),
      pattern: int('pattern'),
      row: int('row'),
      tick: int('tick'),
      speed: int('speed'),
      tempo: int('tempo'),
      inSong: int('inSong') !== 0,
      frame,
      songFrame: Number(view.getBigInt64(at + layout['position.songFrame'], true)),
      seconds: frame / this.rate,
    };
  }

  // The row starts among the frames of the last renderS16: [{frame, order, pattern, row, speed,
  // tempo}], in order; frame is in the render's numbering.
  rowStarts() {
    const lib = this.live();
    const engine = this.engine;
    const size = engine.layout.rowStart;
    let count = lib.dbmod_row_starts(this.handle, this.rows, this.rowCapacity);
    engine.check(count);
    if (count > this.rowCapacity) {
      if (this.rows !== 0) lib.dbmod_web_free(this.rows);
      this.rows = 0;
      this.rowCapacity = Math.max(count, 64);
      this.rows = engine.alloc(this.rowCapacity * size);
      count = engine.check(lib.dbmod_row_starts(this.handle, this.rows, this.rowCapacity));
    }
    const view = engine.view();
    const layout = engine.layout;
    const starts = [];
    for (let i = 0; i < count; i++) {
      const at = this.rows + i * size;
      const int = (name) => view.getInt32(at + layout[`rowStart.${name}`], true);
      starts.push({
        frame: Number(view.getBigInt64(at + layout['rowStart.frame'], true)),
        order: int('order'),
        pattern: int('pattern'),
        row: int('row'),
        speed: int('speed'),
        tempo: int('tempo'),
      });
    }
    return starts;
  }

  // Starts (on true) or stops measuring the tracks' peaks.
  setMetering(on) {
    this.engine.check(this.live().dbmod_set_metering(this.handle, on ? 1 : 0));
  }

  // Each track's peak over the last 4096-frame block, 0..32768 (0 while metering is off).
  get peaks() {
    const lib = this.live();
    return Array.from({ length: this.module.trackCount }, (_, track) =>
      this.engine.check(lib.dbmod_track_peak(this.handle, track)),
    );
  }

  // Releases the player and its buffers.
  free() {
    if (this.handle === 0) return;
    const lib = this.engine.exports;
    lib.dbmod_player_free(this.handle);
    if (this.block !== 0) lib.dbmod_web_free(this.block);
    if (this.rows !== 0) lib.dbmod_web_free(this.rows);
    this.handle = this.block = this.rows = 0;
    this.module.players.delete(this);
  }
}

export { BlockFrames };
