// The geometry worker's steps in node: opening STEP text and stored displays, and exporting.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createKernel, PACKAGE_FILES } from '../../web/occt/index.js';
import { load, openModel, exportModel, exportStep, frameMatrix, MESSAGES } from '../../web/geometry.mjs';
import { bundle, shapesBundle, sample, missing } from './fixtures.mjs';

const AS1 = 'step/cax-if/as1-oc-214.stp';
const IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0];
const ZERO = { originMm: [0, 0, 0], rotationDegrees: [0, 0, 0] };

let kernel;
before(async () => {
  kernel = await createKernel(PACKAGE_FILES);
});

const stepFile = (name, text) => ({ documentId: 7, fileName: name, sourceBytes: text.length, solidWorks: false, companions: [] });
const decode = (bytes) => new TextDecoder().decode(bytes);

// A fake host: answers by path suffix, and records every request.
function host(routes) {
  const calls = [];
  const fetchFn = async (url, init = {}) => {
    calls.push({ url, init });
    const route = Object.keys(routes).find((suffix) => url.endsWith(suffix));
    if (!route) return new Response('not found', { status: 404 });
    const answer = routes[route];
    return typeof answer === 'function' ? answer(init) : answer;
  };
  return { fetchFn, calls };
}

// STEP text of fixture parts, written through the adapter.
function stepOf(build) {
  const oc = kernel.module;
  const made = [];
  const box = (x, y, z, at = [0, 0, 0]) => {
    const maker = new oc.BRepPrimAPI_MakeBox(x, y, z);
    const shape = maker.Shape();
    maker.delete();
    const moved = kernel.transform(shape, [1, 0, 0, at[0], 0, 1, 0, at[1], 0, 0, 1, at[2]]);
    kernel.release(shape);
    made.push(moved);
    return moved;
  };
  const compound = (shapes) => {
    const c = kernel.makeCompound(shapes);
    made.push(c);
    return c;
  };
  const doc = kernel.createXCAFDocument();
  try {
    build(doc, { box, compound });
    return doc.exportSTEP();
  } finally {
    doc.close();
    made.forEach((s) => kernel.release(s));
  }
}

const pathNames = (manifest) => {
  const byId = new Map(manifest.nodes.map((n) => [n.id, n]));
  const path = (n) => (n.parentId === null ? n.name : `${path(byId.get(n.parentId))}/${n.name}`);
  return manifest.parts.map((p) => `${path(byId.get(p.nodeId))} ${p.color}`).sort();
};

