// The editor in a real browser against the real program: opening, drawing, tabs, closing,
// errors, names as text, and the server stopping when the page goes away.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { boxStep } from './fixtures.mjs';
import {
  TESTDATA, missingPrerequisite, startProgram, browserSession, openEditor, saveScreenshot, modelPixels,
  idle, statusText,
} from './harness.mjs';

const AS1 = path.join(TESTDATA, 'step/cax-if/as1-oc-214.stp');
const MARKUP_NAME = '<b>Bold</b> & <img src=x onerror="window.injected=1"> part';
const LOAD_TIMEOUT = 90000;
const COUNTS = /^(.+) · 부품 (\d[\d,]*)개 · 트리 항목 (\d[\d,]*)개$/;

const missing = missingPrerequisite() || false;
const skipAs1 = missing || (!existsSync(AS1) && `${AS1} is missing`) || false;

const session = browserSession('tessora-e2e-');
const tabNames = (page) => page.locator('#model-tabs [role="tab"]').allTextContents();
const openDocuments = (page) => page.evaluate(async () => (await fetch('api/initial')).json());

describe('two models from the command line', { skip: skipAs1 }, () => {
  let program;
  let page;
  let errors;
  before(async () => {
    const markup = path.join(session.scratch, 'markup.step');
    writeFileSync(markup, boxStep(MARKUP_NAME));
    program = startProgram([AS1, markup]);
    ({ page, errors } = await openEditor(session.browser, await program.url));
    await page.locator('#model-tabs [role="tab"]').nth(1).waitFor({ timeout: LOAD_TIMEOUT });
    await idle(page, LOAD_TIMEOUT);
  });
  after(async () => {
    await program?.stop();
  });

  test('each file opens in its own tab, titled with its path', async () => {
    assert.deepEqual(await tabNames(page), ['as1-oc-214.stp', 'markup.step']);
    assert.equal(await page.locator('#model-tab-1').getAttribute('title'), AS1);
    assert.equal(await page.locator('#model-tab-2').getAttribute('aria-selected'), 'true');
  });

  test('the assembly draws and the status counts its parts and tree items', async () => {
    await page.locator('#model-tab-1').click();
    assert.equal(await page.locator('#model-tab-1').getAttribute('aria-selected'), 'true');
    const status = COUNTS.exec(await statusText(page));
    assert.ok(status, `status: ${await statusText(page)}`);
    assert.equal(status[1], '미리보기 준비 완료');
    assert.ok(Number(status[2]) > 1 && Number(status[3]) > Number(status[2]) - 1, status[0]);
    assert.equal(await page.locator('#viewer-empty').isHidden(), true);
    await saveScreenshot(page, 'as1-assembly');

    await page.locator('#grid-toggle').click(); // only the model stands out from the background
    const { count, total } = await modelPixels(page);
    await page.locator('#grid-toggle').click();
    assert.ok(count > total * 0.02, `${count} of ${total} pixels show the model`);
  });

  test('a part name holding markup shows as text', async () => {
    await page.locator('#model-tab-2').click();
    const status = COUNTS.exec(await statusText(page));
    assert.deepEqual(status?.slice(2), ['1', '1']);
    const names = await page.locator('#part-window .part-copy strong').allTextContents();
    assert.deepEqual(names, [MARKUP_NAME]);
    assert.equal(await page.locator('#part-window img, #part-window b').count(), 0);
    assert.equal(await page.evaluate(() => window.injected), undefined);
    await saveScreenshot(page, 'markup-name');
  });

  test('closing a tab closes its document on the server', async () => {
    await page.locator('#model-tabs .model-tab').nth(1).locator('.model-close').click();
    await page.locator('#model-tab-2').waitFor({ state: 'detached' });
    await idle(page);
    assert.deepEqual(await tabNames(page), ['as1-oc-214.stp']);
    assert.equal(await page.locator('#model-tab-1').getAttribute('aria-selected'), 'true');
    assert.deepEqual((await openDocuments(page)).map((file) => file.documentId), [1]);
  });

  test('leaving the page stops the server within a few seconds', async () => {
    assert.deepEqual(errors, []);
    await page.goto('about:blank');
    const started = Date.now();
    const ended = await Promise.race([
      program.exited,
      new Promise((resolve) => { setTimeout(() => resolve(null), 10000); }),
    ]);
    assert.deepEqual(ended, { code: 0, signal: null }, `still running after ${Date.now() - started} ms`);
  });
});

describe('a file that cannot be read', { skip: missing }, () => {
  let program;
  let page;
  before(async () => {
    const broken = path.join(session.scratch, 'broken.step');
    writeFileSync(broken, 'ISO-10303-21;\nHEADER;\nthis is not STEP\n');
    program = startProgram([broken]);
    ({ page } = await openEditor(session.browser, await program.url));
    await page.locator('.status[data-tone="error"]').waitFor({ timeout: LOAD_TIMEOUT });
  });
  after(async () => {
    await program?.stop();
  });

  test('shows its error, opens no tab and is closed on the server', async () => {
    const status = await statusText(page);
    assert.match(status, /^broken\.step · \S/);
    assert.equal(await page.locator('#status-kind').textContent(), '오류');
    assert.match(await page.locator('#toast').textContent(), /^오류 · broken\.step · /);
    assert.deepEqual(await tabNames(page), []);
    assert.equal(await page.locator('#viewer-empty').isVisible(), true);
    assert.deepEqual(await openDocuments(page), []);
    await saveScreenshot(page, 'unreadable-file');
  });
});
