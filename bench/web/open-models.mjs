// Time and memory to open STEP models in node: the editor's geometry worker (OCCT 8.0 with
// XCAF: names, colours, structure) against occt-import-js 0.0.23 (meshes only), on the same
// files. Every (engine, file) pair runs in a fresh process so that peak memory is its own.
//
//   cd bench/web && npm ci && node open-models.mjs [file ...]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const testdata = new URL('../../../shared/testdata/step/', import.meta.url);
const DEFAULT_FILES = [
  'cax-if/as1-oc-214.stp',
  'solidworks_ap214/01_02_00-cutting_unit.STEP',
  'large/PIXIE_FullAssembly.STEP',
].map((f) => fileURLToPath(new URL(f, testdata)));

const peakMb = () => (process.resourceUsage().maxRSS / 1024).toFixed(0);

async function runGeometry(path) {
  const { createKernel, PACKAGE_FILES } = await import('../../web/occt/index.js');
  const { load } = await import('../../web/geometry.mjs');
  let t = performance.now();
  const kernel = await createKernel(PACKAGE_FILES);
  const wasmLoad = performance.now() - t;
  // Time the kernel's calls by kind; everything else in load() is the walk and extraction.
  const spent = {};
  const timed = new Proxy(kernel, {
    get(target, name) {
      const value = target[name];
      if (typeof value !== 'function') return value;
      return (...args) => {
        const start = performance.now();
        try {
          return value.apply(target, args);
        } finally {
          spent[name] = (spent[name] ?? 0) + performance.now() - start;
        }
      };
    },
  });
  const text = readFileSync(path, 'latin1');
  t = performance.now();
  const { manifest } = await load({ fileName: path, sourceBytes: text.length }, text, timed);
  const total = performance.now() - t;
  const read = spent.importXCAFFromSTEP ?? 0;
  const mesh = spent.meshShape ?? 0;
  return {
    wasmLoad, read, mesh, extract: total - read - mesh, open: total,
    parts: manifest.partCount, triangles: manifest.triangleCount,
  };
}

async function runOcctImport(path) {
  const { default: factory } = await import('occt-import-js');
  let t = performance.now();
  const occt = await factory();
  const wasmLoad = performance.now() - t;
  const bytes = new Uint8Array(readFileSync(path));
  t = performance.now();
  const result = occt.ReadStepFile(bytes, null);
  const open = performance.now() - t;
  if (!result.success) throw new Error('occt-import-js failed');
  const triangles = result.meshes.reduce((n, m) => n + m.index.array.length / 3, 0);
  return { wasmLoad, open, parts: result.meshes.length, triangles };
}

if (process.argv[2] === '--one') {
  const [engine, path] = process.argv.slice(3);
  const result = engine === 'geometry' ? await runGeometry(path) : await runOcctImport(path);
  console.log(JSON.stringify({ ...result, peakMb: Number(peakMb()) }));
} else {
  const files = process.argv.length > 2 ? process.argv.slice(2) : DEFAULT_FILES;
  const s = (ms) => (ms / 1000).toFixed(2);
  console.log('| file | engine | wasm load s | read s | mesh s | walk+extract s | open s | parts | triangles | peak RSS MB |');
  console.log('|---|---|---|---|---|---|---|---|---|---|');
  for (const path of files) {
    const rows = {};
    for (const engine of ['geometry', 'occt-import-js']) {
      const out = execFileSync(process.execPath, [fileURLToPath(import.meta.url), '--one', engine, path], {
        encoding: 'utf8', maxBuffer: 1 << 24, stdio: ['ignore', 'pipe', 'inherit'],
      });
      const r = JSON.parse(out.trim().split('\n').at(-1));
      rows[engine] = r;
      const name = path.split('/').pop();
      const split = engine === 'geometry' ? [s(r.read), s(r.mesh), s(r.extract)] : ['–', '–', '–'];
      console.log(`| ${name} | ${engine} | ${s(r.wasmLoad)} | ${split.join(' | ')} | ${s(r.open)} | ${r.parts} | ${r.triangles} | ${r.peakMb} |`);
    }
    const g = rows.geometry;
    const o = rows['occt-import-js'];
    console.log(`| ${path.split('/').pop()} | ratio geometry / occt-import-js | | | | | ${(g.open / o.open).toFixed(2)} | | | ${(g.peakMb / o.peakMb).toFixed(2)} |`);
  }
}
