// The in-page host run with fake fetch, Worker, EventSource and beacon.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../../web/host.js', import.meta.url), 'utf8');
const settle = () => new Promise((resolve) => { setTimeout(resolve, 0); });

function response(status, body, headers = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return {
    status,
    headers: { get: (name) => headers[name.toLowerCase()] ?? null },
    text: async () => text,
    json: async () => JSON.parse(text),
  };
}

// Routes: "METHOD path" -> response, or a function (init) -> response or promise.
function makeHost(routes, { workerAnswers = {}, handler = null, register = true } = {}) {
  const requests = [];
  const beacons = [];
  const workers = [];
  const listeners = {};
  const elements = {};
  const element = (id) => {
    elements[id] ??= {
      textContent: '',
      clicks: [],
      addEventListener(type, fn) { if (type === 'click') this.clicks.push(fn); },
    };
    return elements[id];
  };
  const events = [];

  class FakeWorker {
    constructor(url, options) {
      this.url = url;
      this.options = options;
      this.terminated = false;
      this.requests = [];
      workers.push(this);
    }
    postMessage(message) {
      this.requests.push(structuredClone(message)); // as a real worker receives it
      const script = workerAnswers[`${message.command}:${this.file?.documentId}`]
        ?? workerAnswers[message.command] ?? [{ manifest: { parts: [] } }];
      const replies = typeof script === 'function' ? script(message, this) : script;
      setTimeout(() => {
        for (const reply of replies) {
          if (reply instanceof Error) this.onerror?.({ message: reply.message });
          else this.onmessage?.({ data: reply });
        }
      }, 0);
    }
    terminate() { this.terminated = true; }
  }

  const env = {
    window: {
      addEventListener(type, fn) { (listeners[type] ??= []).push(fn); },
    },
    document: { getElementById: element },
    fetch: async (path, init = {}) => {
      const key = `${init.method} ${path}`;
      requests.push({ key, body: init.body, headers: init.headers });
      const route = routes[key];
      if (route === undefined) return response(404, `no route ${key}`);
      return typeof route === 'function' ? route(init) : route;
    },
    Worker: FakeWorker,
    EventSource: class {
      constructor(url) { this.url = url; this.closed = false; env.session = this; }
      close() { this.closed = true; }
    },
    sendBeacon: (url) => { beacons.push(url); return true; },
    setInterval: (fn, ms) => { env.interval = { fn, ms }; },
    reload: () => { env.reloaded = true; },
  };

  const context = vm.createContext({ Promise, Error, Map, JSON, Array, Object, String, Number, Boolean, encodeURIComponent });
  vm.runInContext(source, context);
  const host = context.installCadHost(env);
  // Events are made in the script's own realm; cloning makes them comparable here.
  const record = (message) => events.push(structuredClone(message));
  const listen = () => host.addEventListener('message', (event) => (handler ? handler(event.data, record) : record(event.data)));
  if (register) listen();
  return { host, env, requests, beacons, workers, listeners, elements, events, element, listen };
}

const file = (id, name, extra = {}) => ({
  documentId: id, fileName: name, sourcePath: `C:/models/${name}`, sourceBytes: 10,
  solidWorks: false, companions: [], ...extra,
});
const jsonAnswer = (value, headers) => response(200, JSON.stringify(value), headers);
const types = (events) => events.map((event) => event.type);
const keys = (requests) => requests.map((request) => request.key);

test('start-up: ping, session, documents opened in order, then busy cleared', async () => {
  const a = file(1, 'a.step');
  const b = file(2, 'b.sldasm', { solidWorks: true });
  const t = makeHost({ 'GET api/initial': response(200, [a, b]), 'POST api/alive': response(204, '') }, {
    workerAnswers: { open: [{ progress: '해석 중' }, { manifest: { parts: [] }, geometryParts: [], directPreview: true }] },
  });
  assert.equal(t.env.session.url, 'api/session');
  assert.equal(t.env.interval.ms, 10000);
  await t.host.postMessage({ command: 'ready' });

  assert.deepEqual(keys(t.requests), ['GET api/initial', 'POST api/alive']);
  assert.deepEqual(types(t.events), [
    'hostReady', 'busy', 'progress', 'loadComplete', 'busy', 'progress', 'loadComplete', 'busy',
  ]);
  assert.equal(t.events[1].message, 'a.step · STEP 파일을 읽는 중…');
  assert.equal(t.events[2].message, 'a.step · 해석 중');
  assert.equal(t.events[4].message, 'b.sldasm · 원본의 표시 형상을 읽는 중…');
  assert.deepEqual(t.events[6], { type: 'loadComplete', ...b, manifest: { parts: [] }, geometryParts: [], directPreview: true });
  assert.deepEqual(t.events.at(-1), { type: 'busy', value: false });
  assert.equal(t.workers[0].url, './geometry.mjs');
  assert.equal(t.workers[0].options.type, 'module');
  assert.deepEqual(t.workers[0].requests[0], { command: 'open', file: a });

  // Leaving the page closes the session, then beacons the close; a restored page reloads.
  for (const fn of t.listeners.pagehide) fn({});
  assert.equal(t.env.session.closed, true);
  assert.deepEqual(t.beacons, ['api/close']);
  for (const fn of t.listeners.pageshow) fn({ persisted: false });
  assert.equal(t.env.reloaded, undefined);
  for (const fn of t.listeners.pageshow) fn({ persisted: true });
  assert.equal(t.env.reloaded, true);
});