test('the as1 assembly opens with its tree, names, colours and placements', { skip: missing(AS1) }, async () => {
  const text = readFileSync(sample(AS1), 'latin1');
  const { fetchFn } = host({ '/source': new Response(text, { headers: { 'x-cad-companion': '1' } }) });
  const progress = [];
  const result = await openModel(stepFile('as1-oc-214.stp', text), fetchFn, kernel, (p) => progress.push(p));
  const { manifest, geometryParts } = result;
  assert.deepEqual(progress, ['STEP 형상과 부품 구조를 해석하는 중…']);
  assert.deepEqual([result.geometryWarning, result.precisePreview, result.companionPreview], [false, false, true]);
  assert.equal(manifest.version, 1);
  assert.equal(manifest.sourceName, 'as1-oc-214.stp');
  assert.deepEqual([manifest.partCount, manifest.nodeCount], [18, 28]);
  const names = manifest.nodes.map((n) => n.name);
  assert.deepEqual(names.slice(0, 6), ['as1', 'rod-assembly_1', 'nut_1', 'nut_2', 'rod_1', 'l-bracket-assembly_1']);
  assert.ok(manifest.nodes.every((n, i) => n.id === i + 1));
  const part = (name) => manifest.parts.find((p) => p.name === name);
  assert.equal(part('nut_1').color, '#ff0000');
  assert.equal(part('rod_1').color, '#ff8000');
  assert.equal(part('bolt_1').color, '#0000ff');
  assert.equal(part('l-bracket_1').color, '#00ff00');
  assert.deepEqual(manifest.bounds, { min: [-10, 0, -4], max: [190, 150, 80] });
  // One mesh per definition: the six nut_3 occurrences share their index buffer.
  const nuts = manifest.parts.filter((p) => p.name === 'nut_3').map((p) => geometryParts[manifest.parts.indexOf(p)]);
  assert.equal(nuts.length, 6);
  assert.ok(nuts.every((g) => g.indices === nuts[0].indices));
  assert.notDeepEqual(nuts[0].positions, nuts[1].positions);
  for (const [i, p] of manifest.parts.entries()) {
    const g = geometryParts[i];
    assert.equal(g.positions.length, p.vertexCount * 3);
    assert.equal(g.indices.length, p.indexCount);
    assert.equal(p.brepFaces.at(-1).last, p.triangleCount - 1);
    assert.ok(g.straightEdges instanceof Float32Array && g.straightEdges.length % 6 === 0);
  }
  assert.ok(part('plate_1').brepFaces.some((f) => f.planar === true));
  assert.ok(part('rod_1').brepFaces.some((f) => !('planar' in f)), 'B-spline faces carry no flag');

  // Unedited, everything selected: the stored file is the answer; a moved origin is a frame.
  const all = manifest.parts.map((p) => p.id);
  assert.deepEqual(await exportModel({ documentId: 7, includedPartIds: all, ...ZERO }, fetchFn), { copy: true });
  const moved = await exportModel({ documentId: 7, includedPartIds: all, originMm: [1, 2, 3], rotationDegrees: [0, 0, 0] }, fetchFn);
  assert.deepEqual(moved.frame.map((v) => v + 0), [1, 0, 0, -1, 0, 1, 0, -2, 0, 0, 1, -3]);

  // Leaving one part out writes STEP that reads back with the same structure.
  const written = await exportStep({ includedPartIds: all.filter((id) => id !== part('nut_1').id), ...ZERO });
  assert.ok(written.data instanceof Uint8Array);
  const reread = await load(stepFile('again.stp', ''), decode(written.data), kernel);
  const expected = pathNames(manifest).filter((p) => !p.startsWith('as1/rod-assembly_1/nut_1 '));
  assert.deepEqual(pathNames(reread.manifest), expected);
  assert.deepEqual(reread.manifest.bounds, manifest.bounds);
});

test('export plans: bad selections, duplicate parts, merged nodes, moved frames', { skip: missing(AS1) }, async () => {
  const text = readFileSync(sample(AS1), 'latin1');
  const { manifest } = await load(stepFile('as1.stp', text), text, kernel);
  const ids = manifest.parts.map((p) => p.id);
  for (const includedPartIds of [[], [9999], undefined]) {
    await assert.rejects(exportStep({ includedPartIds, ...ZERO }), { message: MESSAGES.badSelection });
  }
  await assert.rejects(exportStep({ includedPartIds: ids, originMm: [0, NaN, 0], rotationDegrees: [0, 0, 0] }), { message: MESSAGES.badFrame });
  const nut1 = manifest.parts.find((p) => p.name === 'nut_1').id;
  const nut2 = manifest.parts.find((p) => p.name === 'nut_2').id;
  const merged = { id: 1000, parentId: 2, name: "Nuts' 합본", kind: 'merged', partIds: [nut1, nut2] };
  const tree = [...manifest.nodes.filter((n) => n.id !== nut1 && n.id !== nut2), merged];
  const twice = [...manifest.nodes, { ...merged, partIds: [nut1] }];
  await assert.rejects(exportStep({ includedPartIds: ids, modelTree: twice, ...ZERO }), { message: MESSAGES.duplicatePart });
  const junk = [null, 7, { ...merged, id: 1001, partIds: 'x' }, ...manifest.nodes];
  assert.ok((await exportStep({ includedPartIds: ids, modelTree: junk, ...ZERO })).data.length > 0, 'junk nodes are left out');
  const orphaned = manifest.nodes.filter((n) => n.id !== nut1);
  await assert.rejects(exportStep({ includedPartIds: ids, modelTree: orphaned, ...ZERO }), { message: MESSAGES.notAllWritten });

  const written = await exportStep({ includedPartIds: [nut1, nut2], modelTree: tree, originMm: [0, 0, 10], rotationDegrees: [90, 0, 0] });
  const step = decode(written.data);
  assert.doesNotMatch(step, /TESSORA_/);
  assert.match(step, /Tessora merged part v2/);
  const reread = await load(stepFile('merged.stp', ''), step, kernel);
  assert.equal(reread.manifest.partCount, 1, 'the merged part reads back as one part');
  const [part] = reread.manifest.parts;
  assert.equal(part.name, "Nuts' 합본");
  // The frame turned the model 90 degrees about x after moving it down by 10.
  const source = manifest.parts.filter((p) => p.id === nut1 || p.id === nut2);
  assert.ok(source.length === 2 && reread.manifest.bounds.min.every(Number.isFinite));
  const f = frameMatrix([0, 0, 10], [90, 0, 0]);
  assert.ok(Math.abs(f[5] - Math.cos(Math.PI / 2)) < 1e-12 && Math.abs(Math.abs(f[6]) - 1) < 1e-12);
});

