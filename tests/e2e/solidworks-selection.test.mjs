// A selection of a real SolidWorks assembly saved as precise STEP through the editor: the cutting
// unit, in a copy of its folder that also holds the nut it records (01_02_17, absent from the
// samples) as the same part under its other name (01_01_11), opens from its stored display; a few
// parts are included (two of the four nuts, one of the four cutter heads, a ball inside one of
// the two bearings, the bearing ring) and "STEP 저장" writes them through the scripted zenity.
// Open CASCADE (Debian's, tests only) reads that file and the program's own STEP of the whole
// assembly: every included part is there, at the placed bounds its instance has in the whole
// export, and nothing else is. Then a SolidWorks 2020 bracket of two solids that only its stored
// display names: one body excluded, "STEP 저장" writes the other alone; one body renamed, "STEP
// 저장" writes both, the renamed one under its new name.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { decodeBundle } from '../../web/native-mesh.mjs';
import { scriptedZenity } from './scripted-zenity.mjs';
import {
  TESTDATA, OCCT_INSTANCES, missingPrerequisite, startProgram, browserSession, openEditor, saveScreenshot, idle,
  statusText, occtInstances,
} from './harness.mjs';

const WECYCLER = path.join(TESTDATA, 'solidworks/sw2016_wecycler');
const ASSEMBLY = '01_02_00-cutting_unit.SLDASM';
const NUT = '01_01_11-nut_M5-DIN934.SLDPRT';
const RECORDED_NUT = '01_02_17-nut_M5-DIN934.SLDPRT';
const TIMEOUT = 90000;

const BEARING = '01_02_05-deep_groove_ball_bearing_FAG6005_2Z-DIN625-1-4';
// Tree rows to include, by the names they show, each with its parent's when that is not the root.
const INCLUDED = [
  ['01_02_17-nut_M5-DIN934-1'],
  ['01_02_17-nut_M5-DIN934-3'],
  ['01_02_13-Cutter_head-2'],
  ['01_02_06-bearing_Ring-1'],
  [BEARING, 'deep groove ball bearing _03-1'],
];

const skip = missingPrerequisite()
  || (!existsSync(path.join(WECYCLER, ASSEMBLY)) && `${path.join(WECYCLER, ASSEMBLY)} is missing (../shared/testdata)`)
  || (!existsSync(OCCT_INSTANCES) && `${OCCT_INSTANCES} is not built`)
  || false;
const session = browserSession('tessora-e2e-sw-selection-');


// The tree's leaves in node order, each with the names from below the root down to it.
function leafPaths(nodes) {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const pathOf = (node) => (node.parentId === null ? [] : [...pathOf(byId.get(node.parentId)), node.name]);
  const parents = new Set(nodes.map((n) => n.parentId));
  return nodes.filter((n) => !parents.has(n.id)).map(pathOf);
}

// An instance's part: its name without SolidWorks' instance number.
const partOf = (name) => name.replace(/-\d+$/, '');

const diagonal = (box) => Math.hypot(box[3] - box[0], box[4] - box[1], box[5] - box[2]);
function union(boxes) {
  const out = [Infinity, Infinity, Infinity, -Infinity, -Infinity, -Infinity];
  for (const b of boxes) for (let a = 0; a < 3; a++) out[a] = Math.min(out[a], b[a]), out[a + 3] = Math.max(out[a + 3], b[a + 3]);
  return out;
}

// The tree list is virtual and draws its rows anew on each scroll event, which comes with the
// next frame: every scroll here waits for that frame. The row is found scrolling down from the
// top, then brought to the middle of the list, so that nothing scrolls while it is used.
const scrollList = (page, to) => page.locator('#part-list').evaluate((list, { rowTop, step }) => {
  const before = list.scrollTop;
  list.scrollTop = rowTop === undefined ? before + step * list.clientHeight : Math.max(0, rowTop - list.clientHeight / 2);
  const moved = list.scrollTop !== before;
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(moved))));
}, to);

async function shownRow(page, name) {
  const row = page.locator('#part-window .part-row').filter({ has: page.getByText(name, { exact: true }) }).first();
  await scrollList(page, { step: -1e6 });
  while (await row.count() === 0) assert.ok(await scrollList(page, { step: 0.5 }), `no row "${name}" in the tree`);
  await scrollList(page, { rowTop: await row.evaluate((element) => parseFloat(element.style.top)) });
  return row;
}

