// Runs the program with --no-browser on some files and drives its page in headless Chromium.
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { before, after } from 'node:test';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const repo = new URL('../../', import.meta.url);
export const PROGRAM = fileURLToPath(new URL('build/src/host/tessora', repo));
export const TESTDATA = fileURLToPath(new URL('../shared/testdata/', repo));
export const ARTIFACTS = fileURLToPath(new URL('artifacts/', import.meta.url));
// Open CASCADE 7.6 from Debian, the independent reader of STEP files, as a test tool.
export const OCCT_INSTANCES = fileURLToPath(new URL('build/tests/host/occt_step_instances', repo));
const CHROMIUM = '/usr/bin/chromium';
const PLAYWRIGHT = new URL('web/node_modules/playwright-core/index.mjs', repo);

// WebGL 2 through SwiftShader, and no attempts to reach the network.
const LAUNCH_ARGS = [
  '--no-sandbox', '--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
];

// Why the browser tests cannot run here, or null.
export function missingPrerequisite() {
  if (!existsSync(PROGRAM)) return `${PROGRAM} is not built`;
  if (!existsSync(CHROMIUM)) return `${CHROMIUM} is missing (apt-get install chromium)`;
  if (!existsSync(fileURLToPath(PLAYWRIGHT))) return 'playwright-core is missing (run tools/setup.sh)';
  return null;
}

// Starts the program and resolves once it has printed the page URL. `env` replaces the
// environment. The program keeps its per-user data (the stored language) in `dataDir`, by
// default a new empty folder removed when it ends, so that a language stored by whoever runs
// the tests changes nothing.
export function startProgram(files, { timeoutMs = 20000, env = process.env, dataDir } = {}) {
  const data = dataDir ?? mkdtempSync(path.join(tmpdir(), 'tessora-data-'));
  const child = spawn(PROGRAM, ['--no-browser', ...files], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...env, LOCALAPPDATA: data },
  });
  if (dataDir === undefined) child.on('exit', () => rmSync(data, { recursive: true, force: true }));
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no page URL within ${timeoutMs} ms; stderr: ${stderr}`)), timeoutMs);
    createInterface({ input: child.stdout }).on('line', (line) => {
      const found = /https?:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\//.exec(line);
      if (found) {
        clearTimeout(timer);
        resolve(found[0]);
      }
    });
    exited.then(({ code }) => {
      clearTimeout(timer);
      reject(new Error(`the program ended (${code}) before printing its URL; stderr: ${stderr}`));
    });
  });
  return {
    child,
    url,
    exited,
    stderr: () => stderr,
    stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}

export async function launchBrowser() {
  const { chromium } = await import(PLAYWRIGHT);
  return chromium.launch({ executablePath: CHROMIUM, args: LAUNCH_ARGS });
}

// One browser and one scratch folder for the tests of a file, made before and removed after
// them; `session.browser` stays undefined when the browser tests cannot run.
export function browserSession(prefix) {
  const session = { browser: undefined, scratch: undefined };
  before(async () => {
    session.scratch = mkdtempSync(path.join(tmpdir(), prefix));
    if (!missingPrerequisite()) session.browser = await launchBrowser();
  });
  after(async () => {
    await session.browser?.close();
    rmSync(session.scratch, { recursive: true, force: true });
  });
  return session;
}

// An init script for pages that stand in for the host: it keeps the editor's listener of host
// messages as `window.editorListener` and every command the editor sends in
// `window.editorCommands` (the host still receives them), and the names of the parts of each
// model the host delivers, in the order they arrive, in `window.loadedPartNames`.
export function exposeEditorListener() {
  let host;
  window.editorCommands = [];
  window.loadedPartNames = [];
  Object.defineProperty(window, 'cadNativeHost', {
    configurable: true,
    get: () => host,
    set(value) {
      host = value;
      const listen = value.addEventListener.bind(value);
      const post = value.postMessage.bind(value);
      value.addEventListener = (type, listener) => {
        window.editorListener = listener;
        listen(type, (event) => {
          if (event?.data?.type === 'loadComplete') {
            window.loadedPartNames.push(event.data.manifest.parts.map((part) => part.name));
          }
          return listener(event);
        });
      };
      value.postMessage = (message) => {
        window.editorCommands.push(structuredClone(message));
        return post(message);
      };
    },
  });
}

// The busy text is empty once the page has nothing running.
export const idle = (page, timeout = 30000) => page.locator('#busy-message:empty').waitFor({ state: 'attached', timeout });
export const statusText = (page) => page.locator('#status-text').textContent();

// The editor draws its view in every animation frame, and headless Chromium draws through a
// software rasteriser on the cores the tests share: at 60 frames a second an idle page takes
// more than a core. So a test page gets animation frames at the full rate only within
// `INPUT_FRAMES_MS` of an input (as the test clicks, drags or types), and otherwise at most
// every `FRAME_SPACING_MS`. The callbacks asked for meanwhile keep their order and run together
// in one real frame.
export const FRAME_SPACING_MS = 250;
const INPUT_FRAMES_MS = 1000;
function spaceAnimationFrames({ spacing, afterInput }) {
  const request = window.requestAnimationFrame.bind(window);
  let waiting = new Map();
  let nextId = 1;
  let timer = null;
  let requested = false;
  let lastFrame = -Infinity;
  let lastInput = -Infinity;
  const run = (time) => {
    requested = false;
    lastFrame = time;
    const due = waiting;
    waiting = new Map();
    for (const callback of due.values()) {
      try {
        callback(time);
      } catch (error) {
        reportError(error);
      }
    }
  };
  const requestNow = () => {
    clearTimeout(timer);
    timer = null;
    requested = true;
    request(run);
  };
  for (const type of ['pointerdown', 'pointermove', 'pointerup', 'click', 'wheel', 'keydown', 'keyup', 'input', 'change']) {
    window.addEventListener(type, () => {
      lastInput = performance.now();
      if (timer !== null) requestNow();
    }, { capture: true, passive: true });
  }
  window.requestAnimationFrame = (callback) => {
    const id = nextId;
    nextId += 1;
    waiting.set(id, callback);
    if (!requested && timer === null) {
      const now = performance.now();
      const wait = now - lastInput < afterInput ? 0 : lastFrame + spacing - now;
      if (wait > 0) timer = setTimeout(requestNow, wait);
      else requestNow();
    }
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    waiting.delete(id);
  };
}

// Resolves once the page has run two animation frames: whatever it was asked to draw, or to
// work out in a frame, is done.
export const framesDrawn = (page) => page.evaluate(() => new Promise((resolve) => {
  requestAnimationFrame(() => requestAnimationFrame(resolve));
}));

// A page on the editor, with an optional init script; page errors are collected for the test
// to check.
export async function openEditor(browser, url, { init } = {}) {
  const page = await browser.newPage({ viewport: { width: 1340, height: 820 } });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.addInitScript(spaceAnimationFrames, { spacing: FRAME_SPACING_MS, afterInput: INPUT_FRAMES_MS });
  if (init) await page.addInitScript(init);
  await page.goto(url);
  return { page, errors };
}

// Every placed part of a STEP file as Open CASCADE reads it: [{path, product, box}], depth
// first, where path names the components from below the root down and box is
// [xmin, ymin, zmin, xmax, ymax, zmax] in the file's millimetres.
export async function occtInstances(file) {
  const { stdout } = await promisify(execFile)(OCCT_INSTANCES, [file], { encoding: 'utf8', maxBuffer: 256 << 20 });
  return stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

export async function saveScreenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await writeFile(`${ARTIFACTS}${name}.png`, await page.screenshot());
}

// Runs `reader(data, width, height, arg)` in the page on the RGBA pixels of a screenshot of
// the 3D canvas and answers its result.
async function readCanvas(page, reader, arg) {
  await framesDrawn(page);
  const png = await page.locator('#canvas-host canvas').screenshot();
  return page.evaluate(async ({ base64, source, argument }) => {
    const image = new Image();
    image.src = `data:image/png;base64,${base64}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    // eslint-disable-next-line no-new-func
    return new Function(`return (${source})`)()(data, canvas.width, canvas.height, argument);
  }, { base64: png.toString('base64'), source: reader.toString(), argument: arg });
}

