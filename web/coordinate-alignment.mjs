// Axis alignment of the pending frame: the smallest turn that makes one signed axis parallel
// or perpendicular to a planar face's normal or a straight edge's direction, and a small
// least-squares search over rotations that keeps the alignments made before on the other axes.
// Also the planar-face test of picked faces.
//
// A mate is {axis ("x+" … "z-"), reference (unit direction), referenceKind ("face" | "edge"),
// relation ("parallel" | "perpendicular"), reverse}. It is directional when the axis must lie
// along the reference (face with "perpendicular", edge with "parallel"); otherwise in-plane:
// the axis only has to lie in the plane perpendicular to the reference.

const AXIS_PATTERN = /^([xyz])([+-]?)$/;
const UNIT_AXES = { x: [1, 0, 0], y: [0, 1, 0], z: [0, 0, 1] };
const SEED_TURN = 0.7;
const KEPT_WEIGHT = 100;
const NEW_WEIGHT = 1;
const KEPT_LIMIT = 1e-7;
const NEW_LIMIT = 1e-4;

function parseAxis(axis) {
  const match = AXIS_PATTERN.exec(String(axis ?? ''));
  if (!match) return null;
  return { letter: match[1], signed: match[2] !== '', sign: match[2] === '-' ? -1 : 1 };
}

function vectorOf(THREE, value) {
  if (!value) return null;
  const v = Array.isArray(value) || ArrayBuffer.isView(value)
    ? new THREE.Vector3(Number(value[0]), Number(value[1]), Number(value[2]))
    : new THREE.Vector3(Number(value.x), Number(value.y), Number(value.z));
  if (![v.x, v.y, v.z].every(Number.isFinite) || v.lengthSq() < 1e-20) return null;
  return v.normalize();
}

const isDirectional = (kind, relation) => (kind === 'face' && relation === 'perpendicular')
  || (kind === 'edge' && relation === 'parallel');

/** Whether a mate holds its axis along the reference (rather than in a plane across it). */
export const isDirectionalMate = (mate) => isDirectional(mate?.referenceKind, mate?.relation);

function signedAxis(THREE, parsed) {
  return new THREE.Vector3(...UNIT_AXES[parsed.letter]).multiplyScalar(parsed.sign);
}

/** The direction of a signed axis ("x+" … "z-") of a frame turned by `quaternion`, or null. */
export function signedAxisDirection(THREE, quaternion, axis) {
  const parsed = parseAxis(axis);
  return parsed ? signedAxis(THREE, parsed).applyQuaternion(quaternion) : null;
}

/** The smallest turn of the whole frame that satisfies one condition, or null. */
export function alignFrameQuaternion(THREE, quaternion, axis, reference, referenceKind, relation, reverse) {
  const parsed = parseAxis(axis);
  if (!parsed || (referenceKind !== 'face' && referenceKind !== 'edge')) return null;
  if (relation !== 'parallel' && relation !== 'perpendicular') return null;
  const d = vectorOf(THREE, reference);
  if (!d) return null;
  const current = signedAxis(THREE, parsed).applyQuaternion(quaternion);
  let target;
  if (isDirectional(referenceKind, relation)) {
    target = d.clone();
    if (!parsed.signed && current.dot(d) < 0) target.negate();
  } else {
    target = current.clone().addScaledVector(d, -current.dot(d));
    if (target.lengthSq() < 1e-16) {
      const other = ['x', 'y', 'z']
        .filter((letter) => letter !== parsed.letter)
        .map((letter) => new THREE.Vector3(...UNIT_AXES[letter]).applyQuaternion(quaternion))
        .find((direction) => Math.abs(direction.dot(d)) < 0.9);
      if (!other) return null;
      target = other.addScaledVector(d, -other.dot(d));
    }
    target.normalize();
  }
  if (reverse) target.negate();
  return new THREE.Quaternion().setFromUnitVectors(current, target).multiply(quaternion).normalize();
}

