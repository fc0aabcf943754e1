// Our adapter over the raw Emscripten build of OCCT 8.0 (shipped beside this file as
// occt-wasm.js and occt-wasm.wasm). It offers the kernel and XCAF-document operations the
// geometry worker needs, with plain JS values at the boundary:
// - shapes are opaque handles owned by the caller until `release`;
// - labels are entry strings ("0:1:1:2"), owned by their document until `close`;
// - colours are [r, g, b] in 0..1 as written in the STEP file (sRGB; OCCT keeps linear RGB);
// - matrices are 12 numbers, a 3-by-4 row-major placement in millimetres;
// - kernel exceptions (which reach JS as bare pointers) become Error objects whose message is
//   for the user and whose `operation` names the adapter call that failed.

import { aliasPrefix, encodeStepString, readAsMissing } from '../step-products.mjs';

export const HASH_UPPER_BOUND = 2147483647;

// The package files inside web/node_modules, for node tests and benchmarks that run from the
// source tree, where the renamed copies beside this file do not exist.
export const PACKAGE_FILES = Object.freeze({
  moduleUrl: new URL('../node_modules/@bitbybit-dev/occt/bitbybit-dev-occt/bitbybit-dev-occt.js', import.meta.url).href,
  wasmUrl: new URL('../node_modules/@bitbybit-dev/occt/bitbybit-dev-occt/bitbybit-dev-occt.dec37f82.wasm', import.meta.url).href,
});

const SHAPE_TYPES = ['compound', 'compsolid', 'solid', 'shell', 'face', 'wire', 'edge', 'vertex', 'shape'];
const CURVE_TYPES = {
  Line: 'line', Circle: 'circle', Ellipse: 'ellipse', Hyperbola: 'hyperbola', Parabola: 'parabola',
  BezierCurve: 'bezier', BSplineCurve: 'bspline', OffsetCurve: 'offset', OtherCurve: 'other',
};
// Every text the adapter fails with; the page translates each through its caption table.
export const MESSAGES = Object.freeze({
  loadFailed: (reason) => `OCCT 모듈을 불러올 수 없습니다: ${reason}`,
  httpStatus: (status) => `서버 응답 오류 (HTTP ${status})`,
  importFailed: 'STEP 텍스트를 읽을 수 없습니다.',
  kernelFailed: '형상 커널 처리에 실패했습니다.',
  badMatrix: '행렬이 올바르지 않습니다.',
  notRotation: '회전 행렬이 아니어서 위치로 쓸 수 없습니다.',
  unknownShapeType: (type) => `알 수 없는 형상 종류 ${type}`,
  edgeWithoutCurve: '곡선이 없는 모서리입니다.',
  noCurvePoint: '곡선 위의 점을 구할 수 없습니다.',
  missingLabel: (entry) => `XCAF 레이블이 없습니다: ${entry}`,
  notAssembly: '조립품이 아닌 곳에 구성요소를 넣을 수 없습니다.',
  subassemblyTwice: '하위 조립품은 한 번만 넣을 수 있습니다.',
  placedSubassembly: '하위 조립품에는 위치를 줄 수 없습니다.',
  notPart: '부품이 아닙니다.',
  closedDocument: '닫힌 문서입니다.',
  noStepDocument: 'STEP 문서를 만들 수 없습니다.',
  noStepText: 'STEP 텍스트를 쓸 수 없습니다.',
});
const IDENTITY = Object.freeze([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]);

/** Loads the module and answers a kernel. Options: moduleUrl, wasmUrl (default: beside this file). */
export async function createKernel(options = {}) {
  const moduleUrl = options.moduleUrl ?? new URL('./occt-wasm.js', import.meta.url).href;
  const wasmUrl = options.wasmUrl ?? new URL('./occt-wasm.wasm', import.meta.url).href;
  const { default: factory } = await import(moduleUrl);
  const quiet = () => {};
  // The loader waits for instantiateWasm's callback forever; a failed load must end it.
  let failLoad;
  const failed = new Promise((_, reject) => {
    failLoad = reject;
  });
  const oc = await Promise.race([failed, factory({
    instantiateWasm(imports, receive) {
      instantiate(wasmUrl, imports).then(({ instance, module }) => {
        cacheTableEntries(instance);
        receive(instance, module);
      }).catch((error) => failLoad(new Error(MESSAGES.loadFailed(error?.message ?? error))));
      return {};
    },
    print: options.print ?? quiet,
    printErr: options.printErr ?? quiet,
  })]);
  return new OcctKernel(oc);
}

