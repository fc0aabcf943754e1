// Snap points of a triangulated CAD face: corners, edge end points and midpoints, circle and
// arc centres with their quadrant points, rectangle centres, and on request face centres,
// shape centres and virtual intersections of straight edges. Works on the display triangles of
// one part (optionally only some triangle ranges) and tells face boundaries from tessellation
// edges through the part's B-rep face ranges. Also returns the straight edges it found (edge
// picking uses them). Pure: points are plain [x, y, z] arrays in the mesh's own coordinates.

export const SNAP_CANDIDATE_TYPES = [
  'endpoint', 'vertex', 'edge-midpoint', 'face-center', 'circle-center', 'quadrant',
  'rectangle-center', 'shape-center', 'virtual-intersection',
];

const DEFAULT_TYPE_CAPS = {
  endpoint: 5000,
  vertex: 10000,
  'edge-midpoint': 10000,
  'face-center': 5000,
  'circle-center': 2000,
  'rectangle-center': 2000,
  'shape-center': 20,
};

const DEFAULTS = {
  sharpAngleDegrees: 28,
  cornerAngleDegrees: 28,
  arcCornerAngleDegrees: 65,
  maxRectangleCandidates: 1000,
  maxStraightLines: 500,
  maxVirtualCandidates: 400,
  maxVirtualPairs: 20000,
  virtualExtensionRatio: 1.5,
};

// A zero or missing option takes its default.
function option(options, name) {
  const value = options[name];
  return typeof value === 'number' && value > 0 && !Number.isNaN(value) ? value : DEFAULTS[name];
}

function emptyResult() {
  return {
    candidates: [],
    straightLines: [],
    stats: { weldedVertexCount: 0, triangleCount: 0, featureEdgeCount: 0, faceCount: 0, candidateCount: 0 },
  };
}

function flattenPositions(source) {
  if (ArrayBuffer.isView(source)) return source;
  if (!Array.isArray(source)) return null;
  if (source.length === 0 || typeof source[0] === 'number') return source;
  const flat = [];
  for (const point of source) {
    if (!Array.isArray(point) && !ArrayBuffer.isView(point)) return null;
    for (const value of point) flat.push(value);
  }
  return flat;
}

function validRanges(ranges) {
  return ranges.filter((range) => range
    && Number.isInteger(range.first) && Number.isInteger(range.last)
    && range.first >= 0 && range.last >= range.first);
}

// Triangle indices to analyse, in range order, each once.
function trianglesToAnalyse(ranges, triangleCount) {
  if (!ranges) return { count: triangleCount, at: (i) => i };
  const list = [];
  const seen = new Uint8Array(triangleCount);
  for (const { first, last } of ranges) {
    const end = Math.min(last, triangleCount - 1);
    for (let t = first; t <= end; t += 1) {
      if (seen[t]) continue;
      seen[t] = 1;
      list.push(t);
    }
  }
  return { count: list.length, at: (i) => list[i] };
}

const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const add = (a, b) => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
const scale = (a, s) => [a[0] * s, a[1] * s, a[2] * s];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const length = (a) => Math.hypot(a[0], a[1], a[2]);
const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
const normalize = (a) => {
  const l = length(a);
  return l > 0 ? scale(a, 1 / l) : [0, 0, 0];
};
const finitePoint = (p) => Number.isFinite(p[0]) && Number.isFinite(p[1]) && Number.isFinite(p[2]);

// Ids 0, 1, 2, ... for integer triples in order of first insertion: open addressing in typed
// arrays, for at most `capacity` distinct triples.
class TripleIndex {
  constructor(capacity) {
    let size = 16;
    while (size < 2 * capacity) size *= 2;
    this.mask = size - 1;
    this.slots = new Int32Array(size).fill(-1);
    this.keys = new Float64Array(3 * Math.max(1, capacity));
    this.count = 0;
  }

