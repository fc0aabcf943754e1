// The coordinate frame in a real browser against the real program, on the worm gear: a face
// bounded by round edges is picked and the origin snapped to its circle centre, the frame is
// applied, turned with the handle's ring through more than a half-turn, X aligned to a planar
// face and Y to a straight edge; every step is undone and redone, and the STEP the page saves
// reads back (in the OCCT adapter) expressed in that frame.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import * as THREE from '../../web/node_modules/three/build/three.module.js';
import {
  TESTDATA, missingPrerequisite, startProgram, browserSession, openEditor, saveScreenshot, idle, statusText,
  pixelsOfColour, framesDrawn,
} from './harness.mjs';
import { boxStep } from './fixtures.mjs';

const GEAR = path.join(TESTDATA, 'step/solidworks_ap214/02_01_04-worm_gear.step');
const LOAD_TIMEOUT = 90000;
const SAVE_TIMEOUT = 90000;
const CANDIDATE_COLOUR = [0xfb, 0xbf, 0x24];

const missing = missingPrerequisite() || false;
const skip = missing || (!existsSync(GEAR) && `${GEAR} is missing`) || false;
const session = browserSession('tessora-e2e-frame-');

// Every CIRCLE of a STEP text with its centre and radius (the file places its one part
// without a transform, so these are the model's own coordinates).
function stepCircles(text) {
  const entities = new Map();
  for (const match of text.matchAll(/#(\d+)\s*=\s*([A-Z_0-9]+)\s*\(([^;]*)\)\s*;/g)) entities.set(match[1], { type: match[2], args: match[3] });
  const refs = (args) => [...args.matchAll(/#(\d+)/g)].map((m) => m[1]);
  const point = (id) => entities.get(id).args.match(/\(([^()]*)\)/)[1].split(',').map(Number);
  const circles = [];
  for (const { type, args } of entities.values()) {
    if (type !== 'CIRCLE') continue;
    const placement = entities.get(refs(args)[0]);
    circles.push({ centre: point(refs(placement.args)[0]), radius: Number(args.split(',').pop()) });
  }
  return circles;
}

const canvas = (page) => page.locator('#canvas-host canvas');
const inputValue = (page, group, axis) => page.locator(`input[data-coordinate="${group}"][data-axis="${axis}"]`).inputValue();
async function frameValues(page) {
  const values = {};
  for (const group of ['origin', 'rotation']) {
    values[group] = [];
    for (const axis of ['x', 'y', 'z']) values[group].push(Number(await inputValue(page, group, axis)));
  }
  return values;
}
const readout = (page) => page.locator('#snap-readout').textContent();
const alignReadout = (page) => page.locator('#align-readout').textContent();

// The rotation of the frame from its XYZ angles, and one of its axes.
const frameRotation = (degrees) => new THREE.Quaternion().setFromEuler(new THREE.Euler(...degrees.map(THREE.MathUtils.degToRad), 'XYZ'));
const frameAxis = (degrees, axis) => axis.clone().applyQuaternion(frameRotation(degrees));

describe('snapping, turning and aligning the frame of the worm gear, and saving in it', { skip }, () => {
  let program;
  let page;
  let errors;
  const saved = [];
  const history = []; // frame values after each recorded step
  let snapped; // the circle the origin snapped to
  let snapScreen; // where its centre was shown

  before(async () => {
    program = startProgram([GEAR]);
    ({ page, errors } = await openEditor(session.browser, await program.url));
    // The STEP text cannot carry the frame as it is: the page's worker rewrites it.
    await page.route('**/api/documents/*/save/frame', (route) => route.fulfill({
      status: 200, contentType: 'application/json', body: JSON.stringify({ rewrite: true }),
    }));
    await page.route('**/api/documents/*/save/step', async (route) => {
      saved.push(route.request().postDataBuffer().toString('utf8'));
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify('/tmp/framed.step') });
    });
    await page.locator('#model-tab-1').waitFor({ timeout: LOAD_TIMEOUT });
    await idle(page, LOAD_TIMEOUT);
    history.push(await frameValues(page));
  });
  after(async () => {
    await program?.stop();
  });

  test('the origin snaps to the centre of a circle of the picked face', async () => {
    await page.locator('#coordinate-button').click();
    await page.locator('#snap-type').selectOption('circle-center');
    await page.locator('#snap-radius').fill('32');
    await page.locator('#origin-pick').click();
    assert.equal(await page.locator('#origin-pick').textContent(), '선택 취소');
    const box = await canvas(page).boundingBox();
    // The view's middle shows the gear's top face, a ring between two round edges.
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    // The click's count read-out gives way to the hover's once a frame has passed.
    assert.match(await readout(page), /^(선택한 면 1개 · 스냅 후보 \d+개\. 점을 클릭하세요\.|선택한 면의 스냅 후보를 가리키거나 다른 면을 클릭하세요\.)$/);
    // The face's candidates are drawn as points; the circle centre lies amid them.
    const points = await pixelsOfColour(page, CANDIDATE_COLOUR);
    assert.ok(points.length > 0, 'candidate points drawn');
    const xs = points.map((p) => p.x);
    const ys = points.map((p) => p.y);
    const middle = { x: (Math.min(...xs) + Math.max(...xs)) / 2, y: (Math.min(...ys) + Math.max(...ys)) / 2 };
    let found = null;
    for (const [dx, dy] of [[0, 0], [0, -20], [0, 20], [-20, 0], [20, 0], [0, -40], [0, 40]]) {
      await page.mouse.move(middle.x + dx, middle.y + dy);
      await framesDrawn(page);
      if (!(await page.locator('#snap-marker').isHidden())) {
        found = { x: middle.x + dx, y: middle.y + dy };
        break;
      }
    }
    assert.ok(found, 'a circle centre under the pointer');
    assert.equal(await page.locator('#snap-marker').getAttribute('data-snap-type'), 'circle-center');
    assert.equal(await page.locator('#snap-label').textContent(), '원/호 중심점');
    const marker = await page.locator('#snap-marker').boundingBox();
    snapScreen = { x: marker.x + marker.width / 2, y: marker.y + marker.height / 2 };
    await page.mouse.click(found.x, found.y);
    assert.match(await statusText(page), /^원\/호 중심점 스냅 선택 · X -?\d+\.\d{3} · Y -?\d+\.\d{3} · Z -?\d+\.\d{3} mm$/);
    assert.equal(await page.locator('#origin-pick').textContent(), '점 찍기');

    const values = await frameValues(page);
    history.push(values);
    const circles = stepCircles(readFileSync(GEAR, 'latin1'));
    const all = circles.flatMap((circle) => circle.centre);
    const size = Math.hypot(...[0, 1, 2].map((k) => {
      const axis = all.filter((_, i) => i % 3 === k);
      return Math.max(...axis) - Math.min(...axis);
    }));
    const distance = (circle) => Math.hypot(...circle.centre.map((v, k) => v - values.origin[k]));
    snapped = circles.reduce((best, circle) => (distance(circle) < distance(best) ? circle : best));
    assert.ok(distance(snapped) <= 1e-4 * size, `origin ${values.origin} vs circle ${snapped.centre} (size ${size})`);
    assert.equal(await page.locator('#coordinate-button').textContent(), '영점 · 좌표계 ✓');
  });

  test('applying makes the snapped centre the new zero', async () => {
    await page.locator('#coordinate-done').click();
    assert.equal(await statusText(page), '좌표계를 적용했습니다. 선택한 영점이 새 0, 0, 0입니다.');
    const values = await frameValues(page);
    assert.deepEqual(values, { origin: [0, 0, 0], rotation: [0, 0, 0] });
    history.push(values);
  });

  test('dragging the handle ring past the half-turn on screen keeps turning the same way', async () => {
    await page.locator('#rotation-handle-toggle').check();
    await framesDrawn(page); // the handle is drawn before it is grabbed
    // A move of the origin only shifts model and camera together, so the frame's origin is
    // drawn where the snapped centre was. The Z ring is seen from above at the fit's elevation.
    const box = await canvas(page).boundingBox();
    const elevation = 0.9 / Math.hypot(1.25, 1.25, 0.9);
    const a = 0.0926 * box.height;
    const b = a * elevation;
    const at = (degrees) => ({
      x: snapScreen.x + a * Math.cos(THREE.MathUtils.degToRad(degrees)),
      y: snapScreen.y - b * Math.sin(THREE.MathUtils.degToRad(degrees)),
    });
    const start = at(0);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    const angles = [];
    for (let degrees = 10; degrees <= 300; degrees += 10) {
      const point = at(degrees);
      await page.mouse.move(point.x, point.y);
      angles.push(Number(await inputValue(page, 'rotation', 'z')));
    }
    await page.mouse.up();
    // Unwrapped, every step turns the same way and the whole drag turns about 300 degrees.
    let total = 0;
    const steps = angles.slice(1).map((angle, i) => {
      const step = ((angle - angles[i] + 540) % 360) - 180;
      total += step;
      return step;
    });
    const sense = Math.sign(total);
    assert.ok(steps.every((step) => step * sense > 0), `steps ${steps}`);
    assert.ok(Math.abs(Math.abs(total + angles[0]) - 300) < 25, `total ${total + angles[0]}`);
    const values = await frameValues(page);
    assert.deepEqual(values.rotation.slice(0, 2).map(Math.abs).map(Math.round), [0, 0]);
    history.push(values);
  });

  test('X aligns to a planar face, then Y to a straight edge with X kept on the face normal', async () => {
    await page.locator('#align-axis').selectOption('x+');
    await page.locator('#align-relation').selectOption('perpendicular');
    await page.locator('#align-face').click();
    assert.equal(await alignReadout(page), '마우스를 올려 노란색으로 표시된 평면을 클릭하세요.');
    const box = await canvas(page).boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    assert.equal(await alignReadout(page), 'X+ 축을 평면에 수직으로 맞췄습니다. (기준 방향)');
    const afterFace = await frameValues(page);
    history.push(afterFace);
    const normal = frameAxis(afterFace.rotation, new THREE.Vector3(1, 0, 0));
    // The top face of the gear faces +Z.
    assert.ok(normal.distanceTo(new THREE.Vector3(0, 0, 1)) < 1e-6, normal.toArray().join());

    await page.locator('#align-axis').selectOption('y+');
    await page.locator('#align-relation').selectOption('parallel');
    await page.locator('#align-edge').click();
    // Straight edges lying across the normal (level ones) are the only ones Y can take now.
    let aligned = false;
    for (let y = box.y + 0.2 * box.height; y < box.y + 0.8 * box.height && !aligned; y += 9) {
      for (let x = box.x + 0.3 * box.width; x < box.x + 0.7 * box.width && !aligned; x += 9) {
        await page.mouse.click(x, y);
        aligned = /^Y\+ 축을 직선 모서리에 수평으로 맞췄습니다/.test(await alignReadout(page));
      }
    }
    assert.ok(aligned, await alignReadout(page));
    const afterEdge = await frameValues(page);
    history.push(afterEdge);
    const kept = frameAxis(afterEdge.rotation, new THREE.Vector3(1, 0, 0));
    assert.ok(kept.distanceTo(normal) < 1e-6, `${kept.toArray()} vs ${normal.toArray()}`);
    assert.match(await page.locator('#align-constraints span').textContent(), /^고정된 맞춤: X\+ · 수직 \/ Y\+ · 수평$/);
    assert.equal(await page.locator('#align-unlock').isDisabled(), false);
  });

  test('each step is undone and redone', async () => {
    await page.locator('#canvas-host canvas').focus();
    const close = (a, b) => [...a.origin, ...a.rotation].every((v, i) => Math.abs(v - [...b.origin, ...b.rotation][i]) < 1e-5);
    for (let step = history.length - 2; step >= 0; step -= 1) {
      await page.keyboard.press('Control+z');
      assert.equal(await statusText(page), '되돌리기 · 영점 · 좌표계 변경');
      const values = await frameValues(page);
      assert.ok(close(values, history[step]), `undo to ${step}: ${JSON.stringify(values)} vs ${JSON.stringify(history[step])}`);
    }
    for (let step = 1; step < history.length; step += 1) {
      await page.keyboard.press('Control+y');
      assert.equal(await statusText(page), '다시 실행 · 영점 · 좌표계 변경');
      const values = await frameValues(page);
      assert.ok(close(values, history[step]), `redo to ${step}: ${JSON.stringify(values)} vs ${JSON.stringify(history[step])}`);
    }
    await saveScreenshot(page, 'coordinate-frame-aligned');
  });

  test('the saved STEP is expressed in the frame: the snapped circle at 0, 0, 0 and the axes as aligned', async () => {
    await page.locator('#export-button').click();
    await page.waitForFunction(() => /^STEP 저장 완료/.test(document.getElementById('status-text').textContent), null, { timeout: SAVE_TIMEOUT });
    await idle(page);
    assert.equal(saved.length, 1);
    const { rotation } = history[history.length - 1];
    const toFrame = (point) => new THREE.Vector3(...point).sub(new THREE.Vector3(...snapped.centre))
      .applyQuaternion(frameRotation(rotation).invert());

    const { createKernel, PACKAGE_FILES } = await import('../../web/occt/index.js');
    const kernel = await createKernel(PACKAGE_FILES);
    const document = kernel.importXCAFFromSTEP(saved[0]);
    const centres = [];
    try {
      for (const root of document.getRoots()) {
        const shape = document.getShape(root);
        if (!shape) continue;
        for (const edge of kernel.getSubShapes(shape, 'edge')) {
          if (kernel.curveType(edge) === 'circle') {
            const { first, last } = kernel.curveParameters(edge);
            const [p, q, r] = [0, 1 / 3, 2 / 3].map((f) => new THREE.Vector3(...kernel.curvePointAtParam(edge, first + f * (last - first))));
            // Circumcentre of three points of the arc.
            const ab = q.clone().sub(p);
            const ac = r.clone().sub(p);
            const n = ab.clone().cross(ac);
            const centre = p.clone().add(
              n.clone().cross(ab).multiplyScalar(ac.lengthSq()).add(ac.clone().cross(n).multiplyScalar(ab.lengthSq()))
                .divideScalar(2 * n.lengthSq()),
            );
            centres.push({ centre, radius: centre.distanceTo(p) });
          }
          kernel.release(edge);
        }
        kernel.release(shape);
      }
    } finally {
      document.close();
    }
    const nearest = (point, radius) => Math.min(...centres
      .filter((c) => Math.abs(c.radius - radius) < 1e-3)
      .map((c) => c.centre.distanceTo(point)));
    assert.ok(nearest(new THREE.Vector3(), snapped.radius) < 1e-3, 'the snapped circle is centred at the origin');
    // Every other circle of the source lies where the frame puts it.
    for (const circle of stepCircles(readFileSync(GEAR, 'latin1')).slice(0, 12)) {
      assert.ok(nearest(toFrame(circle.centre), circle.radius) < 1e-3, `circle at ${circle.centre}`);
    }
  });

  test('reset, then Shift adds and removes snap faces and the multi-point centre takes two to four points', async () => {
    await page.locator('#coordinate-reset').click();
    assert.equal(await readout(page), '영점과 좌표계 방향을 초기화했습니다.');
    assert.deepEqual(await frameValues(page), { origin: [0, 0, 0], rotation: [0, 0, 0] });
    assert.equal(await page.locator('#align-constraints span').textContent(), '축을 차례로 맞추면 이전 축의 맞춤 조건을 함께 유지합니다.');
    await page.locator('#snap-type').selectOption('auto');
    await page.locator('#snap-radius').fill('8');
    assert.equal(await page.locator('#snap-radius-value').textContent(), '8 px');
    await page.locator('#origin-pick').click();
    const box = await canvas(page).boundingBox();
    // Clicks without a pointer move first, so no hover replaces the count read-out.
    const click = (x, y, shiftKey = false) => canvas(page).evaluate((element, init) => {
      element.dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0, ...init }));
    }, { clientX: x, clientY: y, shiftKey });
    const middle = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const count = async () => {
      const match = /^선택한 면 (\d+)개 · 스냅 후보 (\d+)개/.exec(await readout(page));
      return match ? [Number(match[1]), Number(match[2])] : null;
    };
    await click(middle.x, middle.y);
    const [faces, first] = await count();
    assert.equal(faces, 1);
    // Below the top ring lies the gear's side.
    await click(middle.x, middle.y + 60, true);
    const [two, both] = await count();
    assert.equal(two, 2);
    assert.ok(both > first);
    await click(middle.x, middle.y + 60, true);
    assert.deepEqual(await count(), [1, first]);

    // The drawn candidates of the ring face, as clusters of candidate-coloured pixels.
    const dots = [];
    for (const point of await pixelsOfColour(page, CANDIDATE_COLOUR)) {
      if (!dots.some((dot) => Math.hypot(dot.x - point.x, dot.y - point.y) < 30)) dots.push(point);
    }
    assert.ok(dots.length >= 5, `${dots.length} separate candidates`);
    await page.locator('#snap-type').selectOption('multi-point-center');
    assert.equal(await page.locator('#multi-center-controls').isVisible(), true);
    const pick = async (dot) => {
      await click(dot.x + 2, dot.y + 2);
      return statusText(page);
    };
    assert.equal(await pick(dots[0]), '다중 점 선택 1/4');
    assert.equal(await pick(dots[0]), '중복된 스냅 점입니다.');
    assert.equal(await page.locator('#multi-center-apply').isDisabled(), true);
    for (const [i, dot] of dots.slice(1, 4).entries()) assert.equal(await pick(dot), `다중 점 선택 ${i + 2}/4`);
    assert.equal(await pick(dots[4]), '최대 4개까지 선택할 수 있습니다.');
    assert.match(await readout(page), /^다중 점 중심점 · X /);
    await page.locator('#multi-center-apply').click();
    assert.match(await statusText(page), /^다중 점 중심점 스냅 선택 · X /);
    assert.notDeepEqual((await frameValues(page)).origin, [0, 0, 0]);
  });

  test('typed values: a typed angle drops the mates, an empty field counts as 0', async () => {
    await page.locator('#align-axis').selectOption('x+');
    await page.locator('#align-relation').selectOption('perpendicular');
    await page.locator('#align-face').click();
    const box = await canvas(page).boundingBox();
    // The shaft standing on the ring is round: no plane there.
    await page.mouse.click(box.x + box.width / 2 + 25, box.y + box.height / 2 - 170);
    assert.equal(await alignReadout(page), '평면을 찾지 못했습니다. 평평한 면을 선택하세요.');
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    assert.match(await page.locator('#align-constraints span').textContent(), /^고정된 맞춤: X\+ · 수직$/);

    const field = page.locator('input[data-coordinate="rotation"][data-axis="z"]');
    await field.fill('30');
    await field.press('Tab');
    assert.equal(await page.locator('#align-constraints span').textContent(), '축을 차례로 맞추면 이전 축의 맞춤 조건을 함께 유지합니다.');
    assert.equal(await page.locator('#align-unlock').isDisabled(), true);

    // An emptied field counts as 0 when the frame is applied: undoing the apply shows the
    // origin it applied. (A number field never holds a non-finite text in Chromium: it reads
    // as empty, so the refusal of such values cannot be reached by typing here.)
    const origin = page.locator('input[data-coordinate="origin"][data-axis="x"]');
    const before = await frameValues(page);
    assert.notEqual(before.origin[0], 0);
    await origin.fill('');
    await origin.press('Tab');
    await page.locator('#coordinate-done').click();
    assert.equal(await statusText(page), '좌표계를 적용했습니다. 선택한 영점이 새 0, 0, 0입니다.');
    await page.locator('#canvas-host canvas').focus();
    await page.keyboard.press('Control+z');
    const applied = await frameValues(page);
    assert.deepEqual(applied.origin, [0, before.origin[1], before.origin[2]]);
    assert.deepEqual(applied.rotation, before.rotation);
    assert.equal(before.rotation[2], 30);
    assert.deepEqual(errors, []);
  });
});

