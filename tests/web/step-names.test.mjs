// Names through a save and a reopening: the editor's export writes any name, the wasm reader
// (through the worker's own load) and Open CASCADE 7.6 (the tests' native reader) read every
// part back under its name; a document that lost a part fails the save.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createKernel, PACKAGE_FILES, MESSAGES as KERNEL_MESSAGES } from '../../web/occt/index.js';
import { load, openModel, exportModel, exportStep } from '../../web/geometry.mjs';
import { bundle, shapesBundle } from './fixtures.mjs';

const OCCT_INSTANCES = fileURLToPath(new URL('../../build/tests/host/occt_step_instances', import.meta.url));
const noNative = !existsSync(OCCT_INSTANCES) && `${OCCT_INSTANCES} is not built`;
const ZERO = { originMm: [0, 0, 0], rotationDegrees: [0, 0, 0] };
const IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0];

// Names the builder, the writer or a reader once misread, with a plain one among them.
const NAMES = [
  'A]', 'A{', 'A}', 'A[1]', 'B[2]', '[x', 'A"B', 'A\\B', 'A,B', 'A:B', 'line\nfeed', 'tab\there',
  "Size ('L')", "Note ('x'); /* draft", "Bolt 'M6', washer", "a' )", "it's", "x'", "a$'b",
  '브래킷', '螺栓零件', 'Ω', 'é', '✓', '한 글', '브래킷 A', '😀', '🔩 M6',
  `${'가나다 '.repeat(60)}${'x'.repeat(60)}`, 'second',
];

let kernel;
before(async () => {
  kernel = await createKernel(PACKAGE_FILES);
});

const stepFile = (name, text) => ({ documentId: 7, fileName: name, sourceBytes: text.length, solidWorks: false, companions: [] });
const decode = (bytes) => new TextDecoder().decode(bytes);

// STEP text written through the adapter; `build` gets the document and a box maker.
function stepOf(build) {
  const made = [];
  const box = (size, x = 0) => {
    const maker = new kernel.module.BRepPrimAPI_MakeBox(size, size, size);
    const shape = maker.Shape();
    maker.delete();
    const moved = kernel.transform(shape, [1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0]);
    kernel.release(shape);
    made.push(moved);
    return moved;
  };
  const doc = kernel.createXCAFDocument();
  try {
    build(doc, box);
    return doc.exportSTEP();
  } finally {
    doc.close();
    made.forEach((s) => kernel.release(s));
  }
}

