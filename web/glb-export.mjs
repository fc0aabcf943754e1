// The GLB writer: the included parts' display meshes as one glTF 2.0 binary file. Vertices stay
// in the model's source millimetres, untouched; one root node "CAD model" carries the whole
// transform (working frame, millimetres to metres, Z-up to Y-up). The file is one ArrayBuffer of
// its final size, and the display buffers are copied into it whole, never vertex by vertex.

export const GLB_MESSAGES = Object.freeze({
  noParts: 'GLB로 저장할 포함 부품이 없습니다.',
  badData: 'GLB 형상 데이터가 올바르지 않습니다.',
  badNumber: 'GLB 형상에 유효하지 않은 좌표가 있습니다.',
  badIndex: 'GLB 삼각형 참조가 올바르지 않습니다.',
  badMatrix: 'GLB 좌표계가 올바르지 않습니다.',
  tooLarge: 'GLB 파일이 4 GB 제한을 초과합니다.',
});

const FLOAT = 5126;
const UNSIGNED_INT = 5125;
const ARRAY_BUFFER = 34962;
const ELEMENT_ARRAY_BUFFER = 34963;
const TRIANGLES = 4;
const GLB_MAGIC = 0x46546c67; // "glTF"
const CHUNK_JSON = 0x4e4f534a; // "JSON"
const CHUNK_BIN = 0x004e4942; // "BIN\0"
const MAX_GLB_BYTES = 0xffffffff;
// Normals whose squared length is off 1 by more than this are rewritten: the validator refuses
// lengths off by about 0.005, and float rounding of a normalised vector stays far below this.
const UNIT_SLACK = 1e-3;

const fail = (message) => {
  throw new Error(message);
};
const padded4 = (n) => Math.ceil(n / 4) * 4;

/**
 * The root matrix M = Rx(-90°) · S(0.001) · W as 16 column-major numbers, where W (16
 * column-major numbers) takes source millimetres into the working frame.
 */
export function glbRootMatrix(working) {
  const w = Array.from(working ?? []);
  if (w.length !== 16) fail(GLB_MESSAGES.badMatrix);
  const m = new Array(16);
  for (let column = 0; column < 4; column += 1) {
    const c = column * 4;
    // Rows of S·W are 0.001 × W's first three rows; Rx(-90°) sends (x, y, z) to (x, z, -y).
    m[c] = 0.001 * w[c];
    m[c + 1] = 0.001 * w[c + 2];
    m[c + 2] = -0.001 * w[c + 1];
    m[c + 3] = w[c + 3];
  }
  return m;
}

// A lone surrogate would reach the file as an escape of an invalid code point; as U+FFFD it is
// plain UTF-8.
const wellFormed = (text) =>
  String(text ?? '').replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');

// The checks of one entry, in order; answers what writing it needs.
function checkEntry(entry) {
  const { positions, normals, colors, indices, color } = entry ?? {};
  const typed = positions instanceof Float32Array
    && normals instanceof Float32Array && normals.length === positions.length
    && indices instanceof Uint32Array
    && (colors === undefined || colors === null || (colors instanceof Float32Array && colors.length === positions.length))
    && Array.isArray(color) && color.length === 3 && color.every((c) => typeof c === 'number');
  // Every accessor needs elements, and whole ones (three floats a vertex, three corners a triangle).
  if (!typed || positions.length === 0 || positions.length % 3 !== 0
    || indices.length === 0 || indices.length % 3 !== 0) {
    fail(GLB_MESSAGES.badData);
  }

  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (let i = 0; i < positions.length; i += 3) {
    for (let axis = 0; axis < 3; axis += 1) {
      const v = positions[i + axis];
      if (v - v !== 0) fail(GLB_MESSAGES.badNumber); // NaN or infinite
      if (v < min[axis]) min[axis] = v;
      if (v > max[axis]) max[axis] = v;
    }
  }

  let unitNormals = true;
  for (let i = 0; i < normals.length; i += 3) {
    const x = normals[i];
    const y = normals[i + 1];
    const z = normals[i + 2];
    const lengthSq = x * x + y * y + z * z;
    if (!Number.isFinite(lengthSq)) fail(GLB_MESSAGES.badNumber);
    if (Math.abs(lengthSq - 1) > UNIT_SLACK) unitNormals = false;
  }
  if (colors) {
    for (let i = 0; i < colors.length; i += 1) if (!Number.isFinite(colors[i])) fail(GLB_MESSAGES.badNumber);
  }
  if (!color.every(Number.isFinite)) fail(GLB_MESSAGES.badNumber);

  const vertexCount = positions.length / 3;
  for (let i = 0; i < indices.length; i += 1) if (indices[i] >= vertexCount) fail(GLB_MESSAGES.badIndex);

  return {
    name: wellFormed(entry.name),
    positions, normals, colors: colors ?? null, indices, color, min, max, unitNormals,
  };
}