// Typed values and their apply are one step: one undo takes them all back, and the save then
// writes the model where the view shows it, not moved by a frame left pending.
describe('a typed frame applied, undone and saved', { skip: missing }, () => {
  let program;
  let page;
  let errors;
  const saves = []; // [kind, body] of every save request the page makes

  before(async () => {
    const box = path.join(session.scratch, 'box.step');
    writeFileSync(box, boxStep('Plain box'));
    program = startProgram([box]);
    ({ page, errors } = await openEditor(session.browser, await program.url));
    // The host's part: every save (a copy, a frame put into the source, a STEP text) is
    // recorded and answered with the saved file's path.
    await page.route('**/api/documents/*/save/*', async (route) => {
      saves.push([route.request().url().split('/').pop(), route.request().postDataBuffer()?.toString('utf8') ?? '']);
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify('/tmp/saved.step') });
    });
    await page.locator('#model-tab-1').waitFor({ timeout: LOAD_TIMEOUT });
    await idle(page, LOAD_TIMEOUT);
  });
  after(async () => {
    await program?.stop();
  });

  const save = async () => {
    const before = saves.length;
    await page.locator('#export-button').click();
    await page.waitForFunction(() => /^STEP 저장 완료/.test(document.getElementById('status-text').textContent), null, { timeout: SAVE_TIMEOUT });
    await idle(page);
    assert.equal(saves.length, before + 1);
    return saves.at(-1);
  };
  const press = async (keys) => {
    await page.locator('#canvas-host canvas').focus();
    await page.keyboard.press(keys);
    return statusText(page);
  };

  const field = (group, axis) => page.locator(`input[data-coordinate="${group}"][data-axis="${axis}"]`);
  const frameSaved = async () => {
    const [kind, body] = await save();
    assert.equal(kind, 'frame');
    return JSON.parse(body).map((v) => Math.round(v * 1e9) / 1e9 + 0);
  };
  // Applies what the fields hold and undoes it at once: the fields are zero again and the
  // coordinate button tells whether a frame applied before is still in force.
  const applyAndUndo = async (button) => {
    await page.locator('#coordinate-done').click();
    assert.equal(await statusText(page), '좌표계를 적용했습니다. 선택한 영점이 새 0, 0, 0입니다.');
    assert.equal(await press('Control+z'), '되돌리기 · 영점 · 좌표계 변경');
    assert.deepEqual(await frameValues(page), { origin: [0, 0, 0], rotation: [0, 0, 0] });
    assert.equal(await page.locator('#coordinate-button').textContent(), button);
  };

  test('apply, undo, save: the file is the model as shown; redo, save: the file is moved', async () => {
    await page.locator('#coordinate-button').click();
    await field('origin', 'z').fill('20');
    await applyAndUndo('영점 · 좌표계');
    assert.equal(await press('Control+z'), '되돌릴 작업이 없습니다.', 'the typed value went with the apply');
    // Nothing moved and nothing edited: the source itself is the saved file.
    assert.deepEqual(await save(), ['copy', '']);

    assert.equal(await press('Control+y'), '다시 실행 · 영점 · 좌표계 변경');
    assert.deepEqual(await frameValues(page), { origin: [0, 0, 0], rotation: [0, 0, 0] });
    assert.deepEqual(await frameSaved(), [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -20]);
    assert.deepEqual(errors, []);
  });

  test('four fields typed one after the other and applied: one undo takes back all of them', async () => {
    // Leaving a field finishes its edit; the last one is left by pressing the button.
    for (const [group, axis, value] of [['origin', 'x', '10'], ['origin', 'y', '20'], ['origin', 'z', '5']]) {
      await field(group, axis).fill(value);
      await field(group, axis).press('Tab');
    }
    await field('rotation', 'z').fill('90');
    // Back to the frame applied before, with nothing pending: the file is moved by that one only.
    await applyAndUndo('영점 · 좌표계 ✓');
    assert.deepEqual(await frameSaved(), [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -20]);
    // The next undo takes back that earlier apply, and nothing is left.
    assert.equal(await press('Control+z'), '되돌리기 · 영점 · 좌표계 변경');
    assert.equal(await press('Control+z'), '되돌릴 작업이 없습니다.');

    // Both applies again: turned a quarter about Z around the typed origin, on top of the first.
    assert.equal(await press('Control+y'), '다시 실행 · 영점 · 좌표계 변경');
    assert.equal(await press('Control+y'), '다시 실행 · 영점 · 좌표계 변경');
    assert.equal(await press('Control+y'), '다시 실행할 작업이 없습니다.');
    assert.deepEqual(await frameSaved(), [0, 1, 0, -20, -1, 0, 0, 10, 0, 0, 1, -25]);
    assert.deepEqual(errors, []);
  });
});
