import test from 'node:test';
import assert from 'node:assert/strict';
import {
  storedInspectorWidth, widthCookie, clampWidth, keyedWidth,
} from '../../web/inspector-split.mjs';

test('only a positive whole number in the width cookie counts', () => {
  const cases = [
    ['tessoraInspectorWidth=420', 420],
    ['a=1; tessoraInspectorWidth=300; b=2', 300],
    ['tessoraInspectorWidth=0', null],
    ['tessoraInspectorWidth=abc', null],
    ['tessoraInspectorWidth=12.5', null],
    ['tessoraInspectorWidth=-4', null],
    ['xtessoraInspectorWidth=400', null],
    ['', null],
  ];
  for (const [cookie, expected] of cases) assert.equal(storedInspectorWidth(cookie), expected, cookie);
});

test('the saved cookie lasts a year on every path', () => {
  assert.equal(widthCookie(351.6), 'tessoraInspectorWidth=352; Path=/; Max-Age=31536000; SameSite=Strict');
});

test('widths are rounded and kept between minimum and maximum', () => {
  assert.equal(clampWidth(300.4, 248, 600), 300);
  assert.equal(clampWidth(100, 248, 600), 248);
  assert.equal(clampWidth(900, 248, 600), 600);
  // A window too narrow for both minimums keeps the inspector's.
  assert.equal(clampWidth(300, 248, 100), 248);
});

test('divider keys: Left widens, Right narrows, Home and End jump, others pass', () => {
  const cases = [
    ['ArrowLeft', 300, 316],
    ['ArrowRight', 300, 284],
    ['ArrowRight', 248, 248], // at the minimum nothing changes, so nothing is saved
    ['ArrowLeft', 595, 600],
    ['Home', 400, 248],
    ['End', 400, 600],
    ['ArrowUp', 400, null],
    ['Enter', 400, null],
  ];
  for (const [key, width, expected] of cases) assert.equal(keyedWidth(key, width, 248, 600), expected, key);
});
