// The in-page host: the object through which the editor opens, closes and saves models. It
// speaks HTTP to the local server and runs one geometry worker per open model. A classic
// script that runs before the editor module, so the open buttons work while Three.js loads.
//
// Everything it touches outside itself comes in through `env` (fetch, Worker, EventSource,
// sendBeacon, timers), so tests can run it with fakes.

// eslint-disable-next-line no-unused-vars
function installCadHost(env) {
  'use strict';

  const doc = env.document;
  const workers = new Map();
  let handler = null;
  let busy = false;
  let startupStarted = false;
  let resolveStartup;
  const startup = new Promise((resolve) => { resolveStartup = resolve; });

  const messageOf = (error) =>
    (error && typeof error.message === 'string' ? error.message : String(error));

  // Every request but the ping and the beacon: no headers of our own; a status outside the
  // 200 range fails with the server's plain-text message.
  async function request(method, path, body) {
    const init = { method };
    if (body !== undefined) init.body = body;
    const response = await env.fetch(path, init);
    if (response.status < 200 || response.status > 299) {
      const text = await response.text().catch(() => '');
      throw new Error(text || `서버 응답 오류 (HTTP ${response.status})`);
    }
    return response;
  }

  async function requestList(method, path) {
    const list = await (await request(method, path)).json();
    if (!Array.isArray(list)) throw new Error('파일 목록을 읽을 수 없습니다.');
    return list;
  }

  async function save(documentId, kind, body) {
    const response = await request('POST', `api/documents/${documentId}/save/${kind}`, body);
    const value = await response.json();
    const warning = response.headers?.get?.('x-cad-geometry-warning') != null;
    return { value, warning };
  }

  // Events whose result the host waits for (loadComplete, modelClosed) use emit; the rest
  // use notify, which never lets the editor's failure reach the host.
  async function emit(message) {
    if (handler) return handler({ data: message });
    return undefined;
  }

  function notify(message) {
    emit(message).catch(() => {});
  }

  function setQueuedNotice(list) {
    if (handler) return list;
    const first = list.find((record) => record && record.error === undefined && record.fileName);
    const target = doc?.getElementById?.('busy-message');
    if (first && target) target.textContent = `${first.fileName} · 불러오기 준비 중…`;
    return list;
  }

  const initialFiles = requestList('GET', 'api/initial')
    .then(setQueuedNotice)
    .catch((error) => [{ fileName: '시작 파일', error: messageOf(error) }]);

  // One request to a worker, one answer back; progress messages pass on as events.
  function callWorker(worker, message, fileName) {
    return new Promise((resolve, reject) => {
      const finish = () => {
        worker.onmessage = null;
        worker.onerror = null;
        worker.onmessageerror = null;
      };
      worker.onmessage = (event) => {
        const data = event.data;
        if (data && typeof data.progress === 'string') {
          notify({ type: 'progress', message: `${fileName} · ${data.progress}` });
          return;
        }
        finish();
        if (data && typeof data.error === 'string') reject(new Error(data.error));
        else resolve(data);
      };
      const fail = (event) => {
        finish();
        event?.preventDefault?.();
        reject(new Error(event?.message || '형상 처리 결과를 읽을 수 없습니다.'));
      };
      worker.onerror = fail;
      worker.onmessageerror = fail;
      worker.postMessage(message);
    });
  }

  const sameFile = (a, b) =>
    typeof a === 'string' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();

  // Opens each record in turn. A failed document tries its companions, is deleted on the
  // server in every case, and all failures come back as one error with a line each.
  async function openRecords(list) {
    const failures = [];
    for (const record of list) {
      if (!record || typeof record !== 'object') continue;
      if (record.error !== undefined) {
        failures.push(`${record.fileName} · ${record.error}`);
        continue;
      }
      const id = record.documentId;
      if (workers.has(id)) continue;
      const action = record.solidWorks ? '원본의 표시 형상을 읽는 중' : 'STEP 파일을 읽는 중';
      notify({ type: 'busy', value: true, message: `${record.fileName} · ${action}…` });

      let worker = null;
      try {
        worker = new env.Worker('./geometry.mjs', { type: 'module' });
        worker.file = record;
        const answer = await callWorker(worker, { command: 'open', file: record }, record.fileName);
        await emit({ type: 'loadComplete', ...record, ...answer });
        workers.set(id, worker);
        continue;
      } catch (error) {
        worker?.terminate();
        const reasons = [messageOf(error)];
        let handled = false;
        for (const companion of Array.isArray(record.companions) ? record.companions : []) {
          if (list.some((other) => sameFile(other?.sourcePath, companion?.sourcePath))) {
            handled = true;
            break;
          }
          try {
            const extension = encodeURIComponent(String(companion.extension));
            const response = await request('POST', `api/documents/${id}/companion/${extension}`);
            await openRecords([await response.json()]);
            handled = true;
            break;
          } catch (companionError) {
            reasons.push(messageOf(companionError));
          }
        }
        if (!handled) failures.push(`${record.fileName} · ${reasons.join('\n')}`);
        try {
          await request('DELETE', `api/documents/${id}`);
        } catch (closeError) {
          failures.push(`${record.fileName} 닫기 · ${messageOf(closeError)}`);
        }
      }
    }
    if (failures.length > 0) throw new Error(failures.join('\n'));
  }

  async function runStartup() {
    if (startupStarted) return startup;
    startupStarted = true;
    notify({ type: 'hostReady' });
    if (busy) notify({ type: 'busy', value: true, keepPicking: true });
    try {
      await openRecords(await initialFiles);
    } catch (error) {
      notify({ type: 'error', message: messageOf(error) });
    }
    resolveStartup();
    if (!busy) notify({ type: 'busy', value: false });
    return undefined;
  }

  async function openStep() {
    const answer = request('POST', 'api/select');
    notify({ type: 'busy', value: true, keepPicking: true, message: 'CAD 파일 여는 중…' });
    const list = setQueuedNotice(await (await answer).json());
    if (!Array.isArray(list)) throw new Error('파일 목록을 읽을 수 없습니다.');
    // Files chosen during start-up open after the start-up documents.
    await startup;
    await openRecords(list);
  }

  async function closeModel(message) {
    const id = Number(message.documentId);
    notify({ type: 'busy', value: true, keepPicking: true, message: '모델 탭을 닫는 중…' });
    await request('DELETE', `api/documents/${id}`);
    workers.get(id)?.terminate();
    workers.delete(id);
    await emit({ type: 'modelClosed', documentId: id });
  }

  async function exportStep(message) {
    const id = Number(message.documentId);
    const worker = workers.get(id);
    if (!worker) throw new Error('먼저 모델을 여세요.');
    notify({ type: 'busy', value: true, message: '선택한 정밀 형상을 STEP으로 저장하는 중입니다…' });
    const exportRequest = { ...message, command: 'export' };
    const fileName = worker.file?.fileName ?? '';
    let answer = await callWorker(worker, exportRequest, fileName);
    let saved = null;
    if (answer && answer.frame) {
      saved = await save(id, 'frame', JSON.stringify(answer.frame));
      if (saved.value && saved.value.rewrite === true) {
        answer = await callWorker(worker, { ...exportRequest, forceRewrite: true }, fileName);
        if (!answer || answer.frame) throw new Error('내보낼 데이터가 불완전합니다.');
      }
    }
    if (!answer || !answer.frame) {
      saved = answer && answer.copy === true
        ? await save(id, 'copy')
        : await save(id, 'step', answer?.data);
    }
    if (typeof saved.value !== 'string') return; // cancelled
    notify({
      type: 'exportComplete',
      message: 'STEP 저장 완료',
      geometryWarning: Boolean(answer.geometryWarning) || saved.warning,
      outputPath: saved.value,
    });
  }

  const commands = { openStep, closeModel, exportStep };

  const host = {
    addEventListener(_type, listener) {
      handler = typeof listener === 'function' ? listener : null;
    },

    // Never rejects. One command at a time: while one runs, the others are dropped.
    async postMessage(message) {
      const command = message?.command;
      if (command === 'ready') {
        await runStartup();
        return;
      }
      if (busy) return;
      busy = true;
      try {
        if (command !== 'openStep') await startup;
        if (Object.hasOwn(commands, command)) await commands[command](message);
      } catch (error) {
        await startup;
        notify({ type: 'error', message: messageOf(error) });
      } finally {
        busy = false;
        notify({ type: 'busy', value: false });
      }
    },

    async saveGlb(bytes, documentId) {
      const id = Number(documentId);
      if (busy || !workers.has(id)) throw new Error('저장할 모델을 확인하세요.');
      busy = true;
      try {
        const { value } = await save(id, 'glb', bytes);
        if (value === null) {
          notify({ type: 'glbExportFinished', cancelled: true, message: '취소됨' });
        } else {
          notify({ type: 'glbExportFinished', cancelled: false, message: `GLB 저장 완료 · ${value}` });
        }
      } finally {
        busy = false;
      }
    },
  };

  env.window.cadNativeHost = host;

  for (const id of ['open-button', 'empty-open-button']) {
    doc?.getElementById?.(id)?.addEventListener('click', () => {
      host.postMessage({ command: 'openStep' });
    });
  }

  // Keep the server told that the page is alive; leaving the page closes the session and
  // sends the close beacon, so a headless server stops soon after.
  const ping = () => {
    Promise.resolve()
      .then(() => env.fetch('api/alive', { method: 'POST' }))
      .catch(() => {});
  };
  ping();
  env.setInterval(ping, 10000);

  const session = new env.EventSource('api/session');
  env.window.addEventListener('pagehide', () => session.close());
  env.window.addEventListener('pagehide', () => env.sendBeacon('api/close'));
  env.window.addEventListener('pageshow', (event) => {
    if (event.persisted) env.reload();
  });

  return host;
}

if (typeof window !== 'undefined' && window.document) {
  installCadHost({
    window,
    document: window.document,
    fetch: (...args) => window.fetch(...args),
    Worker: window.Worker,
    EventSource: window.EventSource,
    sendBeacon: (url, data) => window.navigator.sendBeacon(url, data),
    setInterval: (fn, ms) => window.setInterval(fn, ms),
    reload: () => window.location.reload(),
  });
}
