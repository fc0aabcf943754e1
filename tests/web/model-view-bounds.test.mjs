import test from 'node:test';
import assert from 'node:assert/strict';
import { modelViewBounds } from '../../web/model-view-bounds.mjs';

const box = (x, y, z, size = 1, selected = false) => ({
  min: [x, y, z], max: [x + size, y + size, z + size], selected,
});
// A tight cluster of parts near the origin, one part per unit step.
const cluster = (count) => Array.from({ length: count }, (_, i) => box(i % 5, Math.floor(i / 5), 0));

test('no usable box gives no bounds', () => {
  assert.equal(modelViewBounds([], 'initial'), null);
  assert.equal(modelViewBounds([box(NaN, 0, 0), { min: [0, 0, 0], max: [Infinity, 1, 1] }], 'all'), null);
});

test('non-finite boxes are dropped before the union', () => {
  assert.deepEqual(modelViewBounds([box(0, 0, 0), box(NaN, 5, 5)], 'all'), { min: [0, 0, 0], max: [1, 1, 1] });
});

test('main frames the selected boxes, else the largest (first of equal ones)', () => {
  const boxes = [box(0, 0, 0, 2), box(10, 0, 0, 5), box(20, 0, 0, 5), box(30, 0, 0, 1, true), box(40, 0, 0, 1, true)];
  assert.deepEqual(modelViewBounds(boxes, 'main'), { min: [30, 0, 0], max: [41, 1, 1] });
  const unselected = boxes.map((b) => ({ ...b, selected: false }));
  assert.deepEqual(modelViewBounds(unselected, 'main'), { min: [10, 0, 0], max: [15, 5, 5] });
});

test('fewer than ten boxes always frame all of them in the initial view', () => {
  const boxes = [...cluster(8), box(100000, 0, 0)];
  assert.deepEqual(modelViewBounds(boxes, 'initial'), { min: [0, 0, 0], max: [100001, 2, 1] });
});

test('a far outlier among twenty is left out of the initial view but not out of "all"', () => {
  const boxes = [...cluster(19), box(100000, 0, 0)];
  assert.deepEqual(modelViewBounds(boxes, 'initial'), { min: [0, 0, 0], max: [5, 4, 1] });
  assert.deepEqual(modelViewBounds(boxes, 'all'), { min: [0, 0, 0], max: [100001, 4, 1] });
});

test('the initial view keeps everything when the stray parts are not a small minority or not far', () => {
  // Three far parts out of twenty are more than a tenth: nothing is trimmed.
  const many = [...cluster(17), box(100000, 0, 0), box(100000, 5, 0), box(100000, 10, 0)];
  assert.deepEqual(modelViewBounds(many, 'initial'), { min: [0, 0, 0], max: [100001, 11, 1] });
  // One part just outside the threshold but not 8 times further than the cluster's size.
  const near = [...cluster(19), box(40, 0, 0)];
  assert.deepEqual(modelViewBounds(near, 'initial'), { min: [0, 0, 0], max: [41, 4, 1] });
});
