// What the player page shows of a module and of the moment heard: the name and instruments, the
// tracks with their mute buttons and meters, the status line and the pattern rows around the
// row heard, in the notation of `dbmplay --patterns` (the library formats every cell).
import { KeyTable } from './keys.js';

const MeterFloor = -36; // dB at the empty end of a meter; 0 dB is full scale (32768), as dbmplay
const RowsAround = 8; // pattern rows shown above and below the row heard

const $ = (id) => document.getElementById(id);

// Minutes and seconds, m:ss (h:mm:ss from an hour on), as dbmplay's view.
export function clock(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  const two = (n) => String(n).padStart(2, '0');
  if (whole >= 3600) return `${Math.floor(whole / 3600)}:${two(Math.floor(whole / 60) % 60)}:${two(whole % 60)}`;
  return `${Math.floor(whole / 60)}:${two(whole % 60)}`;
}

// Names come from the file: anything but printable ASCII shows as '?', as in dbmplay.
function printable(text) {
  return text.replace(/[^\x20-\x7e]/g, '?');
}

// A meter's fill, 0..1, for a peak of 0..32768.
function meterLevel(peak) {
  if (!(peak > 0)) return 0;
  const decibels = 20 * Math.log10(peak / 32768);
  return Math.min(1, Math.max(0.02, 1 - decibels / MeterFloor));
}

export class View {
  constructor(onMute) {
    this.onMute = onMute; // (track) => toggles its mute
    this.module = null;
    this.patternLines = new Map(); // pattern -> its row texts, made when first shown
    this.shown = ''; // the key of what the pattern view shows
    this.picked = 0; // the picked track, 0-based
    this.meters = [];
    this.buttons = [];
    this.showKeys();
  }

  showKeys() {
    const table = $('keys');
    for (const entry of KeyTable) {
      const row = table.insertRow();
      row.insertCell().textContent = entry.keys.join(', ');
      row.insertCell().textContent = entry.does;
    }
  }

  // A message in words (an error or a note), or none.
  message(text, isError = true) {
    const box = $('message');
    box.hidden = !text;
    box.textContent = text ?? '';
    box.classList.toggle('error', isError);
  }

  // Shows module (a dbmod.js Module) as file index (0-based) of count named fileName; rate is
  // the sample rate it plays at (for the songs' lengths).
  showModule(module, fileName, index, count, rate) {
    this.module = module;
    this.patternLines.clear();
    this.shown = '';
    this.picked = 0;
    $('player').hidden = false;
    $('module-name').textContent = printable(module.name) || '(no name)';
    $('file-line').textContent = `file ${index + 1} of ${count}: ${fileName}`;
    $('previous-file').disabled = index === 0;
    $('next-file').disabled = index + 1 >= count;
    const songs = $('song');
    songs.replaceChildren();
    module.songNames.forEach((name, song) => {
      const length = clock(module.songLength(song, rate).seconds);
      const title = name ? ` “${printable(name)}”` : '';
      const option = new Option(`${song + 1} of ${module.songCount}${title} ${length}`, song);
      songs.add(option);
    });
    const list = $('instruments');
    list.replaceChildren();
    for (const instrument of module.instruments) {
      const item = document.createElement('li');
      item.textContent = printable(instrument.name) || ' ';
      list.append(item);
    }
    const tracks = $('tracks');
    tracks.replaceChildren();
    this.meters = [];
    this.buttons = [];
    for (let track = 0; track < module.trackCount; track++) {
      const tile = document.createElement('div');
      tile.className = 'track';
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = String(track + 1);
      button.title = `Mute track ${track + 1}${track < 10 ? ` (key ${(track + 1) % 10})` : ''}`;
      button.setAttribute('aria-pressed', 'false');
      button.addEventListener('click', () => this.onMute(track));
      const meter = document.createElement('span');
      meter.className = 'meter';
      const fill = document.createElement('span');
      meter.append(fill);
      tile.append(button, meter);
      tracks.append(tile);
      this.buttons.push(button);
      this.meters.push(fill);
    }
    this.pick(0);
  }

  // The song's length (seconds) on the seek bar and as the duration.
  showSong(song, seconds) {
    $('song').value = String(song);
    $('duration').textContent = clock(seconds);
    $('seek').max = String(seconds);
  }