  id(a, b, c) {
    const { keys, slots, mask } = this;
    let at = (Math.imul(a | 0, 73856093) ^ Math.imul(b | 0, 19349663) ^ Math.imul(c | 0, 83492791)) & mask;
    for (let slot = slots[at]; slot >= 0; slot = slots[at]) {
      if (keys[3 * slot] === a && keys[3 * slot + 1] === b && keys[3 * slot + 2] === c) return slot;
      at = (at + 1) & mask;
    }
    const id = this.count;
    this.count += 1;
    slots[at] = id;
    keys[3 * id] = a;
    keys[3 * id + 1] = b;
    keys[3 * id + 2] = c;
    return id;
  }
}

// Solves the n x n system (rows of n + 1 numbers, augmented) by elimination with partial
// pivoting; null when a pivot is at most `minPivot`.
function solveLinear(rows, minPivot) {
  const n = rows.length;
  for (let col = 0; col < n; col += 1) {
    let best = col;
    for (let r = col + 1; r < n; r += 1) if (Math.abs(rows[r][col]) > Math.abs(rows[best][col])) best = r;
    if (!(Math.abs(rows[best][col]) > minPivot)) return null;
    [rows[col], rows[best]] = [rows[best], rows[col]];
    for (let r = col + 1; r < n; r += 1) {
      const f = rows[r][col] / rows[col][col];
      for (let c = col; c <= n; c += 1) rows[r][c] -= f * rows[col][c];
    }
  }
  const x = new Array(n).fill(0);
  for (let r = n - 1; r >= 0; r -= 1) {
    let s = rows[r][n];
    for (let c = r + 1; c < n; c += 1) s -= rows[r][c] * x[c];
    x[r] = s / rows[r][r];
  }
  return x;
}

/**
 * Snap candidates, straight lines and statistics of a mesh definition
 * {attributes: {position: {array}}, index: {array} | null, brepFaces: [{first, last}]}.
 */
