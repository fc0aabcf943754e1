// "GLB 저장" on real models in a real browser, saved by the program through a scripted file
// dialog: the Khronos validator accepts every file, and three's loader reads back one node per
// included part with the tree's names, in metres with Y up, bounded like the STEP file itself
// as Open CASCADE reads it.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import * as THREE from '../../web/node_modules/three/build/three.module.js';
import { GLTFLoader } from '../../web/node_modules/three/examples/jsm/loaders/GLTFLoader.js';
import validator from '../../web/node_modules/gltf-validator/index.js';
import { boxStep } from './fixtures.mjs';
import { scriptedZenity } from './scripted-zenity.mjs';
import {
  TESTDATA, OCCT_INSTANCES, missingPrerequisite, startProgram, browserSession, openEditor, idle, statusText,
  saveScreenshot, exposeEditorListener, occtInstances,
} from './harness.mjs';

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
const skipModels = missing || (missingModel && `${missingModel.file} is missing`)
  || (!existsSync(OCCT_INSTANCES) && `${OCCT_INSTANCES} is not built`) || false;

const session = browserSession('tessora-glb-');

// A program on `files` whose file dialogs are scripted and whose stored language stays in `dir`.
function startWithDialogs(files, name) {
  const dir = path.join(session.scratch, name);
  mkdirSync(dir, { recursive: true });
  const zenity = scriptedZenity(dir);
  const program = startProgram(files, { env: zenity.env, dataDir: dir });
  return { program, zenity };
}

/**
 * Presses "GLB 저장" with the save dialog answering `target` (or cancelled without one) and
 * resolves with the saved file's bytes, or null, once the page has finished.
 */
async function pressSaveGlb(page, zenity, target = null) {
  zenity.chooseNext(target ? [target] : null);
  await page.locator('#glb-button').click();
  await page.waitForFunction(() => {
    const status = document.getElementById('status-text').textContent;
    return document.getElementById('busy-message').textContent === ''
      && (status.startsWith('GLB 저장 완료') || status === '취소됨' || document.querySelector('.status[data-tone="error"]'));
  }, null, { timeout: 60000 });
  if (!target || !existsSync(target)) return null;
  const bytes = readFileSync(target);
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
}

async function validationErrors(glb) {
  const report = await validator.validateBytes(new Uint8Array(glb));
  return report.issues.messages.filter((m) => m.severity === 0).slice(0, 5).map((m) => `${m.code} ${m.pointer ?? ''} ${m.message}`);
}

// The box around every placed part of a STEP file, as Open CASCADE reads it: {min, max} in mm.
async function stepBox(file) {
  const boxes = (await occtInstances(file)).map((instance) => instance.box);
  if (boxes.length === 0) throw new Error(`Open CASCADE finds no part in ${file}`);
  return {
    min: [0, 1, 2].map((k) => Math.min(...boxes.map((box) => box[k]))),
    max: [3, 4, 5].map((k) => Math.max(...boxes.map((box) => box[k]))),
  };
}

const readGltf = (glb) => new Promise((resolve, reject) => new GLTFLoader().parse(glb, '', resolve, reject));

describe('GLB files of real models', { skip: skipModels }, () => {
  let program;
  let zenity;
  let page;
  let errors;
  let references;
  before(async () => {
    // Open CASCADE reads the files while the browser loads them; the names are those the
    // editor's tree gets with each model.
    const boxesReady = Promise.all(MODELS.map((m) => stepBox(m.file)));
    ({ program, zenity } = startWithDialogs(MODELS.map((m) => m.file), 'models'));
    ({ page, errors } = await openEditor(session.browser, await program.url, { init: exposeEditorListener }));
    await page.locator(`#model-tab-${MODELS.length}`).waitFor({ timeout: LOAD_TIMEOUT });
    await idle(page, LOAD_TIMEOUT);
    const names = await page.evaluate(() => window.loadedPartNames);
    assert.equal(names.length, MODELS.length);
    references = (await boxesReady).map((box, index) => ({ names: names[index], box }));
  });
  after(async () => {
    await program?.stop();
  });

  MODELS.forEach((model, index) => {
    test(`${model.label}: valid, one node per included part with its name, bounded like the STEP file`, async (t) => {
      await page.locator(`#model-tab-${index + 1}`).click();
      const target = path.join(session.scratch, `model ${index + 1}.glb`);
      const glb = await pressSaveGlb(page, zenity, target);
      assert.ok(glb, await statusText(page));
      assert.equal(await statusText(page), `GLB 저장 완료 · ${target}`);
      const stem = path.basename(model.file).replace(/\.[^.]*$/, '');
      assert.ok(zenity.args(zenity.calls()).includes(`--filename=${stem}_simplified.glb`), JSON.stringify(zenity.args(zenity.calls())));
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
    const dialogs = zenity.calls();
    await pressSaveGlb(page, zenity);
    assert.equal(zenity.calls(), dialogs + 1);
    assert.equal(await statusText(page), '취소됨');
    assert.equal(await page.locator('#toast.show').count(), 0);
    assert.equal(await page.locator('#glb-button').isEnabled(), true);
    assert.deepEqual(errors, []);
  });
});

describe('GLB of an edited model', { skip: missing }, () => {
  let program;
  let zenity;
  let page;
  before(async () => {
    const box = path.join(session.scratch, 'box.step');
    writeFileSync(box, boxStep('Plain box'));
    ({ program, zenity } = startWithDialogs([box], 'box'));
    ({ page } = await openEditor(session.browser, await program.url));
    await page.locator('#model-tab-1').waitFor({ timeout: 60000 });
    await idle(page, 60000);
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
    const glb = await pressSaveGlb(page, zenity, path.join(session.scratch, 'renamed.glb'));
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
