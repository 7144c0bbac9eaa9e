// The player page's output worklet (web/page/output_worklet.js) in node, with the worklet
// scope stood in for: blocks whose samples are their frame numbers go in, quanta come out, and
// each case checks which frames were played, in order: appended blocks follow each other, a
// jump replaces the queue at once, a splice takes over exactly at its first frame (or, arriving
// late, at the frame reached, with nothing played twice or left out), a clear gives silence,
// and the quanta short of frames are counted only before the render's end.
//
//   node page_worklet_test.mjs
import { readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const here = dirname(fileURLToPath(import.meta.url));
const source = await readFile(join(here, '../../web/page/output_worklet.js'), 'utf8');
const Quantum = 128;

// A processor in a scope of its own; returns {send(message), run(quanta) -> frames played (-1 for
// silence), reports}.
function makeProcessor() {
  const reports = [];
  let Processor = null;
  const scope = {
    currentTime: 0,
    sampleRate: 48000,
    AudioWorkletProcessor: class {
      constructor() {
        this.port = { postMessage: (message) => reports.push(message), onmessage: null };
      }
    },
    registerProcessor: (name, processor) => (Processor = processor),
  };
  vm.runInNewContext(source, scope);
  const processor = new Processor();
  const feed = { postMessage: () => {}, onmessage: null };
  processor.port.onmessage({ data: { type: 'feed', port: feed } });
  return {
    processor,
    reports,
    send: (message) => feed.onmessage({ data: message }),
    run(quanta) {
      const frames = [];
      for (let q = 0; q < quanta; q++) {
        const left = new Float32Array(Quantum).fill(-1);
        const right = new Float32Array(Quantum).fill(-1);
        processor.process([], [[left, right]]);
        scope.currentTime += Quantum / scope.sampleRate;
        for (let i = 0; i < Quantum; i++) frames.push(left[i] === -1 ? -1 : Math.round(left[i] * 1e6));
      }
      return frames;
    },
  };
}

// A block of frames start .. start + length - 1 whose samples name their frames (render
// numbering plus offset, to tell renders of the same frames apart).
function block(generation, joining, start, length, offset = 0) {
  const left = new Float32Array(length);
  for (let i = 0; i < length; i++) left[i] = (start + i + offset) / 1e6;
  return { type: 'block', generation, joining, start, left, right: left.slice() };
}

const range = (from, count, offset = 0) => Array.from({ length: count }, (_, i) => from + i + offset);
const silence = (count) => new Array(count).fill(-1);

const cases = [
  {
    name: 'appended blocks follow each other',
    run(p) {
      p.send(block(1, 'jump', 0, 300));
      p.send(block(1, 'append', 300, 200));
      return [p.run(4), [...range(0, 500), ...silence(12)]];
    },
  },
  {
    name: 'a jump replaces the queue at once',
    run(p) {
      p.send(block(1, 'jump', 0, 1000));
      const first = p.run(1);
      p.send(block(2, 'jump', 5000, 1000, 100000));
      return [[...first, ...p.run(1)], [...range(0, 128), ...range(5000, 128, 100000)]];
    },
  },
  {
    name: 'a splice takes over exactly at its first frame',
    run(p) {
      p.send(block(1, 'jump', 0, 1000));
      const first = p.run(1);
      p.send(block(2, 'splice', 300, 700, 100000));
      return [[...first, ...p.run(7)], [...range(0, 300), ...range(300, 700, 100000), ...silence(24)]];
    },
  },
  {
    name: 'a late splice takes over at the frame reached',
    run(p) {
      p.send(block(1, 'jump', 0, 1000));
      const first = p.run(3); // frames 0 .. 383 played
      p.send(block(2, 'splice', 300, 700, 100000));
      return [[...first, ...p.run(5)], [...range(0, 384), ...range(384, 616, 100000), ...silence(24)]];
    },
  },
  {
    name: 'a splice into a queue of several blocks',
    run(p) {
      p.send(block(1, 'jump', 0, 256));
      p.send(block(1, 'append', 256, 256));
      p.send(block(1, 'append', 512, 256));
      p.send(block(3, 'splice', 400, 112, 200000));
      p.send(block(3, 'append', 512, 128, 200000));
      return [p.run(6), [...range(0, 400), ...range(400, 240, 200000), ...silence(128)]];
    },
  },
  {
    name: 'a clear gives silence',
    run(p) {
      p.send(block(1, 'jump', 0, 1000));
      const first = p.run(1);
      p.send({ type: 'clear' });
      return [[...first, ...p.run(1)], [...range(0, 128), ...silence(128)]];
    },
  },
];

let failed = 0;
for (const testCase of cases) {
  const [got, want] = testCase.run(makeProcessor());
  const first = want.findIndex((frame, i) => got[i] !== frame);
  const ok = got.length === want.length && first < 0;
  if (!ok) failed++;
  console.log(
    `${ok ? 'ok' : 'FAIL'} ${testCase.name}${ok ? '' : `: at ${first} got ${got[first]}, want ${want[first]}`}`,
  );
}

// Quanta short of frames count while the render goes on, not after its end.
{
  const p = makeProcessor();
  p.send(block(1, 'jump', 0, 200));
  p.run(8); // 1 quantum in part, then 6 empty: 7 short
  const during = p.reports.at(-1)?.starved;
  p.run(8);
  const later = p.reports.at(-1)?.starved;
  p.send({ type: 'end', generation: 1 });
  p.run(8);
  const after = p.reports.at(-1)?.starved;
  const ok = during === 7 && later === 15 && after === 15;
  if (!ok) failed++;
  console.log(`${ok ? 'ok' : 'FAIL'} quanta short of frames: ${during}, ${later} while playing, ${after} after the end`);
}
console.log(`${cases.length + 1 - failed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