export function buildStepSnapCandidates(mesh, options = {}) {
  const positions = flattenPositions(mesh?.attributes?.position?.array);
  if (!positions || positions.length < 9 || positions.length % 3 !== 0) return emptyResult();
  const vertexCount = positions.length / 3;
  const indexSource = mesh?.index?.array ?? null;
  const indexCount = indexSource ? indexSource.length - (indexSource.length % 3) : vertexCount - (vertexCount % 3);
  const indexAt = indexSource ? (i) => indexSource[i] : (i) => i;
  const triangleCount = indexCount / 3;

  const disabled = new Set(Array.isArray(options.disabledTypes) ? options.disabledTypes : []);
  const wants = (type) => !disabled.has(type);
  const rangeList = Array.isArray(options.triangleRanges) && options.triangleRanges.length > 0
    ? validRanges(options.triangleRanges) : null;
  const triangles = trianglesToAnalyse(rangeList, triangleCount);

  // Analysed vertices in order of first use, and their bounding box.
  const localOf = new Int32Array(vertexCount).fill(-1);
  const analysed = [];
  const useVertex = (v) => {
    if (!(v >= 0 && v < vertexCount) || !Number.isInteger(v)) return -1;
    if (localOf[v] < 0) {
      localOf[v] = analysed.length;
      analysed.push(v);
    }
    return localOf[v];
  };
  if (rangeList) {
    for (let i = 0; i < triangles.count; i += 1) {
      const t = triangles.at(i);
      for (let k = 0; k < 3; k += 1) useVertex(indexAt(3 * t + k));
    }
  } else {
    for (let v = 0; v < vertexCount; v += 1) useVertex(v);
  }
  if (analysed.length < 3) return emptyResult();

  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (const v of analysed) {
    for (let k = 0; k < 3; k += 1) {
      const value = positions[3 * v + k];
      if (!Number.isFinite(value)) continue;
      if (value < min[k]) min[k] = value;
      if (value > max[k]) max[k] = value;
    }
  }
  if (!finitePoint(min) || !finitePoint(max)) return emptyResult();
  const diagonal = distance(min, max);
  const centre = scale(add(min, max), 0.5);
  const weldTolerance = typeof options.weldTolerance === 'number' && options.weldTolerance > 0
    ? options.weldTolerance : Math.max(1e-7 * diagonal, 1e-6);

  // Welding: the first vertex of a key stands for all others.
  const weldKeys = new TripleIndex(analysed.length);
  const weldedOf = new Int32Array(analysed.length);
  const welded = []; // points
  for (let i = 0; i < analysed.length; i += 1) {
    const v = analysed[i];
    const x = positions[3 * v];
    const y = positions[3 * v + 1];
    const z = positions[3 * v + 2];
    const id = weldKeys.id(Math.round(x / weldTolerance), Math.round(y / weldTolerance), Math.round(z / weldTolerance));
    if (id === welded.length) welded.push([x, y, z]);
    weldedOf[i] = id;
  }
  const weldedCount = welded.length;

  // Kept triangles (flat arrays: the analysis allocates nothing per triangle): three distinct
  // welded corners and an area above 1e-12, with unit normal and centroid.
  const keptTriangle = new Int32Array(triangles.count);
  const keptCorners = new Int32Array(3 * triangles.count);
  const keptArea = new Float64Array(triangles.count);
  const keptNormal = new Float64Array(3 * triangles.count);
  const keptCentroid = new Float64Array(3 * triangles.count);
  let keptCount = 0;
  const keptByTriangle = new Int32Array(triangleCount).fill(-1);
  const cornerOf = (t, k) => {
    const local = localOf[indexAt(3 * t + k)];
    return local >= 0 ? weldedOf[local] : -1;
  };
  for (let i = 0; i < triangles.count; i += 1) {
    const t = triangles.at(i);
    const a = cornerOf(t, 0);
    const b = cornerOf(t, 1);
    const c = cornerOf(t, 2);
    if (a < 0 || b < 0 || c < 0 || a === b || b === c || a === c) continue;
    const pa = welded[a];
    const pb = welded[b];
    const pc = welded[c];
    const ux = pb[0] - pa[0]; const uy = pb[1] - pa[1]; const uz = pb[2] - pa[2];
    const vx = pc[0] - pa[0]; const vy = pc[1] - pa[1]; const vz = pc[2] - pa[2];
    const nx = uy * vz - uz * vy; const ny = uz * vx - ux * vz; const nz = ux * vy - uy * vx;
    const doubleArea = Math.hypot(nx, ny, nz);
    if (!(0.5 * doubleArea > 1e-12)) continue;
    const at = keptCount;
    keptCount += 1;
    keptByTriangle[t] = at;
    keptTriangle[at] = t;
    keptCorners[3 * at] = a;
    keptCorners[3 * at + 1] = b;
    keptCorners[3 * at + 2] = c;
    keptArea[at] = 0.5 * doubleArea;
    keptNormal[3 * at] = nx / doubleArea;
    keptNormal[3 * at + 1] = ny / doubleArea;
    keptNormal[3 * at + 2] = nz / doubleArea;
    for (let k = 0; k < 3; k += 1) keptCentroid[3 * at + k] = (pa[k] + pb[k] + pc[k]) / 3;
  }

  // Feature edges, keyed by their two welded ends. An edge's use count is kept with the
  // direction it was first seen in (bit 0), so no record is made per edge.
  const edgeKey = (a, b) => (a < b ? a * weldedCount + b : b * weldedCount + a);
  const edgeEnds = (key, flipped) => {
    const low = Math.floor(key / weldedCount);
    const high = key - low * weldedCount;
    return flipped ? [high, low] : [low, high];
  };
  // Edge uses of a set of triangles: per edge id its key, use count, whether it was first
  // seen from its higher end, and its first two triangles.
  const edgeUses = (capacity) => ({
    index: new TripleIndex(capacity),
    key: new Float64Array(capacity),
    count: new Int32Array(capacity),
    flipped: new Uint8Array(capacity),
    first: new Int32Array(capacity),
    second: new Int32Array(capacity),
  });
  const countEdge = (uses, p, q, at) => {
    const id = p < q ? uses.index.id(p, q, 0) : uses.index.id(q, p, 0);
    if (uses.count[id] === 0) {
      uses.key[id] = edgeKey(p, q);
      uses.flipped[id] = p > q ? 1 : 0;
      uses.first[id] = at;
    } else if (uses.count[id] === 1) {
      uses.second[id] = at;
    }
    uses.count[id] += 1;
  };
  const countTriangleEdges = (uses, at) => {
    const a = keptCorners[3 * at];
    const b = keptCorners[3 * at + 1];
    const c = keptCorners[3 * at + 2];
    countEdge(uses, a, b, at);
    countEdge(uses, b, c, at);
    countEdge(uses, c, a, at);
  };
  const featureEdges = new Map(); // key -> [a, b]
  const faceCentres = [];
  let faceCount = 0;
  const faces = Array.isArray(mesh?.brepFaces) ? validRanges(mesh.brepFaces) : [];
  if (faces.length > 0) {
    let firstKept = Infinity;
    let lastKept = -Infinity;
    for (let at = 0; at < keptCount; at += 1) {
      firstKept = Math.min(firstKept, keptTriangle[at]);
      lastKept = Math.max(lastKept, keptTriangle[at]);
    }
    faces.forEach((face, faceIndex) => {
      const from = Math.max(face.first, firstKept);
      const to = Math.min(face.last, lastKept);
      if (from > to) return;
      let inFace = 0;
      for (let t = from; t <= to; t += 1) if (keptByTriangle[t] >= 0) inFace += 1;
      if (inFace === 0) return;
      const uses = edgeUses(3 * inFace);
      let area = 0;
      const weighted = [0, 0, 0];
      for (let t = from; t <= to; t += 1) {
        const at = keptByTriangle[t];
        if (at < 0) continue;
        countTriangleEdges(uses, at);
        area += keptArea[at];
        for (let k = 0; k < 3; k += 1) weighted[k] += keptCentroid[3 * at + k] * keptArea[at];
      }
      faceCount += 1;
      for (let id = 0; id < uses.index.count; id += 1) {
        const key = uses.key[id];
        if (uses.count[id] === 1 && !featureEdges.has(key)) featureEdges.set(key, edgeEnds(key, uses.flipped[id]));
      }
      if (area > 1e-12) faceCentres.push({ point: scale(weighted, 1 / area), source: faceIndex });
    });
  } else {
    const cosSharp = Math.cos((option(options, 'sharpAngleDegrees') * Math.PI) / 180);
    const uses = edgeUses(3 * keptCount);
    for (let at = 0; at < keptCount; at += 1) countTriangleEdges(uses, at);
    const normalDot = (p, q) => keptNormal[3 * p] * keptNormal[3 * q]
      + keptNormal[3 * p + 1] * keptNormal[3 * q + 1] + keptNormal[3 * p + 2] * keptNormal[3 * q + 2];
    for (let id = 0; id < uses.index.count; id += 1) {
      const feature = uses.count[id] !== 2 || normalDot(uses.first[id], uses.second[id]) < cosSharp;
      if (feature) featureEdges.set(uses.key[id], edgeEnds(uses.key[id], uses.flipped[id]));
    }
    if (keptCount > 0) faceCount = 1;
  }

  // The feature-edge graph, its vertices in order of first appearance.
  const neighbours = new Map();
  const graphOrder = [];
  const link = (p, q) => {
    let list = neighbours.get(p);
    if (!list) {
      list = [];
      neighbours.set(p, list);
      graphOrder.push(p);
    }
    list.push(q);
  };
  for (const [a, b] of featureEdges.values()) {
    link(a, b);
    link(b, a);
  }
  const degree = (v) => neighbours.get(v)?.length ?? 0;
  const turnsMoreThan = (v, cosine) => {
    const [p, q] = neighbours.get(v);
    const d1 = normalize(sub(welded[p], welded[v]));
    const d2 = normalize(sub(welded[q], welded[v]));
    return dot(d1, d2) > -cosine;
  };
  const cosCorner = Math.cos((option(options, 'cornerAngleDegrees') * Math.PI) / 180);
  const cosArcCorner = Math.cos((option(options, 'arcCornerAngleDegrees') * Math.PI) / 180);
  const endPoints = graphOrder.filter((v) => degree(v) === 1);
  const corners = graphOrder.filter((v) => degree(v) !== 2 || turnsMoreThan(v, cosCorner));
  const cornerSet = new Set(corners);
  const arcStops = new Set(graphOrder.filter((v) => degree(v) !== 2 || turnsMoreThan(v, cosArcCorner)));

  const chains = walkChains(featureEdges, neighbours, edgeKey, [...endPoints, ...corners], cornerSet);
  const wantsCircles = wants('circle-center') || wants('quadrant');
  const circleChains = wantsCircles
    ? walkChains(featureEdges, neighbours, edgeKey, [...endPoints, ...graphOrder.filter((v) => arcStops.has(v))], arcStops)
    : [];

  const weldedPoint = (v) => welded[v];
  const duplicateTolerance = Math.max(1e-6 * diagonal, 2 * weldTolerance);
  const caps = { ...DEFAULT_TYPE_CAPS, 'virtual-intersection': option(options, 'maxVirtualCandidates') };
  if (options.maxPerType && typeof options.maxPerType === 'object') {
    for (const [type, cap] of Object.entries(options.maxPerType)) {
      if (typeof cap === 'number' && cap >= 0) caps[type] = cap;
    }
  }

  const candidates = [];
  const keysByType = new Map();
  const countByType = new Map();
  const addCandidate = (type, point, source) => {
    if (disabled.has(type) || !finitePoint(point)) return false;
    const count = countByType.get(type) ?? 0;
    if (count >= (caps[type] ?? Infinity)) return false;
    let keys = keysByType.get(type);
    if (!keys) {
      keys = new Set();
      keysByType.set(type, keys);
    }
    const key = `${Math.round(point[0] / duplicateTolerance)},${Math.round(point[1] / duplicateTolerance)},${Math.round(point[2] / duplicateTolerance)}`;
    if (keys.has(key)) return false;
    keys.add(key);
    countByType.set(type, count + 1);
    candidates.push({ type, point: [...point], source });
    return true;
  };

  // End points: the graph's end points and the ends of every open chain.
  for (const v of endPoints) addCandidate('endpoint', weldedPoint(v), v);
  for (const chain of chains) {
    if (chain.closed || chain.vertices.length < 2) continue;
    addCandidate('endpoint', weldedPoint(chain.vertices[0]), chain.vertices[0]);
    const last = chain.vertices[chain.vertices.length - 1];
    addCandidate('endpoint', weldedPoint(last), last);
  }
  for (const v of corners) addCandidate('vertex', weldedPoint(v), v);
  for (const face of faceCentres) addCandidate('face-center', face.point, face.source);
  if (wants('rectangle-center')) {
    const rectangleCap = option(options, 'maxRectangleCandidates');
    for (const rectangle of findRectangles(graphOrder, neighbours, welded, weldTolerance, diagonal, rectangleCap)) {
      addCandidate('rectangle-center', rectangle.centre, rectangle.vertices);
    }
  }

  const straightLines = [];
  const maxStraightLines = option(options, 'maxStraightLines');
  chains.forEach((chain, chainIndex) => {
    if (chain.closed || chain.vertices.length < 2) return;
    if (wants('edge-midpoint')) addCandidate('edge-midpoint', chainMidpoint(chain.vertices.map(weldedPoint)), chainIndex);
    if (straightLines.length < maxStraightLines) {
      const line = straightLine(chain.vertices.map(weldedPoint), weldTolerance);
      if (line) straightLines.push(line);
    }
  });

  if (wantsCircles) {
    circleChains.forEach((chain, chainIndex) => {
      const points = chain.vertices.map(weldedPoint);
      if (chain.closed) points.pop();
      const circle = fitCircle(points, weldTolerance, diagonal);
      if (!circle) return;
      addCandidate('circle-center', circle.centre, { chainIndex, radiusMm: circle.radius });
      if (options.includeCircleQuadrants && chain.closed) {
        for (const point of quadrantPoints(circle)) addCandidate('quadrant', point, chainIndex);
      }
    });
  }

  addCandidate('shape-center', centre, { kind: 'bounding-box' });
  if (Array.isArray(options.solidCenter) && options.solidCenter.length === 3) {
    addCandidate('shape-center', options.solidCenter.map(Number), { kind: 'solid-centroid' });
  }

  if (wants('virtual-intersection')) {
    addVirtualIntersections(straightLines, candidates, addCandidate, {
      maxPairs: option(options, 'maxVirtualPairs'),
      maxCandidates: option(options, 'maxVirtualCandidates'),
      ratio: option(options, 'virtualExtensionRatio'),
      gap: Math.max(1e-5 * diagonal, 50 * weldTolerance),
      near: 2 * duplicateTolerance,
    });
  }

  return {
    candidates,
    straightLines,
    stats: {
      weldedVertexCount: weldedCount,
      triangleCount: keptCount,
      featureEdgeCount: featureEdges.size,
      faceCount,
      candidateCount: candidates.length,
    },
  };
}