// Residual rows of every mate at a candidate rotation: {residuals, rows (Jacobian), weight,
// kept}. The Jacobian is that of a small turn s applied on the world side.
function mateRows(THREE, quaternion, mates) {
  const rows = [];
  for (const mate of mates) {
    const v = signedAxis(THREE, parseAxis(mate.axis)).applyQuaternion(quaternion);
    const n = new THREE.Vector3(...mate.reference).normalize();
    if (isDirectional(mate.referenceKind, mate.relation)) {
      if (mate.reverse) n.negate();
      rows.push(
        { value: v.x - n.x, gradient: [0, v.z, -v.y], mate },
        { value: v.y - n.y, gradient: [-v.z, 0, v.x], mate },
        { value: v.z - n.z, gradient: [v.y, -v.x, 0], mate },
      );
    } else {
      const g = new THREE.Vector3().crossVectors(v, n);
      rows.push({ value: v.dot(n), gradient: [g.x, g.y, g.z], mate });
    }
  }
  return rows;
}

function solve3(matrix, rhs) {
  const rows = matrix.map((row, i) => [...row, rhs[i]]);
  for (let col = 0; col < 3; col += 1) {
    let best = col;
    for (let r = col + 1; r < 3; r += 1) if (Math.abs(rows[r][col]) > Math.abs(rows[best][col])) best = r;
    if (!(Math.abs(rows[best][col]) >= 1e-20)) return null;
    [rows[col], rows[best]] = [rows[best], rows[col]];
    for (let r = col + 1; r < 3; r += 1) {
      const f = rows[r][col] / rows[col][col];
      for (let c = col; c <= 3; c += 1) rows[r][c] -= f * rows[col][c];
    }
  }
  const x = [0, 0, 0];
  for (let r = 2; r >= 0; r -= 1) {
    let s = rows[r][3];
    for (let c = r + 1; c < 3; c += 1) s -= rows[r][c] * x[c];
    x[r] = s / rows[r][r];
  }
  return x;
}

function weightedSum(rows, weightOf) {
  let sum = 0;
  for (const row of rows) sum += weightOf(row.mate) * row.value * row.value;
  return sum;
}

// Damped Gauss-Newton on the weighted residuals, from one seed.
function searchFrom(THREE, seed, mates, weightOf) {
  let q = seed.clone();
  let lambda = 1e-6;
  let rows = mateRows(THREE, q, mates);
  let sum = weightedSum(rows, weightOf);
  for (let iteration = 0; iteration < 80 && sum >= 1e-22; iteration += 1) {
    const jtj = [[0, 0, 0], [0, 0, 0], [0, 0, 0]];
    const jtr = [0, 0, 0];
    for (const row of rows) {
      const w = weightOf(row.mate);
      for (let i = 0; i < 3; i += 1) {
        jtr[i] += w * row.gradient[i] * row.value;
        for (let j = 0; j < 3; j += 1) jtj[i][j] += w * row.gradient[i] * row.gradient[j];
      }
    }
    for (let i = 0; i < 3; i += 1) jtj[i][i] += lambda;
    const step = solve3(jtj, jtr.map((value) => -value));
    if (!step) break;
    const size = Math.hypot(...step);
    if (!(size >= 1e-14)) break;
    const turn = new THREE.Quaternion().setFromAxisAngle(
      new THREE.Vector3(...step).divideScalar(size), Math.min(size, 0.5),
    );
    const candidate = turn.multiply(q).normalize();
    const candidateRows = mateRows(THREE, candidate, mates);
    const candidateSum = weightedSum(candidateRows, weightOf);
    if (candidateSum < sum) {
      q = candidate;
      rows = candidateRows;
      sum = candidateSum;
      lambda = Math.max(1e-12, 0.3 * lambda);
    } else {
      lambda = Math.min(1e10, 10 * lambda);
    }
  }
  return { quaternion: q, rows };
}

/**
 * The alignment of one more signed axis keeping the previous mates on the other axis letters:
 * {quaternion, mates}, {error: "incompatible", lockedAxes}, or null.
 */
