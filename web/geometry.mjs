// The geometry worker: one per open model. It opens the document (the stored display of a
// SolidWorks file, or STEP text read with OCCT) into a manifest and placed meshes, keeps the
// precise shapes, and writes the chosen parts as STEP on request.
import { decodeBundle, determinant, emptyBounds, readNativePreview } from './native-mesh.mjs';
import { aliasPrefix, authoredName, markMerges, readStepLabels } from './step-products.mjs';
import { createKernel, MESSAGES as KERNEL_MESSAGES, placementAngles } from './occt/index.js';

const IDENTITY = Object.freeze([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]);
const DEFAULT_RGB = Object.freeze([0.75, 0.78, 0.82]);
const COARSE = { linear: 20, angular: 1.35 };
const EDGE_EPSILON = 0.0000001;

export const MESSAGES = Object.freeze({
  cycle: '순환 STEP 조립 구조입니다.',
  noShape: '정밀 형상을 읽을 수 없습니다 · ',
  emptyMesh: '미리보기 메시가 비어 있습니다 · ',
  noParts: '표시할 부품이 없습니다.',
  badSelection: '유효한 부품을 선택하세요.',
  bodyCount: '선택한 정밀 본체 수가 일치하지 않습니다.',
  bodyData: '정밀 본체 데이터를 읽지 못했습니다.',
  bodyStructure: '선택한 정밀 본체의 제품 구조를 확인할 수 없습니다.',
  bodyEmpty: '정밀 형상이 비어 있습니다.',
  duplicatePart: '중복 부품입니다.',
  notAllWritten: '선택한 부품을 모두 내보낼 수 없습니다.',
  badFrame: '좌표계 값이 올바르지 않습니다.',
});

const PROGRESS = Object.freeze({
  storedDisplay: '표시 형상과 부품 트리를 구성하는 중…',
  noStoredDisplay: '저장된 표시 형상을 읽을 수 없어 정밀 형상을 복원하는 중입니다…',
  readingStep: 'STEP 형상과 부품 구조를 해석하는 중…',
});

// ---- the worker's state: one document per worker ----

let kernelPromise = null;
let model = emptyModel(null);

function emptyModel(kernel) {
  return { kernel, nodes: [], parts: new Map(), storedDisplay: null, geometryWarning: false, fromStep: false };
}

async function useKernel(kernel) {
  if (kernel) {
    model.kernel = kernel;
    return kernel;
  }
  if (model.kernel) return model.kernel;
  kernelPromise ??= createKernel().catch((error) => {
    kernelPromise = null;
    throw error;
  });
  model.kernel = await kernelPromise;
  return model.kernel;
}

// Frees every shape of the previous model before a new open replaces it.
function replaceModel(next) {
  const released = new Set();
  for (const part of model.parts.values()) {
    if (part.shape && !released.has(part.shape)) {
      released.add(part.shape);
      model.kernel?.release(part.shape);
    }
  }
  model = next;
}

// ---- small helpers ----

export function colorHex(rgb) {
  const channel = (v) => Math.round(Math.min(1, Math.max(0, v)) * 255).toString(16).padStart(2, '0');
  return `#${channel(rgb[0])}${channel(rgb[1])}${channel(rgb[2])}`;
}

/** a·b for 3-by-4 placements (b applied first). */
export function composeMatrices(a, b) {
  const m = [];
  for (let r = 0; r < 3; r++) {
    for (let c = 0; c < 4; c++) {
      let v = c === 3 ? a[4 * r + 3] : 0;
      for (let k = 0; k < 3; k++) v += a[4 * r + k] * b[4 * k + c];
      m.push(v);
    }
  }
  return m;
}

const isExactIdentity = (m) => m.every((v, i) => v === IDENTITY[i]);
const isNearIdentity = (m) => m.every((v, i) => Math.abs(v - IDENTITY[i]) <= 0.000000000001);

function canPlaceByLocation(m) {
  try {
    placementAngles(m);
    return true;
  } catch {
    return false;
  }
}

function placePoints(points, m) {
  if (isExactIdentity(m)) return points;
  const out = new Float32Array(points.length);
  for (let i = 0; i < points.length; i += 3) {
    const x = points[i];
    const y = points[i + 1];
    const z = points[i + 2];
    for (let a = 0; a < 3; a++) out[i + a] = m[4 * a] * x + m[4 * a + 1] * y + m[4 * a + 2] * z + m[4 * a + 3];
  }
  return out;
}

