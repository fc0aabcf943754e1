// The OCCT adapter against the real module: document round trips, placements, meshes, errors.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { createKernel, PACKAGE_FILES, placementAngles, HASH_UPPER_BOUND } from '../../web/occt/index.js';
import { composeMatrices as multiply } from '../../web/geometry.mjs';

let kernel;
let oc;
before(async () => {
  kernel = await createKernel(PACKAGE_FILES);
  oc = kernel.module;
});

const box = (x, y, z) => {
  const maker = new oc.BRepPrimAPI_MakeBox(x, y, z);
  const shape = maker.Shape();
  maker.delete();
  return shape;
};
const cylinder = (r, h) => {
  const maker = new oc.BRepPrimAPI_MakeCylinder(r, h);
  const shape = maker.Shape();
  maker.delete();
  return shape;
};

const closeTo = (actual, expected, tolerance, what) => {
  assert.equal(actual.length, expected.length, what);
  actual.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) <= tolerance, `${what}[${i}]: ${v} vs ${expected[i]}`));
};

// Rotation about one axis, as a 12-number placement.
const rotation = (axis, degrees, t = [0, 0, 0]) => {
  const c = Math.cos((degrees * Math.PI) / 180);
  const s = Math.sin((degrees * Math.PI) / 180);
  const r = {
    x: [[1, 0, 0], [0, c, -s], [0, s, c]],
    y: [[c, 0, s], [0, 1, 0], [-s, 0, c]],
    z: [[c, -s, 0], [s, c, 0], [0, 0, 1]],
  }[axis];
  return [...r[0], t[0], ...r[1], t[1], ...r[2], t[2]];
};
test('a written document reads back with names, colours, placements and nesting', () => {
  const doc = kernel.createXCAFDocument();
  const boxShape = box(10, 20, 30);
  const cylShape = cylinder(5, 10);
  const turned = multiply(rotation('z', 30, [5, -7, 11]), rotation('x', 45));
  try {
    const boxPart = doc.addShape(boxShape, { name: '상자 Box', color: [1, 0.5, 0] });
    const cylPart = doc.addShape(cylShape, { name: "Bob's cylinder", color: [0.25, 0.5, 0.75] });
    const top = doc.addShape(null, { name: 'Top', assembly: true });
    const sub = doc.addShape(null, { name: 'Sub', assembly: true });
    doc.addChild(top, sub, { name: 'Sub occurrence', color: [0, 0, 1] });
    doc.addChild(sub, boxPart, { name: 'box occurrence', matrix: turned, color: [0.2, 0.6, 0.4] });
    doc.addChild(top, cylPart, { name: '' });
    doc.addSubShape(boxPart, 2, [0, 1, 0]);
    doc.addSubShape(boxPart, 5, [0.1, 0.2, 0.3]);
    var text = doc.exportSTEP();
  } finally {
    doc.close();
    kernel.release(boxShape);
    kernel.release(cylShape);
  }
  assert.match(text, /COLOUR_RGB\('',1\.,0\.50000\d*,0\.\)/, 'part colour written as the file value');

  const read = kernel.importXCAFFromSTEP(text);
  try {
    const [root] = read.getRoots();
    assert.equal(read.getLabelInfo(root).name, 'Top');
    const [subOcc, cylOcc] = read.getChildren(root);
    const subInfo = read.getLabelInfo(subOcc);
    assert.equal(subInfo.name, 'Sub occurrence');
    closeTo(subInfo.color, [0, 0, 1], 1e-6, 'component colour');
    const subDef = read.getReferredLabel(subOcc);
    assert.equal(read.getLabelInfo(subDef).name, 'Sub');
    const [boxOcc] = read.getChildren(subDef);
    const boxOccInfo = read.getLabelInfo(boxOcc);
    assert.equal(boxOccInfo.name, 'box occurrence');
    closeTo(boxOccInfo.color, [0.2, 0.6, 0.4], 1e-6, 'occurrence colour');
    closeTo(read.getLocation(boxOcc), turned, 1e-9, 'placement');
    const boxDef = read.getReferredLabel(boxOcc);
    const boxInfo = read.getLabelInfo(boxDef);
    assert.equal(boxInfo.name, '상자 Box');
    closeTo(boxInfo.color, [1, 0.5, 0], 1e-6, 'part colour');
    const subShapes = read.getSubShapes(boxDef);
    const faceColours = subShapes.map((s) => s.color);
    subShapes.forEach((s) => kernel.release(s.shape));
    assert.equal(faceColours.length, 2);
    closeTo(faceColours[0], [0, 1, 0], 1e-6, 'face colour');
    closeTo(faceColours[1], [0.1, 0.2, 0.3], 1e-6, 'face colour');
    const cylDef = read.getReferredLabel(cylOcc);
    assert.equal(read.getLabelInfo(cylDef).name, "Bob's cylinder");
    closeTo(read.getLabelInfo(cylDef).color, [0.25, 0.5, 0.75], 1e-6, 'part colour');
    const shape = read.getShape(boxDef);
    const bounds = kernel.getBoundingBox(shape);
    kernel.release(shape);
    closeTo(bounds.max.map((v, i) => v - bounds.min[i]), [10, 20, 30], 1e-3, 'box size');
  } finally {
    read.close();
  }
});

