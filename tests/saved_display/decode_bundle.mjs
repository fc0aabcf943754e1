// Decodes a display bundle file with the editor's own decoder and prints what it drew, for the
// C++ tests to compare with what they encoded: node decode_bundle.mjs <bundle-file>
import { readFileSync } from 'node:fs';
import { readNativePreview } from '../../web/native-mesh.mjs';

const bytes = readFileSync(process.argv[2]);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const preview = readNativePreview({ fileName: 'bundle', sourceBytes: bytes.byteLength }, buffer, new Map());
const { manifest } = preview;
process.stdout.write(JSON.stringify({
  parts: manifest.parts.map((p) => ({ name: p.name, color: p.color, triangles: p.triangleCount, faces: p.brepFaces.length })),
  meshes: preview.geometryParts.map((g) => ({ positions: Array.from(g.positions), indices: Array.from(g.indices) })),
}));