function widen(bounds, positions) {
  for (let i = 0; i < positions.length; i += 3) {
    for (let a = 0; a < 3; a++) {
      const v = positions[i + a];
      if (v < bounds.min[a]) bounds.min[a] = v;
      if (v > bounds.max[a]) bounds.max[a] = v;
    }
  }
}

function lookup(map, key) {
  if (!map || key === undefined) return undefined;
  return map instanceof Map ? map.get(key) : Object.hasOwn(map, key) ? map[key] : undefined;
}

async function responseError(response) {
  let text = '';
  try {
    text = await response.text();
  } catch {
    // the status below says enough
  }
  return new Error(text || KERNEL_MESSAGES.httpStatus(response.status));
}

// ---- opening ----

/** Opens a document: the stored display first for SolidWorks files, else its STEP text. */
export async function openModel(file, fetchFn, kernel, progress = () => {}) {
  const base = `api/documents/${file.documentId}`;
  if (file.solidWorks) {
    const response = await fetchFn(`${base}/preview`);
    if (response.ok) {
      progress(PROGRESS.storedDisplay);
      const buffer = await response.arrayBuffer();
      const exactParts = new Map();
      const result = readNativePreview(file, buffer, exactParts);
      replaceModel({ ...emptyModel(kernel ?? model.kernel), nodes: result.manifest.nodes, parts: exactParts, storedDisplay: file });
      return result;
    }
    if (response.status !== 422) throw await responseError(response);
    progress(PROGRESS.noStoredDisplay);
  }
  const response = await fetchFn(`${base}/source`);
  if (!response.ok) throw await responseError(response);
  const text = await response.text();
  progress(PROGRESS.readingStep);
  const result = await load(file, text, kernel);
  result.geometryWarning = response.headers.has('x-cad-geometry-warning');
  result.precisePreview = Boolean(file.solidWorks);
  result.companionPreview = response.headers.has('x-cad-companion');
  return result;
}

/** Reads STEP text into the manifest, placed meshes and the part table. */
export async function load(file, text, kernel) {
  const occt = await useKernel(kernel);
  const { source, labels, occurrences } = readStepLabels(text);
  const doc = occt.importXCAFFromSTEP(source);
  const reader = new StepModelReader(occt, doc, labels, occurrences);
  try {
    reader.walk();
  } catch (error) {
    reader.releaseAll();
    throw error;
  } finally {
    doc.close();
  }
  if (reader.parts.length === 0) {
    reader.releaseAll();
    throw new Error(MESSAGES.noParts);
  }
  replaceModel({ ...emptyModel(occt), nodes: reader.nodes, parts: reader.table, fromStep: true });
  const manifest = {
    version: 1,
    sourceName: file.fileName,
    sourceBytes: file.sourceBytes,
    partCount: reader.parts.length,
    nodeCount: reader.nodes.length,
    vertexCount: reader.parts.reduce((n, p) => n + p.vertexCount, 0),
    triangleCount: reader.parts.reduce((n, p) => n + p.triangleCount, 0),
    bounds: reader.bounds,
    parts: reader.parts,
    nodes: reader.nodes,
  };
  return { manifest, geometryParts: reader.geometryParts };
}

const isNauo = (name) => /^NAUO\d+$/i.test(name.trim());
const FACE_PLANARITY = { plane: true, cylinder: false, cone: false, sphere: false, torus: false };

class StepModelReader {
  constructor(kernel, doc, products, occurrences) {
    this.kernel = kernel;
    this.doc = doc;
    this.products = products;
    this.occurrences = occurrences;
    this.nodes = [];
    this.parts = [];
    this.geometryParts = [];
    this.table = new Map();
    this.bounds = emptyBounds();
    this.prototypes = new Map();
  }

  walk() {
    for (const root of this.doc.getRoots()) this.#visit(root, null, IDENTITY, DEFAULT_RGB, new Set());
  }