  showMutes(muted) {
    muted.forEach((on, track) => {
      this.buttons[track]?.setAttribute('aria-pressed', on ? 'true' : 'false');
      this.buttons[track]?.parentElement.classList.toggle('muted', on);
    });
  }

  pick(track) {
    if (this.module === null) return;
    this.picked = Math.max(0, Math.min(this.module.trackCount - 1, track));
    this.buttons.forEach((button, i) => button.parentElement.classList.toggle('picked', i === this.picked));
    this.shown = ''; // the pattern view marks the picked track's cells
    this.scrollToPicked();
  }

  scrollToPicked() {
    const pre = $('pattern');
    const cell = pre.querySelector(`[data-track="${this.picked}"]`);
    if (cell === null) return;
    const left = cell.offsetLeft - pre.offsetLeft;
    if (left < pre.scrollLeft || left + cell.offsetWidth > pre.scrollLeft + pre.clientWidth) {
      pre.scrollLeft = Math.max(0, left - pre.clientWidth / 3);
    }
  }

  // The text of a pattern's rows, as dbmplay --patterns prints them.
  rowTexts(pattern) {
    let lines = this.patternLines.get(pattern);
    if (lines !== undefined) return lines;
    const module = this.module;
    const rows = module.patternRows(pattern);
    const width = rows > 10000 ? 5 : rows > 1000 ? 4 : rows > 100 ? 3 : 2;
    lines = [];
    for (let row = 0; row < rows; row++) {
      const cells = [];
      for (let track = 0; track < module.trackCount; track++) cells.push(module.cellText(pattern, row, track));
      lines.push({ number: String(row).padStart(width, '0'), cells });
    }
    this.patternLines.set(pattern, lines);
    return lines;
  }

  // Shows the moment heard: now is Playback.now(), or null before anything plays.
  showNow(now, state) {
    const status = $('status');
    if (now === null) {
      status.textContent = state.paused ? '[paused]' : '';
      return;
    }
    $('time-heard').textContent = clock(now.seconds);
    const seek = $('seek');
    if (!state.seeking) seek.value = String(Math.min(now.seconds, Number(seek.max)));
    const module = this.module;
    const orders = module.orderCount(now.song);
    const where =
      now.pattern >= 0
        ? `Order ${now.order}/${orders - 1}  Pattern ${now.pattern}  Row ${now.row}/${module.patternRows(now.pattern) - 1}`
        : 'Song ended';
    const flags = state.paused ? '  [paused]' : !now.inSong || now.pattern < 0 ? '  [ending]' : '';
    status.textContent = `${where}  Speed ${now.speed}  Tempo ${now.tempo}  Volume ${state.volume} %${flags}`;
    // For tests and scripts: the moment shown, as numbers.
    Object.assign(status.dataset, {
      starved: state.playback.starved,
      frame: now.frame,
      order: now.order,
      pattern: now.pattern,
      row: now.row,
      song: now.song,
    });
    now.peaks.forEach((peak, track) => {
      const fill = this.meters[track];
      if (fill === undefined) return;
      // The library's peak: 0 for a muted track once the mute is heard.
      fill.style.width = `${meterLevel(peak) * 100}%`;
      fill.parentElement.dataset.peak = peak;
    });
    this.showPattern(now.pattern, now.row);
  }

  showPattern(pattern, row) {
    const key = `${pattern}:${row}`;
    if (key === this.shown) return;
    this.shown = key;
    const pre = $('pattern');
    if (pattern < 0) {
      pre.replaceChildren();
      return;
    }
    const lines = this.rowTexts(pattern);
    const parts = [];
    for (let r = row - RowsAround; r <= row + RowsAround; r++) {
      const line = document.createElement('span');
      line.className = r === row ? 'row heard' : 'row';
      if (r >= 0 && r < lines.length) {
        const text = lines[r];
        line.append(`${r === row ? '>' : ' '} ${text.number}`);
        text.cells.forEach((cell, track) => {
          const span = document.createElement('span');
          span.dataset.track = track;
          if (track === this.picked) span.className = 'picked';
          span.textContent = cell;
          line.append(' | ', span);
        });
      }
      line.append('\n');
      parts.push(line);
    }
    pre.replaceChildren(...parts);
  }
}
