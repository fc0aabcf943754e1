// "CAD 열기" and "STEP 저장" through the program's own dialogs (a scripted zenity): a file
// chosen in the open dialog opens in a tab, the unchanged model saves as a byte-identical copy,
// and a model with one part left out saves as STEP that Open CASCADE (Debian's, tests only)
// reads with exactly the remaining products (the tree's items, which name the saved products).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { scriptedZenity } from './scripted-zenity.mjs';
import {
  TESTDATA, missingPrerequisite, startProgram, launchBrowser, openEditor, saveScreenshot, saveStep,
} from './harness.mjs';

const AS1 = path.join(TESTDATA, 'step/cax-if/as1-oc-214.stp');
const OCCT_PRODUCTS = fileURLToPath(new URL('../../build/tests/host/occt_step_products', import.meta.url));
const LOAD_TIMEOUT = 90000;
const LEFT_OUT = 'plate_1';

const missing = missingPrerequisite() || (!existsSync(AS1) && `${AS1} is missing`) || false;

let scratch;
let browser;
before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), 'tessora-open-save-'));
  if (!missing) browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const idle = (page, timeout = 60000) => page.locator('#busy-message:empty').waitFor({ state: 'attached', timeout });
const statusText = (page) => page.locator('#status-text').textContent();
const products = (file) => new Set(execFileSync(OCCT_PRODUCTS, [file], { encoding: 'utf8' }).split('\n').filter(Boolean));

describe('opening and saving through the dialogs', { skip: missing }, () => {
  let zenity;
  let program;
  let page;
  let errors;
  let out;
  before(async () => {
    zenity = scriptedZenity(path.join(scratch, 'zenity'));
    out = path.join(scratch, 'out');
    mkdirSync(out);
    program = startProgram([], { env: zenity.env });
    ({ page, errors } = await openEditor(browser, await program.url));
    await idle(page);
  });
  after(async () => {
    await program?.stop();
  });

  test('"CAD 열기" opens the file chosen in the dialog', async () => {
    zenity.choose(1, [AS1]);
    await page.locator('#open-button').click();
    await page.locator('#model-tabs [role="tab"]').first().waitFor({ timeout: LOAD_TIMEOUT });
    await idle(page, LOAD_TIMEOUT);
    assert.deepEqual(await page.locator('#model-tabs [role="tab"]').allTextContents(), ['as1-oc-214.stp']);
    const args = zenity.args(1);
    assert.ok(args.includes('--title=CAD 파일 열기'), args.join(' '));
    assert.ok(args.includes('--multiple'));
    assert.deepEqual(errors, []);
  });

  test('"STEP 저장" of the unchanged model writes a byte-identical copy', async () => {
    const target = path.join(out, 'as1 copy.stp');
    zenity.choose(2, [target]);
    await saveStep(page, LOAD_TIMEOUT);
    assert.match(await statusText(page), /^STEP 저장 완료/);
    assert.ok(zenity.args(2).includes('--filename=as1-oc-214_simplified.step'), zenity.args(2).join(' '));
    assert.ok(readFileSync(target).equals(readFileSync(AS1)), 'the copy differs from the source');
  });

  test('with one part left out the saved STEP reads in Open CASCADE with the remaining products',
    { skip: !existsSync(OCCT_PRODUCTS) && `${OCCT_PRODUCTS} is not built` }, async () => {
      // Every item of the tree, each named as the saved products will be.
      const collapsed = page.locator('#part-window .node-toggle[aria-expanded="false"]');
      while (await collapsed.count() > 0) await collapsed.first().click();
      const names = await page.locator('#part-window .part-row').evaluateAll((rows) => rows.map((r) => r.title));
      assert.ok(names.includes(LEFT_OUT), names.join(', '));
      await page.getByRole('checkbox', { name: `${LEFT_OUT} 포함` }).uncheck();
      const target = path.join(out, 'without plate.step');
      zenity.choose(3, [target]);
      await saveStep(page, LOAD_TIMEOUT);
      await saveScreenshot(page, 'saved-without-a-part');
      assert.match(await statusText(page), /^STEP 저장 완료/);
      const expected = new Set(names);
      expected.delete(LEFT_OUT);
      assert.deepEqual(products(target), expected);
      assert.deepEqual(errors, []);
    });
});
