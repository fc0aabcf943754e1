import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from '../../web/node_modules/three/build/three.module.js';
import { mergePreviewParts } from '../../web/merge-parts.mjs';

// One display mesh as the editor builds it: positions, indices, normals, optional vertex
// colours and straight edges, a Phong material; `part` is its record.
function entry(id, { positions, indices, colours, edges = null, color = '#ff0000', faces = [] }) {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(positions), 3));
  geometry.setIndex(new THREE.BufferAttribute(new Uint32Array(indices), 1));
  geometry.computeVertexNormals();
  if (colours) geometry.setAttribute('color', new THREE.BufferAttribute(new Float32Array(colours), 3));
  geometry.userData.straightEdges = edges && new Float32Array(edges);
  const material = new THREE.MeshPhongMaterial({ color: colours ? 0xffffff : color, vertexColors: Boolean(colours), shininess: 28 });
  material.emissive.set(0x448ac0);
  material.emissiveIntensity = 0.65;
  const mesh = new THREE.Mesh(geometry, material);
  mesh.userData = { partId: id, nodeId: id };
  const part = {
    id, nodeId: id, name: `part ${id}`, color, vertexCount: positions.length / 3,
    indexCount: indices.length, triangleCount: indices.length / 3, brepFaces: faces,
  };
  return { part, mesh };
}

// A triangle and a two-triangle quad, in different places.
const triangle = (extra = {}) => entry(3, {
  positions: [0, 0, 0, 1, 0, 0, 0, 1, 0],
  indices: [0, 1, 2],
  faces: [{ first: 0, last: 0, planar: true }],
  ...extra,
});
const quad = (extra = {}) => entry(4, {
  positions: [10, 0, 5, 11, 0, 5, 11, 1, 5, 10, 1, 5],
  indices: [0, 1, 2, 0, 2, 3],
  faces: [{ first: 0, last: 1, planar: true, color: '#00ff00' }],
  color: '#0000ff',
  ...extra,
});
const array = (attribute) => [...attribute.array];

test('positions, normals, indices and face ranges are joined without change', () => {
  const a = triangle();
  const b = quad();
  const { part, mesh, included } = mergePreviewParts(THREE, [a, b], -2, -2, 'Joined', [3, 4]);
  const geometry = mesh.geometry;
  assert.deepEqual(array(geometry.getAttribute('position')),
    [...array(a.mesh.geometry.getAttribute('position')), ...array(b.mesh.geometry.getAttribute('position'))]);
  assert.deepEqual(array(geometry.getAttribute('normal')),
    [...array(a.mesh.geometry.getAttribute('normal')), ...array(b.mesh.geometry.getAttribute('normal'))]);
  assert.deepEqual(array(geometry.getIndex()), [0, 1, 2, 3, 4, 5, 3, 5, 6]);
  assert.deepEqual(part.brepFaces, [
    { first: 0, last: 0, planar: true },
    { first: 1, last: 2, planar: true, color: '#00ff00' },
  ]);
  assert.deepEqual(part, {
    id: -2, nodeId: -2, name: 'Joined', sourcePartIds: [3, 4], color: '#ff0000',
    vertexCount: 7, indexCount: 9, triangleCount: 3, brepFaces: part.brepFaces,
  });
  assert.equal(included, true);
  assert.deepEqual(mesh.userData, { partId: -2, nodeId: -2 });
  assert.equal(mesh.name, 'Joined');
  assert.deepEqual(geometry.boundingBox.min.toArray(), [0, 0, 0]);
  assert.deepEqual(geometry.boundingBox.max.toArray(), [11, 1, 5]);
  assert.ok(geometry.boundingSphere.radius > 0);
});

test('vertex colours: each entry its own attribute, else its part colour', () => {
  const own = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9];
  const { mesh } = mergePreviewParts(THREE, [triangle({ colours: own }), quad()], -1, -1, 'm', [3, 4]);
  const blue = new THREE.Color('#0000ff').toArray();
  const colours = array(mesh.geometry.getAttribute('color'));
  assert.deepEqual(colours.slice(0, 9).map((v) => Math.round(v * 1e6) / 1e6), own);
  assert.deepEqual(colours.slice(9), [...blue, ...blue, ...blue, ...blue]);
});

test('the material is a white vertex-colour copy of the first one, without glow', () => {
  const first = triangle();
  const { mesh } = mergePreviewParts(THREE, [first, quad()], -1, -1, 'm', [3, 4]);
  assert.notEqual(mesh.material, first.mesh.material);
  assert.equal(mesh.material.type, 'MeshPhongMaterial');
  assert.equal(mesh.material.shininess, 28);
  assert.equal(mesh.material.color.getHex(), 0xffffff);
  assert.equal(mesh.material.vertexColors, true);
  assert.equal(mesh.material.emissive.getHex(), 0);
  assert.equal(mesh.material.emissiveIntensity, 0);
  assert.equal(first.mesh.material.emissiveIntensity, 0.65, 'the source material is untouched');
});

test('straight edges are joined only when every entry has them', () => {
  const withEdges = mergePreviewParts(THREE, [
    triangle({ edges: [0, 0, 0, 1, 0, 0] }), quad({ edges: [10, 0, 5, 11, 0, 5, 11, 0, 5, 11, 1, 5] }),
  ], -1, -1, 'm', [3, 4]);
  assert.deepEqual([...withEdges.mesh.geometry.userData.straightEdges],
    [0, 0, 0, 1, 0, 0, 10, 0, 5, 11, 0, 5, 11, 0, 5, 11, 1, 5]);
  const emptyToo = mergePreviewParts(THREE, [triangle({ edges: [] }), quad({ edges: [] })], -1, -1, 'm', [3, 4]);
  assert.deepEqual([...emptyToo.mesh.geometry.userData.straightEdges], []);
  const missing = mergePreviewParts(THREE, [triangle({ edges: [0, 0, 0, 1, 0, 0] }), quad()], -1, -1, 'm', [3, 4]);
  assert.equal(missing.mesh.geometry.userData.straightEdges, null);
});