  #visit(entry, parentId, parentMatrix, inheritedRgb, path) {
    const { doc } = this;
    const info = doc.getLabelInfo(entry);
    const definition = info.isComponent ? doc.getReferredLabel(entry) ?? entry : entry;
    if (path.has(definition)) throw new Error(MESSAGES.cycle);
    const prototype = definition === entry ? info : doc.getLabelInfo(definition);
    const rgb = info.color ?? prototype.color ?? inheritedRgb;
    const matrix = composeMatrices(parentMatrix, doc.getLocation(entry));
    const id = this.nodes.length + 1;
    const product = lookup(this.products, prototype.name);
    const ownName = lookup(this.occurrences, info.name) ?? info.name;
    const occurrenceName = !info.isComponent || ownName === prototype.name || isNauo(ownName) ? '' : authoredName(ownName);
    const productName = authoredName(product ? product.name : prototype.name);
    const children = doc.getChildren(definition);
    const node = {
      id, parentId, name: occurrenceName || productName || `부품 ${id}`, kind: children.length ? 'assembly' : 'solid', partIds: [],
    };
    if (children.length) {
      this.nodes.push(node);
      path.add(definition);
      for (const child of children) this.#visit(child, id, matrix, rgb, path);
      path.delete(definition);
      return;
    }
    const meshed = this.#prototype(definition, product, node.name);
    // Shapes without any face (construction curves, points) have nothing to draw or save.
    if (meshed.bodies.length === 0) return;
    this.nodes.push(node);
    if (meshed.bodies.length > 1) {
      node.kind = 'assembly';
      meshed.bodies.forEach((body, i) => {
        const childId = this.nodes.length + 1;
        const child = { id: childId, parentId: id, name: body.name || `형상 ${i + 1}`, kind: 'solid', partIds: [childId] };
        this.nodes.push(child);
        this.#addPart(child, body, meshed, matrix, rgb, product);
      });
    } else {
      const [body] = meshed.bodies;
      if (!occurrenceName && !productName && body.name) node.name = body.name;
      node.partIds = [id];
      this.#addPart(node, body, meshed, matrix, rgb, product);
    }
  }

  #addPart(node, body, meshed, matrix, rgb, product) {
    if (body.indices.length === 0) throw new Error(MESSAGES.emptyMesh + node.name);
    const positions = placePoints(body.positions, matrix);
    widen(this.bounds, positions);
    this.parts.push({
      id: node.id,
      nodeId: node.id,
      name: node.name,
      color: colorHex(rgb),
      vertexCount: positions.length / 3,
      indexCount: body.indices.length,
      triangleCount: body.indices.length / 3,
      brepFaces: body.brepFaces,
    });
    this.geometryParts.push({
      positions,
      indices: body.indices,
      normals: null,
      straightEdges: body.straightEdges && placePoints(body.straightEdges, matrix),
    });
    this.table.set(node.id, {
      shape: body.shape, colors: meshed.faceColors, matrix, rgb, merged: Boolean(product?.merged), key: null,
    });
  }

  // Splits, names and meshes a definition once; every occurrence reuses the result.
  #prototype(definition, product, nodeName) {
    const cached = this.prototypes.get(definition);
    if (cached) return cached;
    const { kernel } = this;
    const shape = this.doc.getShape(definition);
    if (!shape) throw new Error(MESSAGES.noShape + nodeName);
    if (kernel.subShapeHashes(shape, 'face').length === 0) {
      kernel.release(shape);
      const faceless = { bodies: [], faceColors: new Map() };
      this.prototypes.set(definition, faceless);
      return faceless;
    }
    const subNames = new Map();
    const faceColors = new Map();
    for (const sub of this.doc.getSubShapes(definition)) {
      try {
        const name = authoredName(sub.name);
        if (name && name !== kernel.getShapeType(sub.shape)) subNames.set(kernel.hashCode(sub.shape), name);
        if (sub.color) for (const hash of kernel.subShapeHashes(sub.shape, 'face')) faceColors.set(hash, sub.color);
      } finally {
        kernel.release(sub.shape);
      }
    }
    const bodies = this.#split(shape, product);
    this.#nameBodies(bodies, product, subNames);
    for (const body of bodies) Object.assign(body, this.#mesh(body.shape, faceColors));
    const meshed = { bodies, faceColors };
    this.prototypes.set(definition, meshed);
    return meshed;
  }

  #split(shape, product) {
    const { kernel } = this;
    const whole = () => [{ shape, kind: kernel.getShapeType(shape) }];
    if (product?.merged || !(kernel.isCompound(shape) || kernel.isCompSolid(shape))) return whole();
    const bodies = [];
    const solids = kernel.getSubShapes(shape, 'solid');
    const coveredShells = new Set();
    const coveredFaces = new Set();
    for (const solid of solids) {
      bodies.push({ shape: solid, kind: 'solid' });
      kernel.subShapeHashes(solid, 'shell').forEach((h) => coveredShells.add(h));
      kernel.subShapeHashes(solid, 'face').forEach((h) => coveredFaces.add(h));
    }
    for (const shell of kernel.getSubShapes(shape, 'shell')) {
      if (coveredShells.has(kernel.hashCode(shell))) {
        kernel.release(shell);
        continue;
      }
      bodies.push({ shape: shell, kind: 'shell' });
      kernel.subShapeHashes(shell, 'face').forEach((h) => coveredFaces.add(h));
    }
    for (const face of kernel.getSubShapes(shape, 'face')) {
      if (coveredFaces.has(kernel.hashCode(face))) kernel.release(face);
      else bodies.push({ shape: face, kind: 'face' });
    }
    if (bodies.length <= 1) {
      const kind = bodies[0]?.kind ?? kernel.getShapeType(shape);
      bodies.forEach((b) => kernel.release(b.shape));
      return [{ shape, kind }];
    }
    kernel.release(shape);
    return bodies;
  }

  #nameBodies(bodies, product, subNames) {
    const bodyNames = product?.bodyNames ?? {};
    const fromProduct = new Map();
    for (const kind of ['solid', 'shell', 'face']) {
      const names = bodyNames[kind] ?? [];
      const ofKind = bodies.filter((b) => b.kind === kind);
      if (names.length > 0 && names.length === ofKind.length) ofKind.forEach((b, i) => fromProduct.set(b, authoredName(names[i])));
    }
    for (const body of bodies) {
      body.name = subNames.get(this.kernel.hashCode(body.shape)) || fromProduct.get(body) || '';
    }
  }

  // Coarse tessellation; a body that vanishes at that tolerance is meshed again, finely.
  #mesh(shape, faceColors) {
    const { kernel } = this;
    let mesh = kernel.meshShape(shape, COARSE.linear, COARSE.angular);
    if (mesh.indices.length === 0) {
      const box = kernel.getBoundingBox(shape);
      const span = box ? Math.max(...box.max.map((v, i) => v - box.min[i])) : 0;
      mesh = kernel.meshShape(shape, Math.max(0.000001, Math.min(0.05, span / 32)), 0.3);
    }
    const faces = kernel.getSubShapes(shape, 'face');
    let brepFaces;
    try {
      brepFaces = mesh.faceGroups.map((group, i) => {
        const first = group.first / 3;
        const record = { first, last: first + group.count / 3 - 1 };
        let planar;
        try {
          planar = FACE_PLANARITY[kernel.surfaceType(faces[i])];
        } catch {
          planar = undefined;
        }
        if (planar !== undefined) record.planar = planar;
        const color = faceColors.get(group.hash);
        if (color) record.color = colorHex(color);
        return record;
      });
    } finally {
      faces.forEach((f) => kernel.release(f));
    }
    return { positions: mesh.positions, indices: mesh.indices, brepFaces, straightEdges: this.#straightEdges(shape) };
  }

  // End points of the edges that are straight segments; null when the edges cannot be examined.
  #straightEdges(shape) {
    const { kernel } = this;
    let edges = [];
    try {
      edges = kernel.getSubShapes(shape, 'edge');
      const points = [];
      for (const edge of edges) {
        const type = kernel.curveType(edge);
        if (type !== 'line' && type !== 'bspline' && type !== 'bezier') continue;
        const { first, last } = kernel.curveParameters(edge);
        const a = kernel.curvePointAtParam(edge, first);
        const b = kernel.curvePointAtParam(edge, last);
        const distance = Math.hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
        if (!(distance > EDGE_EPSILON)) continue;
        if (type !== 'line' && !(Math.abs(kernel.curveLength(edge) - distance) <= Math.max(EDGE_EPSILON, distance * 0.000000001))) continue;
        points.push(...a, ...b);
      }
      return new Float32Array(points);
    } catch {
      return null;
    } finally {
      edges.forEach((e) => kernel.release(e));
    }
  }

  // After a failed load: frees the shapes kept so far.
  releaseAll() {
    const released = new Set();
    for (const { bodies } of this.prototypes.values()) {
      for (const body of bodies) {
        if (!released.has(body.shape)) {
          released.add(body.shape);
          this.kernel.release(body.shape);
        }
      }
    }
  }
}