// Compiles the module while it streams in; node tests load it from a file: URL.
async function instantiate(wasmUrl, imports) {
  if (wasmUrl.startsWith('file:')) {
    const { readFile } = await import('node:fs/promises');
    return WebAssembly.instantiate(await readFile(new URL(wasmUrl)), imports);
  }
  try {
    return await WebAssembly.instantiateStreaming(fetch(wasmUrl, { credentials: 'same-origin' }), imports);
  } catch {
    // A server that does not answer "application/wasm" still serves the bytes.
    const response = await fetch(wasmUrl, { credentials: 'same-origin' });
    if (!response.ok) throw new Error(MESSAGES.httpStatus(response.status));
    return WebAssembly.instantiate(await response.arrayBuffer(), imports);
  }
}

// This build throws C++ exceptions through JS: every call that may throw goes through a JS
// trampoline that looks the callee up with Table.get, which is slow in V8. Remembering the
// entries (forgotten whenever the table changes) takes a large share off STEP reading.
function cacheTableEntries(instance) {
  const { get, set, grow } = WebAssembly.Table.prototype;
  for (const table of Object.values(instance.exports)) {
    if (!(table instanceof WebAssembly.Table)) continue;
    let entries = new Array(table.length).fill(null);
    table.get = (index) => entries[index] ?? (entries[index] = get.call(table, index));
    table.set = (...args) => {
      const result = set.apply(table, args);
      entries = new Array(table.length).fill(null);
      return result;
    };
    table.grow = (...args) => {
      const result = grow.apply(table, args);
      entries = new Array(table.length).fill(null);
      return result;
    };
  }
}

// An error for the user: the kernel's own text (a C++ exception arrives as a number, a pointer
// into wasm memory, without OCCT's text), with the adapter call that failed kept aside.
function kernelError(operation, error) {
  const message = error instanceof Error ? error.message : MESSAGES.kernelFailed;
  return Object.assign(new Error(message, { cause: error }), { operation });
}

function guarded(operation, fn) {
  try {
    return fn();
  } catch (error) {
    throw kernelError(operation, error);
  }
}

function free(...objects) {
  for (const object of objects) {
    if (object && typeof object.delete === 'function' && !object.isDeleted()) object.delete();
  }
}

export function linearToSrgb(c) {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055;
}

export function srgbToLinear(c) {
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

function checkMatrix(matrix, operation) {
  const list = Array.isArray(matrix) || ArrayBuffer.isView(matrix);
  if (!list || matrix.length !== 12 || ![...matrix].every(Number.isFinite)) {
    throw kernelError(operation, new Error(MESSAGES.badMatrix));
  }
}

// True when the matrix's 3-by-3 part is a rotation (or mirror) times one scale.
function isSimilarity(m, tolerance = 1e-9) {
  const col = (i) => [m[i], m[4 + i], m[8 + i]];
  const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const [a, b, c] = [col(0), col(1), col(2)];
  const s = dot(a, a);
  if (s <= 0) return false;
  return [dot(b, b), dot(c, c)].every((v) => Math.abs(v - s) <= tolerance * s)
    && [dot(a, b), dot(a, c), dot(b, c)].every((v) => Math.abs(v) <= tolerance * s);
}

function isIdentity(matrix) {
  return matrix.every((v, i) => v === IDENTITY[i]);
}

/**
 * Translation and Euler angles (degrees) for the document builder, whose rotation composes as
 * R = Rx·Ry·Rz. Only a proper rotation can be written as a placement; anything else throws.
 */
export function placementAngles(m, tolerance = 1e-9) {
  checkMatrix(m, 'placement');
  const r = [[m[0], m[1], m[2]], [m[4], m[5], m[6]], [m[8], m[9], m[10]]];
  for (let i = 0; i < 3; i++) {
    for (let j = 0; j < 3; j++) {
      const dot = r[0][i] * r[0][j] + r[1][i] * r[1][j] + r[2][i] * r[2][j];
      if (Math.abs(dot - (i === j ? 1 : 0)) > tolerance) {
        throw kernelError('placement', new Error(MESSAGES.notRotation));
      }
    }
  }
  const det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1])
    - r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0])
    + r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
  if (det <= 0) throw kernelError('placement', new Error(MESSAGES.notRotation));
  const deg = 180 / Math.PI;
  const sy = Math.max(-1, Math.min(1, r[0][2]));
  let rx;
  let rz;
  if (Math.abs(sy) < 1 - 1e-12) {
    rx = Math.atan2(-r[1][2], r[2][2]);
    rz = Math.atan2(-r[0][1], r[0][0]);
  } else {
    // Gimbal lock: only rx ± rz is determined; put it all into rx.
    rx = Math.atan2(r[2][1], r[1][1]);
    rz = 0;
  }
  return { translation: [m[3], m[7], m[11]], rotation: [rx * deg, Math.asin(sy) * deg, rz * deg] };
}