// Pixels of the 3D canvas that differ clearly from the empty white background.
export function modelPixels(page) {
  return readCanvas(page, (data, width, height) => {
    let count = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (255 - data[i] > 24 || 255 - data[i + 1] > 24 || 255 - data[i + 2] > 24) count += 1;
    }
    return { count, total: width * height };
  });
}

// Page positions of the canvas pixels within `tolerance` of an RGB colour.
export async function pixelsOfColour(page, colour, tolerance = 12) {
  const box = await page.locator('#canvas-host canvas').boundingBox();
  const found = await readCanvas(page, (data, width, height, { rgb, t }) => {
    const points = [];
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i] - rgb[0]) <= t && Math.abs(data[i + 1] - rgb[1]) <= t && Math.abs(data[i + 2] - rgb[2]) <= t) {
        points.push([(i / 4) % width, Math.floor(i / 4 / width)]);
      }
    }
    return points;
  }, { rgb: colour, t: tolerance });
  return found.map(([x, y]) => ({ x: box.x + x, y: box.y + y }));
}

// Every STEP text the page posts for saving is answered as saved to a path and kept.
export async function captureSaves(page) {
  const saved = [];
  await page.route('**/api/documents/*/save/step', async (route) => {
    saved.push(route.request().postDataBuffer().toString('utf8'));
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify('/tmp/saved.step') });
  });
  return saved;
}

// Presses "STEP 저장" and waits until the page reports the save or an error.
export async function saveStep(page, timeout = 90000) {
  await page.locator('#export-button').click();
  await page.waitForFunction(() => document.getElementById('status-text').textContent.startsWith('STEP 저장 완료')
    || document.querySelector('.status[data-tone="error"]'), null, { timeout });
  await idle(page, timeout);
}
