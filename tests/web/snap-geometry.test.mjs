import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildStepSnapCandidates, averagePoints } from '../../web/snap-geometry.mjs';
import { SNAP_FACE_OPTIONS } from '../../web/snap-picking.mjs';

const EDITOR_OPTIONS = SNAP_FACE_OPTIONS;

// Builds a mesh definition from faces, each a list of points and a list of triangles over them
// (indices local to the face); every face becomes one B-rep face range.
function meshOf(faces, { brep = true } = {}) {
  const positions = [];
  const indices = [];
  const brepFaces = [];
  for (const face of faces) {
    const base = positions.length / 3;
    const first = indices.length / 3;
    for (const point of face.points) positions.push(...point);
    for (const triangle of face.triangles) indices.push(...triangle.map((i) => i + base));
    brepFaces.push({ first, last: indices.length / 3 - 1 });
  }
  return {
    attributes: { position: { array: new Float32Array(positions) } },
    index: { array: new Uint32Array(indices) },
    brepFaces: brep ? brepFaces : [],
  };
}

// A flat disc in the plane z = centre.z as a fan of `count` triangles; `noise` moves every
// other rim vertex outward and the others inward by that fraction of the radius.
function disc(centre, radius, count, noise = 0) {
  const points = [centre];
  const triangles = [];
  for (let i = 0; i < count; i += 1) {
    const angle = (2 * Math.PI * i) / count;
    const r = radius * (1 + (i % 2 === 0 ? noise : -noise));
    points.push([centre[0] + r * Math.cos(angle), centre[1] + r * Math.sin(angle), centre[2]]);
    triangles.push([0, 1 + i, 1 + ((i + 1) % count)]);
  }
  return { points, triangles };
}

// An axis-aligned rectangle in z = 0 from (x0, y0) to (x1, y1), two triangles.
function rectangle(x0, y0, x1, y1) {
  return {
    points: [[x0, y0, 0], [x1, y0, 0], [x1, y1, 0], [x0, y1, 0]],
    triangles: [[0, 1, 2], [0, 2, 3]],
  };
}

const ofType = (result, type) => result.candidates.filter((candidate) => candidate.type === type);
const near = (actual, expected, tolerance = 1e-4) => {
  assert.equal(actual.length, expected.length);
  actual.forEach((value, i) => assert.ok(Math.abs(value - expected[i]) <= tolerance, `${actual} vs ${expected}`));
};

test('a closed circle gives one centre with its radius, four quadrants and no midpoint or end point', () => {
  const result = buildStepSnapCandidates(meshOf([disc([5, -3, 2], 10, 48)]), EDITOR_OPTIONS);
  const centres = ofType(result, 'circle-center');
  assert.equal(centres.length, 1);
  near(centres[0].point, [5, -3, 2]);
  assert.ok(Math.abs(centres[0].source.radiusMm - 10) < 0.05);
  // The first axis not along the normal (X) gives the first quadrant, whatever the rim's start.
  near(ofType(result, 'quadrant').flatMap((c) => c.point), [15, -3, 2, 5, 7, 2, -5, -3, 2, 5, -13, 2], 0.01);
  for (const type of ['edge-midpoint', 'endpoint', 'vertex', 'rectangle-center', 'face-center']) {
    assert.equal(ofType(result, type).length, 0, type);
  }
  assert.equal(result.straightLines.length, 0);
  assert.equal(result.stats.featureEdgeCount, 48);
  assert.equal(result.stats.faceCount, 1);
  assert.equal(result.stats.candidateCount, 5);
});

test('quadrants only with the option on; face and shape centres when not disabled', () => {
  const result = buildStepSnapCandidates(meshOf([disc([0, 0, 0], 4, 40)]), {});
  assert.equal(ofType(result, 'quadrant').length, 0);
  assert.equal(ofType(result, 'circle-center').length, 1);
  near(ofType(result, 'face-center')[0].point, [0, 0, 0], 0.01);
  const shapes = ofType(result, 'shape-center');
  assert.deepEqual(shapes.map((c) => c.source.kind), ['bounding-box']);
  const withSolid = buildStepSnapCandidates(meshOf([disc([0, 0, 0], 4, 40)]), { solidCenter: [1, 2, 3] });
  assert.deepEqual(ofType(withSolid, 'shape-center').map((c) => c.point), [[0, 0, 0], [1, 2, 3]]);
});

test('a rectangular face gives four corners, four edge midpoints, four lines and one centre', () => {
  const result = buildStepSnapCandidates(meshOf([rectangle(-2, 1, 6, 4)]), EDITOR_OPTIONS);
  assert.deepEqual(
    ofType(result, 'vertex').map((c) => c.point).sort(),
    [[-2, 1, 0], [-2, 4, 0], [6, 1, 0], [6, 4, 0]].sort(),
  );
  assert.deepEqual(
    ofType(result, 'edge-midpoint').map((c) => c.point).sort(),
    [[2, 1, 0], [6, 2.5, 0], [2, 4, 0], [-2, 2.5, 0]].sort(),
  );
  const centres = ofType(result, 'rectangle-center');
  assert.equal(centres.length, 1);
  near(centres[0].point, [2, 2.5, 0]);
  assert.equal(ofType(result, 'circle-center').length, 0);
  assert.equal(result.straightLines.length, 4);
  for (const line of result.straightLines) assert.ok(line.length === 8 || line.length === 3);
});

