// Decoding stored-display bundles built here, including every failure check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { decodeBundle, determinant, readNativePreview, BAD_BUNDLE } from '../../web/native-mesh.mjs';
import { bundle } from './fixtures.mjs';

const IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0];
const FILE = { fileName: 'part.sldprt', sourceBytes: 1234 };

// Two triangles in the z = 0 plane (metres), normals +z.
const square = (extra = {}) => ({
  vertices: [0, 0, 0, 0.5, 0, 0, 0.5, 0.5, 0, 0, 0.5, 0],
  indices: [0, 1, 2, 0, 2, 3],
  faces: [1, 1],
  ...extra,
});
const leaf = (id, extra = {}) => ({ id, parentId: null, name: `n${id}`, mesh: 0, key: ['', null], matrix: IDENTITY, ...extra });
const read = (b) => readNativePreview(FILE, b, new Map());
const fails = (b, what) => assert.throws(() => read(b), { message: BAD_BUNDLE }, what);

test('frames: short buffers, unaligned and oversized header lengths fail', () => {
  fails(new ArrayBuffer(3), 'three bytes');
  const good = bundle({ nodes: [leaf(1)], meshes: [square()] });
  for (const headerLength of [6, good.byteLength]) {
    fails(bundle({ nodes: [leaf(1)], meshes: [square()] }, { headerLength }), `header length ${headerLength}`);
  }
  const { header, start } = decodeBundle(good);
  assert.equal(start % 4, 0);
  assert.equal(header.nodes[0].name, 'n1');
});

test('an assembly with a placed, coloured part becomes a manifest in millimetres', () => {
  const moved = [0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30];
  const exact = new Map();
  const result = readNativePreview(FILE, bundle({
    nodes: [
      { id: 1, parentId: null, name: 'asm', mesh: null },
      leaf(2, { parentId: 1, name: '부품', matrix: moved, color: 0xff0000, key: ['a@asm', 'Body'], hidden: true }),
    ],
    meshes: [square({ normals: [0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1], faceColors: [null, 0x00ff00] })],
  }), exact);
  const { manifest, geometryParts } = result;
  assert.equal(result.directPreview, true);
  assert.deepEqual(manifest.nodes, [
    { id: 1, parentId: null, name: 'asm', kind: 'assembly', partIds: [] },
    { id: 2, parentId: 1, name: '부품', kind: 'solid', partIds: [2] },
  ]);
  assert.deepEqual(manifest.parts, [{
    id: 2, nodeId: 2, name: '부품', color: '#ff0000', vertexCount: 4, indexCount: 6, triangleCount: 2,
    brepFaces: [{ first: 0, last: 0 }, { first: 1, last: 1, color: '#00ff00' }], hidden: true,
  }]);
  assert.equal(manifest.sourceName, 'part.sldprt');
  assert.equal(manifest.sourceBytes, 1234);
  assert.deepEqual([manifest.partCount, manifest.nodeCount, manifest.vertexCount, manifest.triangleCount], [1, 2, 4, 2]);
  assert.deepEqual(manifest.bounds, { min: [-490, 20, 30], max: [10, 520, 30] });
  assert.deepEqual([...geometryParts[0].positions.slice(3, 6)], [10, 520, 30]);
  assert.deepEqual([...geometryParts[0].normals.slice(0, 3)], [0, 0, 1]);
  assert.deepEqual([...geometryParts[0].indices], [0, 1, 2, 0, 2, 3]);
  assert.deepEqual(exact.get(2), { key: ['a@asm', 'Body'], matrix: moved, rgb: [1, 0, 0], shape: null, colors: new Map(), merged: false });
});

test('the part colour is the most frequent face colour, the first on a tie', () => {
  const A = 0x0000aa;
  const B = 0x0000bb;
  const C = 0x0000cc;
  const mesh = square({
    vertices: [0, 0, 0, 1, 0, 0, 1, 1, 0],
    indices: [0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2],
    faces: [1, 1, 1, 1, 1],
    faceColors: [A, B, B, A, C],
  });
  const { manifest } = read(bundle({ nodes: [leaf(1)], meshes: [mesh] }));
  assert.equal(manifest.parts[0].color, '#0000aa');
  assert.deepEqual(manifest.parts[0].brepFaces.map((f) => f.color), [undefined, '#0000bb', '#0000bb', undefined, '#0000cc']);
  assert.equal(manifest.parts[0].hidden, false);
});

