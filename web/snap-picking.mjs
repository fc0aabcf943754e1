// The snap types the editor offers and the choice of the snap under the pointer among the
// candidates of the clicked faces (world coordinates).

export const SNAP_TYPES = {
  vertex: { label: '꼭짓점', symbol: '□', priority: 2 },
  endpoint: { label: '끝점', symbol: '◇', priority: 2 },
  'edge-midpoint': { label: '에지 중심점', symbol: '△', priority: 3 },
  'circle-center': { label: '원/호 중심점', symbol: '⊙', priority: 0 },
  quadrant: { label: '사분점', symbol: '◇', priority: 2 },
  'rectangle-center': { label: '사각형 중심점', symbol: '▣', priority: 0 },
  'multi-point-center': { label: '다중 점 중심점', symbol: '⊕', priority: 1 },
};

// How the editor analyses a clicked face, and the candidate types it offers.
export const SNAP_FACE_OPTIONS = Object.freeze({
  includeCircleQuadrants: true,
  maxVirtualPairs: 6000,
  maxVirtualCandidates: 160,
  maxPerType: {
    endpoint: Infinity, vertex: 4000, 'edge-midpoint': 4000, 'circle-center': 1000, 'rectangle-center': 1000,
  },
  disabledTypes: ['face-center', 'shape-center', 'virtual-intersection'],
});
export const OFFERED_SNAP_TYPES = new Set(['endpoint', 'vertex', 'edge-midpoint', 'circle-center', 'quadrant', 'rectangle-center']);

// A type not in the table is shown as a vertex.
export const snapTypeInfo = (type) => (Object.hasOwn(SNAP_TYPES, type) ? SNAP_TYPES[type] : SNAP_TYPES.vertex);

// In automatic mode a better kind of point wins over a nearer one within this many pixels.
const PRIORITY_WINDOW_PX = 7;

function before(p, q, auto) {
  if (auto && p.priority !== q.priority && Math.abs(p.pixels - q.pixels) <= PRIORITY_WINDOW_PX) {
    return p.priority < q.priority;
  }
  if (p.pixels !== q.pixels) return p.pixels < q.pixels;
  if (p.priority !== q.priority) return p.priority < q.priority;
  return p.cameraDistance < q.cameraDistance;
}

/**
 * The snap under the pointer: {candidate, x, y} with the candidate's canvas position, or
 * null. `type` is "auto" or one candidate type; `drawn(partId)` tells whether a part's mesh
 * is drawn; the pointer is in CSS pixels of the viewport.
 */
export function snapAtPointer(THREE, candidates, camera, viewport, pointer, { type = 'auto', radiusPx = 16, drawn = () => true } = {}) {
  if (!Array.isArray(candidates) || candidates.length === 0 || !pointer) return null;
  const { width, height } = viewport;
  const auto = type === 'auto';
  const cameraPosition = new THREE.Vector3().setFromMatrixPosition(camera.matrixWorld);
  const projected = new THREE.Vector3();
  let best = null;
  for (const candidate of candidates) {
    if (!auto && candidate.type !== type) continue;
    if (!drawn(candidate.partId)) continue;
    projected.copy(candidate.point).project(camera);
    if (!(projected.z >= -1 && projected.z <= 1)) continue;
    const x = ((projected.x + 1) / 2) * width;
    const y = ((1 - projected.y) / 2) * height;
    const pixels = Math.hypot(x - pointer.x, y - pointer.y);
    if (!(pixels <= radiusPx)) continue;
    const entry = {
      candidate, x, y, pixels,
      priority: snapTypeInfo(candidate.type).priority,
      cameraDistance: cameraPosition.distanceTo(candidate.point),
    };
    if (!best || before(entry, best, auto)) best = entry;
  }
  return best && { candidate: best.candidate, x: best.x, y: best.y };
}
