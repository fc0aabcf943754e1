// Time and size of a GLB file of a large model: the editor's buildGlb against three's
// GLTFExporter (binary, from the pinned three) on a scene of the same meshes, attributes,
// colours and root matrix, both in the same run, best of several runs each.
//
//   node bench/glb/glb-export.mjs [model.step] [runs]
//
// The model is opened as the editor opens it (the geometry worker's `load`, in node), and its
// display buffers are made as the page makes them: vertex colours for parts with face colours,
// normals computed by three.
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as THREE from '../../web/node_modules/three/build/three.module.js';
import { GLTFExporter } from '../../web/node_modules/three/examples/jsm/exporters/GLTFExporter.js';
import { createKernel, PACKAGE_FILES } from '../../web/occt/index.js';
import { load } from '../../web/geometry.mjs';
import { buildGlb, glbRootMatrix } from '../../web/glb-export.mjs';

const DEFAULT_MODEL = fileURLToPath(new URL('../../../shared/testdata/step/large/PIXIE_FullAssembly.STEP', import.meta.url));
const file = process.argv[2] ?? DEFAULT_MODEL;
const runs = Number(process.argv[3] ?? 7);
const DEFAULT_PART_COLOUR = '#bfc7d1';

// GLTFExporter reads its blobs back through FileReader, which node lacks.
globalThis.FileReader = class {
  readAsArrayBuffer(blob) {
    blob.arrayBuffer().then((buffer) => {
      this.result = buffer;
      this.onloadend?.();
    });
  }
};

// The page's display buffers of one part (vertex colours where faces differ in colour).
function displayGeometry(part, entry) {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(entry.positions, 3));
  geometry.setIndex(new THREE.BufferAttribute(entry.indices, 1));
  const faces = (part.brepFaces ?? []).filter((face) => typeof face.color === 'string' && face.color !== part.color);
  if (faces.length > 0) {
    const count = entry.positions.length / 3;
    const values = new Float32Array(count * 3);
    const base = new THREE.Color(part.color || DEFAULT_PART_COLOUR);
    for (let vertex = 0; vertex < count; vertex += 1) base.toArray(values, vertex * 3);
    const colour = new THREE.Color();
    for (const face of faces) {
      colour.set(face.color);
      const end = Math.min(entry.indices.length, 3 * (face.last + 1));
      for (let at = Math.max(0, 3 * face.first); at < end; at += 1) colour.toArray(values, entry.indices[at] * 3);
    }
    geometry.setAttribute('color', new THREE.BufferAttribute(values, 3));
  }
  geometry.computeVertexNormals();
  return geometry;
}

async function best(label, work) {
  let fastest = Infinity;
  let result;
  for (let i = 0; i < runs; i += 1) {
    const start = performance.now();
    result = await work();
    fastest = Math.min(fastest, performance.now() - start);
  }
  return { label, ms: fastest, bytes: result.byteLength };
}

const text = readFileSync(file, 'utf8');
const started = performance.now();
const kernel = await createKernel(PACKAGE_FILES);
const { manifest, geometryParts } = await load({ fileName: path.basename(file), sourceBytes: text.length }, text, kernel);
console.error(`opened ${path.basename(file)} in ${((performance.now() - started) / 1000).toFixed(1)} s`);

const parts = manifest.parts.map((part, i) => ({ part, geometry: displayGeometry(part, geometryParts[i]) }));
const rootMatrix = glbRootMatrix(new THREE.Matrix4().elements);

const entries = parts.map(({ part, geometry }) => ({
  name: part.name,
  positions: geometry.getAttribute('position').array,
  normals: geometry.getAttribute('normal').array,
  colors: geometry.getAttribute('color')?.array,
  indices: geometry.index.array,
  color: new THREE.Color(part.color || DEFAULT_PART_COLOUR).toArray(),
}));

const root = new THREE.Group();
root.name = 'CAD model';
root.matrixAutoUpdate = false;
root.matrix.fromArray(rootMatrix);
for (const { part, geometry } of parts) {
  const vertexColours = Boolean(geometry.getAttribute('color'));
  const material = new THREE.MeshStandardMaterial({
    name: part.name,
    color: vertexColours ? 0xffffff : new THREE.Color(part.color || DEFAULT_PART_COLOUR),
    vertexColors: vertexColours,
    metalness: 0,
    roughness: 0.65,
    side: THREE.DoubleSide,
  });
  const mesh = new THREE.Mesh(geometry, material);
  mesh.name = part.name;
  root.add(mesh);
}
const exporter = new GLTFExporter();

const ours = await best('buildGlb', () => buildGlb(entries, rootMatrix));
const theirs = await best('GLTFExporter', () => exporter.parseAsync(root, { binary: true }));

const triangles = entries.reduce((n, e) => n + e.indices.length / 3, 0);
const vertices = entries.reduce((n, e) => n + e.positions.length / 3, 0);
console.log(`${path.basename(file)}: ${entries.length} parts, ${vertices} vertices, ${triangles} triangles; best of ${runs}; load average ${loadavg().map((v) => v.toFixed(1)).join(' ')}`);
console.log('| writer | time ms | file bytes |');
console.log('|---|---|---|');
for (const r of [ours, theirs]) console.log(`| ${r.label} | ${r.ms.toFixed(1)} | ${r.bytes} |`);
console.log(`| ratio buildGlb / GLTFExporter | ${(ours.ms / theirs.ms).toFixed(3)} | ${(ours.bytes / theirs.bytes).toFixed(3)} |`);
