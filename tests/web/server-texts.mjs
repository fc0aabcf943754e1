// The Korean texts the program's native half can send to the page, read from its C++ sources:
// each expression that joins string literals and other values with "+" becomes one sample text,
// with every value that is not a literal or a named text constant written as a sample name, and
// with the prefix that the SolidWorks import's failure wrapper puts before its argument.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const SOURCES = fileURLToPath(new URL('../../src/', import.meta.url));
export const SAMPLE_NAME = 'Part-7';
const HANGUL = /[\u1100-\u11ff\u3130-\u318f\uac00-\ud7a3]/;

// Folders whose texts never reach the page: the desktop window reports in message boxes.
const NOT_SENT = new Set(['desktop']);

// Calls that put a fixed prefix before the text they are given.
const WRAPPERS = { solidworks_read_failure: 'kReadFailurePrefix' };

function sourceFiles(folder = SOURCES) {
  const files = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      if (!(folder === SOURCES && NOT_SENT.has(entry.name))) files.push(...sourceFiles(full));
    } else if (/\.(cpp|hpp)$/.test(entry.name)) {
      files.push(full);
    }
  }
  return files.sort();
}

const ESCAPES = { n: '\n', t: '\t', r: '\r', '0': '\0', '\\': '\\', '"': '"', "'": "'", '?': '?' };
function unescape(body) {
  return body.replace(/\\(x[0-9a-fA-F]+|u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|.)/g, (whole, code) => {
    if (/^[xuU]/.test(code) && code.length > 1) return String.fromCodePoint(parseInt(code.slice(1), 16));
    return ESCAPES[code] ?? code;
  });
}

// Tokens of a C++ text without its comments: literals (adjacent ones joined, as the compiler
// does), names (with "::" inside), numbers, and single punctuation marks ("->" kept whole).
function tokens(text) {
  const out = [];
  const pattern = /\/\/[^\n]*|\/\*[\s\S]*?\*\/|(?:u8|[uUL])?"((?:[^"\\\n]|\\.)*)"|'(?:[^'\\\n]|\\.)+'|([A-Za-z_]\w*(?:::[A-Za-z_]\w*)*)|(\d[\w.]*)|(->|::|\S)/g;
  for (const match of text.matchAll(pattern)) {
    const [whole, literal, name, number, mark] = match;
    if (whole.startsWith('//') || whole.startsWith('/*')) continue;
    if (literal !== undefined) {
      const last = out.at(-1);
      if (last?.kind === 'literal') last.value += unescape(literal);
      else out.push({ kind: 'literal', value: unescape(literal), at: match.index });
    } else if (name !== undefined) {
      out.push({ kind: 'name', value: name });
    } else if (number !== undefined || whole.startsWith("'")) {
      out.push({ kind: 'number', value: whole });
    } else {
      out.push({ kind: 'mark', value: mark });
    }
  }
  return out;
}

const OPEN = { '(': ')', '[': ']', '{': '}' };
const CLOSE = { ')': '(', ']': '[', '}': '{' };
const isMark = (token, value) => token?.kind === 'mark' && token.value === value;

// The end (exclusive) of the operand that starts at i, or i when none starts there.
function operandEnd(list, i) {
  let j = i;
  while (isMark(list[j], '*') || isMark(list[j], '&')) j += 1;
  const first = list[j];
  if (first?.kind === 'literal' || first?.kind === 'number') return j + 1;
  if (!(first?.kind === 'name' || isMark(first, '('))) return i;
  for (;;) {
    const token = list[j];
    if (token?.kind === 'name' || isMark(token, '.') || isMark(token, '->') || isMark(token, '::')) {
      j += 1;
    } else if (token?.kind === 'mark' && OPEN[token.value]) {
      let depth = 0;
      do {
        if (list[j].kind === 'mark' && OPEN[list[j].value]) depth += 1;
        if (list[j].kind === 'mark' && CLOSE[list[j].value]) depth -= 1;
        j += 1;
      } while (depth > 0 && j < list.length);
    } else {
      return j;
    }
  }
}

