// Chooses the box the camera frames. Boxes are {min: [x, y, z], max: [x, y, z], selected}.
// The initial view leaves out a small, clearly separated minority of parts (a stray fixture
// far from the assembly would otherwise shrink the model to a dot); "all" never does.

const OUTLIER_MIN_BOXES = 10;

function finiteBox(box) {
  return [...box.min, ...box.max].every(Number.isFinite);
}

function union(boxes) {
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (const box of boxes) {
    for (let axis = 0; axis < 3; axis += 1) {
      min[axis] = Math.min(min[axis], box.min[axis]);
      max[axis] = Math.max(max[axis], box.max[axis]);
    }
  }
  return { min, max };
}

function diagonal(box) {
  return Math.hypot(box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]);
}

function centre(box) {
  return [0, 1, 2].map((axis) => (box.min[axis] + box.max[axis]) / 2);
}

// The element at index floor((n - 1) * f) of the values sorted ascending.
function quantile(values, f) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) * f)];
}

function trimmedUnion(boxes) {
  const all = union(boxes);
  const centres = boxes.map(centre);
  const middle = [0, 1, 2].map((axis) => quantile(centres.map((c) => c[axis]), 0.5));
  const distances = centres.map((c) => Math.hypot(c[0] - middle[0], c[1] - middle[1], c[2] - middle[2]));
  const threshold = Math.max(
    4 * quantile(distances, 0.9),
    4 * quantile(boxes.map(diagonal), 0.5),
    10,
  );
  const nearby = boxes.filter((_, index) => distances[index] <= threshold);
  if (nearby.length < Math.ceil(0.9 * boxes.length)) return all;
  const near = union(nearby);
  return diagonal(all) > 8 * diagonal(near) ? near : all;
}

export function modelViewBounds(boxes, mode = 'initial') {
  const usable = (boxes || []).filter(finiteBox);
  if (usable.length === 0) return null;
  if (mode === 'main') {
    const selected = usable.filter((box) => box.selected);
    if (selected.length > 0) return union(selected);
    let largest = usable[0];
    for (const box of usable) {
      if (diagonal(box) > diagonal(largest)) largest = box;
    }
    return union([largest]);
  }
  if (mode === 'all' || usable.length < OUTLIER_MIN_BOXES) return union(usable);
  return trimmedUnion(usable);
}