test('a parallelogram and a trapezoid are no rectangles', () => {
  const skewed = {
    points: [[0, 0, 0], [4, 0, 0], [5, 3, 0], [1, 3, 0]], triangles: [[0, 1, 2], [0, 2, 3]],
  };
  const trapezoid = {
    points: [[0, 0, 0], [6, 0, 0], [5, 3, 0], [1, 3, 0]], triangles: [[0, 1, 2], [0, 2, 3]],
  };
  for (const face of [skewed, trapezoid]) {
    assert.equal(ofType(buildStepSnapCandidates(meshOf([face]), EDITOR_OPTIONS), 'rectangle-center').length, 0);
  }
});

test('a noisy arc keeps its centre under 2.5 % radial error and loses it above', () => {
  for (const [noise, found] of [[0, true], [0.024, true], [0.026, false]]) {
    const result = buildStepSnapCandidates(meshOf([disc([1, 1, 1], 20, 48, noise)]), EDITOR_OPTIONS);
    const centres = ofType(result, 'circle-center');
    assert.equal(centres.length, found ? 1 : 0, `noise ${noise}`);
    if (found) near(centres[0].point, [1, 1, 1], 0.01);
  }
});

test('an arc tessellated coarsely stays one circle chain while its sharp corners split the edge chains', () => {
  // A half disc: the straight diameter meets the arc at two 90 degree corners; the arc's
  // 36 degree turns are corners for edge chains (over 28) but not for circle chains (under 65).
  const points = [[0, 0, 0]];
  const triangles = [];
  for (let i = 0; i <= 5; i += 1) {
    const angle = (Math.PI * i) / 5;
    points.push([10 * Math.cos(angle), 10 * Math.sin(angle), 0]);
    if (i > 0) triangles.push([0, i, i + 1]);
  }
  const result = buildStepSnapCandidates(meshOf([{ points, triangles }]), EDITOR_OPTIONS);
  const centres = ofType(result, 'circle-center');
  assert.equal(centres.length, 1);
  near(centres[0].point, [0, 0, 0], 0.01);
  assert.equal(ofType(result, 'quadrant').length, 0, 'no quadrants on an open arc');
  // Every arc segment is its own edge chain: five arc midpoints and the diameter's middle
  // (the fan's centre lies on the diameter, straight on, so no corner).
  assert.deepEqual(ofType(result, 'edge-midpoint').map((c) => c.point.map(Math.round)).filter((p) => p[1] === 0), [[0, 0, 0]]);
  assert.equal(ofType(result, 'edge-midpoint').length, 6);
});

test('virtual intersections: within 1.5 lengths beyond the ends, never two lengths beyond, never for parallels', () => {
  const length = 10;
  const width = 0.5;
  const options = { disabledTypes: ['face-center', 'shape-center'] };
  // A lies along X from 0 to 10; B along Y at x = meet from y = meet - 10 to meet: both
  // would reach (meet, 0) at meet - 10 beyond their ends.
  const pair = (meet) => meshOf([
    rectangle(0, -width, length, 0),
    rectangle(meet, meet - length, meet + width, meet),
  ]);
  const within = ofType(buildStepSnapCandidates(pair(2 * length), options), 'virtual-intersection');
  assert.ok(within.some((c) => Math.hypot(c.point[0] - 20, c.point[1]) < 1e-6), JSON.stringify(within));
  const beyond = ofType(buildStepSnapCandidates(pair(3 * length), options), 'virtual-intersection');
  assert.equal(beyond.length, 0);
  const parallel = meshOf([rectangle(0, 0, length, width), rectangle(0, 10 * length, length, 10 * length + width)]);
  assert.equal(ofType(buildStepSnapCandidates(parallel, options), 'virtual-intersection').length, 0);
  // Corners already offered as vertices are not offered again as intersections.
  const single = ofType(buildStepSnapCandidates(meshOf([rectangle(0, 0, 4, 3)]), options), 'virtual-intersection');
  assert.equal(single.length, 0);
});

test('without B-rep faces an edge is a feature edge only where the normals turn by 28 degrees or more', () => {
  // Two triangles folded along the shared edge from (0,0,0) to (1,0,0).
  const folded = (degrees) => {
    const angle = (degrees * Math.PI) / 180;
    return meshOf([{
      points: [[0, 0, 0], [1, 0, 0], [0.5, 1, 0], [0.5, -Math.cos(angle), Math.sin(angle)]],
      triangles: [[0, 1, 2], [1, 0, 3]],
    }], { brep: false });
  };
  assert.equal(buildStepSnapCandidates(folded(20)).stats.featureEdgeCount, 4);
  assert.equal(buildStepSnapCandidates(folded(40)).stats.featureEdgeCount, 5);
  assert.equal(buildStepSnapCandidates(folded(20), { sharpAngleDegrees: 10 }).stats.featureEdgeCount, 5);
});