// Follows unvisited edges from each start through vertices outside `stops`; then the loops
// left over (circles without corners) from any of their edges.
function walkChains(featureEdges, neighbours, edgeKey, starts, stops) {
  const visited = new Set();
  const chains = [];
  // Every edge at a stop vertex is walked from it, so the leftover loops meet no stop.
  const follow = (start, next) => {
    const vertices = [start, next];
    visited.add(edgeKey(start, next));
    let current = next;
    while (current !== start && !stops.has(current)) {
      const step = neighbours.get(current).find((v) => !visited.has(edgeKey(current, v)));
      if (step === undefined) break;
      visited.add(edgeKey(current, step));
      vertices.push(step);
      current = step;
    }
    return vertices;
  };
  const seenStart = new Set();
  for (const start of starts) {
    if (seenStart.has(start)) continue;
    seenStart.add(start);
    for (const next of neighbours.get(start) ?? []) {
      if (visited.has(edgeKey(start, next))) continue;
      const vertices = follow(start, next);
      chains.push({ vertices, closed: vertices.length > 2 && vertices[vertices.length - 1] === start });
    }
  }
  for (const [key, [a, b]] of featureEdges) {
    if (visited.has(key)) continue;
    const vertices = follow(a, b);
    const last = vertices[vertices.length - 1];
    let closed = vertices.length > 2 && last === a;
    if (!closed && vertices.length > 2 && neighbours.get(last).includes(a)) {
      vertices.push(a);
      closed = true;
    }
    chains.push({ vertices, closed });
  }
  return chains;
}

