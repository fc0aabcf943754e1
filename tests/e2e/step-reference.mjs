// What a saved GLB of a STEP file must match, worked out in node in a worker thread while the
// browser loads the same files: the part names the editor's tree gets (the geometry worker's
// own `load`, in node) and the bounding box of the STEP file's shapes (the OCCT adapter's
// getBoundingBox over every free shape of the document, in millimetres).
//
//   stepReferences(paths) → Promise of [{names, box: {min, max}}] in the order of the paths
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { readFileSync } from 'node:fs';
import path from 'node:path';

export function stepReferences(paths) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL(import.meta.url), { workerData: paths });
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', (code) => reject(new Error(`the reference worker ended (${code})`)));
  });
}

async function reference(kernel, load, file) {
  let box = null;
  // The document is read once: its boxes are taken just before `load` closes it.
  const boxing = new Proxy(kernel, {
    get(target, name) {
      const value = target[name];
      if (name !== 'importXCAFFromSTEP') return typeof value === 'function' ? value.bind(target) : value;
      return (text) => {
        const doc = target.importXCAFFromSTEP(text);
        const close = doc.close.bind(doc);
        doc.close = () => {
          for (const root of doc.getRoots()) {
            const shape = doc.getShape(root);
            const b = shape && target.getBoundingBox(shape);
            if (shape) target.release(shape);
            if (!b) continue;
            box = box
              ? { min: box.min.map((v, i) => Math.min(v, b.min[i])), max: box.max.map((v, i) => Math.max(v, b.max[i])) }
              : b;
          }
          close();
        };
        return doc;
      };
    },
  });
  const bytes = readFileSync(file);
  const text = bytes.toString('utf8'); // as the page decodes the text it fetches
  const { manifest } = await load({ fileName: path.basename(file), sourceBytes: bytes.length }, text, boxing);
  return { names: manifest.parts.map((part) => part.name), box };
}

if (!isMainThread) {
  const { createKernel, PACKAGE_FILES } = await import('../../web/occt/index.js');
  const { load } = await import('../../web/geometry.mjs');
  const kernel = await createKernel(PACKAGE_FILES);
  const results = [];
  for (const file of workerData) results.push(await reference(kernel, load, file));
  parentPort.postMessage(results);
}