// Open CASCADE 7.6's placed parts of a STEP text: [{path, product}].
function nativeInstances(text) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tessora-names-'));
  try {
    const file = path.join(dir, 'saved.step');
    writeFileSync(file, text);
    return execFileSync(OCCT_INSTANCES, [file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })
      .split('\n').filter(Boolean).map((line) => JSON.parse(line));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The names of a manifest's parts with the names of their parents below the root.
function partPaths(manifest) {
  const byId = new Map(manifest.nodes.map((n) => [n.id, n]));
  const up = (node) => (node.parentId === null ? [] : [...up(byId.get(node.parentId)), node.name]);
  return manifest.parts.map((p) => up(byId.get(p.nodeId)));
}

test('parts renamed to any name are all saved, and reopen under their names in both readers', { timeout: 120000 }, async (t) => {
  const source = stepOf((doc, box) => {
    const root = doc.addShape(null, { name: 'Root', assembly: true });
    NAMES.forEach((_, i) => {
      const part = doc.addShape(box(1, 3 * i), { name: `p${i}`, color: [0.2, 0.4, 0.6] });
      // Face colours made the builder's lookup of a misnamed part fail.
      if (i % 3 === 0) doc.addSubShape(part, 2, [1, 0, 0]);
      doc.addChild(root, part, { name: `p${i}` });
    });
  });
  const { manifest } = await load(stepFile('names.step', source), source, kernel);
  assert.equal(manifest.partCount, NAMES.length);
  const renamed = new Map(manifest.parts.map((p, i) => [p.nodeId, NAMES[i]]));
  const modelTree = manifest.nodes.map((n) => ({ ...n, name: renamed.get(n.id) ?? n.name }));
  const includedPartIds = manifest.parts.map((p) => p.id);
  const text = decode((await exportStep({ includedPartIds, modelTree, ...ZERO })).data);
  assert.doesNotMatch(text, /TESSORA_/);

  const reread = await load(stepFile('saved.step', text), text, kernel);
  assert.deepEqual(partPaths(reread.manifest), NAMES.map((name) => [name]));
  // Part colours and face colours came through the renaming too.
  reread.manifest.parts.forEach((p, i) => {
    assert.equal(p.color, '#336699', NAMES[i]);
    assert.equal(p.brepFaces.some((f) => f.color === '#ff0000'), i % 3 === 0, NAMES[i]);
  });

  await t.test('Open CASCADE 7.6', { skip: noNative }, () => {
    const instances = nativeInstances(text);
    assert.deepEqual(instances.map((i) => i.path), NAMES.map((name) => [name]));
    assert.deepEqual(instances.map((i) => i.product), NAMES);
  });
});

test('outside STEP text with names Open CASCADE misreads or drops opens under those names', async () => {
  // Written by another system: doubled apostrophes before ")" and ",", raw UTF-8 and \X2\
  // names without an ASCII letter, occurrences named so.
  const plain = stepOf((doc, box) => {
    const root = doc.addShape(null, { name: 'ROOT', assembly: true });
    ['ONE', 'TWO', 'THREE'].forEach((name, i) => doc.addChild(root, doc.addShape(box(1, 3 * i), { name }), { name: `${name}-OCC` }));
  });
  const outside = plain
    .replaceAll("'ONE-OCC'", "'Size (''L'')'").replaceAll("'ONE'", "'Bolt ''M6'', washer'")
    .replaceAll("'TWO-OCC'", "'\\X2\\BE0CB798D0B7\\X0\\'").replaceAll("'TWO'", "'P-2'")
    .replaceAll("'THREE-OCC'", "'✓'").replaceAll("'THREE'", "'螺栓零件'");
  const { manifest } = await load(stepFile('outside.step', outside), outside, kernel);
  assert.deepEqual(manifest.nodes.map((n) => n.name), ['ROOT', "Size ('L')", '브래킷', '✓']);
});

// A SolidWorks part whose bodies are numbered by their feature, opened from a stored display.
function multiBodyDisplay() {
  const square = { vertices: [0, 0, 0, 0.5, 0, 0, 0.5, 0.5, 0, 0, 0.5, 0], indices: [0, 1, 2, 0, 2, 3], faces: [2] };
  const bodies = [1, 2, 3, 4, 5].map((n) => ({
    id: 1 + n, parentId: 1, name: `Save Bodies2[${n}]`, mesh: 0, key: ['frame@part', `Save Bodies2[${n}]`], matrix: IDENTITY,
  }));
  return bundle({ nodes: [{ id: 1, parentId: null, name: 'frame', mesh: null }, ...bodies], meshes: [square] });
}

test('a multi-body part with bodies named "[n]" saves after a rename', async (t) => {
  const bodies = [0, 1, 2, 3, 4].map((i) => stepOf((doc, box) => doc.addShape(box(1, 3 * i), { name: `Save Bodies2[${i + 1}]` })));
  const swPart = { documentId: 5, fileName: 'frame.sldprt', sourceBytes: 99, solidWorks: true, companions: [] };
  const routes = {
    '/preview': () => new Response(multiBodyDisplay()),
    '/shapes': () => new Response(shapesBundle(bodies)),
  };
  const fetchFn = async (url) => routes[Object.keys(routes).find((suffix) => url.endsWith(suffix))]();
  const { manifest } = await openModel(swPart, fetchFn, kernel);
  const modelTree = manifest.nodes.map((n) => (n.parentId === null ? { ...n, name: 'frame [welded]' } : n));
  const written = await exportModel({ documentId: 5, includedPartIds: manifest.parts.map((p) => p.id), modelTree, ...ZERO }, fetchFn);
  const text = decode(written.data);
  const expected = [1, 2, 3, 4, 5].map((n) => [`Save Bodies2[${n}]`]);
  const reread = await load(stepFile('frame.step', text), text, kernel);
  assert.equal(reread.manifest.nodes[0].name, 'frame [welded]');
  assert.deepEqual(partPaths(reread.manifest), expected);

  await t.test('Open CASCADE 7.6', { skip: noNative }, () => {
    assert.deepEqual(nativeInstances(text).map((i) => i.path), expected);
  });
});

test('a built document that lacks a part fails the save and answers no text', () => {
  const oc = kernel.module;
  const build = oc.BuildAssemblyDocument;
  const make = (drop) => {
    // Stands in for a builder that loses a part or an occurrence it was given.
    oc.BuildAssemblyDocument = (json, shapes) => {
      const structure = JSON.parse(json);
      if (drop === 'part') structure.parts.pop();
      else structure.nodes.pop();
      return build(JSON.stringify(structure), shapes);
    };
    try {
      return stepOf((doc, box) => {
        const root = doc.addShape(null, { name: 'Root', assembly: true });
        doc.addChild(root, doc.addShape(box(1), { name: 'first' }), { name: 'first' });
        doc.addChild(root, doc.addShape(box(1, 3), { name: 'second' }), { name: 'second' });
      });
    } finally {
      oc.BuildAssemblyDocument = build;
    }
  };
  for (const drop of ['part', 'occurrence']) {
    assert.throws(() => make(drop), { message: KERNEL_MESSAGES.noStepDocument, operation: 'exportSTEP' }, drop);
  }
});