test('two parts made from one shape stay two products', () => {
  const doc = kernel.createXCAFDocument();
  const shape = box(1, 2, 3);
  try {
    doc.addShape(shape, { name: 'first', color: [1, 0, 0] });
    doc.addShape(shape, { name: 'second', color: [0, 1, 0] });
    const read = kernel.importXCAFFromSTEP(doc.exportSTEP());
    try {
      const roots = read.getRoots().map((r) => read.getLabelInfo(r));
      assert.deepEqual(roots.map((r) => r.name), ['first', 'second']);
      closeTo(roots[0].color, [1, 0, 0], 1e-6, 'first colour');
      closeTo(roots[1].color, [0, 1, 0], 1e-6, 'second colour');
    } finally {
      read.close();
    }
  } finally {
    doc.close();
    kernel.release(shape);
  }
});

test('placement angles reproduce the rotation they came from', () => {
  const general = multiply(multiply(rotation('z', 73), rotation('y', -41)), rotation('x', 12));
  const cases = [
    ['identity', rotation('x', 0, [1, 2, 3])],
    ['90 about x', rotation('x', 90)],
    ['90 about y (gimbal lock)', rotation('y', 90, [0, 5, 0])],
    ['-90 about y', rotation('y', -90)],
    ['90 about z', rotation('z', 90)],
    ['180 about z', rotation('z', 180)],
    ['general', general],
    ['30 about x after -90 about y (gimbal lock)', multiply(rotation('x', 30), rotation('y', -90))],
  ];
  for (const [what, m] of cases) {
    const { translation, rotation: [rx, ry, rz] } = placementAngles(m);
    // The builder composes R = Rx·Ry·Rz.
    const rebuilt = multiply(multiply(rotation('x', rx), rotation('y', ry)), rotation('z', rz));
    closeTo(rebuilt.filter((_, i) => i % 4 !== 3), m.filter((_, i) => i % 4 !== 3), 1e-12, what);
    assert.deepEqual(translation, [m[3], m[7], m[11]], what);
  }
  assert.throws(() => placementAngles([-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]), /회전 행렬/);
  assert.throws(() => placementAngles([2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]), /회전 행렬/);
});

test('mesh face groups cover every triangle once and carry the faces\' hashes', () => {
  const shapes = [box(10, 20, 30), cylinder(5, 10)];
  const moved = kernel.transform(shapes[1], rotation('y', 30, [50, 0, 0]));
  const compound = kernel.makeCompound([shapes[0], moved]);
  try {
    assert.equal(kernel.getShapeType(compound), 'compound');
    assert.ok(kernel.isCompound(compound) && !kernel.isCompSolid(compound));
    const mesh = kernel.meshShape(compound, 0.5, 0.3);
    const covered = new Uint8Array(mesh.indices.length / 3);
    let next = 0;
    for (const g of mesh.faceGroups) {
      assert.equal(g.first, next, 'groups are contiguous, in order');
      assert.equal(g.count % 3, 0);
      for (let t = g.first / 3; t < (g.first + g.count) / 3; t++) covered[t] += 1;
      next = g.first + g.count;
    }
    assert.equal(next, mesh.indices.length);
    assert.ok(covered.every((c) => c === 1));
    assert.ok(mesh.indices.every((i) => i < mesh.positions.length / 3));
    const hashes = kernel.subShapeHashes(compound, 'face');
    assert.deepEqual(mesh.faceGroups.map((g) => g.hash), hashes);
    assert.ok(hashes.every((h) => Number.isInteger(h) && h >= 0 && h <= HASH_UPPER_BOUND));
    assert.equal(hashes.length, 9);
    const faces = kernel.getSubShapes(compound, 'face');
    const types = faces.map((f) => kernel.surfaceType(f));
    faces.forEach((f) => kernel.release(f));
    assert.deepEqual(types.filter((t) => t === 'plane').length, 8);
    assert.ok(types.includes('cylinder'));
    // The moved cylinder's vertices lie where the placement put them.
    const xs = mesh.positions.filter((_, i) => i % 3 === 0);
    assert.ok(Math.max(...xs) > 50);
  } finally {
    [compound, moved, ...shapes].forEach((s) => kernel.release(s));
  }
});

