// The player page: opens modules (the file input, a drop, ?url= on this server, the demo),
// plays them through Playback and keeps the view on what is heard. The page's own engine
// (dbmod.js on this thread) reads the modules for the view; the render worker plays them.
import { loadEngine } from '../dbmod.js';
import { keyAction } from './keys.js';
import { Playback } from './playback.js';
import { View } from './view.js';

const $ = (id) => document.getElementById(id);
const SeekStepSeconds = 10;
const VolumeStep = 5; // percent

const state = {
  engine: null, // this thread's Engine
  playback: null, // made on the first module opened
  files: [], // [{name, bytes}]
  index: -1, // the file playing
  module: null, // its Module on this thread, for the view
  song: 0,
  songSeconds: 0, // the song's length, as dbmplay lists it
  muted: [],
  volume: 100,
  paused: false,
  seeking: false, // the seek bar is being dragged
  ending: false, // the file's end was acted on
};

const view = new View((track) => toggleMute(track));

function showError(error) {
  view.message(error instanceof Error ? error.message : String(error));
}

async function ensurePlayback() {
  if (state.playback === null) {
    state.playback = await Playback.create(state.engine, onPlaybackEvent);
    state.playback.setVolume(state.volume);
  }
  return state.playback;
}

function onPlaybackEvent(message) {
  if (message.type === 'error') showError(message.message);
}

// Makes files ([{name, bytes}]) the list and plays the first; when it does not load, the list
// and the file playing stay as they were.
async function openFiles(files) {
  if (files.length === 0) return;
  const previous = state.files;
  state.files = files;
  if (!(await play(0))) state.files = previous;
}

// Plays file index of the list; a file that does not load says why and leaves what plays.
// Resolves to whether it plays.
async function play(index) {
  const file = state.files[index];
  if (file === undefined) return false;
  let module;
  let playback;
  try {
    module = state.engine.loadModule(file.bytes);
    playback = await ensurePlayback();
  } catch (error) {
    module?.free();
    view.message(`${file.name}: ${error.message}`);
    return false;
  }
  view.message(module.warning ? `${file.name}: ${module.warning}` : '', false);
  state.module?.free();
  state.module = module;
  state.index = index;
  state.song = 0;
  state.muted = new Array(module.trackCount).fill(false);
  state.ending = false;
  view.showModule(module, file.name, index, state.files.length, playback.rate);
  showSong();
  playback.open(file.bytes, 0, state.muted);
  // Not awaited: before the page's first click a browser may hold the sound back until one.
  if (!state.paused) playback.resume();
  showPlaying();
  return true;
}

function showSong() {
  state.songSeconds = state.module.songLength(state.song, state.playback.rate).seconds;
  view.showSong(state.song, state.songSeconds);
  view.showMutes(state.muted);
}

function showPlaying() {
  const button = $('play');
  button.textContent = state.paused ? 'Play' : 'Pause';
  button.setAttribute('aria-pressed', state.paused ? 'false' : 'true');
}

async function togglePause() {
  const playback = state.playback;
  if (playback === null) return;
  state.paused = !state.paused;
  if (state.paused) {
    await playback.pause();
  } else {
    // After the end, play starts the song again.
    const now = playback.now();
    if (now?.ended) playback.send({ type: 'seek', frame: 0 });
    state.ending = false;
    view.message('', false);
    showPlaying();
    await playback.resume();
  }
  showPlaying();
}

function seekSeconds(seconds) {
  const playback = state.playback;
  if (playback === null || state.module === null) return;
  const clamped = Math.max(0, Math.min(state.songSeconds, seconds));
  state.ending = false;
  playback.send({ type: 'seek', frame: Math.floor(clamped * playback.rate) });
}

function moveOrder(step) {
  const now = state.playback?.now();
  if (!now || state.module === null) return;
  const last = state.module.orderCount(state.song) - 1;
  const order = now.order < 0 ? last : Math.max(0, Math.min(last, now.order + step));
  state.ending = false;
  state.playback.send({ type: 'order', order });
}

function selectSong(song) {
  if (state.module === null || song < 0 || song >= state.module.songCount) return;
  state.song = song;
  state.ending = false;
  state.playback.send({ type: 'song', song });
  showSong();
}

function toggleMute(track) {
  if (state.module === null || track >= state.module.trackCount) return;
  state.muted[track] = !state.muted[track];
  state.playback.send({ type: 'mute', track, muted: state.muted[track] });
  view.showMutes(state.muted);
}

