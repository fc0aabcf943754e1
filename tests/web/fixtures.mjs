// Shared helpers of the editor's node tests: the bundle framing and the sample-file folder.
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const TESTDATA = new URL('../../../shared/testdata/', import.meta.url);

/** The path of a sample file, or null (with the reason to skip) when the samples are missing. */
export function sample(relative) {
  const path = fileURLToPath(new URL(relative, TESTDATA));
  return existsSync(path) ? path : null;
}

export const missing = (relative) => (sample(relative) ? false : `sample file ${relative} not found beside the checkout`);

/**
 * A display bundle: a 32-bit header length, the JSON header padded with spaces, then each
 * mesh's vertices, optional normals and indices. `patch` edits the mesh records before writing;
 * `headerLength` overrides the length word; `blobs` are appended to the data block and located
 * by header "shapes" entries (a shapes bundle).
 */
export function bundle({ nodes, meshes = [], extra = {} }, { headerLength, patch } = {}) {
  const data = [];
  let offset = 0;
  const append = (bytes) => {
    const at = offset;
    data.push(bytes);
    offset += bytes.length;
    return at;
  };
  const meshRecords = meshes.map(({ vertices, normals, indices, ...rest }) => {
    const record = { offset, vertices: vertices.length / 3, indices: indices.length, normals: Boolean(normals), ...rest };
    for (const a of [new Float32Array(vertices), ...(normals ? [new Float32Array(normals)] : []), new Uint32Array(indices)]) {
      append(new Uint8Array(a.buffer));
    }
    return record;
  });
  if (patch) meshRecords.forEach(patch);
  const header = nodes ? { nodes, meshes: meshRecords, ...extra } : { ...extra };
  return frame(header, data, offset, headerLength);
}

/** A shapes bundle holding the given STEP texts. */
export function shapesBundle(texts, { warning = false, worldSpace = false, entries } = {}) {
  const data = [];
  let offset = 0;
  const shapes = texts.map((text) => {
    const bytes = new TextEncoder().encode(text);
    const entry = { offset, length: bytes.length };
    data.push(bytes);
    offset += bytes.length;
    return entry;
  });
  return frame({ shapes: entries ?? shapes, warning, worldSpace }, data, offset);
}

function frame(header, data, dataLength, headerLength) {
  let json = JSON.stringify(header);
  while (new TextEncoder().encode(json).length % 4) json += ' ';
  const bytes = new TextEncoder().encode(json);
  const out = new Uint8Array(4 + bytes.length + dataLength);
  new DataView(out.buffer).setUint32(0, headerLength ?? bytes.length, true);
  out.set(bytes, 4);
  let at = 4 + bytes.length;
  for (const d of data) {
    out.set(d, at);
    at += d.length;
  }
  return out.buffer;
}

/** The parts of a GLB file: header fields, the JSON text and document, and the binary chunk. */
export function readGlb(buffer) {
  const view = new DataView(buffer);
  const jsonLength = view.getUint32(12, true);
  const jsonBytes = new Uint8Array(buffer, 20, jsonLength);
  const text = new TextDecoder().decode(jsonBytes);
  const binStart = 20 + jsonLength;
  const binLength = view.getUint32(binStart, true);
  return {
    magic: view.getUint32(0, true),
    version: view.getUint32(4, true),
    total: view.getUint32(8, true),
    jsonLength,
    jsonType: view.getUint32(16, true),
    text,
    json: JSON.parse(text),
    binLength,
    binType: view.getUint32(binStart + 4, true),
    bin: new Uint8Array(buffer, binStart + 8, binLength),
  };
}

// A camera 10 units above the XY plane looking down, 90 degrees of view on a 200 x 100
// canvas (VIEWPORT): the plane z = 0 shows x in [-20, 20] and y in [-10, 10], 5 px per unit,
// with the origin at pixel (100, 50); `pixel` gives a point's pixel.
export const VIEWPORT = Object.freeze({ width: 200, height: 100 });
export function topDownCamera(THREE) {
  const camera = new THREE.PerspectiveCamera(90, 2, 0.1, 100);
  camera.position.set(0, 0, 10);
  camera.lookAt(0, 0, 0);
  camera.updateMatrixWorld();
  camera.updateProjectionMatrix();
  return camera;
}
export const pixel = (x, y) => ({ x: 100 + 5 * x, y: 50 - 5 * y });
