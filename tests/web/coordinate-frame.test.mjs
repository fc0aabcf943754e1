import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from '../../web/node_modules/three/build/three.module.js';
import { sourceToWorkingMatrix, rotationDegreesFromMatrix, stepCoordinateFrame } from '../../web/coordinate-frame.mjs';
import { frameMatrix } from '../../web/geometry.mjs';
import {
  alignFrameQuaternion, mateFrameQuaternion, planarFaceNormal, planarFaceAtHit,
} from '../../web/coordinate-alignment.mjs';

const rotationOf = (degrees) => new THREE.Matrix4().makeRotationFromEuler(
  new THREE.Euler(...degrees.map(THREE.MathUtils.degToRad), 'XYZ'),
);
const close = (actual, expected, tolerance, label = '') => {
  assert.equal(actual.length, expected.length);
  actual.forEach((value, i) => assert.ok(Math.abs(value - expected[i]) <= tolerance, `${label} ${actual} vs ${expected}`));
};

test('rotation angles round-trip through the matrix, near and at ±90 degrees too', () => {
  const cases = [
    [0, 0, 0], [10, 20, 30], [-170, 45, 120], [30, 89.9999, -20], [30, -89.99999, 75],
    [179, 60, -179], [12.5, 90 - 1e-9, 0],
  ];
  for (const degrees of cases) {
    close(rotationDegreesFromMatrix(rotationOf(degrees)), degrees, 1e-6, String(degrees));
  }
  // Gimbal lock: x takes the whole turn about the shared axis, z is 0.
  const locked = rotationDegreesFromMatrix(rotationOf([0, 90, 0]));
  close(locked, [0, 90, 0], 1e-9);
  const e = rotationOf([20, 90, 15]).elements;
  const [x, y, z] = rotationDegreesFromMatrix(e);
  assert.equal(z, 0);
  assert.ok(Math.abs(y - 90) < 1e-9);
  assert.ok(Math.abs(x - THREE.MathUtils.radToDeg(Math.atan2(e[6], e[5]))) < 1e-9);
  close(rotationOf([x, y, z]).elements, e, 1e-9, 'same rotation');
});

test('source-to-working is the inverse of the pending frame times the applied one', () => {
  const identity = new THREE.Matrix4();
  const toWorking = sourceToWorkingMatrix(THREE, identity, [10, -5, 2], [0, 0, 90]);
  // The new origin (10, -5, 2) becomes (0, 0, 0); the source X axis becomes -Y of the new frame.
  close(new THREE.Vector3(10, -5, 2).applyMatrix4(toWorking).toArray(), [0, 0, 0], 1e-12);
  close(new THREE.Vector3(11, -5, 2).applyMatrix4(toWorking).toArray(), [0, -1, 0], 1e-12);
  // Arrays, vectors and element lists are all accepted.
  const fromVectors = sourceToWorkingMatrix(THREE, identity.elements, new THREE.Vector3(10, -5, 2), new THREE.Vector3(0, 0, 90));
  close(fromVectors.elements, toWorking.elements, 1e-12);
});

test('the save frame of two applies is the combined frame, and the worker rebuilds the same matrix', () => {
  let applied = new THREE.Matrix4();
  const steps = [[[10, 20, 30], [15, -40, 70]], [[-3, 4, 0.5], [89.9, 10, -5]]];
  for (const [origin, degrees] of steps) {
    applied = sourceToWorkingMatrix(THREE, new THREE.Matrix4(), origin, degrees).multiply(applied);
  }
  const pending = [[1, 2, 3], [0, 0, 45]];
  const combined = sourceToWorkingMatrix(THREE, applied, ...pending);
  const frame = stepCoordinateFrame(combined);
  // frameMatrix gives the 3 x 4 rows of the source-to-working matrix.
  const rows = frameMatrix(frame.originMm, frame.rotationDegrees);
  const e = combined.elements;
  const expected = [0, 1, 2].flatMap((r) => [e[r], e[4 + r], e[8 + r], e[12 + r]]);
  close(rows, expected, 1e-9);
  // The new origin in source coordinates is where the pending frame's origin maps back to.
  close(frame.originMm, new THREE.Vector3().applyMatrix4(combined.clone().invert()).toArray(), 1e-9);
});