class OcctKernel {
  constructor(oc) {
    this.oc = oc;
    this.#enum = oc.TopAbs_ShapeEnum;
  }

  #enum;

  /** The raw module, for tests that build fixture shapes. */
  get module() {
    return this.oc;
  }

  #typeEnum(type) {
    const value = this.#enum[String(type).toUpperCase()];
    if (!value || !SHAPE_TYPES.includes(type)) throw kernelError('getSubShapes', new Error(MESSAGES.unknownShapeType(type)));
    return value;
  }

  // ---- shapes ----

  getShapeType(shape) {
    return guarded('getShapeType', () => {
      const value = shape.ShapeType().value;
      return SHAPE_TYPES.find((name) => this.#enum[name.toUpperCase()].value === value) ?? 'shape';
    });
  }

  isCompound(shape) {
    return this.getShapeType(shape) === 'compound';
  }

  isCompSolid(shape) {
    return this.getShapeType(shape) === 'compsolid';
  }

  hashCode(shape) {
    return guarded('hashCode', () => this.oc.TopoDS_Shape_HashCode(shape, HASH_UPPER_BOUND));
  }

  /** Distinct sub-shapes of a type, in explorer order; the caller releases them. */
  getSubShapes(shape, type) {
    const wanted = this.#typeEnum(type);
    return guarded('getSubShapes', () => {
      const found = [];
      const byHash = new Map();
      const explorer = new this.oc.TopExp_Explorer(shape, wanted);
      try {
        for (; explorer.More(); explorer.Next()) {
          const current = explorer.Current();
          const hash = this.oc.TopoDS_Shape_HashCode(current, HASH_UPPER_BOUND);
          const same = byHash.get(hash);
          if (same?.some((s) => s.IsSame(current))) {
            current.delete();
            continue;
          }
          if (same) same.push(current);
          else byHash.set(hash, [current]);
          found.push(current);
        }
      } catch (error) {
        free(...found);
        throw error;
      } finally {
        explorer.delete();
      }
      return found;
    });
  }

  /** Hashes of the distinct sub-shapes of a type, in explorer order. */
  subShapeHashes(shape, type) {
    const subs = this.getSubShapes(shape, type);
    try {
      return subs.map((s) => this.hashCode(s));
    } finally {
      free(...subs);
    }
  }

  surfaceType(face) {
    return guarded('surfaceType', () => {
      const cast = this.oc.CastToFace(face);
      try {
        return this.oc.GetFaceSurfaceType(cast);
      } finally {
        cast.delete();
      }
    });
  }

  #withEdge(operation, edge, fn) {
    return guarded(operation, () => {
      const cast = this.oc.CastToEdge(edge);
      try {
        return fn(cast);
      } finally {
        cast.delete();
      }
    });
  }

  curveType(edge) {
    return this.#withEdge('curveType', edge, (e) => {
      const value = this.oc.GetEdgeCurveType(e).value;
      const types = this.oc.GeomAbs_CurveType;
      const key = Object.keys(CURVE_TYPES).find((k) => types[k]?.value === value);
      return key ? CURVE_TYPES[key] : 'other';
    });
  }

  curveParameters(edge) {
    return this.#withEdge('curveParameters', edge, (e) => {
      const r = this.oc.BRep_Tool_GetEdgeParameters(e);
      if (!r.IsValid) throw new Error(MESSAGES.edgeWithoutCurve);
      return { first: r.First, last: r.Last };
    });
  }

  curvePointAtParam(edge, t) {
    return this.#withEdge('curvePointAtParam', edge, (e) => {
      // The result is a wrapped struct; each read of its Point makes a new wrapped copy.
      const r = this.oc.EvaluateEdgeCurve(e, t);
      let p;
      try {
        if (!r.IsValid) throw new Error(MESSAGES.noCurvePoint);
        p = r.Point;
        return [p.X(), p.Y(), p.Z()];
      } finally {
        free(p, r);
      }
    });
  }

  curveLength(edge) {
    return this.#withEdge('curveLength', edge, (e) => this.oc.GetEdgeLength(e));
  }

  getBoundingBox(shape) {
    return guarded('getBoundingBox', () => {
      const b = this.oc.GetBoundingBox(shape);
      if (!b.IsValid) return null;
      return { min: [b.XMin, b.YMin, b.ZMin], max: [b.XMax, b.YMax, b.ZMax] };
    });
  }

  /**
   * Tessellates a shape and answers its triangles with one group per distinct face:
   * {positions: Float32Array, indices: Uint32Array, faceGroups: [{first, count, hash}]}, where
   * first and count are in indices. Deflections are absolute.
   */
  meshShape(shape, linearDeflection, angularDeflection) {
    return guarded('meshShape', () => {
      const oc = this.oc;
      const mesher = new oc.BRepMesh_IncrementalMesh(shape, linearDeflection, false, angularDeflection, false);
      mesher.delete();
      const faces = this.getSubShapes(shape, 'face');
      const positions = [];
      const indices = [];
      const faceGroups = [];
      const reversed = oc.TopAbs_Orientation.TopAbs_REVERSED ?? oc.TopAbs_Orientation.REVERSED;
      try {
        for (const face of faces) {
          const cast = oc.CastToFace(face);
          const tri = oc.GetFaceTriangulation(cast);
          const location = oc.GetFaceLocation(cast);
          const trsf = location.Transformation();
          try {
            const first = indices.length;
            if (!tri.IsNull()) {
              const base = positions.length / 3;
              const nodes = tri.NbNodes();
              for (let i = 1; i <= nodes; i++) {
                const p = tri.Node(i);
                p.Transform(trsf);
                positions.push(p.X(), p.Y(), p.Z());
                p.delete();
              }
              const flip = face.Orientation().value === reversed.value;
              const count = tri.NbTriangles();
              for (let i = 1; i <= count; i++) {
                const t = tri.Triangle(i);
                const a = t.Value(1) - 1 + base;
                const b = t.Value(2) - 1 + base;
                const c = t.Value(3) - 1 + base;
                t.delete();
                if (flip) indices.push(a, c, b);
                else indices.push(a, b, c);
              }
            }
            faceGroups.push({ first, count: indices.length - first, hash: oc.TopoDS_Shape_HashCode(face, HASH_UPPER_BOUND) });
          } finally {
            free(trsf, location, tri, cast);
          }
        }
      } finally {
        free(...faces);
      }
      return { positions: new Float32Array(positions), indices: new Uint32Array(indices), faceGroups };
    });
  }

  /** A new shape: the given one moved by a 3-by-4 matrix (mirrors and scales are allowed). */
  transform(shape, matrix) {
    checkMatrix(matrix, 'transform');
    const [a, b, c, , d, e, f, , g, h, i] = matrix;
    const det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (!(Math.abs(det) > 1e-12)) throw kernelError('transform', new Error(MESSAGES.badMatrix));
    return guarded('transform', () => {
      if (!isSimilarity(matrix)) return this.#generalTransform(shape, matrix);
      const trsf = new this.oc.gp_Trsf();
      let maker;
      try {
        trsf.SetValues(...matrix);
        maker = new this.oc.BRepBuilderAPI_Transform(shape, trsf, true);
        return maker.Shape();
      } finally {
        free(maker, trsf);
      }
    });
  }

  // gp_Trsf holds only rotations, mirrors and uniform scales; anything else needs a general
  // transformation, which turns the geometry into B-splines where it must.
  #generalTransform(shape, matrix) {
    const gtrsf = new this.oc.gp_GTrsf();
    let maker;
    try {
      for (let r = 0; r < 3; r++) for (let c = 0; c < 4; c++) gtrsf.SetValue(r + 1, c + 1, matrix[4 * r + c]);
      maker = new this.oc.BRepBuilderAPI_GTransform(shape, gtrsf);
      return maker.Shape();
    } finally {
      free(maker, gtrsf);
    }
  }

  makeCompound(shapes) {
    return guarded('makeCompound', () => {
      const builder = new this.oc.BRep_Builder();
      try {
        const compound = this.oc.BRep_Builder_MakeCompound(builder);
        for (const s of shapes) builder.Add(compound, s);
        return compound;
      } finally {
        builder.delete();
      }
    });
  }

  /** Frees a handle; releasing twice is harmless. */
  release(handle) {
    free(handle);
  }

  // ---- documents ----

  /**
   * The XCAF document of a STEP text. A text that reads as STEP but holds no product gives a
   * document without roots; a text that cannot be read fails with "STEP 텍스트를 읽을 수 없습니다.".
   */
  importXCAFFromSTEP(text) {
    const bytes = typeof text === 'string' ? new TextEncoder().encode(text) : text;
    const path = `/import-${Date.now()}-${Math.random().toString(16).slice(2)}.stp`;
    return guarded('importXCAFFromSTEP', () => {
      this.oc.FS.writeFile(path, bytes);
      try {
        const doc = this.oc.STEPCAFControl_Reader_ReadFile(path, 'tessora');
        if (!doc.IsNull()) return new XcafDocument(this, doc);
        doc.delete();
        // The reader answers nothing both for text it cannot parse and for text with nothing
        // to transfer: a plain parse tells them apart.
        if (this.#parsesAsStep(path)) return new EmptyXcafDocument();
        throw new Error(MESSAGES.importFailed);
      } finally {
        this.oc.FS.unlink(path);
      }
    });
  }

  #parsesAsStep(path) {
    const reader = new this.oc.STEPControl_Reader();
    try {
      return reader.ReadFile(path) === this.oc.IFSelect_ReturnStatus.RetDone;
    } finally {
      reader.delete();
    }
  }

  createXCAFDocument() {
    return new XcafDocumentWriter(this);
  }
}

