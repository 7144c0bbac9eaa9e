// What the browser tests share: a static file server on 127.0.0.1 that the test starts and
// stops, and headless Chromium (the system's, /usr/bin/chromium or DBM_CHROMIUM) driven by
// puppeteer-core, which never downloads a browser. puppeteer-core is loaded from the
// node_modules that `make web` installs into the WebAssembly tree (DBM_WEB_RUNNER_MODULES).
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { requireFiles, skipUnlessCI } from './skip.mjs';

// Types by extension: a module script or worklet served with another type is refused by the
// browser, and compileStreaming needs application/wasm.
const ContentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.dbm': 'application/octet-stream',
};

// Serves mounts ({'/prefix/': folder}) on 127.0.0.1 at a free port; resolves to
// {origin, close()}. Paths outside a mount's folder and unknown files give 404.
export async function startServer(mounts) {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    for (const [prefix, folder] of Object.entries(mounts)) {
      if (!path.startsWith(prefix)) continue;
      const file = normalize(join(folder, path.slice(prefix.length)));
      if (file !== folder && !file.startsWith(folder.endsWith(sep) ? folder : folder + sep)) break;
      try {
        if (!(await stat(file)).isFile()) break;
        const body = await readFile(file);
        response.writeHead(200, {
          'Content-Type': ContentTypes[extname(file)] ?? 'application/octet-stream',
          'Cache-Control': 'no-store',
        });
        response.end(body);
        return;
      } catch {
        break;
      }
    }
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

// Headless Chromium with a fresh profile; resolves to {browser, close()}. Skips (fails under
// CI) when puppeteer-core has not been installed.
export async function launchBrowser() {
  const modules = process.env.DBM_WEB_RUNNER_MODULES;
  if (!modules) skipUnlessCI('DBM_WEB_RUNNER_MODULES does not name the runner modules');
  await requireFiles([join(modules, 'puppeteer-core')], 'make web installs the runner modules');
  const puppeteer = createRequire(join(modules, 'noop.js'))('puppeteer-core');
  const profile = await mkdtemp(join(tmpdir(), 'dbmod-chromium-'));
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    `--user-data-dir=${profile}`,
    // Audio starts without a click on the page.
    '--autoplay-policy=no-user-gesture-required',
  ];
  // Chromium refuses to run its sandbox as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.DBM_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args,
    // puppeteer's own defaults would add another profile and flags of its choosing.
    ignoreDefaultArgs: ['--user-data-dir'],
  });
  return {
    browser,
    close: async () => {
      await browser.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// A new page whose console messages and errors go to this process's output, prefixed.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  page.on('console', (message) => console.log(`[page ${message.type()}] ${message.text()}`));
  page.on('pageerror', (error) => console.log(`[page error] ${error.message}`));
  page.on('requestfailed', (request) =>
    console.log(`[page request failed] ${request.url()} ${request.failure()?.errorText}`),
  );
  await page.goto(url, { waitUntil: 'load' });
  return page;
}
