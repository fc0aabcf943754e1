import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from '../../web/node_modules/three/build/three.module.js';
import { rectanglePartIds } from '../../web/rectangle-selection.mjs';
import { VIEWPORT, topDownCamera, pixel } from './fixtures.mjs';

const makeCamera = () => topDownCamera(THREE);

// A rectangle between two points of the z = 0 plane.
function rectangle(a, b, crossing = false) {
  const p = pixel(...a);
  const q = pixel(...b);
  return { left: Math.min(p.x, q.x), right: Math.max(p.x, q.x), top: Math.min(p.y, q.y), bottom: Math.max(p.y, q.y), crossing };
}

function mesh(partId, positions, indices = null) {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(positions), 3));
  if (indices) geometry.setIndex(new THREE.BufferAttribute(new Uint32Array(indices), 1));
  const result = new THREE.Mesh(geometry, new THREE.MeshBasicMaterial());
  result.userData = { partId, nodeId: partId };
  return result;
}

const select = (meshes, rect) => rectanglePartIds(meshes, makeCamera(), rect, VIEWPORT, THREE);

test('a window takes parts whose every vertex lies inside, unreferenced ones included', () => {
  const small = mesh(1, [0, 0, 0, 1, 0, 0, 0, 1, 0], [0, 1, 2]);
  const strayVertex = mesh(2, [0, 0, 0, 1, 0, 0, 0, 1, 0, 15, 8, 0], [0, 1, 2]);
  const partlyOut = mesh(3, [0, 0, 0, 4, 0, 0, 0, 1, 0], [0, 1, 2]);
  const window = rectangle([-2, -2], [2, 2]);
  assert.deepEqual(select([small, strayVertex, partlyOut], window), [1]);
  assert.deepEqual(select([small, strayVertex, partlyOut], { ...window, crossing: true }), [1, 2, 3]);
});

test('a crossing rectangle takes a triangle that spans it with no vertex inside', () => {
  const large = mesh(7, [-18, -9, 0, 18, -9, 0, 0, 9, 0], [0, 1, 2]);
  const inner = rectangle([-1, -1], [1, 1], true);
  assert.deepEqual(select([large], inner), [7]);
  assert.deepEqual(select([large], { ...inner, crossing: false }), []);
});

test('a crossing rectangle inside the bounding box but beside the triangle takes nothing', () => {
  // The thin sliver runs from (-10, -10) to (10, 10); the rectangle sits at (5, -5).
  const sliver = mesh(4, [-10, -10, 0, 10, 10, 0, 10, 9.5, 0], [0, 1, 2]);
  assert.deepEqual(select([sliver], rectangle([4, -6], [6, -4], true)), []);
  assert.deepEqual(select([sliver], rectangle([4, 3], [6, 6], true)), [4]);
});

test('an empty rectangle finds nothing', () => {
  const big = mesh(1, [-18, -9, 0, 18, -9, 0, 0, 9, 0], [0, 1, 2]);
  for (const rect of [
    { left: 50, right: 50, top: 10, bottom: 90, crossing: true },
    { left: 60, right: 40, top: 10, bottom: 90, crossing: true },
    { left: 10, right: 190, top: 40, bottom: 40, crossing: false },
  ]) {
    assert.deepEqual(select([big], rect), []);
  }
});

test('non-indexed geometry is tested three vertices at a time', () => {
  // Two triangles: one far left, one far right; the rectangle lies between them.
  const pair = mesh(5, [-18, 0, 0, -16, 0, 0, -17, 2, 0, 16, 0, 0, 18, 0, 0, 17, 2, 0]);
  assert.deepEqual(select([pair], rectangle([-2, -1], [2, 3], true)), []);
  assert.deepEqual(select([pair], rectangle([15, -1], [19, 3], true)), [5]);
  assert.deepEqual(select([pair], rectangle([-19, -1], [19, 3])), [5]);
});

test('a mesh is tested in its own coordinates through its world matrix', () => {
  const moved = mesh(9, [0, 0, 0, 1, 0, 0, 0, 1, 0], [0, 1, 2]);
  moved.position.set(12, 5, 0);
  moved.scale.setScalar(2);
  const group = new THREE.Group();
  group.position.set(1, 0, 0);
  group.add(moved);
  // The triangle now covers x 13..15, y 5..7.
  assert.deepEqual(select([moved], rectangle([12.5, 4.5], [15.5, 7.5])), [9]);
  assert.deepEqual(select([moved], rectangle([-0.5, -0.5], [1.5, 1.5], true)), []);
});

test('parts behind the camera or outside the rectangle are skipped; order follows the meshes', () => {
  const behind = mesh(1, [0, 0, 20, 1, 0, 20, 0, 1, 20], [0, 1, 2]);
  const a = mesh(2, [5, 5, 0, 6, 5, 0, 5, 6, 0], [0, 1, 2]);
  const b = mesh(3, [-5, -5, 0, -4, -5, 0, -5, -4, 0], [0, 1, 2]);
  const whole = rectangle([-19, -9], [19, 9]);
  assert.deepEqual(select([behind, b, a], whole), [3, 2]);
  assert.deepEqual(select([a, b], { ...whole, crossing: true }), [2, 3]);
});
