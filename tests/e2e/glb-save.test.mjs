// "GLB 저장" on real models in a real browser: the Khronos validator accepts every file, and
// three's loader reads back one node per included part with the tree's names, in metres with
// Y up, bounded like the STEP file itself.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import * as THREE from '../../web/node_modules/three/build/three.module.js';
import { GLTFLoader } from '../../web/node_modules/three/examples/jsm/loaders/GLTFLoader.js';
import validator from '../../web/node_modules/gltf-validator/index.js';
import { boxStep } from './fixtures.mjs';
import { stepReferences } from './step-reference.mjs';
import { TESTDATA, missingPrerequisite, startProgram, launchBrowser, openEditor, saveScreenshot } from './harness.mjs';

const MODELS = [
  ['as1', 'step/cax-if/as1-oc-214.stp'],
  ['the cutting unit', 'step/solidworks_ap214/01_02_00-cutting_unit.STEP'],
  ['the NIST part', 'step/nist/nist_ctc_02_asme1_ap242-1.stp'],
  ['the PIXIE assembly', 'step/large/PIXIE_FullAssembly.STEP'],
].map(([label, relative]) => ({ label, file: path.join(TESTDATA, relative) }));
const LOAD_TIMEOUT = 600000;
const MESH_DEFLECTION_M = 0.02; // the editor meshes STEP faces to within 20 mm

const missing = missingPrerequisite() || false;
const missingModel = MODELS.find((m) => !existsSync(m.file));
const skipModels = missing || (missingModel && `${missingModel.file} is missing`) || false;

let scratch;
let browser;
before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), 'tessora-glb-'));
  if (!missing) browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const statusText = (page) => page.locator('#status-text').textContent();
const idle = (page, timeout = 60000) => page.locator('#busy-message:empty').waitFor({ state: 'attached', timeout });

/**
 * Presses "GLB 저장" and answers the save as the server would, with the chosen path or a
 * cancelled dialog; resolves with the posted bytes once the page has finished.
 */
async function pressSaveGlb(page, { cancel = false } = {}) {
  let posted = null;
  const route = '**/api/documents/*/save/glb';
  await page.route(route, async (request) => {
    posted = request.request().postDataBuffer();
    await request.fulfill({ status: 200, contentType: 'application/json', body: cancel ? 'null' : JSON.stringify('/saved/model.glb') });
  });
  await page.locator('#glb-button').click();
  await page.waitForFunction(() => {
    const status = document.getElementById('status-text').textContent;
    return document.getElementById('busy-message').textContent === ''
      && (status.startsWith('GLB 저장 완료') || status === '취소됨' || document.querySelector('.status[data-tone="error"]'));
  }, null, { timeout: 60000 });
  await page.unroute(route);
  return posted && posted.buffer.slice(posted.byteOffset, posted.byteOffset + posted.byteLength);
}

async function validationErrors(glb) {
  const report = await validator.validateBytes(new Uint8Array(glb));
  return report.issues.messages.filter((m) => m.severity === 0).slice(0, 5).map((m) => `${m.code} ${m.pointer ?? ''} ${m.message}`);
}

const readGltf = (glb) => new Promise((resolve, reject) => new GLTFLoader().parse(glb, '', resolve, reject));

describe('GLB files of real models', { skip: skipModels }, () => {
  let program;
  let page;
  let errors;
  let references;
  before(async () => {
    // The references are worked out in node while the browser loads the same files.
    const referencesReady = stepReferences(MODELS.map((m) => m.file));
    program = startProgram(MODELS.map((m) => m.file));
    ({ page, errors } = await openEditor(browser, await program.url));
    await page.locator(`#model-tab-${MODELS.length}`).waitFor({ timeout: LOAD_TIMEOUT });
    await idle(page, LOAD_TIMEOUT);
    references = await referencesReady;
  });
  after(async () => {
    await program?.stop();
  });

  MODELS.forEach((model, index) => {
    test(`${model.label}: valid, one node per included part with its name, bounded like the STEP file`, async (t) => {
      await page.locator(`#model-tab-${index + 1}`).click();
      const glb = await pressSaveGlb(page);
      assert.ok(glb, await statusText(page));
      assert.equal(await statusText(page), 'GLB 저장 완료 · /saved/model.glb');
      assert.deepEqual(await validationErrors(glb), []);

      const { names, box } = references[index];
      const gltf = await readGltf(glb);
      const root = gltf.scene.children[0];
      assert.equal(gltf.scene.children.length, 1);
      assert.equal(gltf.parser.json.nodes.at(-1).name, 'CAD model');
      assert.equal(root.children.length, names.length);
      assert.deepEqual(gltf.parser.json.nodes.slice(0, -1).map((node) => node.name), names);

      const bounds = new THREE.Box3().setFromObject(gltf.scene, true);
      // Millimetres with Z up become metres with Y up: (x, y, z) → (x, z, -y) / 1000.
      const expected = {
        min: [box.min[0], box.min[2], -box.max[1]].map((v) => v / 1000),
        max: [box.max[0], box.max[2], -box.min[1]].map((v) => v / 1000),
      };
      const off = (a, b) => a.map((v, i) => Math.abs(v - b[i]));
      const worst = Math.max(...off(bounds.min.toArray(), expected.min), ...off(bounds.max.toArray(), expected.max));
      t.diagnostic(`${names.length} parts, ${glb.byteLength} bytes, bounds off by at most ${(worst * 1000).toFixed(3)} mm`);
      assert.ok(worst <= MESH_DEFLECTION_M,
        `GLB ${JSON.stringify(bounds)} against STEP ${JSON.stringify(expected)} (off by ${worst} m)`);
    });
  });

  test('a cancelled save shows 취소됨 and no toast', async () => {
    await page.locator('#model-tab-1').click();
    await page.locator('#toast:not(.show)').waitFor({ state: 'attached', timeout: 10000 });
    const glb = await pressSaveGlb(page, { cancel: true });
    assert.ok(glb);
    assert.equal(await statusText(page), '취소됨');
    assert.equal(await page.locator('#toast.show').count(), 0);
    assert.equal(await page.locator('#glb-button').isEnabled(), true);
    assert.deepEqual(errors, []);
  });
});

describe('GLB of an edited model', { skip: missing }, () => {
  let program;
  let page;
  before(async () => {
    const box = path.join(scratch, 'box.step');
    writeFileSync(box, boxStep('Plain box'));
    program = startProgram([box]);
    ({ page } = await openEditor(browser, await program.url));
    await page.locator('#model-tab-1').waitFor({ timeout: 60000 });
    await idle(page);
  });
  after(async () => {
    await program?.stop();
  });

  test('a renamed part is written under its new name', async () => {
    await page.locator('#part-window .part-row').first().click();
    await page.locator('#tree-rename').click();
    await page.locator('#tree-edit-name').fill('Renamed <box> 상자');
    await page.locator('#tree-edit-form button[type="submit"]').click();
    await idle(page);
    const glb = await pressSaveGlb(page);
    const gltf = await readGltf(glb);
    assert.deepEqual(gltf.parser.json.nodes.map((node) => node.name), ['Renamed <box> 상자', 'CAD model']);
    assert.deepEqual(await validationErrors(glb), []);
  });

  test('nothing included: the button is off', async () => {
    await page.locator('#select-none').click();
    assert.equal(await page.locator('#glb-button').isDisabled(), true);
    await page.locator('#select-all').click();
    assert.equal(await page.locator('#glb-button').isEnabled(), true);
    await saveScreenshot(page, 'glb-box');
  });
});