// OCCT keeps colours as 32-bit floats: round away the noise of the conversion so that a file's
// 0.5 reads back as 0.5.
const roundColor = (v) => Math.round(linearToSrgb(v) * 1e6) / 1e6;

function parseColor(json) {
  const c = JSON.parse(json);
  if (!c.hasColor) return null;
  return [roundColor(c.r), roundColor(c.g), roundColor(c.b)];
}

/** The document of a STEP text without products: it has no roots, so no label to ask about. */
class EmptyXcafDocument {
  getRoots() {
    return [];
  }

  close() {}
}

/** A document read from STEP text. Labels are entry strings. */
class XcafDocument {
  constructor(kernel, handle) {
    this.kernel = kernel;
    this.oc = kernel.oc;
    this.handle = handle;
    this.labels = new Map();
    this.main = handle.Main();
    this.toolHandle = this.oc.XCAFDoc_DocumentTool_ShapeTool(this.main);
    this.tool = this.toolHandle.get();
  }

  #remember(label) {
    const entry = this.oc.GetLabelEntry(label);
    if (this.labels.has(entry)) label.delete();
    else this.labels.set(entry, label);
    return entry;
  }

  #label(entry) {
    const label = this.labels.get(entry);
    if (!label) throw new Error(MESSAGES.missingLabel(entry));
    return label;
  }

  #sequence(operation, fill) {
    return guarded(operation, () => {
      const seq = new this.oc.TDF_LabelSequence();
      try {
        fill(seq);
        const entries = [];
        for (let i = 1; i <= seq.Length(); i++) entries.push(this.#remember(seq.Value(i)));
        return entries;
      } finally {
        seq.delete();
      }
    });
  }

  getRoots() {
    return this.#sequence('getRoots', (seq) => this.tool.GetFreeShapes(seq));
  }

  getChildren(entry) {
    const label = this.#label(entry);
    return this.#sequence('getChildren', (seq) => this.oc.XCAFDoc_ShapeTool_GetComponents(label, seq, false));
  }

  /** {name, isComponent, isAssembly, color} of a label; color is null when it has none. */
  getLabelInfo(entry) {
    const label = this.#label(entry);
    return guarded('getLabelInfo', () => {
      const info = this.oc.GetPartDefinitionInfo(label);
      return {
        name: info.name,
        isComponent: this.oc.XCAFDoc_ShapeTool_IsComponent(label),
        isAssembly: info.isAssembly,
        color: parseColor(this.oc.GetDocLabelColor(this.handle, entry)),
      };
    });
  }

  getReferredLabel(entry) {
    const label = this.#label(entry);
    return guarded('getReferredLabel', () => {
      const referred = new this.oc.TDF_Label();
      if (!this.oc.XCAFDoc_ShapeTool_GetReferredShape(label, referred)) {
        referred.delete();
        return null;
      }
      return this.#remember(referred);
    });
  }

  /** The label's own placement (a component's location), as 12 numbers. */
  getLocation(entry) {
    const label = this.#label(entry);
    return guarded('getLocation', () => {
      const location = this.oc.XCAFDoc_ShapeTool_GetLocation(label);
      const trsf = location.Transformation();
      try {
        const m = [];
        for (let r = 1; r <= 3; r++) for (let c = 1; c <= 4; c++) m.push(trsf.Value(r, c));
        return m;
      } finally {
        free(trsf, location);
      }
    });
  }

  /** The label's shape (a new handle for the caller), or null. */
  getShape(entry) {
    const label = this.#label(entry);
    return guarded('getShape', () => {
      const shape = this.oc.XCAFDoc_ShapeTool_GetShape_2(label);
      if (shape.IsNull()) {
        shape.delete();
        return null;
      }
      return shape;
    });
  }

  /** The sub-shape labels of a shape label: [{shape, name, color}]; the caller releases shapes. */
  getSubShapes(entry) {
    const subs = this.#sequence('getSubShapes', (seq) => this.oc.XCAFDoc_ShapeTool_GetSubShapes(this.#label(entry), seq));
    const result = [];
    try {
      for (const sub of subs) {
        const shape = this.getShape(sub);
        if (!shape) continue;
        const info = this.getLabelInfo(sub);
        result.push({ shape, name: info.name, color: info.color });
      }
    } catch (error) {
      for (const r of result) free(r.shape);
      throw error;
    }
    return result;
  }

  close() {
    for (const label of this.labels.values()) free(label);
    this.labels.clear();
    free(this.main, this.toolHandle, this.handle);
  }
}