test('a mirrored placement flips windings, unless the normals say otherwise', () => {
  const mirror = [-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0];
  assert.equal(determinant(mirror), -1);
  assert.equal(determinant(IDENTITY), 1);
  const plain = read(bundle({ nodes: [leaf(1, { matrix: mirror })], meshes: [square()] }));
  assert.deepEqual([...plain.geometryParts[0].indices], [0, 2, 1, 0, 3, 2]);
  // Mirrored, the triangles face -z; normals facing -z agree, so nothing turns.
  const down = [0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1];
  const withNormals = read(bundle({ nodes: [leaf(1, { matrix: mirror })], meshes: [square({ normals: down })] }));
  assert.deepEqual([...withNormals.geometryParts[0].indices], [0, 1, 2, 0, 2, 3]);
  const up = [0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1];
  const agreeing = read(bundle({ nodes: [leaf(1, { matrix: mirror })], meshes: [square({ normals: up })] }));
  // Normals facing +z disagree with the mirrored triangles: they turn.
  assert.deepEqual([...agreeing.geometryParts[0].indices], [0, 2, 1, 0, 3, 2]);
  const upright = read(bundle({ nodes: [leaf(1)], meshes: [square({ normals: down })] }));
  assert.deepEqual([...upright.geometryParts[0].indices], [0, 2, 1, 0, 3, 2], 'normals decide without a mirror too');
});

test('every inconsistency fails with the one message', () => {
  const cases = [
    ['child before parent', { nodes: [leaf(2, { parentId: 1 }), { id: 1, parentId: null, mesh: null }] }],
    ['duplicate id', { nodes: [{ id: 1, parentId: null, mesh: null }, leaf(1, { parentId: 1 })] }],
    ['missing parentId', { nodes: [{ id: 1, mesh: null }, leaf(2, { parentId: 1 })] }],
    ['key of one entry', { nodes: [leaf(1, { key: [''] })] }],
    ['no such mesh', { nodes: [leaf(1, { mesh: 3 })] }],
    ['empty faces', { meshes: [square({ faces: [] })] }],
    ['faces sum to 4 with 9 indices', { meshes: [square({ vertices: [0, 0, 0, 1, 0, 0, 1, 1, 0], indices: [0, 1, 2, 0, 1, 2, 0, 1, 2], faces: [2, 2] })] }],
    ['face count 0', { meshes: [square({ faces: [2, 0] })] }],
    ['index equal to vertices', { meshes: [square({ indices: [0, 1, 4, 0, 2, 3] })] }],
    ['colour too big', { nodes: [leaf(1, { color: 0x1000000 })] }],
    ['negative colour', { meshes: [square({ faceColors: [-1, null] })] }],
    ['matrix of 11 numbers', { nodes: [leaf(1, { matrix: IDENTITY.slice(1) })] }],
    ['matrix with a NaN', { nodes: [leaf(1, { matrix: [NaN, ...IDENTITY.slice(1)] })] }],
    ['no parts', { nodes: [{ id: 1, parentId: null, mesh: null }] }],
  ];
  for (const [what, { nodes = [leaf(1)], meshes = [square()] }] of cases) {
    fails(bundle({ nodes, meshes }), what);
  }
  // Counts in the header that point past the data block.
  fails(bundle({ nodes: [leaf(1)], meshes: [square()] }, { patch: (m) => { m.offset = 8; } }), 'offset past the end');
  fails(bundle({ nodes: [leaf(1)], meshes: [square()] }, { patch: (m) => { m.offset = 2; } }), 'unaligned offset');
  fails(bundle({ nodes: [leaf(1)], meshes: [square()] }, { patch: (m) => { m.normals = true; } }), 'normals that are not there');
});

test('an assembly node needs no key; a header that is not UTF-8 or JSON throws the decoder\'s error', () => {
  const { manifest } = read(bundle({ nodes: [{ id: 1, parentId: null, name: 'a', mesh: null, key: 'x' }, leaf(2, { parentId: 1 })], meshes: [square()] }));
  assert.equal(manifest.nodes[0].kind, 'assembly');
  const broken = new Uint8Array(8);
  new DataView(broken.buffer).setUint32(0, 4, true);
  broken.set([0xff, 0xfe, 0x20, 0x20], 4);
  assert.throws(() => decodeBundle(broken.buffer), TypeError);
  broken.set([0x7b, 0x20, 0x20, 0x20], 4);
  assert.throws(() => decodeBundle(broken.buffer), SyntaxError);
});
