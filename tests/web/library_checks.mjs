// The checks of dbmod.js against the native library, run alike in node and in the browser:
// each takes an Engine of dbmod.js, the fixtures' manifest (written by write_web_fixtures with
// the native library) and a function giving a fixture file's bytes, and returns a list of
// {name, ok, detail}.

// SHA-256 of samples (an Int16Array, little-endian in memory as on every machine these run on),
// in lower-case hexadecimal.
export async function sha256Hex(samples) {
  const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

// The whole render of player in requests of request frames, as one Int16Array.
function renderAll(player, request) {
  const parts = [];
  let total = 0;
  for (;;) {
    const part = player.renderS16(request);
    if (part.length === 0) break;
    parts.push(part);
    total += part.length;
  }
  const all = new Int16Array(total);
  let at = 0;
  for (const part of parts) {
    all.set(part, at);
    at += part.length;
  }
  return all;
}

// A player for a manifest render: {file, song, mode, length, amplification}.
function playerFor(engine, bytes, render) {
  const module = engine.loadModule(bytes);
  const player = module.createPlayer(render.rate);
  if (render.amplification !== null) player.setAmplification(render.amplification);
  player.setPlayMode(render.mode);
  if (render.length >= 0) player.setLength(render.length);
  player.selectSong(render.song);
  return { module, player };
}

function equalSamples(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Each render of the manifest, asked in requests of an odd size: the digest and the frames of
// the native library's.
export async function checkRenders(engine, manifest, fileBytes) {
  const results = [];
  for (const render of manifest.renders) {
    const { module, player } = playerFor(engine, await fileBytes(render.file), render);
    const samples = renderAll(player, 1000 + 7 * results.length);
    module.free();
    const digest = await sha256Hex(samples);
    const ok = digest === render.sha256 && samples.length === render.frames * 2;
    results.push({
      name: `render ${render.name}`,
      ok,
      detail: ok ? `${render.frames} frames` : `${samples.length / 2} frames ${digest}, native ${render.frames} ${render.sha256}`,
    });
  }
  return results;
}

// Seeks over a table of frames on each render of the manifest marked for seeking: after
// seekFrame(k) the next frames equal frames k, k+1, ... of the uninterrupted render; a seek
// to the end renders nothing, one beyond it throws a RangeError and changes nothing.
export async function checkSeeks(engine, manifest, fileBytes) {
  const results = [];
  for (const render of manifest.renders.filter((r) => r.seeks)) {
    const { module, player } = playerFor(engine, await fileBytes(render.file), render);
    const whole = renderAll(player, 4096);
    const end = whole.length / 2;
    // A row start a third of the way in, as the render reports it.
    const third = Math.floor(end / 3);
    player.seekFrame(third);
    player.renderS16(20000);
    const rowStart = player.rowStarts().find((start) => start.frame > third)?.frame ?? third;
    const frames = [0, 1, rowStart, 4095, 4096, 4097, Math.floor(end / 2) + 3, end - 5000, end - 1, end];
    for (const k of frames.filter((f) => f >= 0 && f <= end).reverse()) {
      player.seekFrame(k);
      const got = player.renderS16(4096);
      const want = whole.subarray(2 * k, Math.min(whole.length, 2 * (k + 4096)));
      const ok = equalSamples(got, want);
      results.push({ name: `seek ${render.name} to ${k}`, ok, detail: ok ? '' : `${got.length / 2} frames differ` });
    }
    player.seekFrame(7);
    let threw = '';
    try {
      player.seekFrame(end + 1);
    } catch (error) {
      threw = error instanceof RangeError ? 'RangeError' : error.constructor.name;
    }
    const after = player.renderS16(100);
    const ok = threw === 'RangeError' && equalSamples(after, whole.subarray(14, 214));
    results.push({ name: `seek ${render.name} beyond the end`, ok, detail: threw || 'did not throw' });
    module.free();
  }
  return results;
}

// Loading, playing and freeing the same module 100 times leaves the memory as the first time.
export async function checkMemory(engine, manifest, fileBytes) {
  const bytes = await fileBytes(manifest.renders[0].file);
  let first = 0;
  for (let i = 0; i < 100; i++) {
    const module = engine.loadModule(bytes);
    const player = module.createPlayer(48000);
    player.renderS16(5000);
    player.rowStarts();
    player.free();
    module.free();
    if (i === 0) first = engine.memoryBytes;
  }
  const ok = engine.memoryBytes === first;
  return [{ name: 'memory after 100 loads', ok, detail: `${first} then ${engine.memoryBytes} bytes` }];
}

// A file that is not a module is refused with the library's words.
export async function checkRefusal(engine) {
  let message = '';
  try {
    engine.loadModule(new TextEncoder().encode('not a module at all'));
  } catch (error) {
    message = error.message;
  }
  const ok = /DigiBooster/.test(message);
  return [{ name: 'a file that is no module', ok, detail: message || 'loaded' }];
}

// What a view shows, as the native library tells it of the demo: the row starts and each
// track's peak over the first blocks, the position after each, and the first rows of pattern 0
// in tracker notation; a muted track's peak is 0.
export async function checkView(engine, manifest, fileBytes) {
  const view = manifest.view;
  const module = engine.loadModule(await fileBytes(view.file));
  const player = module.createPlayer(44100);
  player.setMetering(true);
  const rows = [];
  const peaks = [];
  let positions = true;
  for (let b = 0; b < view.blocks; b++) {
    player.renderS16(4096);
    for (const start of player.rowStarts()) rows.push([start.frame, start.order, start.pattern, start.row]);
    peaks.push(player.peaks);
    if (player.position.frame !== 4096 * (b + 1)) positions = false;
  }
  const cells = [];
  for (let row = 0; row < view.cells.length; row++) {
    cells.push(Array.from({ length: module.trackCount }, (_, track) => module.cellText(0, row, track)));
  }
  player.mute(0);
  player.renderS16(4096);
  const mutedPeak = player.peaks[0];
  const mutedReported = player.isMuted(0);
  module.free();
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  return [
    { name: 'row starts of the demo', ok: same(rows, view.rowStarts), detail: `${rows.length} rows` },
    { name: 'peaks of the demo', ok: same(peaks, view.peaks), detail: same(peaks, view.peaks) ? '' : JSON.stringify(peaks[0]) },
    { name: 'positions after each block', ok: positions, detail: '' },
    { name: 'cells of pattern 0', ok: same(cells, view.cells), detail: cells[0].join(' | ') },
    { name: 'a muted track', ok: mutedPeak === 0 && mutedReported, detail: `peak ${mutedPeak}` },
  ];
}

export async function checkAll(engine, manifest, fileBytes) {
  return [
    ...(await checkView(engine, manifest, fileBytes)),
    ...(await checkRenders(engine, manifest, fileBytes)),
    ...(await checkSeeks(engine, manifest, fileBytes)),
    ...(await checkMemory(engine, manifest, fileBytes)),
    ...(await checkRefusal(engine)),
  ];
}