function chainMidpoint(points) {
  let total = 0;
  for (let i = 1; i < points.length; i += 1) total += distance(points[i - 1], points[i]);
  if (!(total > 1e-12)) return points[0];
  let remaining = total / 2;
  for (let i = 1; i < points.length; i += 1) {
    const step = distance(points[i - 1], points[i]);
    if (step >= remaining && step > 0) {
      return add(points[i - 1], scale(sub(points[i], points[i - 1]), remaining / step));
    }
    remaining -= step;
  }
  return points[points.length - 1];
}

function straightLine(points, weldTolerance) {
  const a = points[0];
  const b = points[points.length - 1];
  const span = distance(a, b);
  if (!(span > weldTolerance)) return null;
  const direction = scale(sub(b, a), 1 / span);
  const limit = Math.max(20 * weldTolerance, 1e-4 * span);
  for (let i = 1; i < points.length - 1; i += 1) {
    const offset = sub(points[i], a);
    if (length(sub(offset, scale(direction, dot(offset, direction)))) > limit) return null;
  }
  return { a: [...a], b: [...b], direction, length: span };
}

function fitCircle(points, weldTolerance, diagonal) {
  const n = points.length;
  if (n < 3) return null;
  const samples = [...new Set([0, Math.floor((n - 1) * 0.25), Math.floor((n - 1) * 0.5), Math.floor((n - 1) * 0.75), n - 1])];
  let best = null;
  let bestValue = -Infinity;
  for (let i = 0; i < samples.length; i += 1) {
    for (let j = i + 1; j < samples.length; j += 1) {
      for (let k = j + 1; k < samples.length; k += 1) {
        const a = points[samples[i]];
        const c = cross(sub(points[samples[j]], a), sub(points[samples[k]], a));
        const value = dot(c, c);
        if (value > bestValue) {
          bestValue = value;
          best = { a, b: points[samples[j]], c };
        }
      }
    }
  }
  if (!best || !(bestValue > weldTolerance * weldTolerance)) return null;
  const origin = best.a;
  const axisX = normalize(sub(best.b, origin));
  const normal = normalize(best.c);
  const axisY = cross(normal, axisX);

  const sums = [[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]];
  const planar = points.map((p) => {
    const offset = sub(p, origin);
    return [dot(offset, axisX), dot(offset, axisY)];
  });
  for (const [x, y] of planar) {
    const row = [2 * x, 2 * y, 1];
    const rhs = x * x + y * y;
    for (let r = 0; r < 3; r += 1) {
      for (let c = 0; c < 3; c += 1) sums[r][c] += row[r] * row[c];
      sums[r][3] += row[r] * rhs;
    }
  }
  const solution = solveLinear(sums, 1e-12);
  if (!solution) return null;
  const [cx, cy, c] = solution;
  const radiusSquared = cx * cx + cy * cy + c;
  if (!Number.isFinite(radiusSquared) || !(radiusSquared > 0)) return null;
  const radius = Math.sqrt(radiusSquared);
  if (radius <= weldTolerance || radius > Math.max(10 * diagonal, 100 * weldTolerance)) return null;
  const planeLimit = Math.max(20 * weldTolerance, 1e-5 * diagonal);
  const radialLimit = Math.max(20 * weldTolerance, 0.025 * radius);
  const centre = add(origin, add(scale(axisX, cx), scale(axisY, cy)));
  for (let i = 0; i < n; i += 1) {
    if (Math.abs(dot(sub(points[i], centre), normal)) > planeLimit) return null;
    if (Math.abs(Math.hypot(planar[i][0] - cx, planar[i][1] - cy) - radius) > radialLimit) return null;
  }
  return { centre, radius, normal };
}

