// The geometry worker in headless Chromium: a module worker that compiles the OCCT wasm while it
// streams in, answers the open and export messages and transfers its buffers. A small local
// server stands in for the host's routes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { bundle } from '../web/fixtures.mjs';

const repo = new URL('../../', import.meta.url);
const web = new URL('web/', repo);
const occtPackage = new URL('node_modules/@bitbybit-dev/occt/bitbybit-dev-occt/', web);
// A small single part keeps the browser's share of the test short.
const PART = new URL('../shared/testdata/step/solidworks_ap214/PIXIE_CustomWindow.STEP', repo);
const CHROMIUM = '/usr/bin/chromium';
const PLAYWRIGHT = new URL('node_modules/playwright-core/index.mjs', web);

const missing = [CHROMIUM, fileURLToPath(PLAYWRIGHT), fileURLToPath(PART)].find((p) => !existsSync(p));
const skip = missing ? `${missing} is missing` : false;

// Served names and their files; the OCCT files under the names the program ships them as.
const FILES = {
  '/t/geometry.mjs': new URL('geometry.mjs', web),
  '/t/native-mesh.mjs': new URL('native-mesh.mjs', web),
  '/t/step-products.mjs': new URL('step-products.mjs', web),
  '/t/occt/index.js': new URL('occt/index.js', web),
  '/t/occt/occt-wasm.js': new URL('bitbybit-dev-occt.js', occtPackage),
};

const square = {
  vertices: [0, 0, 0, 0.5, 0, 0, 0.5, 0.5, 0], indices: [0, 1, 2], faces: [1],
};
const display = bundle({
  nodes: [{ id: 1, parentId: null, name: 'part', mesh: 0, key: ['', null], matrix: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0] }],
  meshes: [square],
});

let server;
let browser;
let base;

before(async () => {
  if (skip) return;
  server = createServer((request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    const send = (status, type, body, headers = {}) => {
      response.writeHead(status, { 'content-type': type, ...headers });
      response.end(body);
    };
    if (FILES[path]) return send(200, 'text/javascript', readFileSync(FILES[path]));
    if (path === '/t/occt/occt-wasm.wasm') {
      const wasm = readFileSync(new URL(readFileSync(new URL('bitbybit-dev-occt.js', occtPackage), 'utf8').match(/bitbybit-dev-occt\.[0-9a-f]+\.wasm/)[0], occtPackage));
      return send(200, 'application/wasm', wasm);
    }
    if (path === '/t/page.html') return send(200, 'text/html', '<!doctype html><title>worker</title>');
    if (path === '/t/api/documents/1/source') return send(200, 'text/plain', readFileSync(PART), { 'x-cad-geometry-warning': '1' });
    if (path === '/t/api/documents/2/preview') return send(200, 'application/octet-stream', Buffer.from(display));
    return send(404, 'text/plain', 'not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}/t/`;
  const { chromium } = await import(PLAYWRIGHT);
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--headless=new', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
});

// Runs a list of requests through one worker in the page; answers every message it posted.
async function converse(requests) {
  const page = await browser.newPage();
  try {
    await page.goto(`${base}page.html`);
    return await page.evaluate(async (list) => {
      const worker = new Worker('geometry.mjs', { type: 'module' });
      const answers = [];
      for (const request of list) {
        worker.postMessage(request);
        for (;;) {
          const message = await new Promise((resolve, reject) => {
            worker.onmessage = (event) => resolve(event.data);
            worker.onerror = (event) => reject(new Error(event.message));
          });
          const summary = { ...message };
          if (message.geometryParts) {
            summary.geometryParts = message.geometryParts.map((g) => ({
              positions: g.positions.constructor.name, vertices: g.positions.length / 3, indices: g.indices.length,
            }));
          }
          if (message.data) summary.data = { type: message.data.constructor.name, head: new TextDecoder().decode(message.data.slice(0, 13)) };
          answers.push(summary);
          if (!('progress' in message)) break;
        }
      }
      worker.terminate();
      return answers;
    }, requests);
  } finally {
    await page.close();
  }
}

test('a module worker opens STEP text with OCCT and exports it', { skip }, async () => {
  const file = { documentId: 1, fileName: 'window.step', sourceBytes: 11876, solidWorks: false, companions: [] };
  const answers = await converse([
    { command: 'open', file },
    { documentId: 1, includedPartIds: [1], originMm: [0, 0, 0], rotationDegrees: [0, 0, 0], forceRewrite: true },
    { documentId: 1, includedPartIds: [999], originMm: [0, 0, 0], rotationDegrees: [0, 0, 0] },
  ]);
  const [progress, opened, exported, failed] = answers;
  assert.deepEqual(progress, { progress: 'STEP 형상과 부품 구조를 해석하는 중…' });
  assert.equal(opened.error, undefined, opened.error);
  assert.equal(opened.manifest.partCount, 1);
  assert.deepEqual([opened.geometryWarning, opened.precisePreview, opened.companionPreview], [true, false, false]);
  assert.ok(opened.geometryParts.every((g) => g.positions === 'Float32Array' && g.vertices > 0 && g.indices > 0));
  assert.deepEqual(exported.data, { type: 'Uint8Array', head: 'ISO-10303-21;' });
  assert.deepEqual(failed, { error: '유효한 부품을 선택하세요.' });
});

test('a module worker opens a stored display without the kernel', { skip }, async () => {
  const file = { documentId: 2, fileName: 'part.sldprt', sourceBytes: 10, solidWorks: true, companions: [] };
  const [progress, opened, copied] = await converse([
    { command: 'open', file },
    { documentId: 2, includedPartIds: [1], originMm: [0, 0, 0], rotationDegrees: [0, 0, 0] },
  ]);
  assert.deepEqual(progress, { progress: '표시 형상과 부품 트리를 구성하는 중…' });
  assert.equal(opened.directPreview, true);
  assert.deepEqual(opened.manifest.bounds, { min: [0, 0, 0], max: [500, 500, 0] });
  assert.deepEqual(copied, { copy: true });
});
