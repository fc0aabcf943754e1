import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from '../../web/node_modules/three/build/three.module.js';
import { nearestStraightEdge, straightEdgesOf } from '../../web/edge-picking.mjs';
import { snapAtPointer, snapTypeInfo } from '../../web/snap-picking.mjs';
import { VIEWPORT, topDownCamera, pixel } from './fixtures.mjs';

const makeCamera = () => topDownCamera(THREE);

// A flat quad mesh at height z over [x0, x1] × [y0, y1]; `edges` are its straight edges (six
// numbers each) or undefined to let them be derived.
function quad(partId, [x0, y0, x1, y1], z, edges) {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array([
    x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z,
  ]), 3));
  geometry.setIndex([0, 1, 2, 0, 2, 3]);
  if (edges !== undefined) geometry.userData.straightEdges = new Float32Array(edges);
  const mesh = new THREE.Mesh(geometry, new THREE.MeshBasicMaterial({ side: THREE.DoubleSide }));
  mesh.userData = { partId };
  mesh.updateMatrixWorld();
  return mesh;
}

const pick = (meshes, at, radius) => nearestStraightEdge(
  THREE, meshes, new Map(), makeCamera(), VIEWPORT, at.x, at.y, radius,
);

test('an edge hidden behind another part is skipped for the next nearest visible one', () => {
  const near = [-10, -5, 0, 10, -5, 0];
  const far = [-10, -3, 0, 10, -3, 0];
  const part = quad(1, [-10, -8, 10, -2], 0, [...near, ...far]);
  const pointer = pixel(0, -4.5); // 2.5 px from the first edge, 7.5 px from the second
  const open = pick([part], pointer);
  assert.deepEqual(open.start.toArray(), [-10, -5, 0]);
  assert.ok(open.point.distanceTo(new THREE.Vector3(0, -5, 0)) < 1e-9);
  // A strip at z = 2 over the rays to the first edge (which cross z = 2 at y = -4) only.
  const cover = quad(2, [-20, -4.5, 20, -3.5], 2, []);
  const hidden = pick([part, cover], pointer);
  assert.deepEqual(hidden.start.toArray(), [-10, -3, 0]);
  assert.deepEqual(hidden.end.toArray(), [10, -3, 0]);
  assert.ok(hidden.point.distanceTo(new THREE.Vector3(0, -3, 0)) < 1e-6);
  // An undrawn cover hides nothing; a part outside the pick square is not even considered.
  cover.visible = false;
  assert.deepEqual(pick([part, cover], pointer).start.toArray(), [-10, -5, 0]);
});

test('the radius is on screen, edges just outside the outline count, and bad viewports give nothing', () => {
  const part = quad(1, [-4, -4, 4, 4], 0, [-4, 4, 0, 4, 4, 0]);
  assert.ok(pick([part], pixel(0, 4 + 12 / 5 - 0.01)) !== null, 'within 12 px above the outline');
  assert.equal(pick([part], pixel(0, 4 + 12 / 5 + 0.05)), null);
  assert.ok(pick([part], pixel(0, 4 + 20 / 5 - 0.05), 20) !== null, 'a larger radius');
  const camera = makeCamera();
  for (const [viewport, x, y] of [[{ width: 0, height: 100 }, 0, 0], [VIEWPORT, -1, 50], [VIEWPORT, 100, 101]]) {
    assert.equal(nearestStraightEdge(THREE, [part], new Map(), camera, viewport, x, y), null);
  }
});

test('segments through the near plane are clipped, wholly behind it or shorter than a pixel skipped', () => {
  // From behind the camera down to the plane at x = 3: only the part below the near plane counts.
  const through = quad(1, [-1, -1, 1, 1], 0, [3, 0, 15, 3, 0, 0, 0, 2, 11, 0, 2, 12, 6, -6, 0, 6.1, -6, 0]);
  const found = pick([through], pixel(3, 0.3));
  assert.deepEqual(found.end.toArray(), [3, 0, 0]);
  assert.ok(found.point.distanceTo(new THREE.Vector3(3, 0, 0)) < 1e-3, found.point.toArray().join());
  assert.equal(pick([through], pixel(0, 2)), null, 'behind the camera');
  assert.equal(pick([through], pixel(6, -6)), null, 'half a pixel long');
});