// Quadrant points that do not depend on where the tessellation starts.
function quadrantPoints({ centre, radius, normal }) {
  const axes = [[1, 0, 0], [0, 1, 0], [0, 0, 1]];
  const axis = axes.find((a) => Math.abs(dot(a, normal)) < 0.9);
  const u = normalize(sub(axis, scale(normal, dot(axis, normal))));
  const v = cross(normal, u);
  return [
    add(centre, scale(u, radius)), add(centre, scale(v, radius)),
    sub(centre, scale(u, radius)), sub(centre, scale(v, radius)),
  ];
}

// Four-cycles of the graph that form rectangles, searched depth first from every vertex.
function findRectangles(graphOrder, neighbours, welded, weldTolerance, diagonal, cap) {
  const found = [];
  const seen = new Set();
  const testLimit = Math.max(32 * cap, 1000);
  let tested = 0;
  // Path steps are bounded too, so a dense graph without rectangles cannot stall the search.
  let steps = 0;
  const stepLimit = 64 * testLimit;
  const sideMin = Math.max(10 * weldTolerance, 1e-8 * diagonal);
  const planeLimit = Math.max(20 * weldTolerance, 1e-5 * diagonal);
  for (const c0 of graphOrder) {
    for (const c1 of neighbours.get(c0)) {
      if (c1 === c0) continue;
      for (const c2 of neighbours.get(c1)) {
        if (c2 === c0 || c2 === c1) continue;
        for (const c3 of neighbours.get(c2)) {
          steps += 1;
          if (steps > stepLimit) return found;
          if (c3 === c0 || c3 === c1 || c3 === c2 || !neighbours.get(c3).includes(c0)) continue;
          tested += 1;
          const ids = [c0, c1, c2, c3];
          const key = [...ids].sort((p, q) => p - q).join(',');
          if (!seen.has(key)) {
            seen.add(key);
            const rectangle = rectangleOf(ids.map((v) => welded[v]), sideMin, planeLimit, weldTolerance);
            if (rectangle) {
              found.push({ centre: rectangle, vertices: ids });
              if (found.length >= cap) return found;
            }
          }
          if (tested >= testLimit) return found;
        }
      }
    }
  }
  return found;
}

