// The model tree in a real browser against the real program: selecting in the tree and the
// view, rectangles, inclusion, the context menu, the edit dialog, undo and redo, the edit
// history's limit, switching tabs, and the edits reaching the STEP the page saves.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { boxStep } from './fixtures.mjs';
import {
  TESTDATA, missingPrerequisite, startProgram, browserSession, openEditor, saveScreenshot, idle, statusText,
  exposeEditorListener, captureSaves, framesDrawn,
} from './harness.mjs';
import { decodeStepString, readStepLabels } from '../../web/step-products.mjs';

const AS1 = path.join(TESTDATA, 'step/cax-if/as1-oc-214.stp');
const MARKUP_NAME = '<b>Bold</b> & <img src=x onerror="window.injected=1"> part';
const LOAD_TIMEOUT = 90000;
const SAVE_TIMEOUT = 60000;
const PART_COUNT = 18;

const missing = missingPrerequisite() || false;
const skipAs1 = missing || (!existsSync(AS1) && `${AS1} is missing`) || false;

const session = browserSession('tessora-e2e-tree-');
const summary = (page) => page.locator('#selection-summary').textContent();
const rows = (page) => page.locator('#part-window .part-row');
const rowNames = (page, selector = '') => page.locator(`#part-window .part-row${selector} .part-copy strong`).allTextContents();
const selectedNames = (page) => rowNames(page, '.selected');
// The nth shown row with this name (names repeat in an assembly).
const row = (page, name, nth = 0) => rows(page).filter({ has: page.getByText(name, { exact: true }) }).nth(nth);
const clickRow = (page, name, modifiers = [], nth = 0) => row(page, name, nth).locator('.part-copy').click({ modifiers });
const toggle = (page, name) => row(page, name).locator('.node-toggle').click();

// Expands rows until every shown branch is open (the list is virtual: only rows near the
// scroll position exist, so it scrolls down as it goes).
async function expandAll(page) {
  for (let round = 0; round < 50; round += 1) {
    const closed = page.locator('#part-window .node-toggle[aria-expanded="false"]');
    if (await closed.count() === 0) {
      const list = page.locator('#part-list');
      const moved = await list.evaluate((element) => {
        const before = element.scrollTop;
        element.scrollTop += element.clientHeight / 2;
        return element.scrollTop !== before;
      });
      if (!moved) break;
      continue;
    }
    await closed.first().click();
  }
  await page.locator('#part-list').evaluate((element) => { element.scrollTop = 0; });
}

async function collapseAll(page) {
  await page.locator('#part-list').evaluate((element) => { element.scrollTop = 0; });
  const open = page.locator('#part-window .node-toggle[aria-expanded="true"]');
  while (await open.count() > 0) await open.last().click();
}

async function canvasBox(page) {
  return page.locator('#canvas-host canvas').boundingBox();
}

// The mouse takes modifiers only from keys held on the keyboard.
async function withKeys(page, keys, action) {
  for (const key of keys) await page.keyboard.down(key);
  try {
    await action();
  } finally {
    for (const key of keys) await page.keyboard.up(key);
  }
}

const clickView = (page, point, keys = []) => withKeys(page, keys, () => page.mouse.click(point.x, point.y));

async function drag(page, from, to, keys = []) {
  await withKeys(page, keys, async () => {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 8 });
    await page.mouse.up();
  });
}

async function saveCompleted(page, saved, count) {
  await page.waitForFunction(() => /^STEP 저장 완료/.test(document.getElementById('status-text').textContent), null, { timeout: SAVE_TIMEOUT });
  await idle(page);
  assert.equal(saved.length, count);
  return saved[count - 1];
}

// Product names of a STEP text, and the names of the products marked as merged.
function stepProducts(text) {
  const names = [];
  const pattern = /#\d+\s*=\s*PRODUCT\s*\(\s*'((?:[^']|'')*)'\s*,\s*'((?:[^']|'')*)'/gi;
  for (const match of text.matchAll(pattern)) names.push(decodeStepString(match[2]).replaceAll("''", "'"));
  const merged = [...readStepLabels(text).labels.values()].filter((info) => info.merged).map((info) => info.name);
  return { names, merged };
}

