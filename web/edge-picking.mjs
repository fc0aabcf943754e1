// The visible straight edge nearest to the pointer, for axis alignment. The radius is measured
// on screen, so edges just outside a model's outline are found too; an edge hidden behind any
// drawn mesh is passed over for the next nearest.

import { buildStepSnapCandidates } from './snap-geometry.mjs';

// Straight edges of a geometry as end-point pairs, six numbers per segment: the geometry's own
// "straightEdges", or derived once from its triangles and B-rep faces and kept on it.
export function straightEdgesOf(geometry, part) {
  const stored = geometry.userData?.straightEdges;
  if (stored) return stored;
  const position = geometry.getAttribute('position');
  const { straightLines } = buildStepSnapCandidates({
    attributes: { position: { array: position?.array ?? [] } },
    index: geometry.index ? { array: geometry.index.array } : null,
    brepFaces: Array.isArray(part?.brepFaces) ? part.brepFaces : [],
  }, {
    maxStraightLines: Infinity,
    disabledTypes: [
      'endpoint', 'vertex', 'edge-midpoint', 'face-center', 'circle-center', 'quadrant',
      'rectangle-center', 'shape-center', 'virtual-intersection',
    ],
  });
  const edges = new Float32Array(straightLines.length * 6);
  straightLines.forEach((line, i) => edges.set([...line.a, ...line.b], 6 * i));
  geometry.userData.straightEdges = edges;
  return edges;
}

// The camera matrix that maps the square of 2 × radius pixels around the pointer onto clip space.
function pickMatrix(THREE, camera, viewport, x, y, radius) {
  const nx = (2 * x) / viewport.width - 1;
  const ny = 1 - (2 * y) / viewport.height;
  const sx = viewport.width / (2 * radius);
  const sy = viewport.height / (2 * radius);
  return new THREE.Matrix4().set(
    sx, 0, 0, -nx * sx,
    0, sy, 0, -ny * sy,
    0, 0, 1, 0,
    0, 0, 0, 1,
  ).multiply(camera.projectionMatrix).multiply(camera.matrixWorldInverse);
}

/**
 * The nearest visible straight edge within `radius` CSS pixels of the pointer (x, y within the
 * viewport): {start, end, point} in world coordinates, or null. `parts` maps part ids to parts.
 */
export function nearestStraightEdge(THREE, meshes, parts, camera, viewport, x, y, radius = 12) {
  const { width, height } = viewport ?? {};
  if (!(width > 0) || !(height > 0) || !(x >= 0 && x <= width && y >= 0 && y <= height)) return null;
  camera.updateMatrixWorld();
  const frustum = new THREE.Frustum().setFromProjectionMatrix(pickMatrix(THREE, camera, viewport, x, y, radius));

  const occluders = [];
  const box = new THREE.Box3();
  for (const mesh of meshes) {
    if (!mesh.visible) continue;
    const geometry = mesh.geometry;
    if (!geometry.boundingBox) geometry.computeBoundingBox();
    box.copy(geometry.boundingBox).applyMatrix4(mesh.matrixWorld);
    if (frustum.intersectsBox(box)) occluders.push(mesh);
  }

  const near = camera.near;
  const toView = new THREE.Matrix4();
  const a = new THREE.Vector3();
  const b = new THREE.Vector3();
  const clipA = new THREE.Vector4();
  const clipB = new THREE.Vector4();
  const candidates = [];
  for (const mesh of occluders) {
    const edges = straightEdgesOf(mesh.geometry, parts?.get?.(mesh.userData?.partId));
    toView.multiplyMatrices(camera.matrixWorldInverse, mesh.matrixWorld);
    for (let at = 0; at + 6 <= edges.length; at += 6) {
      a.set(edges[at], edges[at + 1], edges[at + 2]).applyMatrix4(toView);
      b.set(edges[at + 3], edges[at + 4], edges[at + 5]).applyMatrix4(toView);
      // Camera space looks down -Z: points with z > -near lie in front of the near plane.
      if (a.z > -near && b.z > -near) continue;
      if (a.z > -near) a.lerp(b, (a.z + near) / (a.z - b.z));
      else if (b.z > -near) b.lerp(a, (b.z + near) / (b.z - a.z));
      clipA.set(a.x, a.y, a.z, 1).applyMatrix4(camera.projectionMatrix);
      clipB.set(b.x, b.y, b.z, 1).applyMatrix4(camera.projectionMatrix);
      const ax = ((clipA.x / clipA.w + 1) / 2) * width;
      const ay = ((1 - clipA.y / clipA.w) / 2) * height;
      const bx = ((clipB.x / clipB.w + 1) / 2) * width;
      const by = ((1 - clipB.y / clipB.w) / 2) * height;
      const dx = bx - ax;
      const dy = by - ay;
      const lengthSq = dx * dx + dy * dy;
      if (!(lengthSq >= 1)) continue;
      const t = Math.min(1, Math.max(0, ((x - ax) * dx + (y - ay) * dy) / lengthSq));
      const pixels = Math.hypot(ax + t * dx - x, ay + t * dy - y);
      if (!(pixels <= radius)) continue;
      const depth = (1 - t) * (clipA.z / clipA.w) + t * (clipB.z / clipB.w);
      if (!(depth >= -1 && depth <= 1)) continue;
      // The screen parameter in 3D: perspective makes it non-linear along the segment.
      const s = (t * clipA.w) / ((1 - t) * clipB.w + t * clipA.w);
      const inverseView = camera.matrixWorld;
      candidates.push({
        pixels,
        depth,
        start: new THREE.Vector3(edges[at], edges[at + 1], edges[at + 2]).applyMatrix4(mesh.matrixWorld),
        end: new THREE.Vector3(edges[at + 3], edges[at + 4], edges[at + 5]).applyMatrix4(mesh.matrixWorld),
        point: a.clone().lerp(b, Number.isFinite(s) ? s : t).applyMatrix4(inverseView),
      });
    }
  }
  candidates.sort((p, q) => p.pixels - q.pixels || p.depth - q.depth);

  const raycaster = new THREE.Raycaster();
  const origin = new THREE.Vector3().setFromMatrixPosition(camera.matrixWorld);
  const viewDirection = camera.getWorldDirection(new THREE.Vector3());
  for (const candidate of candidates) {
    const toPoint = candidate.point.clone().sub(origin);
    const length = toPoint.length();
    if (!(length > 0)) continue;
    const direction = toPoint.divideScalar(length);
    raycaster.set(origin, direction);
    raycaster.near = near / Math.max(1e-6, direction.dot(viewDirection));
    raycaster.far = length - Math.max(1e-5, 1e-6 * length);
    if (raycaster.far > raycaster.near && raycaster.intersectObjects(occluders, false).length > 0) continue;
    return { start: candidate.start, end: candidate.end, point: candidate.point };
  }
  return null;
}