test('triangle ranges choose the analysed triangles; bad and past-the-end ranges contribute nothing', () => {
  const mesh = meshOf([rectangle(0, 0, 2, 2), rectangle(10, 0, 12, 2)], { brep: false });
  const whole = buildStepSnapCandidates(mesh, EDITOR_OPTIONS);
  assert.equal(ofType(whole, 'rectangle-center').length, 2);
  const second = buildStepSnapCandidates(mesh, {
    ...EDITOR_OPTIONS,
    triangleRanges: [{ first: 2, last: 3 }, { first: 1.5, last: 2 }, { first: -1, last: 0 }, { first: 3, last: 2 }],
  });
  assert.deepEqual(ofType(second, 'rectangle-center').map((c) => c.point), [[11, 1, 0]]);
  assert.equal(second.stats.weldedVertexCount, 4);
  const past = buildStepSnapCandidates(mesh, { ...EDITOR_OPTIONS, triangleRanges: [{ first: 4, last: 100 }] });
  assert.deepEqual(past.candidates, []);
  assert.equal(past.stats.triangleCount, 0);
  const partlyPast = buildStepSnapCandidates(mesh, { ...EDITOR_OPTIONS, triangleRanges: [{ first: 2, last: 100 }] });
  assert.equal(ofType(partlyPast, 'rectangle-center').length, 1);
});

test('inputs: nested points, no index, welding of split vertices, and too little to analyse', () => {
  // Two triangles that do not share vertices but share positions weld into one rectangle.
  const nested = {
    attributes: { position: { array: [[0, 0, 0], [3, 0, 0], [3, 2, 0], [0, 0, 0], [3, 2, 0], [0, 2, 0]] } },
    index: null,
    brepFaces: [{ first: 0, last: 1 }],
  };
  const result = buildStepSnapCandidates(nested, EDITOR_OPTIONS);
  assert.equal(result.stats.weldedVertexCount, 4);
  assert.deepEqual(ofType(result, 'rectangle-center').map((c) => c.point), [[1.5, 1, 0]]);
  const empty = { candidates: [], straightLines: [] };
  for (const array of [[0, 0, 0, 1, 0, 0], [0, 0, 0, 1, 0, 0, 0, 1, 0, 5], null]) {
    const none = buildStepSnapCandidates({ attributes: { position: { array } } });
    assert.deepEqual({ candidates: none.candidates, straightLines: none.straightLines }, empty);
    assert.equal(none.stats.candidateCount, 0);
  }
  // Degenerate triangles (repeated corners or zero area) are dropped.
  const flat = buildStepSnapCandidates({
    attributes: { position: { array: [0, 0, 0, 1, 0, 0, 2, 0, 0] } }, index: { array: [0, 1, 2, 0, 0, 1] },
  });
  assert.equal(flat.stats.triangleCount, 0);
});

test('per-type caps keep the first candidates and maxPerType overrides them', () => {
  const faces = [];
  for (let i = 0; i < 5; i += 1) faces.push(rectangle(10 * i, 0, 10 * i + 2, 2));
  const capped = buildStepSnapCandidates(meshOf(faces), { ...EDITOR_OPTIONS, maxPerType: { 'rectangle-center': 3 } });
  assert.deepEqual(ofType(capped, 'rectangle-center').map((c) => c.point[0]), [1, 11, 21]);
  assert.equal(ofType(capped, 'vertex').length, 20);
  const lines = buildStepSnapCandidates(meshOf(faces), { maxStraightLines: 6 });
  assert.equal(lines.straightLines.length, 6);
  const rectangles = buildStepSnapCandidates(meshOf(faces), { maxRectangleCandidates: 2 });
  assert.equal(ofType(rectangles, 'rectangle-center').length, 2);
});

test('averagePoints: the mean of two to four finite points, range and type errors otherwise', () => {
  assert.deepEqual(averagePoints([[0, 0, 0], [2, 0, 0]]), [1, 0, 0]);
  assert.deepEqual(averagePoints([[0, 0, 0], [4, 0, 0], [4, 4, 0], [0, 4, 8]]), [2, 2, 2]);
  for (const points of [[[1, 2, 3]], [], [[0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0]], null]) {
    assert.throws(() => averagePoints(points), { name: 'RangeError', message: 'Point count must be between 2 and 4.' });
  }
  for (const points of [[[0, 0, 0], [0, NaN, 0]], [[0, 0, 0], [0, 0]], [[0, 0, 0], ['1', 0, 0]], [[0, 0, 0], null]]) {
    assert.throws(() => averagePoints(points), {
      name: 'TypeError', message: 'Each circle center must contain three finite coordinates.',
    });
  }
});