// ---- exporting ----

/** Rebuilds the matrix from source to working coordinates out of the request's inverse frame. */
export function frameMatrix(originMm = [0, 0, 0], rotationDegrees = [0, 0, 0]) {
  const [x, y, z] = rotationDegrees.map((d) => (Number(d) * Math.PI) / 180);
  const o = originMm.map(Number);
  const a = Math.cos(x);
  const b = Math.sin(x);
  const c = Math.cos(y);
  const d = Math.sin(y);
  const e = Math.cos(z);
  const f = Math.sin(z);
  const rows = [
    [c * e, a * f + b * e * d, b * f - a * e * d],
    [-c * f, a * e - b * f * d, b * e + a * f * d],
    [d, -b * c, a * c],
  ];
  return rows.flatMap((r) => [...r, -(r[0] * o[0] + r[1] * o[1] + r[2] * o[2])]);
}

function planExport(request) {
  const ids = request?.includedPartIds;
  if (!Array.isArray(ids) || ids.length === 0 || !ids.every((id) => model.parts.has(id))) {
    throw new Error(MESSAGES.badSelection);
  }
  const selected = new Set(ids);
  // The page's tree is data: anything that is not a node record is left out.
  const tree = Array.isArray(request.modelTree) ? request.modelTree.filter((n) => n !== null && typeof n === 'object') : model.nodes;
  const frame = frameMatrix(request.originMm, request.rotationDegrees);
  if (!frame.every(Number.isFinite)) throw new Error(MESSAGES.badFrame);
  const opened = new Map(model.nodes.map((n) => [n.id, n]));
  const untouched = tree.length === model.nodes.length && tree.every((n) => {
    const o = opened.get(n?.id);
    return o && o.name === n.name && o.parentId === n.parentId && o.kind === n.kind;
  });
  const mirrored = Boolean(model.storedDisplay) && [...model.parts.values()].some((p) => determinant(p.matrix) < 0);
  const everyPart = [...model.parts.keys()].every((id) => selected.has(id));
  const unchanged = untouched && everyPart && !request.forceRewrite && !mirrored;
  return { selected, tree, frame, opened, unchanged };
}

