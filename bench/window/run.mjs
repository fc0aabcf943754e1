// The desktop window against a browser, seen alike from outside: on one Xvfb screen, the time
// from starting the process(es) to the first screenshot that shows the model, then the memory
// summed over each side's processes (PSS, and private memory, which other programs sharing the
// same libraries cannot shift), the mean of three samples in the six seconds after that.
//
//   ours:    tessora model.step                      (GTK + WebKitGTK window)
//   browser: tessora --no-browser model.step, then Debian's Chromium in app mode on the printed
//            URL (fresh profile, software WebGL as in the browser tests, no --headless)
//
// Usage: node bench/window/run.mjs [runs, default 3] [model.step]
// Needs xvfb, imagemagick and chromium; the program built in build/.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = fileURLToPath(new URL('../../', import.meta.url));
const PROGRAM = process.env.TESSORA_PROGRAM ?? join(repo, 'build/src/host/tessora');
const runs = Number(process.argv[2] ?? 3);
const model = process.argv[3] ?? join(repo, '../shared/testdata/step/cax-if/as1-oc-214.stp');
const SCREEN = { width: 1920, height: 1080 };
const WINDOW = { x: (1920 - 1340) / 2, y: (1080 - 820) / 2, width: 1340, height: 820 };
const CHROMIUM_FLAGS = ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function startXvfb() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    server.on('exit', () => reject(new Error('Xvfb ended')));
  });
  return { server, display };
}

// Pixels of the editor's 3D view in strong colours: the page is white, grey and pale blue.
function modelPixels(display) {
  const rgb = execFileSync('import', ['-window', 'root', '-depth', '8', 'rgb:-'],
    { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 << 20 });
  let count = 0;
  for (let y = WINDOW.y + 40; y < WINDOW.y + WINDOW.height - 40; y += 1) {
    for (let x = WINDOW.x; x < WINDOW.x + WINDOW.width - 360; x += 1) {
      const at = (y * SCREEN.width + x) * 3;
      const r = rgb[at], g = rgb[at + 1], b = rgb[at + 2];
      if (Math.max(r, g, b) - Math.min(r, g, b) > 100) count += 1;
    }
  }
  return count;
}

async function untilDrawn(display, started, limitMs = 180000) {
  while (performance.now() - started < limitMs) {
    if (modelPixels(display) > 20000) return (performance.now() - started) / 1000;
    await sleep(100);
  }
  throw new Error('the model was never drawn');
}

// The processes rooted at `pids`, themselves included.
function processTree(pids) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const tree = new Set(pids);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parents) {
      if (tree.has(parent) && !tree.has(pid)) { tree.add(pid); grew = true; }
    }
  }
  return [...tree];
}

// PSS and private memory (USS) in MB summed over the processes rooted at `pids`.
function treeMemory(pids) {
  const tree = processTree(pids);
  let pss = 0, uss = 0;
  for (const pid of tree) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
      pss += kb('Pss');
      uss += kb('Private_Clean') + kb('Private_Dirty');
    } catch { /* gone */ }
  }
  return { mb: pss / 1024, uss: uss / 1024, processes: tree.length };
}

// The mean of three samples two seconds apart, once the first frame is up.
async function settledMemory(pids) {
  const samples = [];
  for (let i = 0; i < 3; i += 1) {
    await sleep(2000);
    samples.push(treeMemory(pids));
  }
  const mean = (key) => samples.reduce((sum, sample) => sum + sample[key], 0) / samples.length;
  return { mb: mean('mb'), uss: mean('uss'), processes: samples.at(-1).processes };
}

const alive = (pid) => {
  try {
    return !/^\S+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
};

// Ends the processes rooted at `pids` (by their ids) and waits until they are gone.
async function stopTree(pids) {
  const tree = processTree(pids);
  for (const pid of tree) {
    try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
  }
  for (let i = 0; i < 100 && tree.some(alive); i += 1) await sleep(100);
  for (const pid of tree.filter(alive)) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
}

async function ours(display, scratch) {
  const env = { ...process.env, DISPLAY: display, LOCALAPPDATA: join(scratch, 'local'), TMPDIR: scratch };
  const started = performance.now();
  const program = spawn(PROGRAM, [model], { env, stdio: 'ignore' });
  const seconds = await untilDrawn(display, started);
  const memory = await settledMemory([program.pid]);
  await stopTree([program.pid]);
  return { seconds, ...memory };
}

async function browser(display, scratch) {
  const env = { ...process.env, DISPLAY: display, LOCALAPPDATA: join(scratch, 'local') };
  const started = performance.now();
  const server = spawn(PROGRAM, ['--no-browser', model], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const url = await new Promise((resolve) => server.stdout.once('data', (chunk) => resolve(String(chunk).trim())));
  const chromium = spawn('/usr/bin/chromium', [...CHROMIUM_FLAGS, `--user-data-dir=${join(scratch, 'profile')}`,
    `--window-position=${WINDOW.x},${WINDOW.y}`, `--window-size=${WINDOW.width},${WINDOW.height}`, `--app=${url}`],
  { env, stdio: 'ignore' });
  const seconds = await untilDrawn(display, started);
  const memory = await settledMemory([server.pid, chromium.pid]);
  await stopTree([chromium.pid, server.pid]);
  return { seconds, ...memory };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;

const { server: xvfb, display } = await startXvfb();
const results = { ours: [], browser: [] };
try {
  for (let run = 0; run < runs; run += 1) {
    for (const [name, side] of [['ours', ours], ['browser', browser]]) {
      const scratch = mkdtempSync(join(tmpdir(), 'tessora-bench-window-'));
      try {
        const result = await side(display, scratch).catch((error) => {
          console.log(`${name} run ${run + 1}: ${error.message}`);
          return null;
        });
        if (!result) continue;
        results[name].push(result);
        console.log(`${name} run ${run + 1}: first frame ${result.seconds.toFixed(2)} s, ` +
          `PSS ${result.mb.toFixed(0)} MB, private ${result.uss.toFixed(0)} MB in ${result.processes} processes ` +
          `(load ${loadavg()[0].toFixed(1)})`);
      } finally {
        rmSync(scratch, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
      }
    }
  }
} finally {
  await stopTree([xvfb.pid]);
}
const summary = (name) => ({
  seconds: median(results[name].map((r) => r.seconds)),
  mb: median(results[name].map((r) => r.mb)),
  uss: median(results[name].map((r) => r.uss)),
});
const a = summary('ours'), b = summary('browser');
console.log(`median first frame: ours ${a.seconds.toFixed(2)} s, browser ${b.seconds.toFixed(2)} s, ratio ${(a.seconds / b.seconds).toFixed(2)}`);
console.log(`median PSS: ours ${a.mb.toFixed(0)} MB, browser ${b.mb.toFixed(0)} MB, ratio ${(a.mb / b.mb).toFixed(2)}`);
console.log(`median private: ours ${a.uss.toFixed(0)} MB, browser ${b.uss.toFixed(0)} MB, ratio ${(a.uss / b.uss).toFixed(2)}`);
