// The program itself answers the preview of SolidWorks files from their stored display: a part
// in the sectioned layout and an assembly whose parts lie beside it get bundles that the editor's
// decoder draws, while an OLE part (whose display list is kept compressed under another name) and
// an assembly with a part that has no usable display get 422, after which the editor opens the
// precise geometry instead.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { decodeBundle, readNativePreview } from '../../web/native-mesh.mjs';

const repo = new URL('../../', import.meta.url);
const BINARY = fileURLToPath(new URL('build/src/host/tessora', repo));
const SAMPLES = new URL('../shared/testdata/solidworks/', repo);
const PART = fileURLToPath(new URL('sw2022_pixie/PIXIE_OpticalCap.SLDPRT', SAMPLES));
const OLE_PART = fileURLToPath(new URL('sw2010_soldercubes/Battery/CR123A.SLDPRT', SAMPLES));
const ASSEMBLY = fileURLToPath(new URL('sw2016_wecycler/02_01_00-extruder.SLDASM', SAMPLES));
const BEARING = fileURLToPath(
  new URL('sw2016_wecycler/01_02_05-deep_groove_ball_bearing_FAG6005_2Z-DIN625-1.SLDASM', SAMPLES));

const missing = [BINARY, PART, OLE_PART, ASSEMBLY, BEARING].find((p) => !existsSync(p));
const skip = missing ? `${missing} is missing` : false;

let program;
let base;

before(async () => {
  if (skip) return;
  program = spawn(BINARY, ['--no-browser', PART, OLE_PART, ASSEMBLY, BEARING], { stdio: ['ignore', 'pipe', 'inherit'] });
  base = await new Promise((resolve, reject) => {
    let out = '';
    program.stdout.on('data', (chunk) => {
      out += chunk;
      const url = out.match(/http:\/\/\S+\//);
      if (url) resolve(url[0]);
    });
    program.on('exit', (code) => reject(new Error(`tessora exited with ${code} before printing its URL`)));
  });
});

after(() => program?.kill('SIGTERM'));

async function documents() {
  const response = await fetch(`${base}api/initial`);
  assert.equal(response.status, 200);
  return Object.fromEntries((await response.json()).map((d) => [d.fileName, d]));
}

test('a sectioned part previews as a bundle the editor draws', { skip }, async () => {
  const doc = (await documents())['PIXIE_OpticalCap.SLDPRT'];
  const response = await fetch(`${base}api/documents/${doc.documentId}/preview`);
  assert.equal(response.status, 200);
  const buffer = await response.arrayBuffer();
  const { manifest } = readNativePreview({ fileName: doc.fileName, sourceBytes: doc.sourceBytes }, buffer, new Map());
  assert.equal(manifest.nodes[0].name, 'PIXIE_OpticalCap');
  assert.ok(manifest.triangleCount > 1000);
  // The cap is about 49 mm across.
  const { min, max } = manifest.bounds;
  assert.ok(Math.abs(max[0] - min[0] - 49) < 1, `width ${max[0] - min[0]} mm`);
});

test('an assembly whose parts lie beside it previews as a bundle the editor draws', { skip }, async () => {
  const name = '01_02_05-deep_groove_ball_bearing_FAG6005_2Z-DIN625-1.SLDASM';
  const doc = (await documents())[name];
  const response = await fetch(`${base}api/documents/${doc.documentId}/preview`);
  assert.equal(response.status, 200);
  const buffer = await response.arrayBuffer();
  const { header } = decodeBundle(buffer);
  assert.equal(header.meshes.length, 14, 'one mesh per distinct part');
  const { manifest } = readNativePreview({ fileName: doc.fileName, sourceBytes: doc.sourceBytes }, buffer, new Map());
  assert.equal(manifest.nodes[0].name, name.replace('.SLDASM', ''));
  assert.equal(manifest.partCount, 14);
  // An FAG 6005 bearing: 47 mm across, 12 mm wide.
  const size = [0, 1, 2].map((k) => manifest.bounds.max[k] - manifest.bounds.min[k]).sort((a, b) => a - b);
  assert.ok(Math.abs(size[0] - 12) < 0.5 && Math.abs(size[2] - 47) < 0.5, `size ${size} mm`);
});

test('an OLE part and an assembly with a part without stored display: 422', { skip }, async () => {
  const docs = await documents();
  for (const name of ['CR123A.SLDPRT', '02_01_00-extruder.SLDASM']) {
    const response = await fetch(`${base}api/documents/${docs[name].documentId}/preview`);
    assert.equal(response.status, 422, name);
    await response.arrayBuffer();
  }
});

test('an OLE part without a usable preview opens from its precise bodies', { skip }, async () => {
  const docs = await documents();
  const response = await fetch(`${base}api/documents/${docs['CR123A.SLDPRT'].documentId}/source`);
  assert.equal(response.status, 200);
  const text = await response.text();
  assert.ok(text.startsWith('ISO-10303-21;'), text.slice(0, 80));
  assert.match(text, /FILE_SCHEMA\(\('AUTOMOTIVE_DESIGN'\)\);/);
  assert.match(text, /MANIFOLD_SOLID_BREP/);
  assert.match(text, /PRODUCT\('CR123A','CR123A'/);
});