/** The export request with fetching of precise bodies for stored-display models. */
export async function exportModel(request, fetchFn) {
  const plan = planExport(request);
  if (!plan.unchanged && model.storedDisplay) await fetchBodies(plan, fetchFn);
  return writeExport(plan);
}

/** The export plan and STEP writing, without fetching. */
export async function exportStep(request) {
  return writeExport(planExport(request));
}

async function fetchBodies(plan, fetchFn) {
  const groups = new Map();
  for (const id of plan.selected) {
    const part = model.parts.get(id);
    if (part.shape) continue;
    const key = JSON.stringify(part.key);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(part);
  }
  if (groups.size === 0) return;
  const keys = [...groups.values()].map((parts) => parts[0].key);
  const response = await fetchFn(`api/documents/${model.storedDisplay.documentId}/shapes`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(keys),
  });
  if (!response.ok) throw await responseError(response);
  const buffer = await response.arrayBuffer();
  const { header, start } = decodeBundle(buffer);
  const entries = header?.shapes;
  if (!Array.isArray(entries) || entries.length !== groups.size) throw new Error(MESSAGES.bodyCount);
  const kernel = await useKernel();
  const taken = new Map();
  try {
    [...groups.values()].forEach((parts, i) => {
      const { offset, length } = entries[i] ?? {};
      if (!Number.isSafeInteger(offset) || !Number.isSafeInteger(length) || offset < 0 || length < 1
        || start + offset + length > buffer.byteLength) {
        throw new Error(MESSAGES.bodyData);
      }
      if (!taken.has(offset)) taken.set(offset, readBody(kernel, new Uint8Array(buffer, start + offset, length)));
      const body = taken.get(offset);
      for (const part of parts) {
        part.shape = body.shape;
        part.colors = body.colors;
        if (header.worldSpace === true) part.matrix = [...IDENTITY];
      }
    });
  } catch (error) {
    for (const body of taken.values()) kernel.release(body.shape);
    for (const parts of groups.values()) for (const part of parts) part.shape = null;
    throw error;
  }
  if (header.warning === true) model.geometryWarning = true;
}