test('body splitting and naming of a product with several solids', async () => {
  const step = stepOf((doc, { box, compound }) => {
    doc.addShape(compound([box(1, 1, 1), box(1, 1, 1, [5, 0, 0]), box(1, 1, 1, [10, 0, 0])]), { name: 'Three' });
    doc.addShape(box(2, 2, 2, [0, 5, 0]), { name: '' });
  });
  const { manifest, geometryParts } = await load(stepFile('bodies.stp', step), step, kernel);
  const [three, one] = manifest.nodes.filter((n) => n.parentId === null);
  assert.equal(three.kind, 'assembly');
  assert.equal(three.name, 'Three');
  const bodies = manifest.nodes.filter((n) => n.parentId === three.id);
  assert.deepEqual(bodies.map((n) => [n.name, n.kind]), [['형상 1', 'solid'], ['형상 2', 'solid'], ['형상 3', 'solid']]);
  assert.equal(one.kind, 'solid');
  assert.match(one.name, /^(부품 \d+|.+)$/);
  assert.equal(manifest.partCount, 4);
  assert.deepEqual(geometryParts.map((g) => g.indices.length), [36, 36, 36, 36]);
  assert.deepEqual(manifest.bounds, { min: [0, 0, 0], max: [11, 7, 2] });
});

const AP242 = 'step/nist/nist_ctc_02_asme1_ap242-1.stp';

// Slow (a 3.4 MB file, several seconds): the only AP242 sample. Its construction curve has no
// face and is left out instead of failing the model.
test('an AP242 part with PMI opens as its solid', { skip: missing(AP242) }, async () => {
  const text = readFileSync(sample(AP242), 'latin1');
  const { manifest } = await load(stepFile('nist.stp', text), text, kernel);
  assert.deepEqual(manifest.nodes.map((n) => [n.name, n.kind]), [['nist_ctc_02_asme1', 'assembly'], ['SOLID', 'solid']]);
  assert.equal(manifest.partCount, 1);
  assert.ok(manifest.parts[0].brepFaces.length > 400);
});

