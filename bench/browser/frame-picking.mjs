// Browser timings of picking for the coordinate frame (run by hand, never by CI):
//   node bench/browser/frame-picking.mjs [file]
// On step/large/PIXIE_FullAssembly.STEP (or the file given), in headless Chromium with
// SwiftShader: the work of one pointer move while picking, as the editor measures it in its
// own performance spans — the snap search over the candidates of three clicked faces ("snap
// hover"), the edge preview's nearest visible straight edge ("edge preview", the first moves
// include deriving the straight edges of the meshes under the pointer) and the face preview's
// planar face under the pointer ("face preview") — each against the time of one rendered frame
// of the same view (the mean interval between animation frames while the page draws). Also
// the analysis of each clicked face ("snap face analysis").
import path from 'node:path';
import { existsSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { TESTDATA, missingPrerequisite, startProgram, launchBrowser } from '../../tests/e2e/harness.mjs';

const FILE = process.argv[2] || path.join(TESTDATA, 'step/large/PIXIE_FullAssembly.STEP');
const MOVES = 40;

const problem = missingPrerequisite() || (!existsSync(FILE) && `${FILE} is missing`);
if (problem) {
  console.error(problem);
  process.exit(1);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const spans = (page, name) => page.evaluate((n) => performance.getEntriesByName(n, 'measure').map((e) => e.duration), name);
const clearSpans = (page) => page.evaluate(() => performance.clearMeasures());

// Pointer moves over a ring of points around the view's middle, one animation frame apart.
async function movePointer(page, box) {
  for (let i = 0; i < MOVES; i += 1) {
    const angle = (2 * Math.PI * i) / MOVES;
    const r = 0.08 * box.height * (1 + (i % 4));
    await page.mouse.move(box.x + box.width / 2 + r * Math.cos(angle), box.y + box.height / 2 + r * Math.sin(angle));
    await page.evaluate(() => new Promise((resolve) => { requestAnimationFrame(() => requestAnimationFrame(resolve)); }));
  }
}

async function frameTime(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const frames = [];
    let last = null;
    const tick = (now) => {
      if (last !== null) frames.push(now - last);
      last = now;
      if (frames.length < 40) requestAnimationFrame(tick);
      else resolve(frames.reduce((sum, value) => sum + value, 0) / frames.length);
    };
    requestAnimationFrame(tick);
  }));
}

const program = startProgram([FILE]);
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1340, height: 820 } });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(await program.url);
  await page.waitForFunction(() => / · 부품 [\d,]+개 · 트리 항목 /.test(document.getElementById('status-text').textContent), null, { timeout: 900000 });
  await page.locator('#busy-message:empty').waitFor({ state: 'attached' });
  const box = await page.locator('#canvas-host canvas').boundingBox();
  const triangles = await page.evaluate(() => document.getElementById('status-text').textContent);
  await page.locator('#coordinate-button').click();
  await page.waitForTimeout(500);
  const frame = await frameTime(page);

  // Point picking: three faces clicked (the later ones with Shift), then the hover.
  await page.locator('#origin-pick').click();
  await clearSpans(page);
  const middle = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  await page.mouse.click(middle.x, middle.y);
  await page.keyboard.down('Shift');
  await page.mouse.click(middle.x + 40, middle.y + 20);
  await page.mouse.click(middle.x - 40, middle.y - 20);
  await page.keyboard.up('Shift');
  const analysis = await spans(page, 'snap face analysis');
  const selection = await page.locator('#snap-readout').textContent();
  await clearSpans(page);
  await movePointer(page, box);
  const hover = await spans(page, 'snap hover');
  await page.locator('#origin-pick').click();

  const results = { 'snap hover': hover };
  for (const [button, name] of [['#align-edge', 'edge preview'], ['#align-face', 'face preview']]) {
    await page.locator(button).click();
    await clearSpans(page);
    await movePointer(page, box);
    results[name] = await spans(page, name);
    await page.locator(button).click();
  }
  const frameAfter = await frameTime(page);
  const frameMs = (frame + frameAfter) / 2;

  console.log(`${path.basename(FILE)} · ${triangles}`);
  console.log(`load average ${loadavg().map((v) => v.toFixed(1)).join(' ')} on ${cpus().length} cores`);
  console.log(`one rendered frame: ${frameMs.toFixed(1)} ms (${frame.toFixed(1)} before, ${frameAfter.toFixed(1)} after)`);
  console.log(`clicked faces: ${analysis.map((v) => `${v.toFixed(2)} ms`).join(', ')} (${selection})`);
  for (const [name, values] of Object.entries(results)) {
    if (values.length === 0) {
      console.log(`${name}: no spans`);
      continue;
    }
    const m = median(values);
    console.log(`${name}: median ${m.toFixed(2)} ms, max ${Math.max(...values).toFixed(2)} ms over ${values.length} moves; ratio to a frame ${(m / frameMs).toFixed(3)}`);
  }
  if (errors.length) console.log('page errors:', errors);
} finally {
  await browser.close();
  await program.stop();
}