async function editDialog(page, { name, parent } = {}) {
  const dialog = page.locator('#tree-edit-dialog');
  await dialog.waitFor({ state: 'visible' });
  if (name !== undefined) await page.locator('#tree-edit-name').fill(name);
  if (parent !== undefined) await page.locator('#tree-edit-parent').selectOption({ label: parent });
  await dialog.locator('button[type="submit"]').click();
}

describe('editing the tree of the as1 assembly', { skip: skipAs1 }, () => {
  let program;
  let page;
  let errors;
  let saved;
  before(async () => {
    const markup = path.join(session.scratch, 'markup.step');
    writeFileSync(markup, boxStep(MARKUP_NAME));
    program = startProgram([AS1, markup]);
    ({ page, errors } = await openEditor(session.browser, await program.url));
    saved = await captureSaves(page);
    await page.locator('#model-tab-2').waitFor({ timeout: LOAD_TIMEOUT });
    await idle(page, LOAD_TIMEOUT);
    await page.locator('#model-tab-1').click();
    await toggle(page, 'as1');
    await toggle(page, 'rod-assembly_1');
  });
  after(async () => {
    await program?.stop();
  });

  test('Shift-click ranges in the tree: no anchor, an anchor in a collapsed branch, Ctrl+Shift adds', async () => {
    assert.deepEqual(await rowNames(page), [
      'as1', 'rod-assembly_1', 'nut_1', 'nut_2', 'rod_1', 'l-bracket-assembly_1', 'plate_1', 'l-bracket-assembly_2',
    ]);
    // Without an anchor Shift selects the one row, which becomes the anchor.
    await clickRow(page, 'nut_2', ['Shift']);
    assert.deepEqual(await selectedNames(page), ['nut_2']);
    await clickRow(page, 'l-bracket-assembly_1', ['Shift']);
    assert.deepEqual(await selectedNames(page), ['nut_2', 'rod_1', 'l-bracket-assembly_1']);
    // The anchor stays after a range; Ctrl+Shift adds the range to the selection.
    await clickRow(page, 'plate_1');
    await clickRow(page, 'nut_1', ['Control', 'Shift']);
    assert.deepEqual(await selectedNames(page), ['nut_1', 'nut_2', 'rod_1', 'l-bracket-assembly_1', 'plate_1']);
    await clickRow(page, 'as1', ['Control']);
    assert.deepEqual(await selectedNames(page), ['as1', 'nut_1', 'nut_2', 'rod_1', 'l-bracket-assembly_1', 'plate_1']);

    // An anchor hidden in a collapsed branch: Shift selects only the clicked row.
    await clickRow(page, 'nut_1');
    await toggle(page, 'rod-assembly_1');
    assert.equal(await row(page, 'rod-assembly_1').getAttribute('class'), 'part-row contains-selection');
    assert.equal(await row(page, 'rod-assembly_1').locator('.selection-note').textContent(), '선택 부품 포함');
    await clickRow(page, 'plate_1', ['Shift']);
    assert.deepEqual(await selectedNames(page), ['plate_1']);
    await clickRow(page, 'l-bracket-assembly_1', ['Shift']);
    assert.deepEqual(await selectedNames(page), ['l-bracket-assembly_1', 'plate_1']);
    await toggle(page, 'rod-assembly_1');
    assert.equal(await page.locator('#tree-merge').isEnabled(), true);
    assert.equal(await page.locator('#tree-rename').isEnabled(), false);
  });

  test('view clicks select a part, Shift toggles it, empty space clears, a click after orbiting does nothing', async () => {
    const box = await canvasBox(page);
    const centre = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const corner = { x: box.x + 5, y: box.y + 5 };
    await clickView(page, centre);
    const [hit] = await selectedNames(page);
    assert.ok(hit, 'the centre of the view shows a part');
    assert.equal((await selectedNames(page)).length, 1);
    await clickView(page, centre, ['Shift']);
    assert.deepEqual(await selectedNames(page), []);
    await clickView(page, centre, ['Shift']);
    await clickView(page, corner, ['Control']);
    assert.deepEqual(await selectedNames(page), [hit], 'empty space with a modifier keeps the selection');
    await clickView(page, centre, ['Control']);
    assert.deepEqual(await selectedNames(page), []);
    await clickView(page, centre, ['Control']);
    await clickView(page, corner);
    assert.deepEqual(await selectedNames(page), [], 'empty space clears the selection');
    // Orbiting with the left button ends in a click that selects nothing.
    await drag(page, centre, { x: centre.x + 40, y: centre.y + 10 });
    assert.deepEqual(await selectedNames(page), []);
    await page.locator('#fit-all').click();
  });

  test('rectangles: window and crossing, Shift adds, a 3 px drag selects nothing, Escape ends the mode', async () => {
    const box = await canvasBox(page);
    const at = (fx, fy) => ({ x: box.x + box.width * fx, y: box.y + box.height * fy });
    assert.equal(await page.locator('#drag-select').isEnabled(), true);
    await page.locator('#drag-select').click();
    assert.equal(await page.locator('#drag-select').getAttribute('aria-pressed'), 'true');
    assert.equal(await page.locator('#drag-select').getAttribute('data-tooltip'), '드래그 선택 종료 (Esc)');
    assert.match(await statusText(page), /^드래그 선택 · 왼쪽→오른쪽: 전체 포함/);

    await drag(page, at(0.01, 0.01), at(0.99, 0.99));
    assert.equal(await statusText(page), `전체 포함 선택 · ${PART_COUNT}개 부품`);
    // A window around the middle takes fewer parts than one crossing the same area.
    await drag(page, at(0.4, 0.4), at(0.6, 0.6));
    const windowCount = Number(/· (\d+)개 부품$/.exec(await statusText(page))[1]);
    await drag(page, at(0.6, 0.6), at(0.4, 0.4));
    const crossing = /^일부 교차 선택 · (\d+)개 부품$/.exec(await statusText(page));
    assert.ok(crossing, await statusText(page));
    assert.ok(Number(crossing[1]) > windowCount, `${crossing[1]} crossing, ${windowCount} inside`);
    // While dragging, the rectangle shows its kind.
    await page.mouse.move(at(0.7, 0.7).x, at(0.7, 0.7).y);
    await page.mouse.down();
    await page.mouse.move(at(0.5, 0.5).x, at(0.5, 0.5).y, { steps: 4 });
    assert.equal(await page.locator('#selection-rectangle').getAttribute('class'), 'selection-rectangle crossing');
    assert.equal(await page.locator('#selection-rectangle span').textContent(), '일부 교차 선택');
    await page.mouse.up();
    assert.equal(await page.locator('#selection-rectangle').isHidden(), true);

    // A corner rectangle with Shift adds to the selection.
    const before = await statusText(page);
    await drag(page, at(0.95, 0.95), at(0.3, 0.3), ['Shift']);
    assert.match(await statusText(page), /^일부 교차 선택 · \d+개 부품 추가$/);

    // Long but only 3 px high: nothing changes.
    const status = await statusText(page);
    await drag(page, at(0.1, 0.5), { x: at(0.9, 0.5).x, y: at(0.9, 0.5).y + 3 });
    assert.equal(await statusText(page), status);
    assert.notEqual(status, before);

    await page.keyboard.press('Escape');
    assert.equal(await statusText(page), '드래그 선택을 종료했습니다.');
    assert.equal(await page.locator('#drag-select').getAttribute('aria-pressed'), 'false');
    assert.equal(await page.locator('#drag-select').getAttribute('data-tooltip'), '드래그 선택 (Alt + 드래그)');

    // Alt+drag selects without the mode; a plain drag orbits again.
    await drag(page, at(0.01, 0.01), at(0.99, 0.99), ['Alt']);
    assert.equal(await statusText(page), `전체 포함 선택 · ${PART_COUNT}개 부품`);
    await drag(page, at(0.3, 0.3), at(0.5, 0.35));
    assert.equal(await statusText(page), `전체 포함 선택 · ${PART_COUNT}개 부품`);
    await page.locator('#fit-all').click();
    await clickView(page, { x: box.x + 5, y: box.y + 5 });
  });

  test('the include box and Delete exclude parts as undoable edits', async () => {
    assert.equal(await summary(page), `${PART_COUNT} / ${PART_COUNT} 포함`);
    await row(page, 'rod-assembly_1').locator('.node-check').uncheck();
    assert.equal(await summary(page), `${PART_COUNT - 3} / ${PART_COUNT} 포함`);
    assert.match(await row(page, 'rod-assembly_1').getAttribute('class'), /\bexcluded\b/);
    assert.match(await row(page, 'as1').getAttribute('class'), /\bpartial\b/);
    assert.equal(await row(page, 'as1').locator('.node-check').evaluate((box) => box.indeterminate), true);

    await clickRow(page, 'plate_1');
    await page.keyboard.press('Delete');
    assert.equal(await statusText(page), '선택한 1개 부품을 숨겼습니다.');
    assert.equal(await summary(page), `${PART_COUNT - 4} / ${PART_COUNT} 포함`);
    assert.deepEqual(await selectedNames(page), []);

    await page.keyboard.press('Control+z');
    assert.equal(await statusText(page), '되돌리기 · 부품 숨김');
    assert.equal(await summary(page), `${PART_COUNT - 3} / ${PART_COUNT} 포함`);
    await page.keyboard.press('Control+y');
    assert.equal(await statusText(page), '다시 실행 · 부품 숨김');
    await page.keyboard.press('Control+Shift+z');
    assert.equal(await statusText(page), '다시 실행할 작업이 없습니다.');
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Control+z');
    assert.equal(await statusText(page), '되돌리기 · 부품 숨김');
    assert.equal(await summary(page), `${PART_COUNT} / ${PART_COUNT} 포함`);

    // Hiding a part that is excluded already records nothing but still reports it.
    await row(page, 'plate_1').locator('.node-check').uncheck();
    await clickRow(page, 'plate_1');
    await page.keyboard.press('Delete');
    assert.equal(await statusText(page), '선택한 1개 부품을 숨겼습니다.');
    assert.deepEqual(await selectedNames(page), []);
    await page.keyboard.press('Control+z');
    assert.equal(await statusText(page), '되돌리기 · 부품 숨김');
    assert.equal(await summary(page), `${PART_COUNT} / ${PART_COUNT} 포함`, 'the undo took back the include box');
  });

  test('the context menu: entry states, summary, placement inside the window, hiding', async () => {
    await row(page, 'rod_1').locator('.node-check').uncheck();
    await row(page, 'as1').click({ button: 'right' });
    const menu = page.locator('#viewer-context-menu');
    assert.equal(await menu.isVisible(), true);
    assert.deepEqual(await selectedNames(page), ['as1']);
    assert.equal(await page.locator('#context-summary').textContent(), `${PART_COUNT}개 부품만 STEP으로 저장합니다. (현재 포함 ${PART_COUNT - 1}개)`);
    const enabled = async () => Object.fromEntries(await Promise.all(
      ['merge', 'create', 'rename', 'move', 'export', 'hide'].map(async (entry) => [entry, await page.locator(`#context-${entry}`).isEnabled()]),
    ));
    assert.deepEqual(await enabled(), { merge: true, create: true, rename: true, move: true, export: true, hide: true });
    await page.keyboard.press('Escape');
    assert.equal(await menu.isHidden(), true);

    await clickRow(page, 'nut_1');
    await row(page, 'rod_1').click({ button: 'right', position: { x: 200, y: 10 } });
    assert.deepEqual(await selectedNames(page), ['rod_1'], 'an unselected row is selected for its menu');
    assert.equal(await page.locator('#context-summary').textContent(), '1개 부품만 STEP으로 저장합니다. (현재 포함 0개)');
    assert.deepEqual(await enabled(), { merge: false, create: true, rename: true, move: true, export: true, hide: true });
    await page.mouse.click(5, 400);
    assert.equal(await menu.isHidden(), true, 'a press outside hides the menu');

    // A row near the window's bottom right corner: the menu stays 8 px inside.
    await toggle(page, 'l-bracket-assembly_1');
    await page.setViewportSize({ width: 1340, height: 420 });
    const list = page.locator('#part-list');
    await list.evaluate((element) => { element.scrollTop = element.scrollHeight; });
    const bottom = await list.boundingBox();
    assert.ok(bottom.height < 12 * 28, 'the rows fill the short list');
    await page.mouse.click(1340 - 12, bottom.y + bottom.height - 6, { button: 'right' });
    assert.equal(await menu.isVisible(), true);
    const placed = await menu.boundingBox();
    assert.ok(placed.x + placed.width <= 1340 - 8 + 0.5 && placed.y + placed.height <= 420 - 8 + 0.5, JSON.stringify(placed));
    assert.ok(placed.x >= 8 && placed.y >= 8, JSON.stringify(placed));
    await page.keyboard.press('Escape');
    await page.setViewportSize({ width: 1340, height: 820 });
    await list.evaluate((element) => { element.scrollTop = 0; });
    await toggle(page, 'l-bracket-assembly_1');

    // A selected branch keeps the selection; "숨김" hides it.
    await clickRow(page, 'nut_1');
    await clickRow(page, 'nut_2', ['Control']);
    await row(page, 'nut_2').click({ button: 'right' });
    assert.deepEqual(await selectedNames(page), ['nut_1', 'nut_2']);
    assert.equal(await page.locator('#context-merge').isEnabled(), true);
    await page.locator('#context-hide').click();
    assert.equal(await statusText(page), '선택한 2개 부품을 숨겼습니다.');
    assert.equal(await menu.isHidden(), true);
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Control+z');
    assert.equal(await summary(page), `${PART_COUNT} / ${PART_COUNT} 포함`);
  });

  test('"이 항목만 내보내기" saves the parts of one branch', async () => {
    await row(page, 'rod-assembly_1').click({ button: 'right' });
    await page.locator('#context-export').click();
    const text = await saveCompleted(page, saved, 1);
    const { names } = stepProducts(text);
    assert.ok(names.includes('rod_1') && names.includes('nut_2'), names.join(', '));
    assert.ok(!names.includes('plate_1') && !names.some((name) => name.startsWith('bolt')), names.join(', '));
  });

  test('rename, group, move and merge through the dialog; undo and redo; the save carries them', async () => {
    // Rename with F2; the name field starts with the name, selected.
    await clickRow(page, 'rod_1');
    await page.keyboard.press('F2');
    assert.equal(await page.locator('#tree-edit-title').textContent(), '이름 변경');
    assert.equal(await page.locator('#tree-parent-field').isHidden(), true);
    assert.equal(await page.locator('#tree-edit-name').inputValue(), 'rod_1');
    assert.deepEqual(await page.locator('#tree-edit-name').evaluate((input) => [input.selectionStart, input.selectionEnd, document.activeElement === input]), [0, 5, true]);
    await page.keyboard.type('Main Rod');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#tree-edit-dialog').isHidden(), true);
    assert.equal(await statusText(page), '이름 변경 완료 · STEP 저장에도 반영됩니다.');
    assert.deepEqual(await selectedNames(page), ['Main Rod']);

    // Group the two nuts; a blank name keeps the dialog open with the error.
    await clickRow(page, 'nut_1');
    await clickRow(page, 'nut_2', ['Control']);
    await page.locator('#tree-create').click();
    assert.equal(await page.locator('#tree-edit-description').textContent(), '2개 선택 항목을 새 그룹으로 묶습니다. 선택 없이 만들면 빈 그룹을 만듭니다. 비어 있는 그룹은 STEP 저장에서 제외됩니다.');
    assert.equal(await page.locator('#tree-edit-name').inputValue(), '새 그룹');
    assert.equal(await page.locator('#tree-edit-parent').inputValue(), String(await row(page, 'rod-assembly_1').getAttribute('data-node-id')));
    await editDialog(page, { name: '   ' });
    assert.equal(await page.locator('#tree-edit-error').textContent(), '오류 · 이름을 입력하세요. 줄바꿈과 제어 문자는 사용할 수 없습니다.');
    assert.equal(await page.locator('#tree-edit-dialog').isVisible(), true);
    await editDialog(page, { name: ' Nuts ' });
    assert.equal(await statusText(page), '그룹 만들기 완료 · STEP 저장에도 반영됩니다.');
    assert.deepEqual(await selectedNames(page), ['Nuts']);
    assert.deepEqual(await rowNames(page), [
      'as1', 'rod-assembly_1', 'Main Rod', 'Nuts', 'nut_1', 'nut_2', 'l-bracket-assembly_1', 'plate_1', 'l-bracket-assembly_2',
    ]);

    // Move the plate into the new group through the parent list of paths.
    await clickRow(page, 'plate_1');
    await page.locator('#tree-move').click();
    assert.equal(await page.locator('#tree-name-field').isHidden(), true);
    const paths = await page.locator('#tree-edit-parent option').allTextContents();
    assert.ok(paths.includes('최상위') && paths.includes('as1 / rod-assembly_1 / Nuts'), paths.join(' | '));
    assert.ok(!paths.some((entry) => entry.endsWith('plate_1')), 'a part is never a destination');
    await editDialog(page, { parent: 'as1 / rod-assembly_1 / Nuts' });
    assert.equal(await statusText(page), '그룹 이동 완료 · STEP 저장에도 반영됩니다.');
    assert.deepEqual(await rowNames(page), [
      'as1', 'rod-assembly_1', 'Main Rod', 'Nuts', 'nut_1', 'nut_2', 'plate_1', 'l-bracket-assembly_1', 'l-bracket-assembly_2',
    ]);

    // Merge a whole sub-assembly, one of whose branches was excluded.
    await toggle(page, 'l-bracket-assembly_2');
    await row(page, 'nut-bolt-assembly_1').locator('.node-check').uncheck();
    assert.equal(await summary(page), `${PART_COUNT - 2} / ${PART_COUNT} 포함`);
    await clickRow(page, 'l-bracket-assembly_2');
    // The proposed name becomes the part's name: in English it is English.
    await page.locator('[data-language]').selectOption('en');
    await page.locator('#tree-merge').click();
    assert.equal(await page.locator('#tree-edit-name').inputValue(), 'Merged part');
    await page.locator('#tree-edit-cancel').click();
    await page.locator('[data-language]').selectOption('ko');
    await page.locator('#tree-merge').click();
    assert.match(await page.locator('#tree-edit-description').textContent(), /^7개 부품을 위치와 색상을 유지한 하나의 부품으로 합칩니다\./);
    assert.equal(await page.locator('#tree-edit-name').inputValue(), '합친 부품');
    await editDialog(page, { name: 'Bracket Block' });
    assert.equal(await statusText(page), '부품 합치기 완료 · STEP 저장에도 반영됩니다.');
    assert.equal(await summary(page), `${PART_COUNT - 6} / ${PART_COUNT - 6} 포함`, 'the merged part is included');
    assert.deepEqual(await selectedNames(page), ['Bracket Block']);
    assert.equal(await row(page, 'Bracket Block').locator('.part-count').textContent(), '1개');

    // Undo brings the parts back with their inclusion, and the nodes after their siblings.
    await page.keyboard.press('Control+z');
    assert.equal(await statusText(page), '되돌리기 · 부품 합치기');
    assert.equal(await summary(page), `${PART_COUNT - 2} / ${PART_COUNT} 포함`);
    assert.equal(await row(page, 'Bracket Block').count(), 0);
    assert.equal(await row(page, 'l-bracket-assembly_2').locator('.part-count').textContent(), '7개');
    await page.keyboard.press('Control+y');
    assert.equal(await statusText(page), '다시 실행 · 부품 합치기');
    assert.equal(await summary(page), `${PART_COUNT - 6} / ${PART_COUNT - 6} 포함`);
    await saveScreenshot(page, 'tree-edits');

    await page.locator('#export-button').click();
    const { names, merged } = stepProducts(await saveCompleted(page, saved, 2));
    assert.deepEqual(merged, ['Bracket Block']);
    assert.equal(names.filter((name) => name === 'Bracket Block').length, 1);
    for (const name of ['Main Rod', 'Nuts', 'plate_1', 'as1', 'rod-assembly_1', 'l-bracket-assembly_1']) {
      assert.ok(names.includes(name), `${name} in ${names.join(', ')}`);
    }
    for (const name of ['rod_1', 'l-bracket-assembly_2']) assert.ok(!names.includes(name), `${name} is gone`);
    assert.deepEqual(errors, []);
  });

  test('after 101 edits the oldest can no longer be undone', async () => {
    // Start from a state no earlier edit can return to: everything excluded.
    for (let edit = 0; edit < 101; edit += 1) {
      await page.locator(edit % 2 === 0 ? '#select-none' : '#select-all').click();
    }
    assert.equal(await summary(page), `0 / ${PART_COUNT - 6} 포함`);
    for (let undo = 0; undo < 100; undo += 1) await page.keyboard.press('Control+z');
    assert.equal(await summary(page), `0 / ${PART_COUNT - 6} 포함`, 'the 100th undo returns to after the first edit');
    await page.keyboard.press('Control+z');
    assert.equal(await statusText(page), '되돌릴 작업이 없습니다.');
    assert.equal(await summary(page), `0 / ${PART_COUNT - 6} 포함`);
    // A new edit empties the redo list.
    await page.locator('#select-all').click();
    await page.keyboard.press('Control+y');
    assert.equal(await statusText(page), '다시 실행할 작업이 없습니다.');
  });

  test('switching to a short tree and back keeps camera, scroll, expansion, selection and status', async () => {
    // A low window, so the edited tree is longer than its list.
    await page.setViewportSize({ width: 1340, height: 560 });
    await page.locator('#fit-all').click();
    await expandAll(page);
    const list = page.locator('#part-list');
    await list.evaluate((element) => { element.scrollTop = element.scrollHeight; });
    await framesDrawn(page);
    await rows(page).last().locator('.part-copy').click();
    const box = await canvasBox(page);
    await drag(page, { x: box.x + 300, y: box.y + 300 }, { x: box.x + 360, y: box.y + 280 });
    const snapshot = async () => ({
      scroll: await list.evaluate((element) => element.scrollTop),
      expanded: await page.locator('#part-window .node-toggle[aria-expanded="true"]').count(),
      rows: await rowNames(page),
      selected: await selectedNames(page),
      status: await statusText(page),
      view: (await page.locator('#canvas-host canvas').screenshot()).toString('base64'),
    });
    const long = await snapshot();
    assert.ok(long.scroll > 0, 'the long tree is scrolled');

    await page.locator('#model-tab-2').click();
    assert.equal(await list.evaluate((element) => element.scrollTop), 0);
    assert.deepEqual(await rowNames(page), [MARKUP_NAME]);
    await page.locator('#model-tab-1').click();
    await framesDrawn(page);
    const back = await snapshot();
    assert.deepEqual({ ...back, view: back.view === long.view }, { ...long, view: true });
    await collapseAll(page);
    await page.setViewportSize({ width: 1340, height: 820 });
  });

  test('a name holding markup stays text in the rows, the name field and the parent list', async () => {
    await page.locator('#model-tab-2').click();
    await clickRow(page, MARKUP_NAME);
    await page.keyboard.press('F2');
    assert.equal(await page.locator('#tree-edit-name').inputValue(), MARKUP_NAME);
    await page.locator('#tree-edit-cancel').click();
    // A group named with markup, then the parent list of a move.
    await page.locator('#tree-create').click();
    await editDialog(page, { name: MARKUP_NAME });
    await clickRow(page, MARKUP_NAME, [], 1);
    await page.locator('#tree-move').click();
    assert.deepEqual(await page.locator('#tree-edit-parent option').allTextContents(), ['최상위', MARKUP_NAME]);
    await page.locator('#tree-edit-cancel').click();
    assert.equal(await page.locator('#tree-edit-dialog').isHidden(), true);
    assert.deepEqual(await rowNames(page), [MARKUP_NAME, MARKUP_NAME]);
    assert.equal(await page.locator('#part-window img, #part-window b, #tree-edit-dialog img, #tree-edit-dialog b').count(), 0);
    assert.equal(await page.evaluate(() => window.injected), undefined);
    assert.deepEqual(errors, []);
  });
});