// The document builder reads its structure with a parser of its own, which takes brackets,
// braces, quotes, backslashes and line feeds in a name for syntax: parts went missing or lost
// their names. So no name reaches it: each is handed over as a token of letters, digits and
// "_", and the tokens in the STEP text are replaced by the names, encoded for STEP here.
class NameTokens {
  constructor() {
    this.prefix = aliasPrefix();
    this.names = [];
  }

  /** The token standing for a name; an empty name stays empty (the builder names it). */
  token(name) {
    const text = String(name ?? '');
    if (text === '') return '';
    this.names.push(text);
    return `${this.prefix}${this.names.length - 1}`;
  }

  /**
   * The STEP text with every token string replaced; throws unless every token was there. An
   * occurrence name that Open CASCADE reads as missing takes the place of the occurrence's
   * number as its id too: that reader names such an occurrence by its id.
   */
  restore(text) {
    const found = new Set();
    const pattern = new RegExp(`(?:('\\d+')(\\s*,\\s*))?'${this.prefix}(\\d+)'`, 'g');
    const restored = text.replace(pattern, (match, id, comma, digits) => {
      const index = Number(digits);
      if (!(index < this.names.length)) return match;
      found.add(index);
      const name = `'${encodeStepString(this.names[index])}'`;
      if (id === undefined) return name;
      return `${readAsMissing(this.names[index]) ? name : id}${comma}${name}`;
    });
    if (found.size !== this.names.length) throw new Error(MESSAGES.noStepText);
    return restored;
  }
}