// One precise body of a shapes bundle: its shape and the colours of its faces by hash.
function readBody(kernel, bytes) {
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    throw new Error(MESSAGES.bodyData);
  }
  const doc = kernel.importXCAFFromSTEP(text);
  try {
    const roots = doc.getRoots();
    if (roots.length !== 1) throw new Error(MESSAGES.bodyStructure);
    const shape = doc.getShape(roots[0]);
    if (!shape) throw new Error(MESSAGES.bodyEmpty);
    const colors = new Map();
    const visit = (entry, inherited) => {
      const info = doc.getLabelInfo(entry);
      const definition = info.isComponent ? doc.getReferredLabel(entry) ?? entry : entry;
      const prototype = definition === entry ? info : doc.getLabelInfo(definition);
      const rgb = info.color ?? prototype.color ?? inherited;
      const children = doc.getChildren(definition);
      if (children.length) {
        children.forEach((child) => visit(child, rgb));
        return;
      }
      const located = doc.getShape(entry);
      if (located && rgb) for (const hash of kernel.subShapeHashes(located, 'face')) colors.set(hash, rgb);
      if (located) kernel.release(located);
      for (const sub of doc.getSubShapes(definition)) {
        if (sub.color) for (const hash of kernel.subShapeHashes(sub.shape, 'face')) colors.set(hash, sub.color);
        kernel.release(sub.shape);
      }
    };
    visit(roots[0], null);
    return { shape, colors };
  } finally {
    doc.close();
  }
}

async function writeExport(plan) {
  if (plan.unchanged) return isNearIdentity(plan.frame) ? { copy: true } : { frame: plan.frame };
  const kernel = await useKernel();
  const writer = new StepWriter(kernel, plan);
  try {
    writer.build();
    if (writer.written < plan.selected.size) throw new Error(MESSAGES.notAllWritten);
    const text = markMerges(writer.doc.exportSTEP(), writer.aliases);
    const result = { data: new TextEncoder().encode(text) };
    if (model.storedDisplay && model.geometryWarning) result.geometryWarning = true;
    return result;
  } finally {
    writer.close();
  }
}

class StepWriter {
  constructor(kernel, plan) {
    this.kernel = kernel;
    this.plan = plan;
    this.doc = kernel.createXCAFDocument();
    this.prefix = aliasPrefix();
    this.aliases = new Map();
    this.made = [];
    this.used = new Set();
    this.visited = new Set();
    this.written = 0;
    this.children = new Map();
    for (const node of plan.tree) {
      const parent = node?.parentId ?? null;
      if (!this.children.has(parent)) this.children.set(parent, []);
      this.children.get(parent).push(node);
    }
  }

  build() {
    for (const root of this.children.get(null) ?? []) this.#node(root);
  }

