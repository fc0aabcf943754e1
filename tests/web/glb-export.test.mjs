// The GLB writer: file layout, materials and colours, padding, the root matrix, every refusal,
// unit normals, and what the Khronos validator and three's loader make of the result.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from '../../web/node_modules/three/build/three.module.js';
import { GLTFLoader } from '../../web/node_modules/three/examples/jsm/loaders/GLTFLoader.js';
import validator from '../../web/node_modules/gltf-validator/index.js';
import { buildGlb, glbRootMatrix, GLB_MESSAGES } from '../../web/glb-export.mjs';
import { readGlb } from './fixtures.mjs';

const IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];

// A unit square in the XY plane at height z, two triangles, normals up.
function square({ name = 'square', z = 0, colors = false, color = [0.2, 0.4, 0.6] } = {}) {
  return {
    name,
    positions: new Float32Array([0, 0, z, 10, 0, z, 10, 10, z, 0, 10, z]),
    normals: new Float32Array([0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1]),
    colors: colors ? new Float32Array([1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0]) : undefined,
    indices: new Uint32Array([0, 1, 2, 0, 2, 3]),
    color,
  };
}

const errorsOf = async (glb) => {
  const report = await validator.validateBytes(new Uint8Array(glb));
  return report.issues.messages.filter((m) => m.severity === 0).map((m) => `${m.code} ${m.pointer ?? ''}`);
};

function parseWithThree(glb) {
  return new Promise((resolve, reject) => new GLTFLoader().parse(glb, '', resolve, reject));
}

describe('file layout', () => {
  const entries = [square({ name: 'plain' }), square({ name: 'faces', z: 5, colors: true })];
  const glb = buildGlb(entries, IDENTITY);
  const file = readGlb(glb);

  test('header, chunks and lengths', () => {
    assert.equal(file.magic, 0x46546c67);
    assert.equal(file.version, 2);
    assert.equal(file.total, glb.byteLength);
    assert.equal(file.jsonType, 0x4e4f534a);
    assert.equal(file.binType, 0x004e4942);
    assert.equal(file.jsonLength % 4, 0);
    assert.equal(glb.byteLength, 12 + 8 + file.jsonLength + 8 + file.binLength);
    assert.equal(file.json.buffers[0].byteLength, file.binLength);
  });

  test('key order, nodes and the root after the parts', () => {
    const { json } = file;
    assert.deepEqual(Object.keys(json),
      ['asset', 'scene', 'scenes', 'nodes', 'meshes', 'materials', 'accessors', 'bufferViews', 'buffers']);
    assert.deepEqual(json.asset, { version: '2.0', generator: 'Tessora' });
    assert.deepEqual(json.scenes, [{ nodes: [2] }]);
    assert.deepEqual(json.nodes, [
      { name: 'plain', mesh: 0 }, { name: 'faces', mesh: 1 },
      { name: 'CAD model', matrix: IDENTITY, children: [0, 1] },
    ]);
    assert.deepEqual(Object.keys(json.materials[0]), ['name', 'pbrMetallicRoughness', 'doubleSided']);
    assert.deepEqual(Object.keys(json.meshes[0]), ['name', 'primitives']);
  });

  test('a plain part gets its colour; face colours give COLOR_0 and a white base', () => {
    const [plain, faces] = file.json.materials;
    assert.deepEqual(plain, {
      name: 'plain',
      pbrMetallicRoughness: { baseColorFactor: [0.2, 0.4, 0.6, 1], metallicFactor: 0, roughnessFactor: 0.65 },
      doubleSided: true,
    });
    assert.deepEqual(faces.pbrMetallicRoughness.baseColorFactor, [1, 1, 1, 1]);
    assert.deepEqual(file.json.meshes[0].primitives, [{ attributes: { POSITION: 0, NORMAL: 1 }, indices: 2, material: 0, mode: 4 }]);
    assert.deepEqual(file.json.meshes[1].primitives[0].attributes, { POSITION: 3, NORMAL: 4, COLOR_0: 5 });
  });

  test('accessors and views: types, counts, bounds, targets, one after the other', () => {
    const { accessors, bufferViews } = file.json;
    assert.deepEqual(accessors[3], {
      bufferView: 3, componentType: 5126, count: 4, type: 'VEC3', min: [0, 0, 5], max: [10, 10, 5],
    });
    assert.deepEqual(accessors[6], { bufferView: 6, componentType: 5125, count: 6, type: 'SCALAR' });
    assert.deepEqual(bufferViews.map((v) => v.target), [34962, 34962, 34963, 34962, 34962, 34962, 34963]);
    let end = 0;
    for (const view of bufferViews) {
      assert.equal(view.buffer, 0);
      assert.equal(view.byteOffset, Math.ceil(end / 4) * 4);
      end = view.byteOffset + view.byteLength;
    }
    assert.equal(end, file.binLength);
  });

  test('the display buffers are written byte for byte', () => {
    const arrays = [entries[0].positions, entries[0].normals, entries[0].indices, entries[1].positions,
      entries[1].normals, entries[1].colors, entries[1].indices];
    file.json.bufferViews.forEach((view, i) => {
      const written = file.bin.subarray(view.byteOffset, view.byteOffset + view.byteLength);
      assert.deepEqual(written, new Uint8Array(arrays[i].buffer));
    });
  });

  test('the validator finds no errors and three reads the parts back', async () => {
    assert.deepEqual(await errorsOf(glb), []);
    const gltf = await parseWithThree(glb);
    const root = gltf.scene.children[0];
    assert.equal(root.name, 'CAD_model'); // three makes node names safe for animation paths
    assert.deepEqual(root.children.map((c) => c.name), ['plain', 'faces']);
    assert.ok(root.children[1].geometry.getAttribute('color'));
    assert.equal(root.children[0].geometry.getAttribute('color'), undefined);
  });
});