// Runs in the page: hands the editor a model as the host would, three 10 mm boxes whose last
// two arrive merged under one node (as a model saved with merged parts would), then ends busy.
async function deliverMergedModel() {
  const box = (x) => {
    const positions = new Float32Array(24);
    for (let corner = 0; corner < 8; corner += 1) {
      positions.set([x + (corner & 1) * 10, ((corner >> 1) & 1) * 10, ((corner >> 2) & 1) * 10], corner * 3);
    }
    const indices = new Uint32Array([0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5]);
    return { positions, indices, normals: null, straightEdges: null };
  };
  const part = (id, nodeId, color) => ({
    id, nodeId, name: `part ${id}`, color, vertexCount: 8, indexCount: 36, triangleCount: 12, brepFaces: [{ first: 0, last: 11, planar: true }],
  });
  const manifest = {
    version: 1, sourceName: 'merged.step', sourceBytes: 0, partCount: 3, nodeCount: 3, vertexCount: 24, triangleCount: 36,
    bounds: { min: [0, 0, 0], max: [50, 10, 10] },
    parts: [part(1, 1, '#ff0000'), part(2, 11, '#00ff00'), part(3, 11, '#0000ff')],
    nodes: [
      { id: 10, parentId: null, name: 'Top', kind: 'assembly', partIds: [] },
      { id: 1, parentId: 10, name: 'one', kind: 'solid', partIds: [1] },
      { id: 11, parentId: 10, name: 'Joined', kind: 'merged', partIds: [2, 3] },
    ],
  };
  await window.editorListener({
    data: { type: 'loadComplete', documentId: 77, fileName: 'merged.step', sourcePath: '', manifest, geometryParts: [box(0), box(20), box(40)] },
  });
  await window.editorListener({ data: { type: 'busy', value: false } });
}

