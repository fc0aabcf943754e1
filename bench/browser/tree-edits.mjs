// Browser timings of the model tree (run by hand, never by CI):
//   node bench/browser/tree-edits.mjs [--no-large] [--profile]
// 1. Synthetic trees of 1,000 and 10,000 nodes (nested groups of ten, one small box mesh per
//    part) are handed to the real page as the host's "loadComplete" message, so no STEP
//    reading enters the figures. Each operation (include toggle, rename, group, merge, undo,
//    redo, rebuilding the rows) runs through the page's own controls and is timed in the page,
//    including the style and layout it causes; the median of seven rounds is reported with the
//    ratio between the two sizes (linear growth gives 10).
// 2. The first tree build of step/large/PIXIE_FullAssembly.STEP (index, visible rows, first
//    row window, as the editor measures them while loading) against the time of one rendered
//    frame of that model in the same run.
// --profile prints, per operation on the largest tree, the functions that took its time.
import path from 'node:path';
import { existsSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import {
  TESTDATA, missingPrerequisite, startProgram, launchBrowser, exposeEditorListener,
} from '../../tests/e2e/harness.mjs';

const SIZES = [1000, 10000];
const ROUNDS = 7;
const LARGE = path.join(TESTDATA, 'step/large/PIXIE_FullAssembly.STEP');

const problem = missingPrerequisite();
if (problem) {
  console.error(problem);
  process.exit(1);
}

// Runs in the page: a tree of `total` nodes with group levels of ten (G1, G1.1, ...) and the
// remaining nodes as parts spread over the last level, one 12-triangle box each.
function syntheticModel(total) {
  const levels = Math.max(1, Math.round(Math.log10(total)) - 1);
  const nodes = [];
  let parents = [{ id: null, name: 'G' }];
  for (let level = 0; level < levels; level += 1) {
    const next = [];
    for (const parent of parents) {
      for (let child = 1; child <= 10; child += 1) {
        const node = {
          id: nodes.length + 1, parentId: parent.id, name: `${parent.name}${level ? '.' : ''}${child}`, kind: 'assembly', partIds: [],
        };
        nodes.push(node);
        next.push(node);
      }
    }
    parents = next;
  }
  const parts = [];
  const geometryParts = [];
  for (let index = 0; nodes.length < total; index += 1) {
    const id = nodes.length + 1;
    const parent = parents[index % parents.length];
    nodes.push({ id, parentId: parent.id, name: `P${id}`, kind: 'solid', partIds: [id] });
    const x = (index % 100) * 15;
    const y = Math.floor(index / 100) % 100 * 15;
    const z = Math.floor(index / 10000) * 15;
    const positions = new Float32Array(24);
    for (let corner = 0; corner < 8; corner += 1) {
      positions.set([x + (corner & 1) * 10, y + ((corner >> 1) & 1) * 10, z + ((corner >> 2) & 1) * 10], corner * 3);
    }
    const indices = new Uint32Array([
      0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5,
    ]);
    const color = `#${(0x406080 + (index * 2654435761 >>> 8) % 0x3f3f3f).toString(16).padStart(6, '0')}`;
    parts.push({
      id, nodeId: id, name: `P${id}`, color, vertexCount: 8, indexCount: 36, triangleCount: 12,
      brepFaces: [{ first: 0, last: 11, planar: true }],
    });
    geometryParts.push({ positions, indices, normals: null, straightEdges: null });
  }
  return {
    manifest: {
      version: 1, sourceName: `synthetic-${total}`, sourceBytes: 0, partCount: parts.length, nodeCount: nodes.length,
      vertexCount: parts.length * 8, triangleCount: parts.length * 12, bounds: null, parts, nodes,
    },
    geometryParts,
  };
}

// Runs in the page: the operations through the page's controls, timed with the style and
// layout they cause. Returns the times of each operation in milliseconds.
async function runOperations({ rounds, deep, profile }) {
  const list = document.getElementById('part-list');
  const rows = () => [...document.querySelectorAll('#part-window .part-row')];
  const shownRow = (name) => rows().find((element) => element.querySelector('.part-copy strong').textContent === name);
  const scrollTo = (top) => {
    list.scrollTop = top;
    list.dispatchEvent(new Event('scroll'));
  };
  // Scrolls the virtual list until the row exists.
  const row = (name) => {
    let found = shownRow(name);
    for (let top = 0; !found && top < list.scrollHeight; top += list.clientHeight) {
      scrollTo(top);
      found = shownRow(name);
    }
    if (!found) throw new Error(`no row ${name}`);
    return found;
  };
  const expand = (name) => {
    const toggle = row(name).querySelector('.node-toggle');
    if (toggle.getAttribute('aria-expanded') === 'false') toggle.click();
  };
  const select = (name, additive = false) => {
    row(name).querySelector('.part-copy').dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: additive }));
  };
  const key = (init) => document.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  const submit = (name) => {
    if (!document.getElementById('tree-edit-dialog').open) {
      throw new Error(`no dialog; focus on ${document.activeElement?.outerHTML.slice(0, 80)}; ${document.getElementById('status-text').textContent}`);
    }
    if (name !== undefined) document.getElementById('tree-edit-name').value = name;
    document.getElementById('tree-edit-form').requestSubmit();
    if (document.getElementById('tree-edit-dialog').open) throw new Error(document.getElementById('tree-edit-error').textContent);
  };
  const times = {};
  // Each operation is one task, as a user's would be; the page gets a frame after each.
  const time = async (label, action) => {
    if (profile) console.profile(label);
    const start = performance.now();
    action();
    void document.body.offsetHeight; // style and layout of what changed
    (times[label] ||= []).push(performance.now() - start);
    if (profile) console.profileEnd(label);
    await new Promise((resolve) => { requestAnimationFrame(() => setTimeout(resolve, 0)); });
  };

  list.scrollTop = 0;
  // The leaf groups used, ten under each parent, with their parents open.
  const leaf = (index) => {
    const parent = deep ? `G1.${1 + Math.floor(index / 10)}` : `G${1 + Math.floor(index / 10)}`;
    if (deep) expand('G1');
    expand(parent);
    return `${parent}.${(index % 10) + 1}`;
  };
  for (let round = 0; round < rounds; round += 1) {
    scrollTo(0);
    await time('include toggle (exclude G1)', () => row('G1').querySelector('.node-check').click());
    await time('include toggle (include G1)', () => row('G1').querySelector('.node-check').click());

    const renamed = leaf(2 * round);
    const grouped = leaf(2 * round + 1);
    select(renamed);
    await time('rename (F2, dialog, commit)', () => {
      key({ key: 'F2' });
      submit(`Renamed ${round}`);
    });

    expand(grouped);
    scrollTo(parseFloat(row(grouped).style.top));
    const shown = rows();
    const at = shown.indexOf(row(grouped));
    const partNames = shown.slice(at + 1, at + 3).map((element) => element.querySelector('.part-copy strong').textContent);
    select(partNames[0]);
    select(partNames[1], true);
    await time('group (dialog, commit)', () => {
      document.getElementById('tree-create').click();
      submit(`Group ${round}`);
    });

    select(`Renamed ${round}`);
    await time('merge (dialog, commit)', () => {
      document.getElementById('tree-merge').click();
      submit(`Merged ${round}`);
    });
    await time('undo (merge)', () => key({ key: 'z', ctrlKey: true }));
    await time('redo (merge)', () => key({ key: 'y', ctrlKey: true }));
    scrollTo(0);
    await time('rows (collapse G1)', () => row('G1').querySelector('.node-toggle').click());
    await time('rows (expand G1)', () => row('G1').querySelector('.node-toggle').click());
  }

  // Every branch open: the rows are the whole tree.
  for (let guard = 0; guard < 100000; guard += 1) {
    const closed = document.querySelector('#part-window .node-toggle[aria-expanded="false"]');
    if (closed) {
      closed.click();
      continue;
    }
    const before = list.scrollTop;
    list.scrollTop += list.clientHeight;
    list.dispatchEvent(new Event('scroll'));
    if (list.scrollTop === before) break;
  }
  scrollTo(0);
  for (let round = 0; round < rounds; round += 1) {
    await time('rows, all open (collapse G1)', () => row('G1').querySelector('.node-toggle').click());
    await time('rows, all open (expand G1)', () => row('G1').querySelector('.node-toggle').click());
  }
  return times;
}