export function mateFrameQuaternion(THREE, quaternion, axis, reference, referenceKind, relation, reverse, previousMates = []) {
  const parsed = parseAxis(axis);
  if (!parsed || !parsed.signed) return null;
  const single = alignFrameQuaternion(THREE, quaternion, axis, reference, referenceKind, relation, reverse);
  if (!single) return null;
  const d = vectorOf(THREE, reference);
  const mate = {
    axis: String(axis), reference: [d.x, d.y, d.z], referenceKind, relation, reverse: Boolean(reverse),
  };
  const kept = (Array.isArray(previousMates) ? previousMates : [])
    .filter((other) => parseAxis(other?.axis) && parseAxis(other.axis).letter !== parsed.letter);
  const mates = [...kept, mate];
  if (kept.length === 0) return { quaternion: single, mates };

  const seeds = [single, quaternion.clone().normalize()];
  for (const worldAxis of ['x', 'y', 'z']) {
    const turn = new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(...UNIT_AXES[worldAxis]), SEED_TURN);
    seeds.push(turn.multiply(single).normalize());
  }
  const weightOf = (m) => (m === mate ? NEW_WEIGHT : KEPT_WEIGHT);
  let best = null;
  let bestDistance = Infinity;
  for (const seed of seeds) {
    const { quaternion: found, rows } = searchFrom(THREE, seed, mates, weightOf);
    const accepted = rows.every((row) => Math.abs(row.value) <= (row.mate === mate ? NEW_LIMIT : KEPT_LIMIT));
    if (!accepted) continue;
    const distance = 1 - Math.abs(found.dot(single));
    if (distance < bestDistance) {
      best = found;
      bestDistance = distance;
    }
  }
  if (!best) return { error: 'incompatible', lockedAxes: kept.map((other) => other.axis) };
  return { quaternion: best, mates };
}

/** A unit normal of a planar triangle range in the geometry's coordinates, or null. */
export function planarFaceNormal(THREE, geometry, range) {
  if (!range || range.planar === false) return null;
  const positions = geometry?.getAttribute?.('position') ?? geometry?.attributes?.position;
  const index = geometry?.index;
  if (!positions || !index) return null;
  const { first, last } = range;
  const triangleCount = Math.floor(index.count / 3);
  if (!Number.isInteger(first) || !Number.isInteger(last) || first < 0 || last < first || last >= triangleCount) return null;
  const a = new THREE.Vector3();
  const b = new THREE.Vector3();
  const c = new THREE.Vector3();
  const normal = new THREE.Vector3();
  let first3 = null;
  let origin = null;
  const box = new THREE.Box3();
  for (let t = first; t <= last; t += 1) {
    a.fromBufferAttribute(positions, index.getX(3 * t));
    b.fromBufferAttribute(positions, index.getX(3 * t + 1));
    c.fromBufferAttribute(positions, index.getX(3 * t + 2));
    box.expandByPoint(a).expandByPoint(b).expandByPoint(c);
    normal.subVectors(b, a).cross(c.clone().sub(a));
    if (normal.lengthSq() < 1e-20) continue;
    normal.normalize();
    if (!first3) {
      first3 = normal.clone();
      origin = a.clone();
      if (range.planar === true) return first3;
    } else if (Math.abs(normal.dot(first3)) < 0.99999) {
      return null;
    }
  }
  if (!first3) return null;
  const limit = Math.max(1e-5 * box.min.distanceTo(box.max), 1e-5);
  for (let t = first; t <= last; t += 1) {
    for (let k = 0; k < 3; k += 1) {
      a.fromBufferAttribute(positions, index.getX(3 * t + k));
      if (Math.abs(a.sub(origin).dot(first3)) > limit) return null;
    }
  }
  return first3;
}

/** The planar B-rep face under a hit: {mesh, range, normal in world coordinates}, or null. */
export function planarFaceAtHit(THREE, hit, faces) {
  const mesh = hit?.object;
  const triangle = hit?.faceIndex;
  if (!mesh || !Number.isInteger(triangle) || !Array.isArray(faces)) return null;
  const range = faces.find((face) => face && triangle >= face.first && triangle <= face.last);
  if (!range) return null;
  const geometry = mesh.geometry;
  geometry.userData.planarNormals ??= new Map();
  const key = `${range.first}:${range.last}`;
  if (!geometry.userData.planarNormals.has(key)) {
    geometry.userData.planarNormals.set(key, planarFaceNormal(THREE, geometry, range));
  }
  const local = geometry.userData.planarNormals.get(key);
  if (!local) return null;
  mesh.updateMatrixWorld();
  const normal = local.clone().applyMatrix3(new THREE.Matrix3().getNormalMatrix(mesh.matrixWorld)).normalize();
  return { mesh, range, normal };
}