describe('a model that arrives with merged parts', { skip: missing }, () => {
  let program;
  let page;
  let errors;
  const lastExport = () => page.evaluate(() => window.editorCommands.filter((message) => message.command === 'exportStep').at(-1));
  before(async () => {
    program = startProgram([]);
    ({ page, errors } = await openEditor(session.browser, await program.url, { init: exposeEditorListener }));
    await page.waitForFunction(() => typeof window.editorListener === 'function');
    await page.evaluate(deliverMergedModel);
    await idle(page);
  });
  after(async () => {
    await program?.stop();
  });

  test('opens with one part for the merged node, which stands for its sources when saved', async () => {
    assert.equal(await statusText(page), '미리보기 준비 완료 · 부품 2개 · 트리 항목 3개');
    assert.equal(await summary(page), '2 / 2 포함');
    await toggle(page, 'Top');
    assert.deepEqual(await rowNames(page), ['Top', 'one', 'Joined']);
    assert.equal(await row(page, 'Joined').locator('.part-count').textContent(), '1개');
    await page.keyboard.press('Control+z');
    assert.equal(await statusText(page), '되돌릴 작업이 없습니다.', 'joining them again is no edit');

    await page.locator('#export-button').click();
    const request = await lastExport();
    assert.deepEqual(request.includedPartIds, [1, 2, 3]);
    assert.deepEqual(request.modelTree, [
      { id: 10, parentId: null, name: 'Top', kind: 'assembly' },
      { id: 1, parentId: 10, name: 'one', kind: 'solid' },
      { id: 11, parentId: 10, name: 'Joined', kind: 'merged', partIds: [2, 3] },
    ]);
    await idle(page);
  });

  test('merging it with another part carries its sources; undo and redo swap the parts', async () => {
    await clickRow(page, 'one');
    await clickRow(page, 'Joined', ['Control']);
    await page.locator('#tree-merge').click();
    await editDialog(page, { name: 'All' });
    assert.equal(await summary(page), '1 / 1 포함');
    await page.locator('#export-button').click();
    let request = await lastExport();
    assert.deepEqual(request.includedPartIds, [1, 2, 3]);
    assert.deepEqual(request.modelTree.at(-1), { id: -1, parentId: 10, name: 'All', kind: 'merged', partIds: [1, 2, 3] });
    await idle(page);

    await page.keyboard.press('Control+z');
    assert.equal(await summary(page), '2 / 2 포함');
    assert.deepEqual(await rowNames(page), ['Top', 'one', 'Joined']);
    // New ids are never reused: a group made now takes -2.
    await clickRow(page, 'one');
    await page.locator('#tree-create').click();
    await editDialog(page, { name: 'Wrapper' });
    await page.locator('#export-button').click();
    request = await lastExport();
    assert.deepEqual(request.modelTree.find((node) => node.name === 'Wrapper'), { id: -2, parentId: 10, name: 'Wrapper', kind: 'assembly' });
    await idle(page);
    assert.deepEqual(errors, []);
  });
});
