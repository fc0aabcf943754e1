import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { inflateSync } from 'node:zlib';

import { ICON_SIZES, renderIcon } from '../../tools/make-icon.mjs';

// The RGBA pixels of a PNG as make-icon writes it (8-bit RGBA, filter type 0 on every row).
function pngPixels(png) {
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let at = 8;
  let size = 0;
  const data = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      size = body.readUInt32BE(0);
      assert.equal(body.readUInt32BE(4), size);
      assert.deepEqual([body[8], body[9]], [8, 6], '8-bit RGBA');
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const rows = inflateSync(Buffer.concat(data));
  const pixels = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; y += 1) {
    assert.equal(rows[y * (size * 4 + 1)], 0, 'filter type 0');
    pixels.set(rows.subarray(y * (size * 4 + 1) + 1, (y + 1) * (size * 4 + 1)), y * size * 4);
  }
  return { size, pixels };
}

test('the committed icon is what tools/make-icon.mjs draws, in every size', () => {
  const ico = readFileSync(new URL('../../web/app.ico', import.meta.url));
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2), ico.readUInt16LE(4)], [0, 1, ICON_SIZES.length]);
  ICON_SIZES.forEach((expected, i) => {
    const entry = 6 + 16 * i;
    assert.equal(ico.readUInt16LE(entry + 6), 32, 'bits per pixel');
    const png = ico.subarray(ico.readUInt32LE(entry + 12), ico.readUInt32LE(entry + 12) + ico.readUInt32LE(entry + 8));
    const { size, pixels } = pngPixels(png);
    assert.equal(size, expected);
    assert.equal(ico[entry], expected === 256 ? 0 : expected);
    assert.ok(Buffer.from(pixels).equals(Buffer.from(renderIcon(size))), `pixels of the ${size} px image`);
  });
});
