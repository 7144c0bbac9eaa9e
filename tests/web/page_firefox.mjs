// Headless Firefox for the page test (DBM_PAGE_BROWSER=firefox): Debian's firefox-esr
// (/usr/bin/firefox-esr or DBM_FIREFOX) driven by puppeteer-core over WebDriver BiDi. Firefox
// plays sound only through a sound server, so the test starts a PulseAudio server of its own
// with a null sink, and stops it with the browser. Skips (fails under CI) without either. Not
// part of make test: now and then one call into the page is never answered (see the README).
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { access, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { requireFiles, skipUnlessCI } from './skip.mjs';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A PulseAudio server under folder; resolves to {server (for PULSE_SERVER), stop()}.
async function startSoundServer(folder) {
  if (spawnSync('pulseaudio', ['--version']).status !== 0) {
    skipUnlessCI('pulseaudio (Debian package pulseaudio) is needed for sound in Firefox');
  }
  const socket = join(folder, 'native');
  const runtime = join(folder, 'runtime');
  await mkdir(runtime, { mode: 0o700 });
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, HOME: folder };
  const server = spawn(
    'pulseaudio',
    ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm=yes',
     '--realtime=no', '--high-priority=no', '--log-target=stderr',
     '-L', 'module-null-sink sink_name=dbmpage rate=48000 format=float32le channels=2',
     '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`],
    { env, stdio: 'ignore' },
  );
  for (let i = 0; i < 100; i++) {
    try {
      await access(socket);
      return {
        server: `unix:${socket}`,
        stop: () =>
          new Promise((resolve) => {
            server.once('exit', resolve);
            server.kill();
          }),
      };
    } catch {
      await pause(50);
    }
  }
  server.kill();
  throw new Error('the test\'s pulseaudio server did not start');
}

// Headless Firefox with a fresh profile that lets pages play sound without a click; resolves
// to {browser, close()}.
export async function launchFirefox() {
  const modules = process.env.DBM_WEB_RUNNER_MODULES;
  if (!modules) skipUnlessCI('DBM_WEB_RUNNER_MODULES does not name the runner modules');
  await requireFiles([join(modules, 'puppeteer-core')], 'make web installs the runner modules');
  const executablePath = process.env.DBM_FIREFOX ?? '/usr/bin/firefox-esr';
  await requireFiles([executablePath], 'Debian package firefox-esr');
  const puppeteer = createRequire(join(modules, 'noop.js'))('puppeteer-core');
  const folder = await mkdtemp(join(tmpdir(), 'dbmod-firefox-'));
  const sound = await startSoundServer(folder);
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath,
    headless: true,
    env: { ...process.env, PULSE_SERVER: sound.server, HOME: folder },
    extraPrefsFirefox: { 'media.autoplay.default': 0, 'media.autoplay.blocking_policy': 0 },
  });
  return {
    browser,
    close: async () => {
      await browser.close();
      await sound.stop();
      await rm(folder, { recursive: true, force: true });
    },
  };
}