/**
 * A document being written. The module has no raw XCAF write calls, so the structure is kept
 * here and built in one go at export through its document builder; then face colours and the
 * names of sub-assembly occurrences are put on the built labels.
 */
class XcafDocumentWriter {
  constructor(kernel) {
    this.kernel = kernel;
    this.oc = kernel.oc;
    this.parts = [];
    this.assemblies = [];
    this.closed = false;
  }

  /** Adds a part (or, with `assembly`, an empty assembly); answers its handle. */
  addShape(shape, { name = '', color = null, assembly = false } = {}) {
    if (assembly) {
      const node = { kind: 'assembly', index: this.assemblies.length, name, parent: null, children: [] };
      this.assemblies.push(node);
      return node;
    }
    const part = { kind: 'part', index: this.parts.length, shape, name, color, faceColors: [], instances: 0 };
    this.parts.push(part);
    return part;
  }

  /** Places a part or an assembly under an assembly: {name, matrix, color}. */
  addChild(parent, child, { name = '', matrix = IDENTITY, color = null } = {}) {
    if (parent?.kind !== 'assembly') throw kernelError('addChild', new Error(MESSAGES.notAssembly));
    if (child.kind === 'assembly') {
      if (child.parent || child === parent) throw kernelError('addChild', new Error(MESSAGES.subassemblyTwice));
      if (!isIdentity(matrix)) throw kernelError('addChild', new Error(MESSAGES.placedSubassembly));
      child.parent = parent;
    } else {
      child.instances += 1;
    }
    const placement = placementAngles(matrix);
    parent.children.push({ child, name, color, placement });
    return parent.children.at(-1);
  }