// Writes normals scaled to unit length; a zero normal (a vertex of degenerate triangles only,
// which bounds no area) becomes +Z.
function writeUnitNormals(target, normals) {
  for (let i = 0; i < normals.length; i += 3) {
    const x = normals[i];
    const y = normals[i + 1];
    const z = normals[i + 2];
    const length = Math.sqrt(x * x + y * y + z * z);
    if (length > 0) {
      target[i] = x / length;
      target[i + 1] = y / length;
      target[i + 2] = z / length;
    } else {
      target[i] = 0;
      target[i + 1] = 0;
      target[i + 2] = 1;
    }
  }
}

/**
 * The GLB file of the given parts: entries {name, positions, normals, colors?, indices, color}
 * (32-bit float and unsigned arrays, colours as linear RGB) under a root node with `matrix` (16
 * column-major numbers). Fails with one of GLB_MESSAGES before anything is allocated.
 */
export function buildGlb(entries, matrix) {
  if (!Array.isArray(entries) || entries.length === 0) fail(GLB_MESSAGES.noParts);

  const views = []; // {array, byteOffset, unit}: where each array goes in the binary chunk
  const bufferViews = [];
  const accessors = [];
  const materials = [];
  const meshes = [];
  const nodes = [];
  let binaryLength = 0;

  const addAccessor = (array, type, componentType, target, extra = {}) => {
    const byteOffset = padded4(binaryLength);
    const byteLength = array.byteLength;
    binaryLength = byteOffset + byteLength;
    bufferViews.push({ buffer: 0, byteOffset, byteLength, target });
    views.push({ array, byteOffset, unit: extra.unit === true });
    const accessor = {
      bufferView: bufferViews.length - 1,
      componentType,
      count: type === 'VEC3' ? array.length / 3 : array.length,
      type,
    };
    if (extra.min) {
      accessor.min = extra.min;
      accessor.max = extra.max;
    }
    accessors.push(accessor);
    return accessors.length - 1;
  };

  for (const raw of entries) {
    const entry = checkEntry(raw);
    const attributes = {
      POSITION: addAccessor(entry.positions, 'VEC3', FLOAT, ARRAY_BUFFER, { min: entry.min, max: entry.max }),
      NORMAL: addAccessor(entry.normals, 'VEC3', FLOAT, ARRAY_BUFFER, { unit: !entry.unitNormals }),
    };
    if (entry.colors) attributes.COLOR_0 = addAccessor(entry.colors, 'VEC3', FLOAT, ARRAY_BUFFER);
    const indices = addAccessor(entry.indices, 'SCALAR', UNSIGNED_INT, ELEMENT_ARRAY_BUFFER);

    const [r, g, b] = entry.color;
    materials.push({
      name: entry.name,
      pbrMetallicRoughness: {
        baseColorFactor: entry.colors ? [1, 1, 1, 1] : [r, g, b, 1],
        metallicFactor: 0,
        roughnessFactor: 0.65,
      },
      doubleSided: true,
    });
    meshes.push({
      name: entry.name,
      primitives: [{ attributes, indices, material: materials.length - 1, mode: TRIANGLES }],
    });
    nodes.push({ name: entry.name, mesh: meshes.length - 1 });
  }

  const rootMatrix = Array.from(Array.isArray(matrix) || ArrayBuffer.isView(matrix) ? matrix : []);
  if (rootMatrix.length !== 16 || !rootMatrix.every((v) => typeof v === 'number' && Number.isFinite(v))) {
    fail(GLB_MESSAGES.badMatrix);
  }
  nodes.push({ name: 'CAD model', matrix: rootMatrix, children: entries.map((_, i) => i) });

  const json = new TextEncoder().encode(JSON.stringify({
    asset: { version: '2.0', generator: 'Tessora' },
    scene: 0,
    scenes: [{ nodes: [nodes.length - 1] }],
    nodes,
    meshes,
    materials,
    accessors,
    bufferViews,
    buffers: [{ byteLength: binaryLength }],
  }));
  const jsonLength = padded4(json.length);
  const total = 12 + 8 + jsonLength + 8 + binaryLength;
  if (total > MAX_GLB_BYTES) fail(GLB_MESSAGES.tooLarge);

  const file = new ArrayBuffer(total);
  const header = new DataView(file);
  header.setUint32(0, GLB_MAGIC, true);
  header.setUint32(4, 2, true);
  header.setUint32(8, total, true);
  header.setUint32(12, jsonLength, true);
  header.setUint32(16, CHUNK_JSON, true);
  const bytes = new Uint8Array(file);
  bytes.set(json, 20);
  bytes.fill(0x20, 20 + json.length, 20 + jsonLength);
  const binaryStart = 20 + jsonLength + 8;
  header.setUint32(binaryStart - 8, binaryLength, true);
  header.setUint32(binaryStart - 4, CHUNK_BIN, true);
  // The gaps between views stay zero, as the buffer was made.
  for (const { array, byteOffset, unit } of views) {
    if (unit) {
      writeUnitNormals(new Float32Array(file, binaryStart + byteOffset, array.length), array);
    } else {
      bytes.set(new Uint8Array(array.buffer, array.byteOffset, array.byteLength), binaryStart + byteOffset);
    }
  }
  return file;
}
