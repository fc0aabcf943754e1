// Product names around the OCCT STEP reader and writer.
//
// Reading, OCCT replaces or drops some names: empty product names become label entries, the
// names of the bodies inside one product are lost, and unnamed occurrences come back named by
// their id. `readStepLabels` rewrites the text first: such products get an alias in place of
// their id and name, and the alias maps back to what the file really said. Writing,
// `markMerges` puts the real names of merged parts back in place of the aliases they were
// written under and marks those products as merged.
//
// Both work in one pass of pattern scans over the text; nothing here parses the full grammar.
// Names are data: they are decoded from and encoded into STEP strings, never spliced raw.

const MERGED_MARKER = 'Tessora merged part v2';
const ACCEPTED_MARKERS = new Set(['Tessora merged part', MERGED_MARKER]);
const MERGE_SAVE_FAILED = '병합 부품의 STEP 제품 정보를 저장할 수 없습니다.';

const LINK_TYPES = new Set([
  'PRODUCT_DEFINITION',
  'PRODUCT_DEFINITION_FORMATION',
  'PRODUCT_DEFINITION_FORMATION_WITH_SPECIFIED_SOURCE',
  'PRODUCT_DEFINITION_SHAPE',
]);
const RELATIONSHIP_TYPES = new Set(['REPRESENTATION_RELATIONSHIP', 'SHAPE_REPRESENTATION_RELATIONSHIP']);
const FACE_TYPES = new Set(['ADVANCED_FACE', 'FACE_SURFACE']);
const SOLID_TYPES = new Set(['MANIFOLD_SOLID_BREP', 'FACETED_BREP', 'BREP_WITH_VOIDS']);
const GROUP_TYPES = new Set(['SHELL_BASED_SURFACE_MODEL', 'FACE_BASED_SURFACE_MODEL']);
const SHELL_TYPES = new Set(['OPEN_SHELL', 'CLOSED_SHELL', 'CONNECTED_FACE_SET']);
const OTHER_TYPES = new Set(['PRODUCT', 'NEXT_ASSEMBLY_USAGE_OCCURRENCE', 'SHAPE_DEFINITION_REPRESENTATION']);

function isShapeRepresentation(type) {
  return type === 'SHAPE_REPRESENTATION' || (type.endsWith('_SHAPE_REPRESENTATION') && type.length > 21);
}

function isReadType(type) {
  return (
    OTHER_TYPES.has(type) ||
    LINK_TYPES.has(type) ||
    RELATIONSHIP_TYPES.has(type) ||
    FACE_TYPES.has(type) ||
    SOLID_TYPES.has(type) ||
    GROUP_TYPES.has(type) ||
    SHELL_TYPES.has(type) ||
    isShapeRepresentation(type)
  );
}

// ---------------------------------------------------------------------------------------
// STEP string values

const DECODE_PATTERN =
  /''|\\\\|\\X2\\((?:[0-9A-Fa-f]{4})+)\\X0\\|\\X4\\((?:[0-9A-Fa-f]{8})+)\\X0\\|\\X\\([0-9A-Fa-f]{2})|\\X[024]?\\/g;

// Decodes the text between the apostrophes of a STEP string.
export function decodeStepString(raw) {
  return raw.replace(DECODE_PATTERN, (match, x2, x4, x1) => {
    if (match === "''") return "'";
    if (match === '\\\\') return '\\';
    if (x2 !== undefined) {
      const units = [];
      for (let i = 0; i < x2.length; i += 4) units.push(parseInt(x2.slice(i, i + 4), 16));
      return String.fromCharCode(...units);
    }
    if (x4 !== undefined) {
      const points = [];
      for (let i = 0; i < x4.length; i += 8) points.push(parseInt(x4.slice(i, i + 8), 16));
      if (points.some((point) => point > 0x10ffff)) return match;
      return String.fromCodePoint(...points);
    }
    if (x1 !== undefined) return String.fromCharCode(parseInt(x1, 16));
    return match; // a directive without valid content stays as written
  });
}

// Encodes a name as the text between the apostrophes of a STEP string: printable ASCII stays
// (apostrophes doubled), everything else, backslash included, becomes one \X4\ directive per
// character, so no name can end the string or the instance it is written into. An apostrophe
// that white space and ")" or "," follow is a directive too: Open CASCADE's readers (7.6 and 8)
// take the doubled apostrophe there for the end of the string and lose the name, the rest of
// the instance or the whole file. The native writer keeps the same rule (step_string).
const MISREAD_APOSTROPHE = / *[),]/y;