test('a failed start-up request becomes one error naming the start files', async () => {
  // The server's text, or the status when the answer has none.
  for (const [body, reason] of [['disk on fire', 'disk on fire'], ['', '서버 응답 오류 (HTTP 500)']]) {
    const t = makeHost({ 'GET api/initial': response(500, body) });
    await t.host.postMessage({ command: 'ready' });
    assert.deepEqual(t.events.filter((e) => e.type === 'error'), [{ type: 'error', message: `시작 파일 · ${reason}` }]);
  }
});

test('the busy rule drops commands while one runs and rejects a GLB save', async () => {
  let releaseSelect;
  const select = new Promise((resolve) => { releaseSelect = resolve; });
  const t = makeHost({
    'GET api/initial': response(200, []),
    'POST api/select': () => select,
  });
  await t.host.postMessage({ command: 'ready' });
  const opening = t.host.postMessage({ command: 'openStep' });
  await settle();
  await t.host.postMessage({ command: 'closeModel', documentId: 1 });
  await t.host.postMessage({ command: 'exportStep', documentId: 1 });
  await assert.rejects(t.host.saveGlb(new ArrayBuffer(4), 1), { message: '저장할 모델을 확인하세요.' });
  assert.deepEqual(keys(t.requests).filter((k) => k !== 'POST api/alive'), ['GET api/initial', 'POST api/select']);
  releaseSelect(response(200, []));
  await opening;
  // A cancelled picker opens nothing and reports no error.
  assert.equal(t.events.some((e) => e.type === 'error'), false);
  assert.deepEqual(t.events.at(-1), { type: 'busy', value: false });
});

test('an open pressed before the editor is ready queues behind the start-up documents', async () => {
  const early = file(2, 'early.step');
  let releaseSelect;
  const t = makeHost({
    'GET api/initial': response(200, [file(1, 'start.step')]),
    'POST api/select': () => (releaseSelect
      ? response(200, [early])
      : new Promise((resolve) => { releaseSelect = resolve; })),
  }, { register: false });
  const opening = t.host.postMessage({ command: 'openStep' });
  await settle();
  assert.equal(t.element('busy-message').textContent, 'start.step · 불러오기 준비 중…');
  releaseSelect(response(200, [early]));
  await settle();
  // No handler would see it yet in the real page; the notice names the chosen file.
  assert.equal(t.element('busy-message').textContent, 'early.step · 불러오기 준비 중…');
  t.listen();
  await t.host.postMessage({ command: 'ready' });
  await opening;
  const loaded = t.events.filter((e) => e.type === 'loadComplete').map((e) => e.fileName);
  assert.deepEqual(loaded, ['start.step', 'early.step']);
  // The open was running when the editor became ready: busy stays on until it ends.
  assert.deepEqual(t.events.slice(0, 2), [{ type: 'hostReady' }, { type: 'busy', value: true, keepPicking: true }]);
  // Opening the same document again does nothing.
  await t.host.postMessage({ command: 'openStep' });
  assert.equal(t.events.filter((e) => e.type === 'loadComplete').length, 2);
});

test('a failed open tries the companion and deletes the failed document', async () => {
  const companion = { extension: 'step', fileName: 'part.STEP', sourcePath: 'C:/m/part.STEP' };
  const part = file(1, 'part.sldprt', { solidWorks: true, companions: [companion] });
  const t = makeHost({
    'GET api/initial': response(200, [part]),
    'POST api/documents/1/companion/step': response(200, file(2, 'part.STEP', { sourcePath: 'C:/m/part.STEP' })),
    'DELETE api/documents/1': response(204, ''),
  }, { workerAnswers: { 'open:1': [{ error: 'SolidWorks 읽기 실패' }] } });
  await t.host.postMessage({ command: 'ready' });
  assert.equal(t.workers[0].terminated, true);
  assert.deepEqual(t.events.filter((e) => e.type === 'loadComplete').map((e) => e.documentId), [2]);
  assert.equal(t.events.some((e) => e.type === 'error'), false);
  assert.ok(keys(t.requests).includes('DELETE api/documents/1'));
});