test('closest in pixels first, then the nearer in depth', () => {
  const low = [-10, 0, 0, 10, 0, 0];
  const high = [-10, 0, 5, 10, 0, 5]; // straight above: the same screen line, nearer
  const part = quad(1, [-10, -1, 10, 1], 0, [...low, ...high]);
  assert.deepEqual(pick([part], pixel(0, 0.2)).start.toArray(), [-10, 0, 5]);
});

test('straight edges are derived from the triangles once and kept on the geometry', () => {
  const part = quad(1, [-4, -4, 4, 4], 0);
  const edges = straightEdgesOf(part.geometry, { brepFaces: [{ first: 0, last: 1 }] });
  assert.equal(edges.length, 4 * 6);
  assert.equal(part.geometry.userData.straightEdges, edges);
  assert.equal(straightEdgesOf(part.geometry, null), edges);
  const found = pick([quad(1, [-4, -4, 4, 4], 0)], pixel(0, -4.4));
  assert.ok(found.point.distanceTo(new THREE.Vector3(0, -4, 0)) < 1e-6);
});

// Snap candidates on the plane z = 0 around the pointer at the origin's pixel.
const candidate = (type, x, y = 0, partId = 1, z = 0) => ({ type, point: new THREE.Vector3(x, y, z), partId });
const snap = (candidates, options) => snapAtPointer(THREE, candidates, makeCamera(), VIEWPORT, pixel(0, 0), options)?.candidate;

test('snap choice: priority within 7 px in automatic mode, distance otherwise', () => {
  const vertex = candidate('vertex', 0.2); // 1 px
  const centreAt8 = candidate('circle-center', 1.6); // 8 px: 7 px farther
  const centreAt9 = candidate('circle-center', 1.8); // 9 px
  assert.equal(snap([vertex, centreAt8]), centreAt8);
  assert.equal(snap([centreAt8, vertex]), centreAt8);
  assert.equal(snap([vertex, centreAt9]), vertex);
  // With a chosen type only that type takes part, nearest first.
  assert.equal(snap([vertex, centreAt8], { type: 'vertex' }), vertex);
  assert.equal(snap([centreAt8, candidate('circle-center', -1)], { type: 'circle-center' }).point.x, -1);
  // Equal pixels and priority: the one nearer to the camera.
  const lowCorner = candidate('vertex', 0, 0.4);
  const highCorner = candidate('vertex', 0, 0.2, 1, 5); // half as far, the same 2 px on screen
  assert.equal(snap([lowCorner, highCorner]), highCorner);
  // Undrawn parts and points behind the camera do not take part.
  assert.equal(snap([vertex], { drawn: (id) => id !== 1 }), undefined);
  assert.equal(snap([candidate('vertex', 0, 0, 1, 20)]), undefined);
  assert.equal(snapTypeInfo('face-center'), snapTypeInfo('vertex'));
});

test('a candidate exactly at the snap radius counts, a fraction beyond does not', () => {
  const camera = makeCamera();
  const point = candidate('quadrant', 2.345, 1.234);
  const projected = point.point.clone().project(camera);
  const at = { x: ((projected.x + 1) / 2) * 200, y: ((1 - projected.y) / 2) * 100 };
  const radius = Math.hypot(at.x - 100, at.y - 50);
  const choose = (radiusPx) => snapAtPointer(THREE, [point], camera, VIEWPORT, pixel(0, 0), { radiusPx });
  const found = choose(radius);
  assert.equal(found.candidate, point);
  assert.ok(Math.abs(found.x - at.x) < 1e-9 && Math.abs(found.y - at.y) < 1e-9);
  assert.equal(choose(radius - 1e-9), null);
});
