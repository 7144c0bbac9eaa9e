// A stand-in for dbmod.js with the same names, for working on the player page before the
// engine's WebAssembly build is at hand: a "module" is any file that starts with DBM0; it has
// 4 tracks and 2 songs of 4 orders of 64 rows at speed 6 and tempo 125, and plays a sine per
// track. Never shipped; the page tests run on the real dbmod.js once it is built.
const Tracks = 4;
const Rows = 64;
const Orders = 4;
const Speed = 6;
const Tempo = 125;
const TickFramesAt = (rate) => Math.floor((rate * 5) / (2 * Tempo));

export async function loadEngine() {
  return new Engine();
}

class Engine {
  constructor() {
    this.wasmModule = 'mock';
  }
  get memoryBytes() {
    return 65536;
  }
  loadModule(bytes) {
    const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    if (data.length < 8) throw new Error('truncated: the data ends inside the file header');
    if (String.fromCharCode(...data.subarray(0, 4)) !== 'DBM0') throw new Error('not a DigiBooster module');
    return new Module(this);
  }
}

class Module {
  constructor(engine) {
    this.engine = engine;
    this.name = 'Mock module';
    this.warning = '';
    this.trackCount = Tracks;
    this.songCount = 2;
    this.patternCount = Orders;
    this.instrumentCount = 3;
  }
  songName(song) {
    return ['First', 'Second'][song];
  }
  get songNames() {
    return [0, 1].map((song) => this.songName(song));
  }
  songLength(song, rate) {
    const frames = Orders * Rows * Speed * TickFramesAt(rate);
    return { frames, seconds: frames / rate, end: 'stops' };
  }
  orderCount() {
    return Orders;
  }
  orderPattern(song, order) {
    return order;
  }
  patternRows() {
    return Rows;
  }
  cellText(pattern, row, track) {
    return row % 4 === track ? `C-${pattern + 1} 0${track + 1} .... ....` : '--- .. .... ....';
  }
  get instruments() {
    return ['Sine', 'Square', 'Noise'].map((name, i) => ({ name, sample: i, volume: 64, c3Frequency: 8363 }));
  }
  createPlayer(rate) {
    return new Player(this, rate);
  }
  free() {}
}

class Player {
  constructor(module, rate) {
    this.module = module;
    this.rate = rate;
    this.tick = TickFramesAt(rate);
    this.rowFrames = this.tick * Speed;
    this.end = Orders * Rows * this.rowFrames;
    this.frame = 0;
    this.song = 0;
    this.muted = new Array(Tracks).fill(false);
    this.rows = [];
    this.lastPeaks = new Array(Tracks).fill(0);
  }
  selectSong(song) {
    this.song = song;
    this.frame = 0;
  }
  setAmplification() {}
  setMetering() {}
  mute(track, muted = true) {
    this.muted[track] = muted;
  }
  isMuted(track) {
    return this.muted[track];
  }
  renderS16(frames) {
    const count = Math.max(0, Math.min(frames, this.end - this.frame));
    const pcm = new Int16Array(count * 2);
    this.rows = [];
    const peaks = new Array(Tracks).fill(0);
    for (let i = 0; i < count; i++) {
      const f = this.frame + i;
      if (f % this.rowFrames === 0) this.rows.push(this.rowAt(f));
      let sum = 0;
      for (let t = 0; t < Tracks; t++) {
        if (this.muted[t]) continue;
        const value = Math.round(4000 * Math.sin((2 * Math.PI * 220 * (t + 1 + this.song) * f) / this.rate));
        peaks[t] = Math.max(peaks[t], Math.abs(value));
        sum += value;
      }
      pcm[2 * i] = sum;
      pcm[2 * i + 1] = sum;
    }
    this.lastPeaks = peaks;
    this.frame += count;
    return pcm;
  }
  rowAt(frame) {
    const index = Math.floor(frame / this.rowFrames);
    const order = Math.floor(index / Rows);
    return { frame, order, pattern: order, row: index % Rows, speed: Speed, tempo: Tempo };
  }
  seekFrame(frame) {
    if (frame > this.end) throw new RangeError('a seek beyond the end of the render');
    this.frame = frame;
  }
  seekOrder(order, row = 0) {
    this.frame = (order * Rows + row) * this.rowFrames;
  }
  get position() {
    const inSong = this.frame < this.end;
    const at = this.rowAt(Math.min(this.frame, this.end - 1));
    return {
      song: this.song,
      order: inSong ? at.order : -1,
      pattern: inSong ? at.pattern : -1,
      row: inSong ? at.row : -1,
      tick: Math.floor((this.frame % this.rowFrames) / this.tick),
      speed: Speed,
      tempo: Tempo,
      inSong,
      frame: this.frame,
      songFrame: this.end,
      seconds: this.frame / this.rate,
    };
  }
  rowStarts() {
    return this.rows;
  }
  get peaks() {
    return this.lastPeaks;
  }
  free() {}
}