test('JSON of 4k bytes gets no blanks, of 4k + 1 bytes three', () => {
  // Each letter of the name adds three bytes (material, mesh and node); 3 and 4 are coprime.
  const padding = {};
  for (let n = 1; n <= 4; n += 1) {
    const file = readGlb(buildGlb([square({ name: 'n'.repeat(n) })], IDENTITY));
    const raw = file.text.trimEnd().length;
    assert.match(file.text.slice(raw), /^ *$/);
    padding[raw % 4] = file.jsonLength - raw;
  }
  assert.equal(padding[0], 0);
  assert.equal(padding[1], 3);
});

describe('the root matrix', () => {
  const transform = (m, [x, y, z]) => [0, 1, 2].map((r) => m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r]);

  test('millimetres with Z up become metres with Y up', () => {
    const m = glbRootMatrix(IDENTITY);
    assert.deepEqual(transform(m, [1000, 2000, 3000]).map((v) => v + 0), [1, 3, -2]);
    assert.deepEqual(m.slice(12).map((v) => v + 0), [0, 0, 0, 1]);
  });

  test('the working frame applies before the change of units and axes', () => {
    const shifted = [...IDENTITY];
    shifted[12] = -100; // working = source - (100, 0, 0) mm
    const m = glbRootMatrix(shifted);
    assert.deepEqual(transform(m, [100, 0, 1000]).map((v) => v + 0), [0, 1, 0]);
  });

  test('an applied frame leaves the vertex bytes as they were and changes only the root matrix', () => {
    const turned = new THREE.Matrix4().makeRotationZ(0.3).setPosition(5, -7, 11).elements;
    const plain = readGlb(buildGlb([square(), square({ colors: true })], glbRootMatrix(IDENTITY)));
    const framed = readGlb(buildGlb([square(), square({ colors: true })], glbRootMatrix(turned)));
    assert.deepEqual(framed.bin, plain.bin);
    const root = (json) => json.nodes.at(-1);
    assert.notDeepEqual(root(framed.json).matrix, root(plain.json).matrix);
    assert.deepEqual({ ...framed.json, nodes: framed.json.nodes.slice(0, -1) },
      { ...plain.json, nodes: plain.json.nodes.slice(0, -1) });
  });
});

