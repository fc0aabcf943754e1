// A ring drag for the rotation handle of three's TransformControls. The stock rotation turns
// by the pointer's straight-line travel along the ring's tangent at the grab point, so a drag
// around the ring stops and reverses after half a turn on screen. Here a drag on an axis ring
// follows the pointer's angle around the ring's projected centre instead, and keeps turning in
// the same sense through any number of turns. Where the ring is seen nearly edge-on the angle
// is meaningless, and the stock motion stays in use.

const MIN_RING_RADIUS = 0.08;
const MIN_RING_OPENNESS = 0.06;
const RING_AXES = new Set(['X', 'Y', 'Z']);

/** Wraps an angle change into [-π, π); 0 for a non-finite change. */
export function wrapRotationDelta(delta) {
  if (!Number.isFinite(delta)) return 0;
  const turn = 2 * Math.PI;
  return ((((delta + Math.PI) % turn) + turn) % turn) - Math.PI;
}

/**
 * The pointer's angle around the projected ring, whose screen basis vectors are U and V (the
 * projections of two perpendicular radii), or null when the ring is edge-on or the pointer is
 * within `minRadius` ring radii of the centre. Points are {x, y}.
 */
export function projectedRingAngle(pointer, centre, U, V, minRadius = MIN_RING_RADIUS) {
  const lengths = Math.hypot(U.x, U.y) * Math.hypot(V.x, V.y);
  const det = U.x * V.y - U.y * V.x;
  if (!(lengths >= 1e-12) || !Number.isFinite(det)) return null;
  if (Math.abs(det) / lengths < MIN_RING_OPENNESS) return null;
  const dx = pointer.x - centre.x;
  const dy = pointer.y - centre.y;
  const a = (dx * V.y - dy * V.x) / det;
  const b = (U.x * dy - U.y * dx) / det;
  const radius = Math.hypot(a, b);
  if (!Number.isFinite(radius) || radius < minRadius) return null;
  return Math.atan2(b, a);
}

// The gizmo's radius in world units, as the gizmo scales itself.
function gizmoRadius(controls, object, THREE) {
  const camera = controls.camera;
  const size = controls.size ?? 1;
  if (camera.isOrthographicCamera) return ((camera.top - camera.bottom) / camera.zoom) * (size / 4);
  const position = object.getWorldPosition(new THREE.Vector3());
  const cameraPosition = new THREE.Vector3().setFromMatrixPosition(camera.matrixWorld);
  const factor = Math.min((1.9 * Math.tan((Math.PI * camera.fov) / 360)) / camera.zoom, 7);
  return position.distanceTo(cameraPosition) * factor * (size / 4);
}

// The ring's screen frame at drag start, or null when the grab point has no ring angle.
function startRingDrag(controls, pointer, THREE) {
  const object = controls.object;
  const axis = controls.axis;
  if (controls.mode !== 'rotate' || !RING_AXES.has(axis) || !object) return null;
  const localAxis = new THREE.Vector3(axis === 'X' ? 1 : 0, axis === 'Y' ? 1 : 0, axis === 'Z' ? 1 : 0);
  object.updateMatrixWorld();
  const worldQuaternion = object.getWorldQuaternion(new THREE.Quaternion());
  const worldAxis = localAxis.clone();
  if (controls.space === 'local') worldAxis.applyQuaternion(worldQuaternion);
  const reference = Math.abs(worldAxis.x) >= 0.8 ? new THREE.Vector3(0, 1, 0) : new THREE.Vector3(1, 0, 0);
  const u = reference.addScaledVector(worldAxis, -reference.dot(worldAxis)).normalize();
  const v = new THREE.Vector3().crossVectors(worldAxis, u);
  const radius = gizmoRadius(controls, object, THREE);
  const centre3 = object.getWorldPosition(new THREE.Vector3());
  const camera = controls.camera;
  camera.updateMatrixWorld();
  const centre = centre3.clone().project(camera);
  const alongU = centre3.clone().addScaledVector(u, radius).project(camera);
  const alongV = centre3.clone().addScaledVector(v, radius).project(camera);
  const screen = {
    centre: { x: centre.x, y: centre.y },
    U: { x: alongU.x - centre.x, y: alongU.y - centre.y },
    V: { x: alongV.x - centre.x, y: alongV.y - centre.y },
  };
  const angle = projectedRingAngle(pointer, screen.centre, screen.U, screen.V);
  if (angle === null) return null;
  const parentInverse = object.parent
    ? object.parent.getWorldQuaternion(new THREE.Quaternion()).invert() : new THREE.Quaternion();
  return {
    ...screen,
    mode: controls.mode,
    axis,
    object,
    localAxis,
    parentAxis: worldAxis.clone().applyQuaternion(parentInverse),
    worldAxis,
    startQuaternion: object.quaternion.clone(),
    lastAngle: angle,
    accumulated: 0,
  };
}

/** Gives one TransformControls the ring drag (once; marked in its user data). */
export function enableContinuousTransformRotation(controls, THREE) {
  if (controls.userData.continuousRotation) return controls;
  controls.userData.continuousRotation = true;
  const stockDown = controls.pointerDown.bind(controls);
  const stockMove = controls.pointerMove.bind(controls);
  const stockUp = controls.pointerUp.bind(controls);
  const turn = new THREE.Quaternion();
  let ring = null;

  controls.pointerDown = (pointer) => {
    ring = null;
    stockDown(pointer);
    if (controls.dragging) ring = startRingDrag(controls, pointer, THREE);
  };

  controls.pointerMove = (pointer) => {
    const active = ring && controls.dragging && ring.mode === controls.mode
      && ring.axis === controls.axis && ring.object === controls.object;
    if (!active) {
      stockMove(pointer);
      return;
    }
    if (pointer.button !== -1) return;
    const angle = projectedRingAngle(pointer, ring.centre, ring.U, ring.V);
    if (angle === null) return;
    ring.accumulated += wrapRotationDelta(angle - ring.lastAngle);
    ring.lastAngle = angle;
    let applied = ring.accumulated;
    if (controls.rotationSnap) applied = Math.round(applied / controls.rotationSnap) * controls.rotationSnap;
    const object = ring.object;
    if (controls.space === 'local') {
      object.quaternion.copy(ring.startQuaternion).multiply(turn.setFromAxisAngle(ring.localAxis, applied)).normalize();
      controls.rotationAxis.copy(ring.localAxis);
    } else {
      object.quaternion.copy(turn.setFromAxisAngle(ring.parentAxis, applied)).multiply(ring.startQuaternion).normalize();
      controls.rotationAxis.copy(ring.worldAxis);
    }
    controls.rotationAngle = applied;
    controls.dispatchEvent({ type: 'change' });
    controls.dispatchEvent({ type: 'objectChange' });
  };

  controls.pointerUp = (pointer) => {
    ring = null;
    stockUp(pointer);
  };
  return controls;
}
