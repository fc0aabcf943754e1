// Decodes the host's display bundle (the stored SolidWorks display) into the model manifest and
// placed triangle meshes, without a geometry kernel. Every count, offset, index and colour taken
// from the bundle is checked; any inconsistency is one error.

export const BAD_BUNDLE = 'SolidWorks 표시 형상 데이터가 올바르지 않습니다.';
const DEFAULT_COLOR = 0xbfc7d1;

function fail() {
  throw new Error(BAD_BUNDLE);
}

const isCount = (v) => Number.isSafeInteger(v) && v >= 0;

/** Splits the bundle framing: {header, start} where start is the data block's byte offset. */
export function decodeBundle(buffer) {
  if (buffer.byteLength < 4) fail();
  const length = new DataView(buffer).getUint32(0, true);
  if (length % 4 !== 0 || length > buffer.byteLength - 4) fail();
  const text = new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array(buffer, 4, length));
  return { header: JSON.parse(text), start: 4 + length };
}

/** Determinant of the rotation part of a 12-number placement. */
export function determinant(m) {
  return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) + m[2] * (m[4] * m[9] - m[5] * m[8]);
}

export function colorHex(rgb) {
  return `#${rgb.toString(16).padStart(6, '0')}`;
}

export function emptyBounds() {
  return { min: [Infinity, Infinity, Infinity], max: [-Infinity, -Infinity, -Infinity] };
}

// Places one mesh: metres to millimetres, rotated and moved by m; windings follow the stored
// normals where they decide, else the placement's handedness.
function place(mesh, m, buffer, start, bounds) {
  const { vertices, indices, offset } = mesh;
  if (!isCount(vertices) || !isCount(indices) || !isCount(offset)) fail();
  if (vertices === 0 || indices === 0 || indices % 3 !== 0 || offset % 4 !== 0) fail();
  if (!Array.isArray(m) || m.length !== 12 || !m.every((v) => typeof v === 'number' && Number.isFinite(v))) fail();
  const c = 3 * vertices;
  const vertexStart = start + offset;
  const normalStart = mesh.normals ? vertexStart + 4 * c : null;
  const indexStart = vertexStart + 4 * c * (mesh.normals ? 2 : 1);
  if (indexStart + 4 * indices > buffer.byteLength) fail();
  const source = new Float32Array(buffer, vertexStart, c);
  const sourceNormals = normalStart === null ? null : new Float32Array(buffer, normalStart, c);
  const index = new Uint32Array(buffer, indexStart, indices).slice();
  const positions = new Float32Array(c);
  const normals = sourceNormals ? new Float32Array(c) : null;
  for (let v = 0; v < c; v += 3) {
    const x = source[v];
    const y = source[v + 1];
    const z = source[v + 2];
    for (let a = 0; a < 3; a++) {
      const j = 4 * a;
      const placed = (m[j] * x + m[j + 1] * y + m[j + 2] * z) * 1000 + m[j + 3];
      if (!Number.isFinite(placed)) fail();
      positions[v + a] = placed;
      if (placed < bounds.min[a]) bounds.min[a] = placed;
      if (placed > bounds.max[a]) bounds.max[a] = placed;
    }
    if (normals) {
      const nx = sourceNormals[v];
      const ny = sourceNormals[v + 1];
      const nz = sourceNormals[v + 2];
      const n = [0, 1, 2].map((a) => m[4 * a] * nx + m[4 * a + 1] * ny + m[4 * a + 2] * nz);
      const length = Math.hypot(n[0], n[1], n[2]);
      if (!Number.isFinite(length)) fail();
      for (let a = 0; a < 3; a++) normals[v + a] = length !== 0 ? n[a] / length : n[a];
    }
  }
  const mirrored = determinant(m) < 0;
  for (let t = 0; t < indices; t += 3) {
    const ia = index[t];
    const ib = index[t + 1];
    const ic = index[t + 2];
    if (ia >= vertices || ib >= vertices || ic >= vertices) fail();
    let flip = mirrored;
    if (normals) {
      const a = 3 * ia;
      const b = 3 * ib;
      const cc = 3 * ic;
      const e1 = [0, 1, 2].map((k) => positions[b + k] - positions[a + k]);
      const e2 = [0, 1, 2].map((k) => positions[cc + k] - positions[a + k]);
      const cross = [e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]];
      let facing = 0;
      for (let k = 0; k < 3; k++) facing += cross[k] * (normals[a + k] + normals[b + k] + normals[cc + k]);
      if (facing !== 0) flip = facing < 0;
    }
    if (flip) {
      index[t + 1] = ic;
      index[t + 2] = ib;
    }
  }
  return { positions, normals, indices: index };
}