describe('refusals', () => {
  const withPart = (change) => [square(), { ...square(), ...change }];
  const cases = [
    ['no entries', [], IDENTITY, GLB_MESSAGES.noParts],
    ['not a list', null, IDENTITY, GLB_MESSAGES.noParts],
    ['an entry that is not an object', [square(), 7], IDENTITY, GLB_MESSAGES.badData],
    ['positions as a plain list', withPart({ positions: [0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1] }), IDENTITY, GLB_MESSAGES.badData],
    ['64-bit positions', withPart({ positions: new Float64Array(12) }), IDENTITY, GLB_MESSAGES.badData],
    ['16-bit indices', withPart({ indices: new Uint16Array([0, 1, 2]) }), IDENTITY, GLB_MESSAGES.badData],
    ['normals shorter than positions', withPart({ normals: new Float32Array(9) }), IDENTITY, GLB_MESSAGES.badData],
    ['colours shorter than positions', withPart({ colors: new Float32Array(9) }), IDENTITY, GLB_MESSAGES.badData],
    ['a colour of two numbers', withPart({ color: [1, 1] }), IDENTITY, GLB_MESSAGES.badData],
    ['a colour text', withPart({ color: '#ffffff' }), IDENTITY, GLB_MESSAGES.badData],
    ['positions not whole vertices', withPart({ positions: new Float32Array(10), normals: new Float32Array(10) }), IDENTITY, GLB_MESSAGES.badData],
    ['indices not whole triangles', withPart({ indices: new Uint32Array([0, 1, 2, 3]) }), IDENTITY, GLB_MESSAGES.badData],
    ['empty positions', withPart({ positions: new Float32Array(0), normals: new Float32Array(0) }), IDENTITY, GLB_MESSAGES.badData],
    ['empty indices', withPart({ indices: new Uint32Array(0) }), IDENTITY, GLB_MESSAGES.badData],
    ['a NaN position', withPart({ positions: new Float32Array([0, 0, 0, NaN, 0, 0, 1, 1, 0, 0, 1, 0]) }), IDENTITY, GLB_MESSAGES.badNumber],
    ['an infinite position', withPart({ positions: new Float32Array([0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, -Infinity]) }), IDENTITY, GLB_MESSAGES.badNumber],
    ['a NaN normal', withPart({ normals: new Float32Array([0, 0, 1, 0, 0, 1, 0, NaN, 1, 0, 0, 1]) }), IDENTITY, GLB_MESSAGES.badNumber],
    ['an infinite vertex colour', withPart({ colors: new Float32Array([1, 1, 1, 1, 1, 1, 1, 1, Infinity, 1, 1, 1]) }), IDENTITY, GLB_MESSAGES.badNumber],
    ['a NaN part colour', withPart({ color: [1, NaN, 1] }), IDENTITY, GLB_MESSAGES.badNumber],
    ['an index past the vertices', withPart({ indices: new Uint32Array([0, 1, 2, 0, 2, 4]) }), IDENTITY, GLB_MESSAGES.badIndex],
    ['a NaN in the matrix', [square()], IDENTITY.map((v, i) => (i === 5 ? NaN : v)), GLB_MESSAGES.badMatrix],
    ['an infinite matrix', [square()], IDENTITY.map((v, i) => (i === 12 ? Infinity : v)), GLB_MESSAGES.badMatrix],
    ['15 numbers', [square()], IDENTITY.slice(1), GLB_MESSAGES.badMatrix],
    ['a matrix of texts', [square()], IDENTITY.map(String), GLB_MESSAGES.badMatrix],
    ['no matrix', [square()], undefined, GLB_MESSAGES.badMatrix],
  ];
  for (const [what, entries, matrix, message] of cases) {
    test(what, () => assert.throws(() => buildGlb(entries, matrix), { message }));
  }

  test('the first failing check of the first failing entry decides', () => {
    const bad = [{ ...square(), indices: new Uint32Array([0, 1, 9]) }, { ...square(), positions: new Float32Array(12).fill(NaN) }];
    assert.throws(() => buildGlb(bad, [NaN]), { message: GLB_MESSAGES.badIndex });
    const both = { ...square(), indices: new Uint32Array([0, 1, 9]), normals: new Float32Array(12).fill(NaN) };
    assert.throws(() => buildGlb([both], IDENTITY), { message: GLB_MESSAGES.badNumber });
  });

  test('a file over 4 GB is refused before it is allocated', () => {
    // 120 entries share one 12 MB vertex array and one 12 MB index array: 4.3 GB of file.
    const vertices = new Float32Array(3 * 1_000_000);
    for (let i = 2; i < vertices.length; i += 3) vertices[i] = 1; // (0, 0, 1): a unit normal too
    const indices = new Uint32Array(3 * 1_000_000);
    const part = { name: 'big', positions: vertices, normals: vertices, indices, color: [1, 1, 1] };
    assert.throws(() => buildGlb(Array(120).fill(part), IDENTITY), { message: GLB_MESSAGES.tooLarge });
  });
});