  #make(shape) {
    this.made.push(shape);
    return shape;
  }

  #node(node) {
    // A tree that lists a node twice must not send the walk round in circles.
    if (this.visited.has(node.id)) return null;
    this.visited.add(node.id);
    const built = (this.children.get(node.id) ?? []).map((child) => this.#node(child)).filter(Boolean);
    const own = node.kind === 'merged' ? node.partIds : this.plan.opened.get(node.id)?.partIds;
    const partIds = Array.isArray(own) ? own : [];
    const leaves = [];
    for (const id of partIds) {
      if (!this.plan.selected.has(id)) continue;
      if (this.used.has(id)) throw new Error(MESSAGES.duplicatePart);
      this.used.add(id);
      leaves.push(this.#leaf(id, node, partIds.length, built.length));
    }
    if (!built.length && !leaves.length) return null;
    const name = String(node.name ?? '');
    if (!built.length) return this.#part(node, name, leaves);
    const assembly = this.doc.addShape(null, { name, assembly: true });
    for (const child of built) {
      this.doc.addChild(assembly, child.handle, {
        name: child.name, matrix: child.location ?? IDENTITY, color: model.fromStep ? child.color : null,
      });
    }
    for (const leaf of leaves) {
      const handle = this.doc.addShape(leaf.shape, { name, color: leaf.part.rgb });
      this.#faceColors(handle, [leaf]);
      this.doc.addChild(assembly, handle, { name, color: leaf.part.rgb });
      this.written += 1;
    }
    return { handle: assembly, name };
  }

  #leaf(id, node, partIdCount, builtCount) {
    const part = model.parts.get(id);
    if (!part.shape) throw new Error(MESSAGES.bodyEmpty);
    const { frame } = this.plan;
    const m = composeMatrices(frame, part.matrix);
    const placeable = node.parentId != null && partIdCount === 1 && builtCount === 0;
    if (placeable && determinant(m) > 0 && canPlaceByLocation(m)) return { part, shape: part.shape, location: m };
    if (isNearIdentity(m)) return { part, shape: part.shape, location: null };
    if (determinant(m) > 0 || isNearIdentity(frame)) {
      return { part, shape: this.#make(this.kernel.transform(part.shape, m)), location: null };
    }
    // A mirrored part under a moved frame. Transformed at once by the mirror and the frame's
    // rotation, solids have come out invalid (curves off their faces, shells that cannot be
    // oriented) where the mirror alone keeps them as valid as the source: the geometry takes the
    // mirror, exactly as without a frame, and the frame goes into the part's placement, or where
    // it has none of its own, into a second, rigid transform.
    const mirrored = this.#make(this.kernel.transform(part.shape, part.matrix));
    if (placeable && canPlaceByLocation(frame)) return { part, shape: mirrored, location: frame };
    return { part, shape: this.#make(this.kernel.transform(mirrored, frame)), location: null };
  }

  #part(node, name, leaves) {
    const shape = leaves.length === 1 ? leaves[0].shape : this.#make(this.kernel.makeCompound(leaves.map((l) => l.shape)));
    const rgb = leaves[0].part.rgb;
    let productName = name;
    if (node.kind === 'merged' || leaves.some((l) => l.part.merged)) {
      productName = `${this.prefix}${this.aliases.size}`;
      this.aliases.set(productName, name);
    }
    const handle = this.doc.addShape(shape, { name: productName, color: rgb });
    this.#faceColors(handle, leaves);
    this.written += leaves.length;
    return { handle, name, color: rgb, location: leaves.length === 1 ? leaves[0].location : null };
  }

  // Pairs the imported faces of each leaf, in order, with the faces of the written shape.
  #faceColors(handle, leaves) {
    if (leaves.length === 1 && leaves[0].part.colors.size === 0) return;
    let offset = 0;
    for (const leaf of leaves) {
      const hashes = this.kernel.subShapeHashes(leaf.part.shape, 'face');
      hashes.forEach((hash, i) => {
        const color = leaf.part.colors.get(hash) ?? (leaves.length > 1 ? leaf.part.rgb : null);
        if (color) this.doc.addSubShape(handle, offset + i, color);
      });
      offset += hashes.length;
    }
  }

  close() {
    this.doc.close();
    for (const shape of this.made.reverse()) this.kernel.release(shape);
  }
}

// ---- the worker's message protocol ----

function transfers(result) {
  const buffers = new Set();
  for (const part of result.geometryParts ?? []) {
    for (const array of [part.positions, part.indices, part.normals, part.straightEdges]) if (array) buffers.add(array.buffer);
  }
  if (result.data) buffers.add(result.data.buffer);
  return [...buffers];
}

if (typeof WorkerGlobalScope !== 'undefined' && globalThis instanceof WorkerGlobalScope) {
  const workerFetch = (url, init) => fetch(new URL(url, globalThis.location.href), init);
  let queue = Promise.resolve();
  globalThis.onmessage = (event) => {
    const message = event.data;
    queue = queue.then(async () => {
      try {
        const result = message?.command === 'open'
          ? await openModel(message.file, workerFetch, undefined, (text) => globalThis.postMessage({ progress: text }))
          : await exportModel(message, workerFetch);
        globalThis.postMessage(result, transfers(result));
      } catch (error) {
        globalThis.postMessage({ error: error instanceof Error ? error.message : String(error) });
      }
    });
  };
}