const present = (v) => v !== null && v !== undefined;
const isColor = (v) => Number.isInteger(v) && v >= 0 && v <= 0xffffff;

// The most frequent colour; a tie goes to the one that occurs first.
function dominant(palette) {
  const counts = new Map();
  for (const c of palette) counts.set(c, (counts.get(c) ?? 0) + 1);
  const most = Math.max(...counts.values());
  return palette.find((c) => counts.get(c) === most);
}

/** Manifest and placed meshes of a display bundle; fills exactParts with each part's entry. */
export function readNativePreview(file, buffer, exactParts) {
  const { header, start } = decodeBundle(buffer);
  const bounds = emptyBounds();
  const geometryParts = [];
  const parts = [];
  const nodes = [];
  const seen = new Set();
  let triangleCount = 0;
  let vertexCount = 0;
  const records = Array.isArray(header?.nodes) ? header.nodes : fail();
  const meshes = Array.isArray(header.meshes) ? header.meshes : [];
  for (const record of records) {
    if (record === null || typeof record !== 'object') fail();
    const { id, parentId } = record;
    if (seen.has(id) || parentId === undefined || (parentId !== null && !seen.has(parentId))) fail();
    seen.add(id);
    const leaf = present(record.mesh);
    const name = typeof record.name === 'string' ? record.name : String(record.name ?? '');
    nodes.push({ id, parentId, name, kind: leaf ? 'solid' : 'assembly', partIds: leaf ? [id] : [] });
    if (!leaf) continue;
    const mesh = Number.isInteger(record.mesh) && record.mesh >= 0 ? meshes[record.mesh] : undefined;
    if (!mesh || typeof mesh !== 'object' || !Array.isArray(mesh.faces) || mesh.faces.length === 0) fail();
    if (!Array.isArray(record.key) || record.key.length !== 2) fail();
    const placed = place(mesh, record.matrix, buffer, start, bounds);
    const palette = mesh.faces.map((_, i) => {
      const candidates = [record.faceColors?.[i], mesh.faceColors?.[i], record.color, mesh.color, DEFAULT_COLOR];
      const color = candidates.find(present);
      if (!isColor(color)) fail();
      return color;
    });
    const partColor = dominant(palette);
    const brepFaces = [];
    let first = 0;
    mesh.faces.forEach((count, i) => {
      if (!Number.isSafeInteger(count) || count < 1) fail();
      const face = { first, last: first + count - 1 };
      if (palette[i] !== partColor) face.color = colorHex(palette[i]);
      brepFaces.push(face);
      first += count;
    });
    if (first * 3 !== mesh.indices) fail();
    geometryParts.push(placed);
    parts.push({
      id, nodeId: id, name, color: colorHex(partColor), vertexCount: mesh.vertices, indexCount: mesh.indices,
      triangleCount: first, brepFaces, hidden: Boolean(record.hidden),
    });
    exactParts.set(id, {
      key: record.key, matrix: record.matrix,
      rgb: [(partColor >> 16) / 255, ((partColor >> 8) & 0xff) / 255, (partColor & 0xff) / 255],
      shape: null, colors: new Map(), merged: false,
    });
    triangleCount += first;
    vertexCount += mesh.vertices;
  }
  if (parts.length === 0) fail();
  return {
    directPreview: true,
    geometryParts,
    manifest: {
      version: 1, sourceName: file.fileName, sourceBytes: file.sourceBytes, partCount: parts.length,
      nodeCount: nodes.length, vertexCount, triangleCount, bounds, nodes, parts,
    },
  };
}