test('failures of a document and its companion come back as one error with a line each', async () => {
  const companion = { extension: 'step', fileName: 'a.STEP', sourcePath: 'C:/m/a.STEP' };
  const t = makeHost({
    'GET api/initial': response(200, [
      file(1, 'a.sldasm', { solidWorks: true, companions: [companion] }),
      { fileName: 'broken.step', error: '파일을 열 수 없습니다.' },
    ]),
    'POST api/documents/1/companion/step': response(400, '같은 이름의 STEP 파일을 찾을 수 없습니다.'),
    'DELETE api/documents/1': response(400, '이미 닫힌 모델입니다.'),
  }, { workerAnswers: { open: [new Error('worker crashed')] } });
  await t.host.postMessage({ command: 'ready' });
  const errors = t.events.filter((e) => e.type === 'error');
  assert.equal(errors.length, 1);
  assert.equal(errors[0].message, [
    'a.sldasm · worker crashed',
    '같은 이름의 STEP 파일을 찾을 수 없습니다.',
    'a.sldasm 닫기 · 이미 닫힌 모델입니다.',
    'broken.step · 파일을 열 수 없습니다.',
  ].join('\n'));
});

test('a companion already in the chosen list counts as handled', async () => {
  const companion = { extension: 'step', fileName: 'a.STEP', sourcePath: 'c:/M/A.step' };
  const t = makeHost({
    'GET api/initial': response(200, [
      file(1, 'a.sldprt', { solidWorks: true, companions: [companion] }),
      file(2, 'a.STEP', { sourcePath: 'C:/m/a.STEP' }),
    ]),
    'DELETE api/documents/1': response(204, ''),
  }, { workerAnswers: { 'open:1': [{ error: 'no display' }] } });
  await t.host.postMessage({ command: 'ready' });
  assert.equal(t.events.some((e) => e.type === 'error'), false);
  assert.ok(!keys(t.requests).some((k) => k.includes('companion')));
  assert.ok(keys(t.requests).includes('DELETE api/documents/1'));
});

test('a rejected loadComplete counts as a failed open', async () => {
  const t = makeHost({
    'GET api/initial': response(200, [file(1, 'a.step')]),
    'DELETE api/documents/1': response(204, ''),
  }, {
    handler: (message, record) => {
      record(message);
      if (message.type === 'loadComplete') return Promise.reject(new Error('WebGL 없음'));
      return undefined;
    },
  });
  await t.host.postMessage({ command: 'ready' });
  assert.equal(t.workers[0].terminated, true);
  assert.deepEqual(t.events.find((e) => e.type === 'error'), { type: 'error', message: 'a.step · WebGL 없음' });
  // The model never became open: exporting it is refused.
  await t.host.postMessage({ command: 'exportStep', documentId: 1 });
  assert.equal(t.events.filter((e) => e.type === 'error').at(-1).message, '먼저 모델을 여세요.');
});

test('closing deletes on the server, ends the worker and waits for the editor', async () => {
  let closedSeen = false;
  const t = makeHost({
    'GET api/initial': response(200, [file(1, 'a.step')]),
    'DELETE api/documents/1': response(204, ''),
  }, {
    handler: async (message, record) => {
      record(message);
      if (message.type === 'modelClosed') { await settle(); closedSeen = true; }
    },
  });
  await t.host.postMessage({ command: 'ready' });
  await t.host.postMessage({ command: 'closeModel', documentId: 1 });
  assert.equal(closedSeen, true);
  assert.equal(t.workers[0].terminated, true);
  assert.deepEqual(t.events.slice(-3), [
    { type: 'busy', value: true, keepPicking: true, message: '모델 탭을 닫는 중…' },
    { type: 'modelClosed', documentId: 1 },
    { type: 'busy', value: false },
  ]);
});

test('a failed close leaves the model open', async () => {
  const t = makeHost({
    'GET api/initial': response(200, [file(1, 'a.step')]),
    'DELETE api/documents/1': response(400, '서버 오류'),
  });
  await t.host.postMessage({ command: 'ready' });
  await t.host.postMessage({ command: 'closeModel', documentId: 1 });
  assert.equal(t.workers[0].terminated, false);
  assert.deepEqual(t.events.filter((e) => e.type === 'error'), [{ type: 'error', message: '서버 오류' }]);
  assert.equal(t.events.some((e) => e.type === 'modelClosed'), false);
});

const exportMessage = {
  command: 'exportStep', documentId: 1, includedPartIds: [1], modelTree: [], originMm: [5, 0, 0], rotationDegrees: [0, 0, 0],
};