const IDENTITY = new THREE.Quaternion();
const axisOf = (quaternion, letter) => new THREE.Vector3(...{ x: [1, 0, 0], y: [0, 1, 0], z: [0, 0, 1] }[letter])
  .applyQuaternion(quaternion).toArray();

test('single alignment: directional, in-plane, unsigned and reversed targets, and refusals', () => {
  const tilted = [0, Math.SQRT1_2, Math.SQRT1_2];
  const cases = [
    // axis, reference, kind, relation, reverse, axis checked, expected direction
    ['x+', tilted, 'face', 'perpendicular', false, 'x', tilted],
    ['x-', tilted, 'edge', 'parallel', false, 'x', [0, -Math.SQRT1_2, -Math.SQRT1_2]],
    ['x+', tilted, 'edge', 'parallel', true, 'x', [0, -Math.SQRT1_2, -Math.SQRT1_2]],
    ['x', [-1, 0, 0], 'edge', 'parallel', false, 'x', [1, 0, 0]],
    // In-plane: X lies along the face normal's plane already; Z leaves the plane.
    ['x+', [0, 0, 1], 'face', 'parallel', false, 'x', [1, 0, 0]],
    ['z+', [0, 1, 1], 'face', 'parallel', false, 'z', [0, -Math.SQRT1_2, Math.SQRT1_2]],
  ];
  for (const [axis, reference, kind, relation, reverse, letter, expected] of cases) {
    const q = alignFrameQuaternion(THREE, IDENTITY, axis, reference, kind, relation, reverse);
    close(axisOf(q, letter), expected, 1e-9, `${axis} ${kind} ${relation}`);
  }
  // In-plane with the axis along the reference: the next axis letter leaving the plane is used.
  const along = alignFrameQuaternion(THREE, IDENTITY, 'x+', [1, 0, 0], 'face', 'parallel', false);
  assert.ok(Math.abs(new THREE.Vector3(...axisOf(along, 'x')).dot(new THREE.Vector3(1, 0, 0))) < 1e-9);
  for (const args of [
    ['w+', [1, 0, 0], 'face', 'parallel'], ['x+', [0, 0, 0], 'face', 'parallel'], ['x+', [NaN, 0, 1], 'face', 'parallel'],
    ['x+', [1, 0, 0], 'plane', 'parallel'], ['x+', [1, 0, 0], 'face', 'normal'],
  ]) {
    assert.equal(alignFrameQuaternion(THREE, IDENTITY, ...args, false), null, String(args));
  }
});

test('alignments keep earlier mates: X on a face normal, then Y in that face', () => {
  const normal = new THREE.Vector3(1, 2, 3).normalize().toArray();
  const first = mateFrameQuaternion(THREE, IDENTITY, 'x+', normal, 'face', 'perpendicular', false, []);
  close(axisOf(first.quaternion, 'x'), normal, 1e-9);
  assert.equal(first.mates.length, 1);
  // Y+ "parallel" to an edge lying in the face: Y along the edge while X stays on the normal.
  const inFace = new THREE.Vector3(0, 3, -2).normalize().toArray();
  const second = mateFrameQuaternion(THREE, first.quaternion, 'y+', inFace, 'edge', 'parallel', false, first.mates);
  close(axisOf(second.quaternion, 'x'), normal, 1e-7, 'x kept');
  close(axisOf(second.quaternion, 'y'), inFace, 1e-4, 'y on the edge');
  assert.deepEqual(second.mates.map((m) => m.axis), ['x+', 'y+']);
  // A second face, Y+ lying in it ("parallel"): X still on the first normal.
  const other = [0, 0, 1];
  const third = mateFrameQuaternion(THREE, first.quaternion, 'y+', other, 'face', 'parallel', false, first.mates);
  close(axisOf(third.quaternion, 'x'), normal, 1e-7);
  assert.ok(Math.abs(new THREE.Vector3(...axisOf(third.quaternion, 'y')).dot(new THREE.Vector3(...other))) < 1e-4);
});