// Opens a row's children when they are closed.
async function expandRow(page, name) {
  const toggle = (await shownRow(page, name)).locator('.node-toggle');
  if (await toggle.getAttribute('aria-expanded') === 'false') await toggle.click();
}

// "STEP 저장" of the included parts into `file`, chosen in the scripted zenity's next dialog; the
// save must succeed without a page error.
async function saveStep(page, errors, zenity, file, screenshot) {
  zenity.choose(zenity.calls() + 1, [file]);
  await page.locator('#export-button').click();
  await page.waitForFunction(() => document.getElementById('status-text').textContent.startsWith('STEP 저장 완료')
    || document.querySelector('.status[data-tone="error"]'), null, { timeout: TIMEOUT });
  await idle(page, TIMEOUT);
  await saveScreenshot(page, screenshot);
  assert.match(await statusText(page), /^STEP 저장 완료/);
  assert.deepEqual(errors, []);
}

describe('a selection of the cutting unit saved as precise STEP', { skip }, () => {
  let folder;
  let program;
  let page;
  let errors;
  let zenity;
  let base;
  let leaves;
  let documentId;

  before(async () => {
    // Copies, since the program's reference index passes over links.
    folder = path.join(session.scratch, 'wecycler');
    mkdirSync(folder);
    for (const name of readdirSync(WECYCLER)) copyFileSync(path.join(WECYCLER, name), path.join(folder, name));
    copyFileSync(path.join(WECYCLER, NUT), path.join(folder, RECORDED_NUT));
    zenity = scriptedZenity(path.join(session.scratch, 'zenity'));
    program = startProgram([path.join(folder, ASSEMBLY)], { env: zenity.env });
    base = await program.url;
    ({ page, errors } = await openEditor(session.browser, base));
    await page.locator('#model-tab-1').waitFor({ timeout: TIMEOUT });
    await idle(page, TIMEOUT);
    // The tree the editor shows is the stored display's.
    [{ documentId }] = await (await fetch(`${base}api/initial`)).json();
    const preview = await fetch(`${base}api/documents/${documentId}/preview`);
    assert.equal(preview.status, 200, 'the copy with the nut has a stored display');
    leaves = leafPaths(decodeBundle(await preview.arrayBuffer()).header.nodes);
  });
  after(async () => {
    await program?.stop();
  });

  test('the included parts lie where the whole export places them, and nothing else is saved', async () => {
    const root = await shownRow(page, '01_02_00-cutting_unit');
    await root.locator('.node-check').uncheck();
    for (const name of ['01_02_00-cutting_unit', BEARING]) await expandRow(page, name);
    for (const names of INCLUDED) await (await shownRow(page, names.at(-1))).locator('.node-check').check();
    assert.equal(await page.locator('#selection-summary').textContent(), `${INCLUDED.length} / ${leaves.length} 포함`);

    const saved = path.join(session.scratch, 'selection.step');
    await saveStep(page, errors, zenity, saved, 'solidworks-selection-saved');

    // The program's own STEP of the whole assembly, as the editor would open it.
    const whole = path.join(session.scratch, 'whole.step');
    const source = await fetch(`${base}api/documents/${documentId}/source`);
    assert.equal(source.status, 200);
    writeFileSync(whole, Buffer.from(await source.arrayBuffer()));

    // The whole export places one instance per leaf of the tree, in the tree's order.
    const everything = await occtInstances(whole);
    assert.deepEqual(everything.map((i) => i.product), leaves.map((names) => partOf(names.at(-1))));
    const tolerance = 1e-3 * diagonal(union(everything.map((i) => i.box)));
    const wholeBox = new Map(leaves.map((names, k) => [names.join('/'), everything[k].box]));

    const selection = await occtInstances(saved);
    assert.deepEqual(selection.map((i) => i.path.join('/')).sort(), INCLUDED.map((names) => names.join('/')).sort());
    for (const instance of selection) {
      const expected = wholeBox.get(instance.path.join('/'));
      instance.box.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) <= tolerance,
        `${instance.path.join('/')}: coordinate ${i} is ${v}, the whole export's ${expected[i]}`));
    }
  });
});

const BRACKET = path.join(TESTDATA, 'solidworks/sw2020_ttop/gear servo bracket.SLDPRT');

