#!/usr/bin/env node
// Draws the application icon (a cube cut into three faces on a blue tile) and writes it as a
// multi-size ICO of 32-bit PNG images: node tools/make-icon.mjs [output, default web/app.ico].
// The drawing is pure arithmetic, so the pixels are the same on every machine.
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

export const ICON_SIZES = [256, 128, 96, 80, 72, 64, 56, 48, 40, 36, 32, 28, 24, 20, 16];

const SAMPLES = 8; // per axis; 64 samples per pixel for smooth edges

// The mark in unit coordinates (0..1, y down).
const TILE = { x0: 0.03, y0: 0.03, x1: 0.97, y1: 0.97, radius: 0.2 };
const TILE_TOP = [0x2f, 0x86, 0xeb];
const TILE_BOTTOM = [0x14, 0x3f, 0xa0];
const CUBE_CENTRE = [0.5, 0.52];
const CUBE_RADIUS = 0.33;
const FACE_GAP = 0.025; // the tile shows between the faces: the cut that gives the name
const FACE_COLOURS = [
  [0xff, 0xff, 0xff], // top
  [0xc9, 0xde, 0xfb], // left
  [0x8f, 0xb8, 0xf0], // right
];

function hexagonCorner(index) {
  const angle = (Math.PI / 3) * index - Math.PI / 2; // pointy top, clockwise from the top
  return [CUBE_CENTRE[0] + CUBE_RADIUS * Math.cos(angle), CUBE_CENTRE[1] + CUBE_RADIUS * Math.sin(angle)];
}

// Each face is a rhombus, pulled towards its own centre so that a gap opens between faces.
function cubeFaces() {
  const c = hexagonCorner;
  const centre = CUBE_CENTRE;
  const rhombi = [
    [c(0), c(1), centre, c(5)],
    [c(5), centre, c(3), c(4)],
    [centre, c(1), c(2), c(3)],
  ];
  return rhombi.map((points) => {
    const mx = points.reduce((s, p) => s + p[0], 0) / 4;
    const my = points.reduce((s, p) => s + p[1], 0) / 4;
    return points.map(([x, y]) => {
      const dx = x - mx;
      const dy = y - my;
      const length = Math.hypot(dx, dy);
      const k = (length - FACE_GAP) / length;
      return [mx + dx * k, my + dy * k];
    });
  });
}

const FACES = cubeFaces();

function insideConvex(points, x, y) {
  let sign = 0;
  for (let i = 0; i < points.length; i += 1) {
    const [ax, ay] = points[i];
    const [bx, by] = points[(i + 1) % points.length];
    const cross = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
    if (cross !== 0) {
      const s = cross > 0 ? 1 : -1;
      if (sign !== 0 && s !== sign) return false;
      sign = s;
    }
  }
  return true;
}

function insideTile(x, y) {
  const { x0, y0, x1, y1, radius } = TILE;
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  const cx = Math.min(Math.max(x, x0 + radius), x1 - radius);
  const cy = Math.min(Math.max(y, y0 + radius), y1 - radius);
  return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius;
}

// Colour of one sample point, or null where the icon is transparent.
function sampleColour(x, y) {
  if (!insideTile(x, y)) return null;
  for (let i = 0; i < FACES.length; i += 1) {
    if (insideConvex(FACES[i], x, y)) return FACE_COLOURS[i];
  }
  const t = (y - TILE.y0) / (TILE.y1 - TILE.y0);
  return TILE_TOP.map((top, i) => top + (TILE_BOTTOM[i] - top) * t);
}

// Straight (not premultiplied) RGBA, rows top to bottom.
export function renderIcon(size) {
  const pixels = new Uint8Array(size * size * 4);
  for (let py = 0; py < size; py += 1) {
    for (let px = 0; px < size; px += 1) {
      let r = 0;
      let g = 0;
      let b = 0;
      let covered = 0;
      for (let sy = 0; sy < SAMPLES; sy += 1) {
        for (let sx = 0; sx < SAMPLES; sx += 1) {
          const colour = sampleColour((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size);
          if (colour === null) continue;
          r += colour[0];
          g += colour[1];
          b += colour[2];
          covered += 1;
        }
      }
      const at = (py * size + px) * 4;
      if (covered > 0) {
        pixels[at] = Math.round(r / covered);
        pixels[at + 1] = Math.round(g / covered);
        pixels[at + 2] = Math.round(b / covered);
        pixels[at + 3] = Math.round((255 * covered) / (SAMPLES * SAMPLES));
      }
    }
  }
  return pixels;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const chunk = Buffer.alloc(12 + data.length);
  chunk.writeUInt32BE(data.length, 0);
  chunk.write(type, 4, 'latin1');
  Buffer.from(data).copy(chunk, 8);
  chunk.writeUInt32BE(crc32(chunk.subarray(4, 8 + data.length)), 8 + data.length);
  return chunk;
}

// An 8-bit RGBA PNG (colour type 6), each row with filter type 0.
export function encodePng(size, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;
  header[9] = 6;
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y += 1) {
    Buffer.from(rgba.buffer, rgba.byteOffset + y * size * 4, size * 4).copy(rows, y * (size * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(rows, { level: 9 })),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

// An ICO whose images are PNG files, in the order given.
export function buildIco(images) {
  const directory = Buffer.alloc(6 + 16 * images.length);
  directory.writeUInt16LE(0, 0);
  directory.writeUInt16LE(1, 2); // icon
  directory.writeUInt16LE(images.length, 4);
  let offset = directory.length;
  images.forEach(({ size, png }, i) => {
    const entry = 6 + 16 * i;
    directory[entry] = size >= 256 ? 0 : size; // 0 means 256
    directory[entry + 1] = size >= 256 ? 0 : size;
    directory.writeUInt16LE(1, entry + 4); // planes
    directory.writeUInt16LE(32, entry + 6); // bits per pixel
    directory.writeUInt32LE(png.length, entry + 8);
    directory.writeUInt32LE(offset, entry + 12);
    offset += png.length;
  });
  return Buffer.concat([directory, ...images.map((image) => image.png)]);
}

export function makeIcon() {
  return buildIco(ICON_SIZES.map((size) => ({ size, png: encodePng(size, renderIcon(size)) })));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const output = process.argv[2] ?? fileURLToPath(new URL('../web/app.ico', import.meta.url));
  const ico = makeIcon();
  writeFileSync(output, ico);
  console.log(`${output}: ${ico.length} bytes, ${ICON_SIZES.length} images`);
}