// The start of the operand that ends just before i (exclusive end), or i when none ends there.
function operandStart(list, i) {
  let j = i - 1;
  const last = list[j];
  if (last?.kind === 'literal' || last?.kind === 'number') return j;
  if (!(last?.kind === 'name' || (last?.kind === 'mark' && CLOSE[last.value]))) return i;
  for (;;) {
    const token = list[j];
    if (token?.kind === 'name' || isMark(token, '.') || isMark(token, '->') || isMark(token, '::')) {
      j -= 1;
    } else if (token?.kind === 'mark' && CLOSE[token.value]) {
      let depth = 0;
      do {
        if (list[j].kind === 'mark' && CLOSE[list[j].value]) depth += 1;
        if (list[j].kind === 'mark' && OPEN[list[j].value]) depth -= 1;
        j -= 1;
      } while (depth > 0 && j >= 0);
    } else {
      while (isMark(list[j], '*') || isMark(list[j], '&')) j -= 1;
      return j + 1;
    }
  }
}

// The function whose argument list holds position i, or null.
function enclosingCall(list, i) {
  let depth = 0;
  for (let j = i - 1; j >= 0; j--) {
    const token = list[j];
    if (token.kind !== 'mark') continue;
    if (CLOSE[token.value]) depth += 1;
    else if (OPEN[token.value]) {
      if (depth === 0) return token.value === '(' && list[j - 1]?.kind === 'name' ? list[j - 1].value : null;
      depth -= 1;
    } else if (depth === 0 && (token.value === ';' || token.value === '{' || token.value === '}')) {
      return null;
    }
  }
  return null;
}

// Named text constants of all sources: `kName = "text"` and `kName[] = "text"`.
function textConstants(files) {
  const constants = new Map();
  for (const list of files.map((file) => tokens(readFileSync(file, 'utf8')))) {
    list.forEach((token, i) => {
      if (token.kind !== 'name' || !/^k[A-Z]/.test(token.value)) return;
      let j = i + 1;
      if (isMark(list[j], '[') && isMark(list[j + 1], ']')) j += 2;
      if (isMark(list[j], '=') && list[j + 1]?.kind === 'literal' && isMark(list[j + 2], ';')) {
        constants.set(token.value, list[j + 1].value);
      }
    });
  }
  return constants;
}

// The text an operand stands for: a literal's text, a named constant's (also inside a
// conversion such as std::string(kName)), else the sample name.
function operandText(list, from, to, constants) {
  if (to - from === 1 && list[from].kind === 'literal') return list[from].value;
  const names = list.slice(from, to).filter((token) => token.kind === 'name' && constants.has(token.value));
  const conversion = /^(std::string|std::string_view)$/.test(list[from].value) && to - from === 4;
  if ((to - from === 1 || conversion) && names.length === 1) return constants.get(names[0].value);
  return SAMPLE_NAME;
}

/**
 * Every text with Korean in it that the sources can compose, as {text, file, line}; texts that
 * only differ in where they are written come once.
 */
export function serverTexts() {
  const files = sourceFiles();
  const constants = textConstants(files);
  const found = new Map();
  for (const file of files) {
    const source = readFileSync(file, 'utf8');
    const list = tokens(source);
    const used = new Set();
    list.forEach((token, i) => {
      if (token.kind !== 'literal' || used.has(i)) return;
      let start = i;
      let end = i + 1;
      for (;;) {
        if (!isMark(list[start - 1], '+')) break;
        const before = operandStart(list, start - 1);
        if (before === start - 1) break;
        start = before;
      }
      for (;;) {
        if (!isMark(list[end], '+')) break;
        const after = operandEnd(list, end + 1);
        if (after === end + 1) break;
        end = after;
      }
      // The operands, split at the top-level "+" marks.
      const pieces = [];
      let from = start;
      let depth = 0;
      for (let j = start; j <= end; j++) {
        const mark = list[j]?.kind === 'mark' ? list[j].value : '';
        if (j === end || (depth === 0 && mark === '+')) {
          pieces.push(operandText(list, from, j, constants));
          from = j + 1;
        } else if (OPEN[mark]) depth += 1;
        else if (CLOSE[mark]) depth -= 1;
        if (list[j]?.kind === 'literal') used.add(j);
      }
      const wrapper = WRAPPERS[enclosingCall(list, start)];
      const text = (wrapper ? constants.get(wrapper) : '') + pieces.join('');
      if (!HANGUL.test(text) || found.has(text)) return;
      const line = source.slice(0, list[i].at).split('\n').length;
      found.set(text, { text, file: path.relative(SOURCES, file), line });
    });
  }
  return [...found.values()];
}