test('a contradiction is incompatible; the same letter replaces its mate; unsigned axes are refused', () => {
  const normal = [0, 0, 1];
  const first = mateFrameQuaternion(THREE, IDENTITY, 'x+', normal, 'face', 'perpendicular', false, []);
  const contradiction = mateFrameQuaternion(THREE, first.quaternion, 'y+', normal, 'face', 'perpendicular', false, first.mates);
  assert.deepEqual(contradiction, { error: 'incompatible', lockedAxes: ['x+'] });
  const replaced = mateFrameQuaternion(THREE, first.quaternion, 'x-', [0, 1, 0], 'edge', 'parallel', false, first.mates);
  assert.deepEqual(replaced.mates.map((m) => m.axis), ['x-']);
  close(axisOf(replaced.quaternion, 'x'), [0, -1, 0], 1e-9);
  assert.equal(mateFrameQuaternion(THREE, IDENTITY, 'x', normal, 'face', 'perpendicular', false, []), null);
});

test('reversing an in-plane mate flips the axis through an edge reference of its negated direction', () => {
  const keptNormal = [0, 0, 1];
  const first = mateFrameQuaternion(THREE, IDENTITY, 'z+', keptNormal, 'face', 'perpendicular', false, []);
  // X lies in the plane of a face with normal Y: in-plane, both X directions would do.
  const second = mateFrameQuaternion(THREE, first.quaternion, 'x+', [0, 1, 0], 'face', 'parallel', false, first.mates);
  const x = axisOf(second.quaternion, 'x');
  // The page's reversal: the current direction negated, as an edge "parallel" without reverse.
  const flipped = mateFrameQuaternion(THREE, second.quaternion, 'x+', x.map((v) => -v), 'edge', 'parallel', false, second.mates);
  close(axisOf(flipped.quaternion, 'x'), x.map((v) => -v), 1e-4);
  close(axisOf(flipped.quaternion, 'z'), keptNormal, 1e-7);
});

// A geometry of triangles given as corner lists, with an index.
function geometryOf(triangles) {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(triangles.flat(2)), 3));
  geometry.setIndex([...Array(triangles.length * 3).keys()]);
  return geometry;
}

test('planar faces: agreeing normals and a flat range, the planar flag, curved and bad ranges', () => {
  const flat = [[[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[1, 0, 0], [1, 1, 0], [0, 1, 0]], [[0, 0, 0], [2, 0, 0], [4, 0, 0]]];
  const bent = [[[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[1, 0, 0], [1, 1, 0.2], [0, 1, 0]]];
  const geometry = geometryOf([...flat, ...bent]);
  close(planarFaceNormal(THREE, geometry, { first: 0, last: 2 }).toArray(), [0, 0, 1], 1e-12);
  assert.equal(planarFaceNormal(THREE, geometry, { first: 3, last: 4 }), null);
  // Marked planar: the first valid normal without checking the rest.
  close(planarFaceNormal(THREE, geometry, { first: 3, last: 4, planar: true }).toArray(), [0, 0, 1], 1e-12);
  for (const range of [{ first: 0, last: 2, planar: false }, { first: 4, last: 5 }, { first: -1, last: 0 }, { first: 2, last: 2 }]) {
    assert.equal(planarFaceNormal(THREE, geometry, range), null, JSON.stringify(range));
  }
  // The hit's face, its normal cached per range and turned into world coordinates.
  const mesh = new THREE.Mesh(geometry);
  mesh.rotation.x = Math.PI / 2;
  const faces = [{ first: 0, last: 2 }, { first: 3, last: 4 }];
  const found = planarFaceAtHit(THREE, { object: mesh, faceIndex: 1 }, faces);
  assert.equal(found.range, faces[0]);
  close(found.normal.toArray(), [0, -1, 0], 1e-12);
  assert.equal(geometry.userData.planarNormals.size, 1);
  assert.equal(planarFaceAtHit(THREE, { object: mesh, faceIndex: 3 }, faces), null);
  assert.equal(planarFaceAtHit(THREE, { object: mesh, faceIndex: 9 }, faces), null);
});
