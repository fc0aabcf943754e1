// Names that once lost parts or could not be opened again, given to parts and assemblies of the
// as1 assembly with F2: the saved STEP holds every part under its name, Open CASCADE 7.6 reads
// it so, and the program opens the saved file again with the same tree.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  TESTDATA, OCCT_INSTANCES, missingPrerequisite, startProgram, browserSession, openEditor, saveScreenshot, idle,
  statusText, captureSaves, saveStep, occtInstances,
} from './harness.mjs';

const AS1 = path.join(TESTDATA, 'step/cax-if/as1-oc-214.stp');
const LOAD_TIMEOUT = 90000;
const PART_COUNT = 18;
const TALL = { width: 1340, height: 1600 };

// Node ids of as1's tree (the order of the worker's walk) and their new names.
const RENAMES = [
  [2, '한 글'], // rod-assembly_1
  [3, 'Bracket [left]'], // nut_1
  [4, 'A]'], // nut_2
  [5, "Size ('L')"], // rod_1
  [7, "Note ('x'); /* draft"], // nut-bolt-assembly_1
  [8, '螺栓零件'], // bolt_1
  [9, '✓'], // nut_3
  [11, 'A{'], // bolt_1
  [12, 'Save Bodies2[1]'], // nut_3
  [16, "Bolt 'M6', washer"], // l-bracket_1
  [17, '브래킷'], // plate_1
  [20, 'é'], // bolt_1
  [21, '😀'], // nut_3
  [27, 'Ω'], // nut_3
  [28, `A"B \\ {x} ${'가'.repeat(120)}`], // l-bracket_1
];

const missing = missingPrerequisite()
  || (!existsSync(AS1) && `${AS1} is missing`)
  || (!existsSync(OCCT_INSTANCES) && `${OCCT_INSTANCES} is not built`)
  || false;
const session = browserSession('tessora-e2e-names-');

// The node's row; the page is tall enough to show the whole expanded tree of as1.
async function shownRow(page, nodeId) {
  const row = page.locator(`#part-window .part-row[data-node-id="${nodeId}"]`);
  await row.waitFor();
  return row;
}

// Every row of the fully expanded tree, in order: its name and its depth (from its indent).
async function treeRows(page) {
  const list = page.locator('#part-list');
  const found = new Map();
  await list.evaluate((element) => { element.scrollTop = 0; });
  for (let round = 0; round < 200; round += 1) {
    const closed = page.locator('#part-window .node-toggle[aria-expanded="false"]');
    if (await closed.count() > 0) {
      await closed.first().click();
      continue;
    }
    const rows = await page.locator('#part-window .part-row').evaluateAll((all) => all.map((r) => ({
      top: parseFloat(r.style.top), name: r.title, indent: r.style.paddingInlineStart,
    })));
    for (const r of rows) found.set(r.top, r);
    const moved = await list.evaluate((element) => {
      const before = element.scrollTop;
      element.scrollTop += element.clientHeight / 2;
      return element.scrollTop !== before;
    });
    if (!moved) break;
  }
  return [...found.entries()].sort((a, b) => a[0] - b[0]).map(([, r]) => ({ name: r.name, indent: parseFloat(/\d+(\.\d+)?px/.exec(r.indent)[0]) }));
}

// The rows as the names from the root down to each, sorted (siblings may come in another order).
function treePaths(rows) {
  const stack = [];
  const paths = rows.map(({ name, indent }) => {
    while (stack.length && stack.at(-1).indent >= indent) stack.pop();
    stack.push({ name, indent });
    return stack.map((entry) => entry.name).join(' / ');
  });
  return paths.sort();
}

describe('names of every kind through a save and a reopening', { skip: missing }, () => {
  let program;
  let reopened;
  let page;
  let errors;
  before(async () => {
    program = startProgram([AS1]);
    ({ page, errors } = await openEditor(session.browser, await program.url));
    await page.setViewportSize(TALL);
    await page.locator('#model-tab-1').waitFor({ timeout: LOAD_TIMEOUT });
    await idle(page, LOAD_TIMEOUT);
  });
  after(async () => {
    await program?.stop();
    await reopened?.stop();
  });

  test('renamed parts and assemblies are all saved and reopen under their names', { timeout: 300000 }, async () => {
    await treeRows(page); // expands every branch
    for (const [nodeId, name] of RENAMES) {
      const row = await shownRow(page, nodeId);
      await row.locator('.part-copy').click();
      await page.keyboard.press('F2');
      await page.locator('#tree-edit-name').fill(name);
      await page.keyboard.press('Enter');
      assert.equal(await page.locator('#tree-edit-dialog').isHidden(), true, name);
    }
    const expected = treePaths(await treeRows(page));
    assert.equal(expected.length, 28);
    for (const [, name] of RENAMES) assert.ok(expected.some((p) => p.endsWith(` / ${name}`)), name);

    const saved = await captureSaves(page);
    await saveStep(page, LOAD_TIMEOUT);
    assert.match(await statusText(page), /^STEP 저장 완료/);
    assert.equal(saved.length, 1);
    const file = path.join(session.scratch, 'renamed.step');
    writeFileSync(file, saved[0]);

    // Open CASCADE 7.6: every part, each under the names of its branch.
    const instances = await occtInstances(file);
    assert.equal(instances.length, PART_COUNT);
    const occurrenceNames = new Set(instances.flatMap((i) => i.path));
    for (const [, name] of RENAMES) assert.ok(occurrenceNames.has(name), `${name} in ${[...occurrenceNames].join(' | ')}`);

    // The program opens the saved file again with the same tree.
    reopened = startProgram([file]);
    const again = await openEditor(session.browser, await reopened.url);
    await again.page.setViewportSize(TALL);
    await again.page.locator('#model-tab-1').waitFor({ timeout: LOAD_TIMEOUT });
    await idle(again.page, LOAD_TIMEOUT);
    assert.deepEqual(treePaths(await treeRows(again.page)), expected);
    await saveScreenshot(again.page, 'names-reopened');
    assert.deepEqual(again.errors, []);
    assert.deepEqual(errors, []);
  });
});