// The functions with the most time of their own over the CPU profiles of one operation.
function printProfile(title, profiles) {
  const own = new Map();
  for (const profile of profiles) {
    const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
    profile.samples.forEach((id, index) => {
      const { functionName, url, lineNumber } = nodes.get(id).callFrame;
      const name = `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber + 1}`;
      own.set(name, (own.get(name) || 0) + (profile.timeDeltas[index] || 0));
    });
  }
  console.log(`${title}, ${profiles.length} runs:`);
  for (const [name, micros] of [...own].sort((a, b) => b[1] - a[1]).slice(0, 8)) {
    console.log(`${(micros / 1000 / profiles.length).toFixed(2).padStart(9)} ms  ${name}`);
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// A program of its own per page: it stops once its page has gone.
async function measureSynthetic(browser, total) {
  const program = startProgram([]);
  try {
    return await measureSyntheticPage(browser, await program.url, total);
  } finally {
    await program.stop();
  }
}

async function measureSyntheticPage(browser, url, total) {
  const page = await browser.newPage({ viewport: { width: 1340, height: 820 } });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.addInitScript(exposeEditorListener);
  await page.goto(url);
  await page.waitForFunction(() => typeof window.editorListener === 'function');
  const loadMs = await page.evaluate(async ({ total, source }) => {
    // eslint-disable-next-line no-new-func
    const build = new Function(`return (${source})`)();
    const { manifest, geometryParts } = build(total);
    const start = performance.now();
    await window.editorListener({
      data: { type: 'loadComplete', documentId: 1000 + total, fileName: manifest.sourceName, sourcePath: '', manifest, geometryParts },
    });
    const loaded = performance.now() - start;
    await window.editorListener({ data: { type: 'busy', value: false } });
    return loaded;
  }, { total, source: syntheticModel.toString() });
  const profile = process.argv.includes('--profile') && total === SIZES.at(-1);
  const profiles = new Map();
  if (profile) {
    const cdp = await page.context().newCDPSession(page);
    cdp.on('Profiler.consoleProfileFinished', ({ title, profile: taken }) => {
      if (!profiles.has(title)) profiles.set(title, []);
      profiles.get(title).push(taken);
    });
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  }
  const times = await page.evaluate(runOperations, { rounds: ROUNDS, deep: total >= 10000, profile });
  for (const [title, taken] of profiles) printProfile(title, taken);
  const status = await page.locator('#status-text').textContent();
  await page.close();
  if (errors.length > 0) throw new Error(errors.join('\n'));
  return { loadMs, times, status };
}

// The editor's own spans of the first tree build, and the mean time between animation frames
// while the loaded model is drawn (the render loop draws once per frame).
async function measureLarge(browser) {
  const program = startProgram([LARGE]);
  try {
    const page = await browser.newPage({ viewport: { width: 1340, height: 820 } });
    await page.goto(await program.url);
    await page.waitForFunction(() => / · 부품 [\d,]+개 · 트리 항목 /.test(document.getElementById('status-text').textContent), null, { timeout: 900000 });
    await page.locator('#busy-message:empty').waitFor({ state: 'attached' });
    await page.waitForTimeout(1000);
    return await page.evaluate(async () => {
      const span = (name) => performance.getEntriesByName(name, 'measure').at(-1)?.duration ?? NaN;
      const frames = [];
      await new Promise((resolve) => {
        let last = null;
        const tick = (now) => {
          if (last !== null) frames.push(now - last);
          last = now;
          if (frames.length < 40) requestAnimationFrame(tick);
          else resolve();
        };
        requestAnimationFrame(tick);
      });
      return {
        index: span('tree index'),
        rows: span('tree rows'),
        window: span('tree row window'),
        frame: frames.reduce((sum, value) => sum + value, 0) / frames.length,
        status: document.getElementById('status-text').textContent,
      };
    });
  } finally {
    await program.stop();
  }
}

const browser = await launchBrowser();
try {
  console.log(`load average ${loadavg().map((value) => value.toFixed(1)).join(' ')} on ${cpus().length} cores`);
  const results = [];
  for (const total of SIZES) {
    const result = await measureSynthetic(browser, total);
    console.log(`${total} nodes: loaded in ${result.loadMs.toFixed(0)} ms; ${result.status}`);
    results.push(result);
  }
  const [small, large] = results;
  console.log(`| operation | ${SIZES[0].toLocaleString('en')} nodes | ${SIZES[1].toLocaleString('en')} nodes | ratio |`);
  console.log('|---|---|---|---|');
  for (const label of Object.keys(small.times)) {
    const a = median(small.times[label]);
    const b = median(large.times[label]);
    console.log(`| ${label} | ${a.toFixed(2)} ms | ${b.toFixed(2)} ms | ${(b / a).toFixed(1)} |`);
  }
  if (!process.argv.includes('--no-large') && existsSync(LARGE)) {
    const figures = await measureLarge(browser);
    const build = figures.index + figures.rows + figures.window;
    console.log(`PIXIE: tree index ${figures.index.toFixed(2)} ms, rows ${figures.rows.toFixed(2)} ms, `
      + `row window ${figures.window.toFixed(2)} ms, total ${build.toFixed(2)} ms; `
      + `one frame ${figures.frame.toFixed(1)} ms; ratio ${(build / figures.frame).toFixed(3)}; ${figures.status}`);
  }
  console.log(`load average ${loadavg().map((value) => value.toFixed(1)).join(' ')}`);
} finally {
  await browser.close();
}
