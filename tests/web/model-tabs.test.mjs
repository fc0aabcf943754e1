import test from 'node:test';
import assert from 'node:assert/strict';
import { tabKeyAction, wheelScrollDelta } from '../../web/model-tabs.mjs';

test('tab keys move with wrap-around, jump to the ends and close with Delete', () => {
  const cases = [
    ['ArrowLeft', 0, 3, { select: 2 }],
    ['ArrowRight', 2, 3, { select: 0 }],
    ['ArrowRight', 0, 3, { select: 1 }],
    ['Home', 2, 3, { select: 0 }],
    ['End', 0, 3, { select: 2 }],
    ['Delete', 1, 3, { close: true }],
    ['ArrowLeft', 0, 1, { select: 0 }], // one tab selects itself
    ['ArrowRight', 0, 1, { select: 0 }],
    ['Enter', 0, 3, null],
    ['ArrowLeft', 0, 0, null],
  ];
  for (const [key, index, count, expected] of cases) {
    assert.deepEqual(tabKeyAction(key, index, count), expected, `${key} at ${index} of ${count}`);
  }
});

test('the wheel scrolls the strip sideways only when it is ours to take', () => {
  const wheel = (over) => ({ ctrlKey: false, shiftKey: false, deltaX: 0, deltaY: 3, deltaMode: 0, ...over });
  assert.equal(wheelScrollDelta(wheel(), 500, true), 3);
  assert.equal(wheelScrollDelta(wheel({ deltaMode: 1 }), 500, true), 48);
  assert.equal(wheelScrollDelta(wheel({ deltaMode: 2, deltaY: 1 }), 500, true), 500);
  for (const over of [{ ctrlKey: true }, { shiftKey: true }, { deltaX: 2 }, { deltaY: 0 }]) {
    assert.equal(wheelScrollDelta(wheel(over), 500, true), 0, JSON.stringify(over));
  }
  assert.equal(wheelScrollDelta(wheel(), 500, false), 0);
});