test('edge queries on a box and a cylinder', () => {
  const shape = cylinder(5, 10);
  const edges = kernel.getSubShapes(shape, 'edge');
  try {
    const types = edges.map((e) => kernel.curveType(e));
    assert.deepEqual([...types].sort(), ['circle', 'circle', 'line']);
    const line = edges[types.indexOf('line')];
    const { first, last } = kernel.curveParameters(line);
    const a = kernel.curvePointAtParam(line, first);
    const b = kernel.curvePointAtParam(line, last);
    assert.ok(Math.abs(Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]) - 10) < 1e-9);
    assert.ok(Math.abs(kernel.curveLength(line) - 10) < 1e-9);
    const circle = edges[types.indexOf('circle')];
    assert.ok(Math.abs(kernel.curveLength(circle) - 10 * Math.PI) < 1e-6);
  } finally {
    edges.forEach((e) => kernel.release(e));
    kernel.release(shape);
    kernel.release(shape);
  }
});

// Messages are for the user; the adapter call that failed is kept aside.
test('STEP text that OCCT cannot read is an error; STEP without products is a document without roots', () => {
  const header = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('x'),'2;1');\nFILE_NAME('a','2024-01-01T00:00:00',(''),(''),'','','');\n"
    + "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\n";
  for (const text of ['garbage', '', `${header}DATA;\n#1=CARTESIAN_POINT('',(0.,0.,`]) {
    assert.throws(() => kernel.importXCAFFromSTEP(text), { message: 'STEP 텍스트를 읽을 수 없습니다.', operation: 'importXCAFFromSTEP' });
  }
  for (const text of [`${header}DATA;\nENDSEC;\nEND-ISO-10303-21;\n`,
    `${header}DATA;\n#1=CARTESIAN_POINT('',(0.,0.,0.));\nENDSEC;\nEND-ISO-10303-21;\n`]) {
    const doc = kernel.importXCAFFromSTEP(text);
    assert.deepEqual(doc.getRoots(), []);
    doc.close();
  }
});

test('transforms: moves, mirrors, uniform and uneven scales; singular matrices fail', () => {
  const shape = box(1, 2, 3);
  const cases = [
    ['move', [1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0], [5, 0, 0, 6, 2, 3]],
    ['mirror', [-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0], [-1, 0, 0, 0, 2, 3]],
    ['uniform scale', [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0], [0, 0, 0, 2, 4, 6]],
    ['uneven scale', [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0], [0, 0, 0, 1, 2, 6]],
    ['shear', [1, 0.5, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0], [0, 0, 0, 2, 2, 3]],
  ];
  try {
    for (const [what, m, expected] of cases) {
      const moved = kernel.transform(shape, m);
      const { min, max } = kernel.getBoundingBox(moved);
      assert.equal(kernel.subShapeHashes(moved, 'face').length, 6, what);
      kernel.release(moved);
      closeTo([...min, ...max], expected, 1e-5, what);
    }
    assert.throws(() => kernel.transform(shape, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]), { message: '행렬이 올바르지 않습니다.', operation: 'transform' });
  } finally {
    kernel.release(shape);
  }
});

test('kernel exceptions become readable errors and leave the kernel usable', () => {
  const shape = box(1, 1, 1);
  assert.throws(() => kernel.transform(shape, [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]), { operation: 'transform' });
  const empty = kernel.makeCompound([]);
  try {
    assert.throws(() => kernel.getSubShapes(shape, 'banana'), { operation: 'getSubShapes' });
    // A solid is no face: OCCT throws, and the exception arrives as a bare number.
    assert.throws(() => kernel.surfaceType(shape), { message: '형상 커널 처리에 실패했습니다.', operation: 'surfaceType' });
    assert.throws(() => kernel.curveType(shape), { message: '형상 커널 처리에 실패했습니다.', operation: 'curveType' });
    assert.equal(kernel.subShapeHashes(empty, 'face').length, 0);
    assert.equal(kernel.meshShape(empty, 20, 1.35).indices.length, 0);
    assert.equal(kernel.subShapeHashes(shape, 'face').length, 6);
  } finally {
    kernel.release(shape);
    kernel.release(empty);
  }
});

test('a module that cannot be loaded fails the start with a message', async () => {
  const wasmUrl = new URL('./no-such-module.wasm', import.meta.url).href;
  await assert.rejects(createKernel({ ...PACKAGE_FILES, wasmUrl }), /^Error: OCCT 모듈을 불러올 수 없습니다: /);
});