// The placed bounds (mm) of a leaf of a decoded stored display, from its vertices.
function leafBounds(bundle, buffer, node) {
  const mesh = bundle.header.meshes[node.mesh];
  const vertices = new Float32Array(buffer, bundle.start + mesh.offset, 3 * mesh.vertices);
  const m = node.matrix;
  const box = [Infinity, Infinity, Infinity, -Infinity, -Infinity, -Infinity];
  for (let v = 0; v < vertices.length; v += 3) {
    for (let a = 0; a < 3; a++) {
      const placed = (m[4 * a] * vertices[v] + m[4 * a + 1] * vertices[v + 1] + m[4 * a + 2] * vertices[v + 2]) * 1000
        + m[4 * a + 3];
      box[a] = Math.min(box[a], placed);
      box[a + 3] = Math.max(box[a + 3], placed);
    }
  }
  return box;
}

describe('the bodies of a two-solid part saved as precise STEP: one alone, then one renamed', {
  skip: missingPrerequisite()
    || (!existsSync(BRACKET) && `${BRACKET} is missing (../shared/testdata)`)
    || (!existsSync(OCCT_INSTANCES) && `${OCCT_INSTANCES} is not built`)
    || false,
}, () => {
  let program;
  let page;
  let errors;
  let zenity;
  let bodies;

  before(async () => {
    zenity = scriptedZenity(path.join(session.scratch, 'bracket-zenity'));
    program = startProgram([BRACKET], { env: zenity.env });
    const base = await program.url;
    ({ page, errors } = await openEditor(session.browser, base));
    await page.locator('#model-tab-1').waitFor({ timeout: TIMEOUT });
    await idle(page, TIMEOUT);
    const [{ documentId }] = await (await fetch(`${base}api/initial`)).json();
    const buffer = await (await fetch(`${base}api/documents/${documentId}/preview`)).arrayBuffer();
    const bundle = decodeBundle(buffer);
    bodies = new Map(bundle.header.nodes.filter((n) => Array.isArray(n.key) && typeof n.key[1] === 'string')
      .map((n) => [n.name, leafBounds(bundle, buffer, n)]));
  });
  after(async () => {
    await program?.stop();
  });

  test('the body left included is the only solid of the file, where the display shows it', async () => {
    assert.deepEqual([...bodies.keys()].sort(), ['Boss.-Extru.1', 'Boss.-Extru.5']);
    await expandRow(page, 'gear servo bracket');
    await (await shownRow(page, 'Boss.-Extru.5')).locator('.node-check').uncheck();
    assert.equal(await page.locator('#selection-summary').textContent(), '1 / 2 포함');

    const saved = path.join(session.scratch, 'bracket-body.step');
    await saveStep(page, errors, zenity, saved, 'solidworks-body-saved');

    const [only, ...others] = await occtInstances(saved);
    assert.deepEqual(others, [], 'one solid in the file');
    const shown = bodies.get('Boss.-Extru.1');
    only.box.forEach((v, i) => assert.ok(Math.abs(v - shown[i]) <= 0.05,
      `coordinate ${i} is ${v}, the display body's ${shown[i]}`));
  });

  test('a body renamed in the tree is saved under its new name, beside the other body', async () => {
    const renamed = '덮개 · Cover "B" ✓';
    await (await shownRow(page, 'Boss.-Extru.5')).locator('.node-check').check();
    await (await shownRow(page, 'Boss.-Extru.5')).locator('.part-copy').click();
    await page.keyboard.press('F2');
    await page.locator('#tree-edit-name').fill(renamed);
    await page.keyboard.press('Enter');
    assert.equal(await statusText(page), '이름 변경 완료 · STEP 저장에도 반영됩니다.');
    assert.equal(await page.locator('#selection-summary').textContent(), '2 / 2 포함');

    const saved = path.join(session.scratch, 'bracket-renamed.step');
    await saveStep(page, errors, zenity, saved, 'solidworks-body-renamed');

    const solids = await occtInstances(saved);
    assert.deepEqual(solids.map((i) => i.product).sort(), ['Boss.-Extru.1', renamed].sort());
    for (const [name, shownAs] of [[renamed, 'Boss.-Extru.5'], ['Boss.-Extru.1', 'Boss.-Extru.1']]) {
      const { box } = solids.find((i) => i.product === name);
      const shown = bodies.get(shownAs);
      box.forEach((v, i) => assert.ok(Math.abs(v - shown[i]) <= 0.05,
        `${name}: coordinate ${i} is ${v}, the display body's ${shown[i]}`));
    }
  });
});