function setVolume(percent) {
  state.volume = Math.max(0, Math.min(100, percent));
  state.playback?.setVolume(state.volume);
  $('volume').value = String(state.volume);
  $('volume-value').textContent = `${state.volume} %`;
}

function onKey(event) {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  // Keys typed into a control stay with it, except on the seek bar and buttons.
  const target = event.target;
  if (target instanceof HTMLSelectElement || (target instanceof HTMLInputElement && target.type === 'file')) return;
  const key = keyAction(event.key);
  if (key === null) return;
  if (key.action !== 'help' && state.module === null) return;
  event.preventDefault();
  const now = state.playback?.now();
  switch (key.action) {
    case 'pause':
      togglePause();
      break;
    case 'seek10':
      if (now) seekSeconds(now.seconds + key.step * SeekStepSeconds);
      break;
    case 'order':
      moveOrder(key.step);
      break;
    case 'song':
      selectSong(state.song + key.step);
      break;
    case 'file':
      play(state.index + key.step);
      break;
    case 'volume':
      setVolume(state.volume + key.step * VolumeStep);
      break;
    case 'pick':
      view.pick(view.picked + key.step);
      break;
    case 'mutePicked':
      toggleMute(view.picked);
      break;
    case 'mute':
      toggleMute(key.step);
      break;
    case 'help':
      $('help').open = !$('help').open;
      break;
  }
}

function frame() {
  const playback = state.playback;
  if (playback !== null && state.module !== null) {
    const now = playback.now();
    view.showNow(now, state);
    if (!state.paused && playback.blocked()) {
      state.paused = true;
      showPlaying();
      view.message('The browser holds the sound back until the page is clicked: press Play.', false);
    }
    // At the end of a file the next one plays; after the last, the page waits paused.
    if (now?.ended && !state.ending && !state.paused) {
      state.ending = true;
      if (state.index + 1 < state.files.length) play(state.index + 1);
      else togglePause();
    }
  }
  requestAnimationFrame(frame);
}

async function readFiles(list) {
  return Promise.all(
    Array.from(list, async (file) => ({ name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) })),
  );
}

// Fetches url (on this server only: the page fetches nothing from another site).
async function fetchModule(url) {
  const address = new URL(url, location.href);
  if (address.origin !== location.origin) throw new Error(`${url}: only files on this server can be opened`);
  const response = await fetch(address);
  if (!response.ok) throw new Error(`${url}: the server answered ${response.status} ${response.statusText}`);
  const name = decodeURIComponent(address.pathname.split('/').pop() || url);
  return { name, bytes: new Uint8Array(await response.arrayBuffer()) };
}

function wire() {
  $('file-input').addEventListener('change', async (event) => {
    await openFiles(await readFiles(event.target.files));
    event.target.value = '';
  });
  $('demo').addEventListener('click', async () => {
    try {
      await openFiles([await fetchModule('demo.dbm')]);
    } catch (error) {
      showError(error);
    }
  });
  $('play').addEventListener('click', () => togglePause());
  $('previous-order').addEventListener('click', () => moveOrder(-1));
  $('next-order').addEventListener('click', () => moveOrder(1));
  $('previous-file').addEventListener('click', () => play(state.index - 1));
  $('next-file').addEventListener('click', () => play(state.index + 1));
  $('song').addEventListener('change', (event) => selectSong(Number(event.target.value)));
  $('volume').addEventListener('input', (event) => setVolume(Number(event.target.value)));
  const seek = $('seek');
  seek.addEventListener('input', () => (state.seeking = true));
  seek.addEventListener('change', () => {
    state.seeking = false;
    seekSeconds(Number(seek.value));
  });
  document.addEventListener('keydown', onKey);
  const veil = $('drop-veil');
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    veil.hidden = false;
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) veil.hidden = true;
  });
  document.addEventListener('drop', async (event) => {
    event.preventDefault();
    veil.hidden = true;
    await openFiles(await readFiles(event.dataTransfer.files));
  });
}

async function start() {
  wire();
  try {
    state.engine = await loadEngine();
  } catch (error) {
    // Browsers fetch nothing for a page opened as a file: it has to come from a server.
    const served = location.protocol === 'file:' ? ' (serve this folder, e.g. with python3 -m http.server)' : '';
    view.message(`The engine did not load: ${error.message}${served}`);
    return;
  }
  requestAnimationFrame(frame);
  const url = new URLSearchParams(location.search).get('url');
  if (url) {
    try {
      await openFiles([await fetchModule(url)]);
    } catch (error) {
      showError(error);
    }
  }
  document.body.dataset.ready = 'true';
}

start();