export function encodeStepString(name) {
  const text = String(name);
  const directive = (point) => `\\X4\\${point.toString(16).toUpperCase().padStart(8, '0')}\\X0\\`;
  let out = '';
  let at = 0;
  for (const ch of text) {
    const point = ch.codePointAt(0);
    if (point < 32 || point > 126 || ch === '\\') {
      out += directive(point);
    } else if (ch === "'") {
      MISREAD_APOSTROPHE.lastIndex = at + 1;
      out += MISREAD_APOSTROPHE.test(text) ? directive(point) : "''";
    } else {
      out += ch;
    }
    at += ch.length;
  }
  return out;
}

const LABEL_ENTRY = /^=>\s*\[\s*\d+\s*(?::\s*\d+\s*)+\]$/;

// The name as its author meant it: trimmed, and empty when it is only a label entry such as
// =>[0:1:1:3], which OCCT writes in place of a missing name.
export function authoredName(value) {
  if (value === undefined || value === null) return '';
  const trimmed = String(value).trim();
  return LABEL_ENTRY.test(trimmed) ? '' : trimmed;
}

// ---------------------------------------------------------------------------------------
// Scanning

const INSTANCE_HEAD = /#\s*(\d+)\s*=\s*([A-Za-z0-9_]+)\s*\(/y;
const TOP_LEVEL_STOP = /['"#]|\/\*/g;
const PARAMETER_STOP = /['"#$;]|\/\*/g;
const REFERENCE = /#\s*(\d+)/y;

function entityKey(digits) {
  return digits.replace(/^0+(?=\d)/, '');
}

// End (exclusive) of the apostrophe string that starts at `start`, or -1 when it never ends.
function apostropheStringEnd(text, start) {
  let at = start + 1;
  for (;;) {
    const quote = text.indexOf("'", at);
    if (quote < 0) return -1;
    if (text[quote + 1] !== "'") return quote + 1;
    at = quote + 2;
  }
}

// End (exclusive) of a double-quoted string or a comment starting at `start`, or -1.
function skipEnd(text, start) {
  if (text[start] === '"') {
    const close = text.indexOf('"', start + 1);
    return close < 0 ? -1 : close + 1;
  }
  const close = text.indexOf('*/', start + 2);
  return close < 0 ? -1 : close + 2;
}

// Reads parameters flat from `from` to the first ";" outside strings and comments. Strings
// (and "$", an omitted value) keep their positions; references are entity keys.
function readParameters(text, from) {
  const strings = [];
  const references = [];
  PARAMETER_STOP.lastIndex = from;
  for (;;) {
    const stop = PARAMETER_STOP.exec(text);
    if (stop === null) return null;
    const at = stop.index;
    const ch = text[at];
    if (ch === ';') return { strings, references, end: at + 1 };
    if (ch === "'") {
      const end = apostropheStringEnd(text, at);
      if (end < 0) return null;
      strings.push({ raw: text.slice(at + 1, end - 1), start: at, end });
      PARAMETER_STOP.lastIndex = end;
    } else if (ch === '$') {
      strings.push({ raw: '', start: at, end: at + 1 });
    } else if (ch === '#') {
      REFERENCE.lastIndex = at;
      const reference = REFERENCE.exec(text);
      if (reference !== null) {
        references.push(entityKey(reference[1]));
        PARAMETER_STOP.lastIndex = REFERENCE.lastIndex;
      }
    } else {
      const end = skipEnd(text, at);
      if (end < 0) return null;
      PARAMETER_STOP.lastIndex = end;
    }
  }
}

// Calls `visit` for every complete entity instance whose upper-case type passes `wanted`, in
// text order; strings and comments are never taken for instances. Stops at an instance
// without a closing ";".
function scanInstances(text, wanted, visit) {
  let at = 0;
  while (at < text.length) {
    TOP_LEVEL_STOP.lastIndex = at;
    const stop = TOP_LEVEL_STOP.exec(text);
    if (stop === null) return;
    const start = stop.index;
    const ch = text[start];
    if (ch === "'") {
      at = apostropheStringEnd(text, start);
      if (at < 0) return;
      continue;
    }
    if (ch !== '#') {
      at = skipEnd(text, start);
      if (at < 0) return;
      continue;
    }
    INSTANCE_HEAD.lastIndex = start;
    const head = INSTANCE_HEAD.exec(text);
    if (head === null) {
      at = start + 1;
      continue;
    }
    const type = head[2].toUpperCase();
    if (!wanted(type)) {
      at = INSTANCE_HEAD.lastIndex;
      continue;
    }
    const parameters = readParameters(text, INSTANCE_HEAD.lastIndex);
    if (parameters === null) return;
    visit({ key: entityKey(head[1]), type, start, parametersStart: INSTANCE_HEAD.lastIndex, ...parameters });
    at = parameters.end;
  }
}

/** "TESSORA_", 32 random hexadecimal digits and "_": the start of the aliases of one call. */
export function aliasPrefix() {
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  return `TESSORA_${Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('')}_`;
}

function applyReplacements(text, replacements) {
  replacements.sort((a, b) => a.start - b.start);
  const pieces = [];
  let at = 0;
  for (const { start, end, value } of replacements) {
    pieces.push(text.slice(at, start), value);
    at = end;
  }
  pieces.push(text.slice(at));
  return pieces.join('');
}

// ---------------------------------------------------------------------------------------
// Reading

// Open CASCADE reads a name that holds no printable ASCII character other than the space
// ("브래킷", "é", "✓") as missing, and takes the product's id or the occurrence's number in its
// place; a doubled apostrophe before white space and ")" or "," ends its string early (see
// encodeStepString), which loses the name, the instance or the whole file.
const misread = (raw) => /'' *[),]/.test(raw);

/** True for a name that Open CASCADE reads as missing although it is not blank. */
export function readAsMissing(name) {
  return name.trim() !== '' && !/[!-~]/.test(name);
}

function readerLoses(raw) {
  return readAsMissing(decodeStepString(raw)) || misread(raw);
}

function productInfo(instance) {
  const [id, name, description] = instance.strings;
  const raw = name.raw === '' ? id.raw : name.raw;
  return {
    entity: instance.key,
    idRange: [id.start, id.end],
    nameRange: [name.start, name.end],
    name: authoredName(decodeStepString(name.raw)) || authoredName(decodeStepString(id.raw)),
    needsName: authoredName(raw) === '',
    lostByReader: readerLoses(raw) || misread(id.raw),
    merged: description !== undefined && ACCEPTED_MARKERS.has(description.raw),
    bodyNames: { solid: [], shell: [], face: [] },
  };
}

function blank(value) {
  return value === undefined || value.raw.trim() === '';
}

// Unnamed occurrences get "NAUO" and their id as name, which the worker knows to be no
// name; OCCT would otherwise name them by the bare number. An occurrence name that OCCT
// would lose gets an alias (`alias`, then the entity number) and keeps its name in `names`.
function occurrenceRename(instance, alias, names) {
  const [id, name, description] = instance.strings;
  if (name === undefined || !blank(description)) return null;
  if (!blank(name)) {
    if (!readerLoses(name.raw)) return null;
    names.set(alias + instance.key, decodeStepString(name.raw));
    return { start: name.start, end: name.end, value: `'${alias}${instance.key}'` };
  }
  const digits = id.raw.trim();
  if (!/^[0-9]+$/.test(digits)) return null;
  return { start: name.start, end: name.end, value: `'NAUO${digits}'` };
}

// Appends the body names of every product reached through a shape definition.
function collectBodyNames(model) {
  const seenByProduct = new Map();
  for (const { definition, representation } of model.shapeDefinitions) {
    let target = definition;
    for (let hop = 0; hop < 3 && target !== undefined; hop += 1) target = model.links.get(target);
    const product = target === undefined ? undefined : model.products.get(target);
    if (product === undefined) continue;
    if (!seenByProduct.has(product)) seenByProduct.set(product, new Set());
    const seen = seenByProduct.get(product);

    const visit = (key, inherited) => {
      if (seen.has(key)) return;
      seen.add(key);
      const item = model.items.get(key);
      if (item === undefined) return;
      if (item.kind === 'group') {
        const passed = item.children.length === 1 ? item.name : '';
        for (const child of item.children) visit(child, passed);
        return;
      }
      let name = item.name;
      if (name === '' && item.kind === 'solid') name = model.items.get(item.shell)?.name ?? '';
      if (name === '') name = inherited;
      product.bodyNames[item.kind].push(name);
    };

    for (const rep of [representation, ...(model.related.get(representation) ?? [])]) {
      for (const key of model.representations.get(rep) ?? []) visit(key, '');
    }
  }
}

// Rewrites STEP text before OCCT reads it. Returns the new text, a Map from each product alias
// to its product: { entity, idRange, nameRange, name, needsName, lostByReader, merged,
// bodyNames }, where the ranges are the original positions of the product's first two
// strings, and a Map from each occurrence alias to the occurrence's name.
export function readStepLabels(text) {
  const model = {
    products: new Map(),
    links: new Map(),
    shapeDefinitions: [],
    representations: new Map(),
    related: new Map(),
    items: new Map(),
  };
  const replacements = [];
  const prefix = aliasPrefix();
  const occurrences = new Map();
  const relate = (a, b) => {
    if (!model.related.has(a)) model.related.set(a, []);
    model.related.get(a).push(b);
  };

  scanInstances(text, isReadType, (instance) => {
    const { key, type, strings, references } = instance;
    const firstName = () => (strings.length > 0 ? decodeStepString(strings[0].raw) : '');
    if (type === 'PRODUCT' && strings.length >= 2) {
      model.products.set(key, productInfo(instance));
    } else if (type === 'NEXT_ASSEMBLY_USAGE_OCCURRENCE') {
      const rename = occurrenceRename(instance, prefix, occurrences);
      if (rename !== null) replacements.push(rename);
    } else if (LINK_TYPES.has(type)) {
      if (references.length > 0) model.links.set(key, references[0]);
    } else if (type === 'SHAPE_DEFINITION_REPRESENTATION') {
      if (references.length >= 2) {
        model.shapeDefinitions.push({ definition: references[0], representation: references[1] });
      }
    } else if (RELATIONSHIP_TYPES.has(type)) {
      if (references.length >= 2) {
        relate(references[0], references[1]);
        relate(references[1], references[0]);
      }
    } else if (isShapeRepresentation(type)) {
      model.representations.set(key, references.slice(0, -1));
    } else if (FACE_TYPES.has(type)) {
      model.items.set(key, { kind: 'face', name: firstName() });
    } else if (SOLID_TYPES.has(type)) {
      model.items.set(key, { kind: 'solid', name: firstName(), shell: references[0] });
    } else if (GROUP_TYPES.has(type)) {
      model.items.set(key, { kind: 'group', name: firstName(), children: references });
    } else {
      model.items.set(key, { kind: 'shell', name: firstName() });
    }
  });

  collectBodyNames(model);

  const labels = new Map();
  for (const info of model.products.values()) {
    const { solid, shell, face } = info.bodyNames;
    const namedBody = [...solid, ...shell, ...face].some((name) => name !== '');
    if (!info.merged && !info.needsName && !info.lostByReader && !namedBody) continue;
    const alias = prefix + info.entity;
    replacements.push({ start: info.idRange[0], end: info.idRange[1], value: `'${alias}'` });
    replacements.push({ start: info.nameRange[0], end: info.nameRange[1], value: `'${alias}'` });
    labels.set(alias, info);
  }

  return { source: applyReplacements(text, replacements), labels, occurrences };
}

// ---------------------------------------------------------------------------------------
// Writing

const THREE_STRINGS_SEPARATOR = /^\s*,\s*$/;

// True when only white space lies between `at` and the start of the text or a ";" before it.
function startsStatement(text, at) {
  let before = at - 1;
  while (before >= 0 && /\s/.test(text[before])) before -= 1;
  return before < 0 || text[before] === ';';
}

// Puts the names of merged parts back: every PRODUCT written under one of the aliases in
// `names` (a Map or an object from alias to name) gets that name as id and name and the
// merged-part marker as description. Throws when an alias is not found.
export function markMerges(text, names) {
  const wanted = names instanceof Map ? names : new Map(Object.entries(names ?? {}));
  if (wanted.size === 0) return text;

  const found = new Set();
  const replacements = [];
  scanInstances(text, (type) => type === 'PRODUCT', (instance) => {
    const { start, parametersStart, strings } = instance;
    if (!startsStatement(text, start)) return;
    if (strings.length < 3) return;
    const [id, name, description] = strings;
    const quoted = [id, name, description].every((s) => text[s.start] === "'");
    if (!quoted) return;
    if (text.slice(parametersStart, id.start).trim() !== '') return;
    if (!THREE_STRINGS_SEPARATOR.test(text.slice(id.end, name.start))) return;
    if (!THREE_STRINGS_SEPARATOR.test(text.slice(name.end, description.start))) return;

    const alias = name.raw;
    if (!wanted.has(alias)) return;
    const encoded = encodeStepString(wanted.get(alias));
    found.add(alias);
    replacements.push({
      start: id.start,
      end: description.end,
      value: `'${encoded}','${encoded}','${MERGED_MARKER}'`,
    });
  });

  for (const alias of wanted.keys()) {
    if (!found.has(alias)) throw new Error(MERGE_SAVE_FAILED);
  }
  return applyReplacements(text, replacements);
}
