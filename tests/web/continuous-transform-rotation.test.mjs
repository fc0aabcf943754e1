import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from '../../web/node_modules/three/build/three.module.js';
import { TransformControls } from '../../web/node_modules/three/examples/jsm/controls/TransformControls.js';
import {
  enableContinuousTransformRotation, projectedRingAngle, wrapRotationDelta,
} from '../../web/continuous-transform-rotation.mjs';

test('wrapRotationDelta folds any change into [-π, π) and non-finite ones to 0', () => {
  const cases = [
    [0, 0], [1, 1], [Math.PI, -Math.PI], [-Math.PI, -Math.PI], [1.5 * Math.PI, -0.5 * Math.PI],
    [-1.5 * Math.PI, 0.5 * Math.PI], [7 * Math.PI + 0.25, -Math.PI + 0.25], [NaN, 0], [Infinity, 0],
  ];
  for (const [delta, expected] of cases) {
    assert.ok(Math.abs(wrapRotationDelta(delta) - expected) < 1e-12, `${delta} -> ${wrapRotationDelta(delta)}`);
  }
});

test('projectedRingAngle: angles in the ring basis, none edge-on, degenerate or near the centre', () => {
  const centre = { x: 0.1, y: -0.2 };
  const U = { x: 0.4, y: 0 };
  const V = { x: 0, y: 0.2 }; // a ring seen at an angle: an ellipse
  const at = (a, b) => ({ x: centre.x + a * U.x + b * V.x, y: centre.y + a * U.y + b * V.y });
  assert.ok(Math.abs(projectedRingAngle(at(1, 0), centre, U, V)) < 1e-12);
  assert.ok(Math.abs(projectedRingAngle(at(0, 1), centre, U, V) - Math.PI / 2) < 1e-12);
  assert.ok(Math.abs(projectedRingAngle(at(-0.5, -0.5), centre, U, V) + 0.75 * Math.PI) < 1e-12);
  assert.equal(projectedRingAngle(at(0.05, 0.05), centre, U, V), null, 'inside the minimum radius');
  assert.ok(projectedRingAngle(at(0.05, 0.05), centre, U, V, 0.01) !== null);
  // Nearly edge-on: the basis spans |det| / (|U||V|) below 0.06.
  const flat = { x: 0.4, y: 0.02 };
  assert.equal(projectedRingAngle(at(1, 1), centre, U, { x: 0.2, y: 0.2 * 0.05 }), null);
  assert.ok(projectedRingAngle(at(1, 1), centre, U, { x: 0.2, y: 0.2 * 0.07 }) !== null);
  assert.equal(projectedRingAngle(at(1, 1), centre, U, flat), null);
  assert.equal(projectedRingAngle(at(1, 1), centre, { x: 0, y: 0 }, V), null);
  assert.equal(projectedRingAngle(at(1, 1), centre, { x: NaN, y: 0 }, V), null);
});

// A handle on an object at the origin, seen from +Z (X to the right, Y up on screen).
function handleScene(space = 'local') {
  const domElement = {
    style: {},
    addEventListener() {},
    removeEventListener() {},
    setPointerCapture() {},
    releasePointerCapture() {},
    getBoundingClientRect: () => ({ left: 0, top: 0, width: 100, height: 100 }),
    ownerDocument: {},
  };
  const camera = new THREE.PerspectiveCamera(50, 1, 0.1, 1000);
  camera.position.set(0, 0, 10);
  camera.lookAt(0, 0, 0);
  const scene = new THREE.Scene();
  const object = new THREE.Object3D();
  object.rotation.set(0, 0, 0.3);
  scene.add(object);
  const controls = new TransformControls(camera, domElement);
  controls.setMode('rotate');
  controls.setSpace(space);
  controls.setSize(0.78);
  controls.attach(object);
  scene.add(controls);
  scene.updateMatrixWorld(true);
  enableContinuousTransformRotation(controls, THREE);
  enableContinuousTransformRotation(controls, THREE); // a second call changes nothing
  return { controls, object };
}

// Drags the handle's ring along a circle of screen angles (degrees) around the centre.
function dragAround(controls, axis, degrees) {
  const pointer = (angle) => ({
    x: 0.3 * Math.cos(THREE.MathUtils.degToRad(angle)), y: 0.3 * Math.sin(THREE.MathUtils.degToRad(angle)),
  });
  controls.axis = axis;
  controls.pointerDown({ ...pointer(degrees[0]), button: 0 });
  const changes = [];
  controls.addEventListener('objectChange', () => changes.push(controls.rotationAngle));
  for (const angle of degrees.slice(1)) controls.pointerMove({ ...pointer(angle), button: -1 });
  controls.pointerUp({ ...pointer(degrees[degrees.length - 1]), button: 0 });
  return changes;
}

test('dragging the ring through the half-turn seen on screen keeps turning in the same sense', () => {
  for (const space of ['local', 'world']) {
    const { controls, object } = handleScene(space);
    const path = [];
    for (let angle = 20; angle <= 20 + 300; angle += 10) path.push(angle);
    const changes = dragAround(controls, 'Z', path);
    assert.equal(changes.length, path.length - 1);
    for (let i = 1; i < changes.length; i += 1) assert.ok(changes[i] > changes[i - 1], `${space}: grows at ${i}`);
    assert.ok(Math.abs(changes[changes.length - 1] - THREE.MathUtils.degToRad(300)) < 1e-9);
    // The object turned by 300 degrees about Z from its start at 0.3 rad.
    const expected = new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0, 0, 1), 0.3 + THREE.MathUtils.degToRad(300));
    assert.ok(Math.abs(Math.abs(object.quaternion.dot(expected)) - 1) < 1e-12, space);
    assert.equal(controls.dragging, false);
  }
});

test('the rotation snap rounds the accumulated angle; an edge-on ring keeps the stock drag', () => {
  const { controls, object } = handleScene();
  controls.setRotationSnap(THREE.MathUtils.degToRad(45));
  const changes = dragAround(controls, 'Z', [0, 30, 60, 100]);
  assert.deepEqual(changes.map((angle) => Math.round(THREE.MathUtils.radToDeg(angle))), [45, 45, 90]);
  controls.setRotationSnap(null);
  // The X ring is seen edge-on from +Z: no ring drag, the stock rotation about X stays.
  const start = object.quaternion.clone();
  dragAround(controls, 'X', [90, 80, 70]);
  const turned = object.quaternion.clone().multiply(start.clone().invert());
  const axis = new THREE.Vector3(turned.x, turned.y, turned.z).normalize();
  assert.ok(Math.abs(axis.dot(new THREE.Vector3(1, 0, 0).applyQuaternion(start))) > 0.999 || turned.w > 0.999999);
});