test('export: a frame save answered with rewrite exports again and saves STEP', async () => {
  const step = new Uint8Array([73, 83, 79]);
  const t = makeHost({
    'GET api/initial': response(200, [file(1, 'a.step')]),
    'POST api/documents/1/save/frame': response(200, { rewrite: true }),
    'POST api/documents/1/save/step': jsonAnswer('C:/out/a.step', { 'x-cad-geometry-warning': '1' }),
  }, {
    workerAnswers: {
      export: (message) => (message.forceRewrite ? [{ data: step }] : [{ frame: [1, 0, 0, -5, 0, 1, 0, 0, 0, 0, 1, 0] }]),
    },
  });
  await t.host.postMessage({ command: 'ready' });
  await t.host.postMessage(exportMessage);
  const worker = t.workers[0];
  assert.deepEqual(worker.requests.slice(1).map((r) => [r.command, r.forceRewrite]), [['export', undefined], ['export', true]]);
  const saves = t.requests.filter((r) => r.key.includes('/save/'));
  assert.deepEqual(saves.map((r) => r.key), ['POST api/documents/1/save/frame', 'POST api/documents/1/save/step']);
  assert.equal(saves[0].body, '[1,0,0,-5,0,1,0,0,0,0,1,0]');
  assert.equal(saves[0].headers, undefined);
  assert.equal(saves[1].body, step);
  assert.deepEqual(t.events.filter((e) => e.type === 'exportComplete'), [
    { type: 'exportComplete', message: 'STEP 저장 완료', geometryWarning: true, outputPath: 'C:/out/a.step' },
  ]);
});

test('export: copy saves, a cancelled save reports nothing, a frame save path is reported', async () => {
  const cases = [
    [[{ copy: true }], 'copy', null, 0],
    [[{ copy: true }], 'copy', 'C:/out/copy.step', 1],
    [[{ frame: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0] }], 'frame', null, 0],
    [[{ frame: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0] }], 'frame', 'C:/out/framed.step', 1],
    [[{ data: new Uint8Array(1), geometryWarning: true }], 'step', 'C:/out/s.step', 1],
  ];
  for (const [answer, kind, saved, completions] of cases) {
    const t = makeHost({
      'GET api/initial': response(200, [file(1, 'a.step')]),
      [`POST api/documents/1/save/${kind}`]: jsonAnswer(saved),
    }, { workerAnswers: { export: answer } });
    await t.host.postMessage({ command: 'ready' });
    await t.host.postMessage(exportMessage);
    const done = t.events.filter((e) => e.type === 'exportComplete');
    assert.equal(done.length, completions, `${kind} ${saved}`);
    if (completions) assert.equal(done[0].outputPath, saved);
    assert.equal(t.events.some((e) => e.type === 'error'), false);
    assert.deepEqual(t.events.at(-1), { type: 'busy', value: false });
  }
});

test('GLB save: reports the path or the cancel, never emits busy', async () => {
  for (const [saved, message, cancelled] of [['C:/out/a.glb', 'GLB 저장 완료 · C:/out/a.glb', false], [null, '취소됨', true]]) {
    const t = makeHost({
      'GET api/initial': response(200, [file(1, 'a.step')]),
      'POST api/documents/1/save/glb': jsonAnswer(saved),
    });
    await t.host.postMessage({ command: 'ready' });
    const before = t.events.length;
    await t.host.saveGlb(new ArrayBuffer(8), 1);
    assert.deepEqual(t.events.slice(before), [{ type: 'glbExportFinished', cancelled, message }]);
  }
  const t = makeHost({
    'GET api/initial': response(200, [file(1, 'a.step')]),
    'POST api/documents/1/save/glb': response(400, '디스크 가득 참'),
  });
  await t.host.postMessage({ command: 'ready' });
  await assert.rejects(t.host.saveGlb(new ArrayBuffer(8), 1), { message: '디스크 가득 참' });
  await assert.rejects(t.host.saveGlb(new ArrayBuffer(8), 7), { message: '저장할 모델을 확인하세요.' });
  // The failed save released the busy flag.
  await t.host.postMessage({ command: 'closeModel', documentId: 1 });
  assert.ok(keys(t.requests).includes('DELETE api/documents/1'));
});

test('the open buttons post openStep', async () => {
  const t = makeHost({ 'GET api/initial': response(200, []), 'POST api/select': response(200, []) });
  for (const id of ['open-button', 'empty-open-button']) assert.equal(t.element(id).clicks.length, 1);
  t.element('open-button').clicks[0]();
  await settle();
  assert.ok(keys(t.requests).includes('POST api/select'));
});