function rectangleOf(c, sideMin, planeLimit, weldTolerance) {
  const e = [0, 1, 2, 3].map((i) => sub(c[(i + 1) % 4], c[i]));
  const sides = e.map(length);
  if (sides.some((side) => !(side > sideMin))) return null;
  const normal = cross(e[0], e[1]);
  const normalLength = length(normal);
  if (!(normalLength > sideMin * sideMin)) return null;
  const unitNormal = scale(normal, 1 / normalLength);
  for (const corner of [c[2], c[3]]) {
    if (Math.abs(dot(sub(corner, c[0]), unitNormal)) > planeLimit) return null;
  }
  for (let i = 0; i < 4; i += 1) {
    const cosine = dot(e[i], e[(i + 1) % 4]) / (sides[i] * sides[(i + 1) % 4]);
    if (Math.abs(cosine) > 0.06) return null;
  }
  const longest = Math.max(...sides);
  const lengthLimit = Math.max(50 * weldTolerance, 0.02 * longest);
  if (Math.abs(sides[0] - sides[2]) > lengthLimit || Math.abs(sides[1] - sides[3]) > lengthLimit) return null;
  for (const [i, j] of [[0, 2], [1, 3]]) {
    const cosine = dot(e[i], e[j]) / (sides[i] * sides[j]);
    if (Math.abs(Math.abs(cosine) - 1) > 0.06) return null;
  }
  const middle02 = scale(add(c[0], c[2]), 0.5);
  const middle13 = scale(add(c[1], c[3]), 0.5);
  if (distance(middle02, middle13) > planeLimit) return null;
  return scale(add(middle02, middle13), 0.5);
}