describe('normals', () => {
  test('unit normals are written as they are; zero and off-unit normals become unit normals', async () => {
    const part = square();
    part.normals = new Float32Array([0, 0, 2, 0, 0, 0, 3, 4, 0, 0, 0, 1]);
    const glb = buildGlb([part, square({ name: 'unit' })], IDENTITY);
    const file = readGlb(glb);
    const read = (view) => new Float32Array(file.bin.slice(view.byteOffset, view.byteOffset + view.byteLength).buffer);
    assert.deepEqual([...read(file.json.bufferViews[1])], [0, 0, 1, 0, 0, 1, 0.6, 0.8, 0, 0, 0, 1].map(Math.fround));
    assert.deepEqual([...part.normals], [0, 0, 2, 0, 0, 0, 3, 4, 0, 0, 0, 1], 'the display buffer is left alone');
    assert.deepEqual(read(file.json.bufferViews[4]), square().normals);
    assert.deepEqual(await errorsOf(glb), []);
  });

  test('three\'s computed normals of a mesh with a degenerate triangle pass the validator', async () => {
    const geometry = new THREE.BufferGeometry();
    // Vertex 4 is used only by a triangle of no area, so three leaves its normal at zero.
    geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 0]), 3));
    geometry.setIndex(new THREE.BufferAttribute(new Uint32Array([0, 1, 2, 1, 3, 2, 4, 4, 4]), 1));
    geometry.computeVertexNormals();
    const normals = geometry.getAttribute('normal').array;
    assert.deepEqual([...normals.slice(12)], [0, 0, 0]);
    const entry = { name: 'degenerate', positions: geometry.getAttribute('position').array, normals, indices: geometry.index.array, color: [1, 1, 1] };
    assert.deepEqual(await errorsOf(buildGlb([entry], IDENTITY)), []);
  });
});

test('names are text: markup stays, a lone surrogate becomes U+FFFD', async () => {
  const names = ['<b>"quoted" & \\ back</b>', '상자 \u0000 control', 'lone \ud800 surrogate', 'pair \ud83d\ude00'];
  const glb = buildGlb(names.map((name) => square({ name })), IDENTITY);
  const { json } = readGlb(glb);
  assert.deepEqual(json.nodes.slice(0, -1).map((n) => n.name),
    ['<b>"quoted" & \\ back</b>', '상자 \u0000 control', 'lone \ufffd surrogate', 'pair \ud83d\ude00']);
  assert.deepEqual(await errorsOf(glb), []);
});
