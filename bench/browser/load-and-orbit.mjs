// Browser timings of the editor against the real program (run by hand, never by CI):
// page load to the first drawn frame of a model, and frames per second while orbiting it.
//   node bench/browser/load-and-orbit.mjs [model.step ...]
// Without arguments: the as1 assembly and the 21 MB assembly of ../shared/testdata/step.
import path from 'node:path';
import {
  TESTDATA, missingPrerequisite, startProgram, launchBrowser,
} from '../../tests/e2e/harness.mjs';

const ORBIT_MS = 5000;
const files = process.argv.length > 2 ? process.argv.slice(2) : [
  path.join(TESTDATA, 'step/cax-if/as1-oc-214.stp'),
  path.join(TESTDATA, 'step/large/PIXIE_FullAssembly.STEP'),
];

const problem = missingPrerequisite();
if (problem) {
  console.error(problem);
  process.exit(1);
}

// Records, in page time, when the status first reports a loaded model (the editor draws the
// first frame directly before it writes that status).
function watchFirstFrame() {
  window.addEventListener('DOMContentLoaded', () => {
    const status = document.getElementById('status-text');
    new MutationObserver(() => {
      if (window.firstFrameMs === undefined && / · 부품 [\d,]+개 · 트리 항목 /.test(status.textContent)) {
        window.firstFrameMs = performance.now();
      }
    }).observe(status, { childList: true, characterData: true, subtree: true });
  });
}

async function measure(browser, file) {
  const program = startProgram([file]);
  try {
    const page = await browser.newPage({ viewport: { width: 1340, height: 820 } });
    await page.addInitScript(watchFirstFrame);
    await page.goto(await program.url);
    await page.waitForFunction(() => window.firstFrameMs !== undefined, null, { timeout: 600000 });
    await page.locator('#busy-message:empty').waitFor({ state: 'attached' });
    const firstFrameMs = await page.evaluate(() => window.firstFrameMs);
    const status = await page.locator('#status-text').textContent();

    // Orbit with the left button held while counting animation frames (one render each).
    const box = await page.locator('#canvas-host canvas').boundingBox();
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    await page.evaluate(() => {
      window.frames = 0;
      const tick = () => { window.frames += 1; requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
    });
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    const start = await page.evaluate(() => [performance.now(), window.frames]);
    const until = Date.now() + ORBIT_MS;
    for (let step = 0; Date.now() < until; step += 1) {
      await page.mouse.move(cx + 200 * Math.sin(step / 20), cy + 80 * Math.cos(step / 20));
    }
    const end = await page.evaluate(() => [performance.now(), window.frames]);
    await page.mouse.up();
    const fps = ((end[1] - start[1]) * 1000) / (end[0] - start[0]);
    await page.close();
    return { file: path.basename(file), firstFrameMs: Math.round(firstFrameMs), fps: fps.toFixed(1), status };
  } finally {
    await program.stop();
  }
}

const browser = await launchBrowser();
try {
  for (const file of files) console.log(JSON.stringify(await measure(browser, file)));
} finally {
  await browser.close();
}