  /** Colours the face with the given index (explorer order) of a part's shape. */
  addSubShape(part, faceIndex, color) {
    if (part?.kind !== 'part') throw kernelError('addSubShape', new Error(MESSAGES.notPart));
    part.faceColors.push({ faceIndex, color });
  }

  #structure(shapes, tokens) {
    const rgba = (c) => (c ? { r: srgbToLinear(c[0]), g: srgbToLinear(c[1]), b: srgbToLinear(c[2]), a: 1 } : undefined);
    const parts = this.parts.map((p) => {
      const entry = { id: `p${p.index}`, shapeIndex: shapes.length, name: tokens.token(p.name) };
      if (p.color) entry.colorRgba = rgba(p.color);
      // Each part gets topology of its own: parts that share a TShape would share one label.
      shapes.push(this.oc.BRepBuilderAPI_Copy_Shape(p.shape, false));
      return entry;
    });
    const nodes = [];
    const rootNames = new Map();
    const visit = (assembly) => {
      const node = { id: `a${assembly.index}`, type: 'assembly', name: tokens.token(assembly.name) };
      if (assembly.parent) node.parentId = `a${assembly.parent.index}`;
      else rootNames.set(assembly, node.name);
      nodes.push(node);
      assembly.children.forEach((c, i) => {
        if (c.child.kind === 'assembly') {
          visit(c.child);
        } else {
          const instance = {
            id: `a${assembly.index}i${i}`, type: 'instance', parentId: node.id, partId: `p${c.child.index}`,
            name: tokens.token(c.name), translation: c.placement.translation, rotation: c.placement.rotation, scale: 1,
          };
          if (c.color) instance.colorRgba = rgba(c.color);
          nodes.push(instance);
        }
      });
    };
    for (const a of this.assemblies) if (!a.parent) visit(a);
    return { structure: { parts, nodes }, rootNames };
  }

  /**
   * Builds the document and answers its STEP text. A document that does not hold every part,
   * assembly and occurrence that was added fails the export: nothing is written.
   */
  exportSTEP(fileName = 'model.step') {
    if (this.closed) throw kernelError('exportSTEP', new Error(MESSAGES.closedDocument));
    const oc = this.oc;
    const shapes = [];
    let doc = null;
    const labels = [];
    const tokens = new NameTokens();
    try {
      const { structure, rootNames } = guarded('exportSTEP', () => this.#structure(shapes, tokens));
      doc = guarded('exportSTEP', () => oc.BuildAssemblyDocument(JSON.stringify(structure), shapes));
      if (doc.IsNull()) throw kernelError('exportSTEP', new Error(MESSAGES.noStepDocument));
      guarded('exportSTEP', () => this.#decorate(doc, shapes, labels, tokens, rootNames));
      const bytes = guarded('exportSTEP', () => oc.ExportDocumentToStep(doc, fileName, '', ''));
      if (!bytes) throw kernelError('exportSTEP', new Error(MESSAGES.noStepText));
      return guarded('exportSTEP', () => tokens.restore(new TextDecoder().decode(bytes)));
    } finally {
      free(...labels, doc, ...shapes);
    }
  }

  // What the built document holds, walked from its free shapes: distinct part and assembly
  // labels, and the components that place a part or an assembly.
  #census(tool, keep) {
    const oc = this.oc;
    const held = { parts: new Set(), assemblies: new Set(), partComponents: 0, assemblyComponents: 0 };
    const visit = (label) => {
      const entry = oc.GetLabelEntry(label);
      if (!oc.GetPartDefinitionInfo(label).isAssembly) {
        held.parts.add(entry);
        return;
      }
      if (held.assemblies.has(entry)) return;
      held.assemblies.add(entry);
      const seq = keep(new oc.TDF_LabelSequence());
      oc.XCAFDoc_ShapeTool_GetComponents(label, seq, false);
      for (let i = 1; i <= seq.Length(); i++) {
        const referred = keep(new oc.TDF_Label());
        if (!oc.XCAFDoc_ShapeTool_GetReferredShape(keep(seq.Value(i)), referred)) continue;
        if (oc.GetPartDefinitionInfo(referred).isAssembly) held.assemblyComponents += 1;
        else held.partComponents += 1;
        visit(referred);
      }
    };
    const roots = keep(new oc.TDF_LabelSequence());
    tool.GetFreeShapes(roots);
    for (let i = 1; i <= roots.Length(); i++) visit(keep(roots.Value(i)));
    return held;
  }

  #checkCensus(tool, keep) {
    const held = this.#census(tool, keep);
    const instances = this.parts.reduce((n, p) => n + p.instances, 0);
    const placedAssemblies = this.assemblies.filter((a) => a.parent).length;
    const complete = held.parts.size === this.parts.length && held.assemblies.size === this.assemblies.length
      && held.partComponents === instances && held.assemblyComponents === placedAssemblies;
    if (!complete) throw new Error(MESSAGES.noStepDocument);
  }

  #decorate(doc, shapes, labels, tokens, rootNames) {
    const oc = this.oc;
    const main = doc.Main();
    const toolHandle = oc.XCAFDoc_DocumentTool_ShapeTool(main);
    labels.push(main, toolHandle);
    const tool = toolHandle.get();
    const keep = (label) => {
      labels.push(label);
      return label;
    };
    this.#checkCensus(tool, keep);
    const setColor = (entry, c) => oc.SetDocLabelColor(doc, entry, srgbToLinear(c[0]), srgbToLinear(c[1]), srgbToLinear(c[2]), 1);
    for (const part of this.parts) {
      if (!part.faceColors.length) continue;
      const shape = shapes[part.index];
      const partLabel = keep(tool.FindShape(shape, false));
      if (partLabel.IsNull()) throw new Error(MESSAGES.noStepDocument);
      const faces = this.kernel.getSubShapes(shape, 'face');
      try {
        for (const { faceIndex, color } of part.faceColors) {
          const face = faces[faceIndex];
          if (!face || !color) continue;
          const sub = keep(oc.XCAFDoc_ShapeTool_AddSubShape(tool, partLabel, face));
          if (!sub.IsNull()) setColor(oc.GetLabelEntry(sub), color);
        }
      } finally {
        free(...faces);
      }
    }
    // The builder names sub-assembly occurrences by label entry and gives them no colour. It
    // makes an assembly's sub-assembly components in the order they were added, so the n-th
    // component that refers to an assembly is the n-th assembly child.
    const named = (assembly, label) => {
      const seq = keep(new oc.TDF_LabelSequence());
      oc.XCAFDoc_ShapeTool_GetComponents(label, seq, false);
      const subAssemblies = assembly.children.filter((c) => c.child.kind === 'assembly');
      let next = 0;
      for (let i = 1; i <= seq.Length() && next < subAssemblies.length; i++) {
        const component = keep(seq.Value(i));
        const referred = keep(new oc.TDF_Label());
        if (!oc.XCAFDoc_ShapeTool_GetReferredShape(component, referred)) continue;
        if (!oc.GetPartDefinitionInfo(referred).isAssembly) continue;
        const c = subAssemblies[next++];
        const entry = oc.GetLabelEntry(component);
        oc.SetDocLabelName(doc, entry, tokens.token(c.name || c.child.name));
        if (c.color) setColor(entry, c.color);
        named(c.child, referred);
      }
    };
    const roots = keep(new oc.TDF_LabelSequence());
    tool.GetFreeShapes(roots);
    const rootAssemblies = this.assemblies.filter((a) => !a.parent);
    let next = 0;
    for (let i = 1; i <= roots.Length() && next < rootAssemblies.length; i++) {
      const label = keep(roots.Value(i));
      const info = oc.GetPartDefinitionInfo(label);
      // An unnamed root is built under a name of the builder's choosing.
      const built = rootNames.get(rootAssemblies[next]);
      if (!info.isAssembly || (built !== '' && info.name !== built)) continue;
      named(rootAssemblies[next], label);
      next += 1;
    }
  }

  close() {
    this.closed = true;
    this.parts = [];
    this.assemblies = [];
  }
}
