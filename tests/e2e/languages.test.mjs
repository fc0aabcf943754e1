// The interface in four languages on the real program: in English no Korean is left in the
// page's text or its translated attributes, and the choice survives a reload.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { boxStep } from './fixtures.mjs';
import { missingPrerequisite, startProgram, browserSession, openEditor, idle, saveScreenshot } from './harness.mjs';

const missing = missingPrerequisite() || false;

// Every piece of text and translated attribute of the page that still holds Hangul.
const koreanLeft = (page) => page.evaluate(() => {
  const hangul = /[\u1100-\u11ff\u3130-\u318f\uac00-\ud7a3]/;
  const attributes = ['title', 'aria-label', 'aria-description', 'aria-valuetext', 'placeholder', 'data-tooltip'];
  const left = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.parentElement.closest('script, style') && hangul.test(node.data)) left.push(node.data);
  }
  for (const element of document.body.querySelectorAll('*')) {
    for (const name of attributes) {
      const value = element.getAttribute(name);
      if (value && hangul.test(value)) left.push(`${name}: ${value}`);
    }
  }
  return left;
});

// Waits until the program's stored language is `code`. Asked from node, not with
// page.waitForFunction: that takes an async predicate's promise for a truthy answer at once.
async function storedLanguageBecomes(page, code, timeout = 30000) {
  const until = Date.now() + timeout;
  for (;;) {
    const stored = await page.evaluate(async () => (await fetch('api/language')).json());
    if (stored === code) return;
    if (Date.now() > until) assert.fail(`the stored language stayed ${JSON.stringify(stored)}, not ${code}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const session = browserSession('tessora-languages-');

describe('languages', { skip: missing }, () => {
  let program;
  let page;
  let errors;
  const waitLoaded = () => idle(page, 60000);
  before(async () => {
    const box = path.join(session.scratch, 'box.step');
    writeFileSync(box, boxStep('Plain box'));
    // The stored language goes to the scratch folder, not to the user's own.
    program = startProgram([box], { dataDir: session.scratch });
    ({ page, errors } = await openEditor(session.browser, await program.url));
    await page.locator('#model-tab-1').waitFor({ timeout: 60000 });
    await waitLoaded();
  });
  after(async () => {
    await program?.stop();
  });

  test('the page starts in Korean', async () => {
    assert.equal(await page.locator('html').getAttribute('lang'), 'ko');
    assert.equal(await page.locator('#open-button').textContent(), 'CAD 열기');
  });

  test('in English no Korean is left on a loaded model', async () => {
    await page.locator('[data-language]').selectOption('en');
    await page.locator('html[lang="en"]').waitFor({ state: 'attached' });
    await page.locator('#part-window .part-row').first().click(); // writes the live texts anew
    await page.locator('#toast:not(.show)').waitFor({ state: 'attached', timeout: 10000 });
    assert.deepEqual(await koreanLeft(page), []);
    assert.equal(await page.locator('#open-button').textContent(), 'Open CAD');
    assert.match(await page.locator('#status-text').textContent(), /^Preview ready · 1 parts · 1 tree items$|^Ready$/);
    assert.equal(await page.locator('#part-window .part-copy strong').textContent(), 'Plain box');
    await saveScreenshot(page, 'english');
  });

  test('the new-group dialog in English: the proposed name and the top level translated', async () => {
    await page.locator('#part-window .part-row').first().click();
    await page.locator('#tree-create').click();
    await page.locator('#tree-edit-dialog[open]').waitFor();
    assert.equal(await page.locator('#tree-edit-name').inputValue(), 'New group');
    assert.deepEqual(await page.locator('#tree-edit-parent option').allTextContents(), ['Top level']);
    assert.deepEqual(await koreanLeft(page), []);
    // The proposal becomes the group's name as it stands.
    await page.locator('#tree-edit-dialog button[type="submit"]').click();
    await page.locator('#tree-edit-dialog').waitFor({ state: 'hidden' });
    assert.deepEqual(await page.locator('#part-window .part-copy strong').allTextContents(), ['New group', 'Plain box']);
    await page.locator('#canvas-host canvas').focus();
    await page.keyboard.press('Control+z');
    assert.deepEqual(await page.locator('#part-window .part-copy strong').allTextContents(), ['Plain box']);
  });

  test('Chinese and Vietnamese, and back to Korean', async () => {
    await page.locator('[data-language]').selectOption('zh');
    assert.equal(await page.locator('html').getAttribute('lang'), 'zh-CN');
    assert.equal(await page.locator('#glb-button').textContent(), '保存 GLB');
    await page.locator('[data-language]').selectOption('vi');
    assert.equal(await page.locator('#glb-button').textContent(), 'Lưu GLB');
    assert.equal(await page.locator('[data-language]').getAttribute('aria-label'), 'Chọn ngôn ngữ');
    await page.locator('[data-language]').selectOption('ko');
    assert.equal(await page.locator('#glb-button').textContent(), 'GLB 저장');
  });

  test('the choice is stored and survives a reload', async () => {
    // The page stores choices one after the other; the earlier tests' last one must have landed
    // first, or the English of the second test would pass for this one's while Chinese is still
    // on its way, and the reload would drop the choices still queued.
    await storedLanguageBecomes(page, 'ko');
    await page.locator('[data-language]').selectOption('en');
    const stored = path.join(session.scratch, 'Qenvari/Tessora/language.txt');
    await storedLanguageBecomes(page, 'en');
    assert.equal(readFileSync(stored, 'utf8').trim(), 'en');
    await page.reload();
    await page.locator('html[lang="en"]').waitFor({ state: 'attached', timeout: 60000 });
    await waitLoaded();
    assert.equal(await page.locator('#open-button').textContent(), 'Open CAD');
    assert.equal(await page.locator('[data-language]').inputValue(), 'en');
    assert.deepEqual(errors, []);
  });
});