test('names come from occurrences, products, bodies, or the node number', async () => {
  const step = stepOf((doc, { box, compound }) => {
    const top = doc.addShape(null, { name: 'Top', assembly: true });
    doc.addChild(top, doc.addShape(box(1, 1, 1), { name: 'Plain' }), { name: '' });
    doc.addChild(top, doc.addShape(box(1, 1, 1, [2, 0, 0]), { name: 'Single' }), { name: 'named occurrence' });
    doc.addChild(top, doc.addShape(box(1, 1, 1, [4, 0, 0]), { name: 'Nameless' }), { name: 'x' });
    doc.addChild(top, doc.addShape(compound([box(1, 1, 1, [6, 0, 0]), box(1, 1, 1, [8, 0, 0])]), { name: 'Pair' }), { name: 'y' });
  });
  // Take the names off two products, and name the one body of the first.
  const edited = step
    .replace(/PRODUCT\('Nameless',\s*'Nameless'/, "PRODUCT('',''")
    .replace(/PRODUCT\('Pair',\s*'Pair'/, "PRODUCT('',''")
    .replace(/NEXT_ASSEMBLY_USAGE_OCCURRENCE\('(\d+)',\s*'[xy]'/g, "NEXT_ASSEMBLY_USAGE_OCCURRENCE('$1',''");
  const solids = [...edited.matchAll(/MANIFOLD_SOLID_BREP\(''/g)];
  assert.equal(solids.length, 5);
  // The third solid written belongs to the nameless product (parts are written in order).
  const at = solids[2].index;
  const named = `${edited.slice(0, at)}MANIFOLD_SOLID_BREP('Main body'${edited.slice(at + "MANIFOLD_SOLID_BREP(''".length)}`;
  const { manifest } = await load(stepFile('names.stp', named), named, kernel);
  assert.deepEqual(manifest.nodes.map((n) => [n.name, n.parentId]), [
    ['Top', null], ['Plain', 1], ['named occurrence', 1], ['Main body', 1], ['부품 5', 1], ['형상 1', 5], ['형상 2', 5],
  ]);
});

test('STEP text that cannot be read or holds no parts fails the open with a message', async () => {
  // Only texts meant for the user: no name of an adapter call.
  for (const text of ['', 'not a STEP file', 'ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=CARTESIAN_POINT(\'\',(0.,']) {
    await assert.rejects(load(stepFile('junk.stp', ''), text, kernel), { message: 'STEP 텍스트를 읽을 수 없습니다.' });
  }
  const header = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('x'),'2;1');\nFILE_NAME('a','2024-01-01T00:00:00',(''),(''),'','','');\n"
    + "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\n";
  await assert.rejects(load(stepFile('empty.stp', ''), `${header}DATA;\nENDSEC;\nEND-ISO-10303-21;\n`, kernel), { message: MESSAGES.noParts });
  const stpz = 'step/freecad_stpz/ministealth_x-carriage_mgn9h_240926.stpZ';
  if (sample(stpz)) {
    const bytes = readFileSync(sample(stpz));
    const { fetchFn } = host({ '/source': new Response(bytes) });
    await assert.rejects(openModel(stepFile('x.stpZ', ''), fetchFn, kernel), /STEP 텍스트를 읽을 수 없습니다/);
  }
  const { fetchFn } = host({ '/source': new Response('파일을 열 수 없습니다', { status: 400 }) });
  await assert.rejects(openModel(stepFile('x.stp', ''), fetchFn, kernel), { message: '파일을 열 수 없습니다' });
});

// Stored display: two leaves that share one body key, one mirrored placement.
function storedDisplay({ mirrored = false } = {}) {
  const square = {
    vertices: [0, 0, 0, 0.5, 0, 0, 0.5, 0.5, 0, 0, 0.5, 0], indices: [0, 1, 2, 0, 2, 3], faces: [2],
  };
  const moved = [1, 0, 0, 50, 0, 1, 0, 0, 0, 0, 1, 0];
  const nodes = [
    { id: 1, parentId: null, name: 'asm', mesh: null },
    { id: 2, parentId: 1, name: 'a', mesh: 0, key: ['a@asm', null], matrix: IDENTITY, color: 0xff0000 },
    { id: 3, parentId: 1, name: 'b', mesh: 0, key: ['a@asm', null], matrix: mirrored ? [-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0] : moved },
    { id: 4, parentId: 1, name: 'c', mesh: 0, key: ['c@asm', 'Body'], matrix: IDENTITY },
  ];
  return bundle({ nodes, meshes: [square] });
}

const swFile = { documentId: 3, fileName: 'asm.sldasm', sourceBytes: 99, solidWorks: true, companions: [] };

test('a stored display opens without the kernel and fetches each distinct body once on export', async () => {
  const body = stepOf((doc, { box }) => doc.addShape(box(1, 1, 1), { name: 'body', color: [0, 0, 1] }));
  const { fetchFn, calls } = host({
    '/preview': () => new Response(storedDisplay()),
    '/shapes': () => new Response(shapesBundle([body], { warning: true })),
  });
  const progress = [];
  const opened = await openModel(swFile, fetchFn, kernel, (p) => progress.push(p));
  assert.equal(opened.directPreview, true);
  assert.deepEqual(progress, ['표시 형상과 부품 트리를 구성하는 중…']);
  assert.deepEqual(opened.manifest.bounds, { min: [0, 0, 0], max: [550, 500, 0] });
  assert.deepEqual(await exportModel({ documentId: 3, includedPartIds: [2, 3, 4], ...ZERO }, fetchFn), { copy: true });
  assert.equal(calls.length, 1);

  const written = await exportModel({ documentId: 3, includedPartIds: [2, 3], ...ZERO }, fetchFn);
  const post = calls.at(-1);
  assert.ok(post.url.endsWith('api/documents/3/shapes'));
  assert.equal(post.init.method, 'POST');
  assert.equal(post.init.headers['Content-Type'], 'application/json');
  assert.deepEqual(JSON.parse(post.init.body), [['a@asm', null]]);
  assert.equal(written.geometryWarning, true);
  const reread = await load(stepFile('sw.stp', ''), decode(written.data), kernel);
  assert.deepEqual(reread.manifest.nodes.map((n) => n.name), ['asm', 'a', 'b']);
  // The parts keep their display colours; the body's own colour comes back on its faces.
  assert.deepEqual(reread.manifest.parts.map((p) => p.color), ['#ff0000', '#bfc7d1']);
  assert.ok(reread.manifest.parts.every((p) => p.brepFaces.length === 6 && p.brepFaces.every((f) => f.color === '#0000ff')));
  assert.deepEqual(reread.manifest.bounds, { min: [0, 0, 0], max: [51, 1, 1] });
});

test('a mirrored stored-display assembly is always written, and bad shapes answers fail cleanly', async () => {
  const body = stepOf((doc, { box }) => doc.addShape(box(1, 1, 1), { name: 'body' }));
  const two = stepOf((doc, { box }) => {
    doc.addShape(box(1, 1, 1), { name: 'one' });
    doc.addShape(box(1, 1, 1, [3, 0, 0]), { name: 'two' });
  });
  const cases = [
    [shapesBundle([body]), null],
    [shapesBundle([body, body]), MESSAGES.bodyCount],
    [shapesBundle([body], { entries: [{ offset: 0, length: 0 }] }), MESSAGES.bodyData],
    [shapesBundle([body], { entries: [{ offset: 4, length: body.length }] }), MESSAGES.bodyData],
    [shapesBundle([two]), MESSAGES.bodyStructure],
    [shapesBundle(['garbage']), /STEP 텍스트를 읽을 수 없습니다/],
    [new Response('선택한 구성요소를 찾을 수 없습니다.', { status: 400 }), '선택한 구성요소를 찾을 수 없습니다.'],
    [new Response('', { status: 502 }), '서버 응답 오류 (HTTP 502)'],
  ];
  for (const [answer, error] of cases) {
    const { fetchFn } = host({
      '/preview': () => new Response(storedDisplay({ mirrored: true })),
      '/shapes': () => (answer instanceof Response ? answer : new Response(answer)),
    });
    await openModel(swFile, fetchFn, kernel);
    const request = { documentId: 3, includedPartIds: [2, 3], ...ZERO };
    if (error === null) {
      const written = await exportModel(request, fetchFn);
      const reread = await load(stepFile('m.stp', ''), decode(written.data), kernel);
      assert.equal(reread.manifest.partCount, 2);
      assert.deepEqual(reread.manifest.bounds, { min: [-1, 0, 0], max: [1, 1, 1] });
    } else {
      await assert.rejects(exportModel(request, fetchFn), typeof error === 'string' ? { message: error } : error);
    }
  }
});

// Open CASCADE 7.6 from Debian (tests only) says whether the solids of a saved file are valid
// (occt_step_products --solids).
const OCCT_PRODUCTS = fileURLToPath(new URL('../../build/tests/host/occt_step_products', import.meta.url));

test('a mirrored part under a turned and moved frame: where the frame puts it, and valid solids', async (t) => {
  // An L-shaped body off the mirror plane, so that a wrong mirror or turn shows in the bounds.
  let fused;
  const body = stepOf((doc, { box }) => {
    const fuse = new kernel.module.BRepAlgoAPI_Fuse(box(2, 1, 1, [1, 0, 0]), box(1, 3, 1, [1, 0, 0]));
    fused = fuse.Shape();
    fuse.delete();
    doc.addShape(fused, { name: 'body' });
  });
  kernel.release(fused);
  const corners = [[1, 0], [3, 0], [3, 1], [2, 1], [2, 3], [1, 3]].flatMap(([x, y]) => [[x, y, 0], [x, y, 1]]);
  const mirror = [-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0];
  const frames = [[[0, 0, 0], [0, 0, -30]], [[4, -2, 7], [90, 0, 0]], [[1, 2, 3], [17, -40, 65]]];
  // The mirrored leaf placed in its assembly, standing at the top level, and merged with the
  // plain one into one part.
  const trees = {
    placed: null,
    top: (nodes) => nodes.map((n) => (n.id === 3 ? { ...n, parentId: null } : n)),
    merged: (nodes) => [...nodes.filter((n) => n.id !== 2 && n.id !== 3), { id: 10, parentId: 1, name: 'm', kind: 'merged', partIds: [2, 3] }],
  };
  const scratch = mkdtempSync(path.join(tmpdir(), 'tessora-mirrored-'));
  try {
    for (const [originMm, rotationDegrees] of frames) {
      for (const [label, tree] of Object.entries(trees)) {
        const { fetchFn } = host({
          '/preview': () => new Response(storedDisplay({ mirrored: true })),
          '/shapes': () => new Response(shapesBundle([body])),
        });
        const { manifest } = await openModel(swFile, fetchFn, kernel);
        const modelTree = tree ? tree(manifest.nodes) : undefined;
        const written = await exportModel({ documentId: 3, includedPartIds: [2, 3], modelTree, originMm, rotationDegrees }, fetchFn);
        const text = decode(written.data);
        const reread = await load(stepFile('m.stp', ''), text, kernel);
        const frame = frameMatrix(originMm, rotationDegrees);
        const placed = [IDENTITY, mirror].flatMap((m) => corners.map((p) => [0, 1, 2].map((r) => {
          const q = [0, 1, 2].map((k) => m[4 * k] * p[0] + m[4 * k + 1] * p[1] + m[4 * k + 2] * p[2] + m[4 * k + 3]);
          return frame[4 * r] * q[0] + frame[4 * r + 1] * q[1] + frame[4 * r + 2] * q[2] + frame[4 * r + 3];
        })));
        const expected = [0, 1, 2].map((k) => [Math.min(...placed.map((p) => p[k])), Math.max(...placed.map((p) => p[k]))]);
        const { min, max } = reread.manifest.bounds;
        const what = `${label} under ${originMm} / ${rotationDegrees}`;
        expected.forEach(([low, high], k) => {
          assert.ok(Math.abs(min[k] - low) < 1e-4 && Math.abs(max[k] - high) < 1e-4, `${what}: ${min}..${max} against ${expected}`);
        });
        if (existsSync(OCCT_PRODUCTS)) {
          const file = path.join(scratch, `${label}.stp`);
          writeFileSync(file, text);
          const { solids, invalid } = JSON.parse(execFileSync(OCCT_PRODUCTS, ['--solids', file], { encoding: 'utf8' }));
          assert.deepEqual([solids, invalid], [2, 0], what);
        }
      }
    }
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
  if (!existsSync(OCCT_PRODUCTS)) t.diagnostic(`${OCCT_PRODUCTS} is not built: the solids were not checked`);
});

test('a document without a stored display falls back to its STEP text; other failures pass through', async () => {
  const step = stepOf((doc, { box }) => doc.addShape(box(1, 2, 3), { name: 'precise', color: [0.5, 0.5, 0.5] }));
  const { fetchFn } = host({
    '/preview': new Response('no display', { status: 422 }),
    '/source': new Response(step, { headers: { 'x-cad-geometry-warning': '1' } }),
  });
  const progress = [];
  const result = await openModel(swFile, fetchFn, kernel, (p) => progress.push(p));
  assert.deepEqual(progress, ['저장된 표시 형상을 읽을 수 없어 정밀 형상을 복원하는 중입니다…', 'STEP 형상과 부품 구조를 해석하는 중…']);
  assert.deepEqual([result.geometryWarning, result.precisePreview, result.companionPreview], [true, true, false]);
  assert.deepEqual(result.manifest.parts.map((p) => [p.name, p.color]), [['precise', '#808080']]);
  const failing = host({ '/preview': new Response('문서가 바뀌었습니다', { status: 400 }) });
  await assert.rejects(openModel(swFile, failing.fetchFn, kernel), { message: '문서가 바뀌었습니다' });
  const broken = host({ '/preview': new Response(new Uint8Array([1, 2, 3])) });
  await assert.rejects(openModel(swFile, broken.fetchFn, kernel), { message: 'SolidWorks 표시 형상 데이터가 올바르지 않습니다.' });
});