function addVirtualIntersections(lines, before, addCandidate, limits) {
  // Candidates collected before this step, hashed by cells of the nearness distance.
  const cell = limits.near;
  const cellKey = (x, y, z) => `${x},${y},${z}`;
  const grid = new Map();
  for (const { point } of before) {
    const key = cellKey(...point.map((value) => Math.floor(value / cell)));
    const list = grid.get(key);
    if (list) list.push(point);
    else grid.set(key, [point]);
  }
  const nearEarlier = (point) => {
    const [x, y, z] = point.map((value) => Math.floor(value / cell));
    for (let dx = -1; dx <= 1; dx += 1) {
      for (let dy = -1; dy <= 1; dy += 1) {
        for (let dz = -1; dz <= 1; dz += 1) {
          for (const other of grid.get(cellKey(x + dx, y + dy, z + dz)) ?? []) {
            if (distance(point, other) <= limits.near) return true;
          }
        }
      }
    }
    return false;
  };
  let pairs = 0;
  let added = 0;
  for (let i = 0; i < lines.length; i += 1) {
    for (let j = i + 1; j < lines.length; j += 1) {
      pairs += 1;
      if (pairs > limits.maxPairs || added >= limits.maxCandidates) return;
      const point = virtualIntersection(lines[i], lines[j], limits);
      if (point && !nearEarlier(point) && addCandidate('virtual-intersection', point, [i, j])) added += 1;
    }
  }
}

function virtualIntersection(first, second, { ratio, gap }) {
  const d1 = first.direction;
  const d2 = second.direction;
  const b = dot(d1, d2);
  const denominator = 1 - b * b;
  if (denominator < 1e-5) return null;
  const w = sub(first.a, second.a);
  const d = dot(d1, w);
  const e = dot(d2, w);
  const s = (b * e - d) / denominator;
  const u = (e - b * d) / denominator;
  const within = (t, line) => t >= -ratio * line.length && t <= line.length + ratio * line.length;
  if (!within(s, first) || !within(u, second)) return null;
  const p1 = add(first.a, scale(d1, s));
  const p2 = add(second.a, scale(d2, u));
  if (distance(p1, p2) > gap) return null;
  return scale(add(p1, p2), 0.5);
}

/** The mean of 2 to 4 points of three finite numbers each. */
export function averagePoints(points) {
  if (!Array.isArray(points) || points.length < 2 || points.length > 4) {
    throw new RangeError('Point count must be between 2 and 4.');
  }
  const sum = [0, 0, 0];
  for (const point of points) {
    if (!(Array.isArray(point) || ArrayBuffer.isView(point)) || point.length !== 3
      || !Array.from(point).every((value) => typeof value === 'number' && Number.isFinite(value))) {
      throw new TypeError('Each circle center must contain three finite coordinates.');
    }
    for (let k = 0; k < 3; k += 1) sum[k] += point[k];
  }
  return sum.map((value) => value / points.length);
}
