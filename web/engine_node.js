// The main thread's side of the audio thread's engine (engine_worklet.js): loads the worklet's
// script into a context, makes its node and hands it the compiled engine and a module file.
//
// Chromium runs a worklet's script and does not say when it fails: an exception while it is
// evaluated (the worklet scope has no fetch, TextDecoder, setTimeout or performance) or a
// top-level await leaves addModule resolved but the processor never registered, and a page
// that then waits for the processor's first message waits for ever. So the node is made at
// once (an unregistered processor throws there), a processor error ends the wait, every start
// is answered with 'ready' or 'error', and the wait has a limit.

const ProcessorName = 'dbmod-engine';
const worklets = new WeakMap(); // context -> the promise of its addModule

// Resolves to an AudioWorkletNode of context (stereo out, no inputs) whose processor plays
// song (0-based) of the module file in bytes (a Uint8Array) with engine (a compiled
// WebAssembly.Module of the engine), once the player exists; rejects with an Error in words
// when the script does not load, the processor does not start, the file is refused, or no
// answer comes within timeoutMs.
export async function startEngineNode(context, engine, bytes, song = 0, timeoutMs = 10000) {
  if (!worklets.has(context)) {
    worklets.set(context, context.audioWorklet.addModule(new URL('./engine_worklet.js', import.meta.url)));
  }
  await worklets.get(context);
  let node;
  try {
    node = new AudioWorkletNode(context, ProcessorName, {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
    });
  } catch (error) {
    throw new Error(`the audio thread did not run the engine's script (${error.message})`);
  }
  await new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error('the audio thread did not answer: the engine did not start')),
      timeoutMs,
    );
    const settle = (action, value) => {
      clearTimeout(timer);
      action(value);
    };
    node.onprocessorerror = () =>
      settle(reject, new Error('the engine failed in the audio thread'));
    node.port.onmessage = (event) => {
      if (event.data.type === 'ready') settle(resolve);
      if (event.data.type === 'error') settle(reject, new Error(event.data.message));
    };
    node.port.postMessage({ type: 'start', engine, bytes, song });
  });
  node.port.onmessage = null;
  return node;
}
