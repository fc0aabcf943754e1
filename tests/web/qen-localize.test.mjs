// The caption binder on the real page in a DOM for node: the page's own options and caption
// table, a scripted "api/language" and a broadcast channel shared between pages.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { JSDOM } from '../../web/node_modules/jsdom/lib/api.js';
import { MESSAGES as ADAPTER } from '../../web/occt/index.js';
import { SAMPLE_NAME, serverTexts } from './server-texts.mjs';

const web = new URL('../../web/', import.meta.url);
const BINDER = readFileSync(new URL('qen-localize.js', web), 'utf8');
const TABLE = readFileSync(new URL('locale.js', web), 'utf8');
const PAGE = readFileSync(new URL('index.html', web), 'utf8');
// The page's inline script that installs the binder with its options.
const INSTALL = [...PAGE.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]).find((s) => s.includes('installQenLanguage'));

const settle = () => new Promise((resolve) => { setTimeout(resolve, 0); });

// Pages of one program share this channel class: a message reaches every other page.
function channelHub() {
  const members = new Set();
  return class Channel {
    constructor(name) {
      this.name = name;
      this.onmessage = null;
      members.add(this);
    }

    postMessage(data) {
      for (const other of members) {
        if (other !== this && other.name === this.name) setTimeout(() => other.onmessage?.({ data }));
      }
    }
  };
}

const answer = (status, body) => ({
  ok: status >= 200 && status < 300,
  status,
  json: async () => JSON.parse(body),
  text: async () => body,
});

/**
 * The page with the binder installed. `stored` answers GET "api/language" ("hold" keeps it
 * pending until page.answerStored(code)); `saveStatus` answers every POST.
 */
function openPage({ stored = 'ko', saveStatus = 204, Channel = channelHub(), extraBody = '', script = INSTALL } = {}) {
  const html = PAGE.replace(/<script[\s\S]*?<\/script>/g, '').replace('</body>', `${extraBody}</body>`);
  const dom = new JSDOM(html, { runScripts: 'outside-only', url: 'http://127.0.0.1:1/0123/' });
  const { window } = dom;
  const saves = [];
  const logged = [];
  let answerStored;
  const storedAnswer = new Promise((resolve) => { answerStored = resolve; });
  if (stored !== 'hold') answerStored(stored);
  window.fetch = async (url, init = {}) => {
    assert.equal(url, 'api/language');
    if ((init.method ?? 'GET') === 'GET') {
      const code = await storedAnswer;
      return code === null ? answer(500, 'no language') : answer(200, JSON.stringify(code));
    }
    saves.push({ body: init.body, type: init.headers?.['Content-Type'] });
    return answer(saveStatus, saveStatus === 204 ? '' : 'disk full');
  };
  window.BroadcastChannel = Channel;
  window.console.error = (...args) => logged.push(args.join(' '));
  window.eval(BINDER);
  window.eval(TABLE);
  window.eval(script);
  const document = window.document;
  const $ = (selector) => document.querySelector(selector);
  return {
    window,
    document,
    $,
    saves,
    logged,
    answerStored,
    binder: window.qenLanguage,
    async pick(code) {
      const picker = $('[data-language]');
      picker.value = code;
      picker.dispatchEvent(new window.Event('change'));
      await settle();
    },
    async write(selector, text) {
      $(selector).textContent = text;
      await settle();
    },
  };
}

describe('texts and templates', () => {
  test('a filled template keeps the file name, unless the name is a caption itself', async () => {
    const page = openPage({ stored: 'en' });
    await settle();
    await page.write('#status-text', 'a.step · 부품 12개 · 트리 항목 30개');
    assert.equal(page.$('#status-text').textContent, 'a.step · 12 parts · 30 tree items');
    await page.write('#status-text', '미리보기 준비 완료 · 부품 1,204개 · 트리 항목 2,310개');
    assert.equal(page.$('#status-text').textContent, 'Preview ready · 1,204 parts · 2,310 tree items');
  });

  test('blanks around a caption stay', async () => {
    const page = openPage({ stored: 'en' });
    await settle();
    await page.write('#status-text', ' 준비됨 ');
    assert.equal(page.$('#status-text').textContent, ' Ready ');
    await page.write('#busy-message', '\n  a.step · STEP 파일을 읽는 중…  ');
    assert.equal(page.$('#busy-message').textContent, '\n  a.step · Reading the STEP file…  ');
  });

  test('en → ko → zh restores Korean, then shows Chinese, also for texts written meanwhile', async () => {
    const page = openPage({ stored: 'en' });
    await settle();
    assert.equal(page.$('#open-button').textContent, 'Open CAD');
    await page.write('#status-text', '취소됨');
    assert.equal(page.$('#status-text').textContent, 'Canceled');
    await page.pick('ko');
    assert.equal(page.$('#open-button').textContent, 'CAD 열기');
    assert.equal(page.$('#status-text').textContent, '취소됨');
    assert.equal(page.$('#glb-button').title, '포함한 부품을 GLB로 저장합니다.');
    await page.pick('zh');
    assert.equal(page.$('#open-button').textContent, '打开 CAD');
    assert.equal(page.$('#status-text').textContent, '已取消');
    assert.equal(page.$('#glb-button').title, '将包含的零件保存为 GLB。');
    assert.equal(page.document.documentElement.lang, 'zh-CN');
  });

  test('a part name equal to a caption is translated in owned text, never in .part-copy strong', async () => {
    const page = openPage({ stored: 'en' });
    await settle();
    const row = page.document.createElement('div');
    row.innerHTML = '<span class="part-copy"><strong>준비됨</strong><span class="selection-note">선택 부품 포함</span></span>';
    page.$('#part-window').append(row);
    await page.write('#status-text', '준비됨');
    await settle();
    assert.equal(row.querySelector('strong').textContent, '준비됨');
    assert.equal(row.querySelector('.selection-note').textContent, 'Contains selected parts');
    assert.equal(page.$('#status-text').textContent, 'Ready');
  });

  test('a caption is written as text, never as markup', async () => {
    const page = openPage({ stored: 'en' });
    await settle();
    await page.write('#status-text', '<img src=x onerror=alert(1)> · 부품 1개 · 트리 항목 1개');
    assert.equal(page.$('#status-text').textContent, '<img src=x onerror=alert(1)> · 1 parts · 1 tree items');
    assert.equal(page.$('#status-text').children.length, 0);
  });

  test('fragments are translated two levels deep, a third level is left alone', async () => {
    const page = openPage({ stored: 'en' });
    await settle();
    assert.equal(page.binder.translate('오류 · 준비됨'), 'Error · Ready');
    assert.equal(page.binder.translate('오류 · 오류 · 준비됨'), 'Error · Error · Ready');
    assert.equal(page.binder.translate('오류 · 오류 · 오류 · 준비됨'), 'Error · Error · Error · 준비됨');
    // Only the listed placeholders are fragments.
    assert.equal(page.binder.translate('준비됨 · 부품 1개 · 트리 항목 2개'), 'Ready · 1 parts · 2 tree items');
    assert.equal(page.binder.translate('X+ 축을 평면에 수직으로 맞췄습니다. (반대 방향)'),
      'Aligned axis X+ to Plane using Perpendicular. (Reverse direction)');
  });

  test('t fills placeholders in the current language; one without a value stays', async () => {
    const page = openPage({ stored: 'vi' });
    await settle();
    assert.equal(page.binder.language, 'vi');
    assert.equal(page.binder.t('{0} / {1} 포함', ['3']), 'Đã chọn 3 / {1}');
    assert.equal(page.binder.t('{0} / {1} 포함', { 0: '{1}', 1: 7 }), 'Đã chọn {1} / 7');
    assert.equal(page.binder.t('표에 없는 {0}', ['글']), '표에 없는 글');
  });
});

describe('templates on a table of our own', () => {
  const labels = {
    '{0} 저장': ['Save {0}', '', ''],
    '{0} 저장 완료': ['{0} saved', '', ''],
    'A{0}': ['first {0}', '', ''],
    '{0}A': ['second {0}', '', ''],
    '{0}와 {1}': ['{1} and {0}', '', ''],
    '비어 있음': ['', '', ''],
  };
  const script = `window.qenLanguage = installQenLanguage({ source: 'ko', labels: ${JSON.stringify(labels)}, live: '', attributes: '', skip: '' });`;

  test('the longest literal text first, table order on ties, placeholders across lines', async () => {
    const page = openPage({ stored: 'en', script });
    await settle();
    assert.equal(page.binder.translate('a.step 저장 완료'), 'a.step saved');
    assert.equal(page.binder.translate('a.step 저장'), 'Save a.step');
    assert.equal(page.binder.translate('ABA'), 'first BA');
    assert.equal(page.binder.translate('1\n2와 3'), '3 and 1\n2');
    assert.equal(page.binder.translate('비어 있음'), '비어 있음', 'a key without a translation is its own text');
    assert.equal(page.binder.translate('.*'), '.*');
  });
});

describe('ownership', () => {
  test('attributes: owned from start-up or by the selector; text: from start-up or live', async () => {
    const page = openPage({
      stored: 'en',
      extraBody: '<p id="still" title="준비됨">취소됨</p><p id="free"></p>',
    });
    await settle();
    const still = page.$('#still');
    assert.equal(still.title, 'Ready');
    assert.equal(still.textContent, 'Canceled');
    still.title = '취소됨'; // owned since start-up
    still.textContent = '준비됨'; // a new text node in a non-live element
    const free = page.$('#free');
    free.title = '준비됨';
    free.textContent = '준비됨';
    const check = page.document.createElement('input');
    check.className = 'node-check';
    check.setAttribute('aria-label', 'a.step 포함');
    page.$('#part-window').append(check);
    await settle();
    assert.equal(still.title, 'Canceled');
    assert.equal(still.textContent, '준비됨');
    assert.equal(free.title, '준비됨');
    assert.equal(free.textContent, '준비됨');
    assert.equal(check.getAttribute('aria-label'), 'Include a.step');
    await page.pick('ko');
    assert.equal(still.title, '취소됨');
    assert.equal(check.getAttribute('aria-label'), 'a.step 포함');
  });

  test('options keep their values; an option without one keeps its Korean text as value', async () => {
    const page = openPage({ stored: 'zh', extraBody: '<select id="bare"><option>수평</option></select>' });
    await settle();
    const snap = page.$('#snap-type');
    assert.equal(snap.options[0].textContent, '自动捕捉');
    assert.equal(snap.options[0].value, 'auto');
    const bare = page.$('#bare').options[0];
    assert.equal(bare.textContent, '平行');
    assert.equal(bare.value, '수평');
    // The parent list: its top-level caption follows the language, the groups' names (here one
    // named like a caption) stay as typed, and the values stay.
    const parents = page.$('#tree-edit-parent');
    parents.innerHTML = '<option value="" class="caption">최상위</option><option value="3">준비됨</option><option value="4">최상위</option>';
    await settle();
    assert.deepEqual([...parents.options].map((o) => [o.textContent, o.value]), [['顶层', ''], ['준비됨', '3'], ['최상위', '4']]);
    await page.pick('en');
    assert.deepEqual([...parents.options].map((o) => o.textContent), ['Top level', '준비됨', '최상위']);
  });

  test('the language picker: four untranslated options, its name in the chosen language', async () => {
    const page = openPage({ stored: 'vi' });
    await settle();
    const picker = page.$('[data-language]');
    assert.deepEqual([...picker.options].map((o) => [o.textContent, o.value]),
      [['Korean', 'ko'], ['English', 'en'], ['Simplified Chinese', 'zh'], ['Vietnamese', 'vi']]);
    assert.equal(picker.value, 'vi');
    assert.equal(picker.getAttribute('aria-label'), 'Chọn ngôn ngữ');
    assert.equal(page.document.documentElement.lang, 'vi');
  });
});

describe('choosing and storing', () => {
  test('a choice before the stored language arrives wins; the late answer is ignored', async () => {
    const page = openPage({ stored: 'hold' });
    const events = [];
    page.document.addEventListener('qen-language', (event) => events.push(event.detail));
    await page.pick('vi');
    page.answerStored('en');
    await settle();
    await settle();
    assert.equal(page.binder.language, 'vi');
    assert.equal(page.$('#open-button').textContent, 'Mở CAD');
    assert.deepEqual(events, ['vi']);
  });

  test('the stored "zh" sets the document language to zh-CN; a failed read leaves Korean', async () => {
    const zh = openPage({ stored: 'zh' });
    await settle();
    assert.equal(zh.document.documentElement.lang, 'zh-CN');
    assert.equal(zh.binder.language, 'zh');
    const failed = openPage({ stored: null });
    await settle();
    assert.equal(failed.binder.language, 'ko');
    assert.equal(failed.$('#open-button').textContent, 'CAD 열기');
  });

  test('two pages follow each other; only the page where the user chose saves', async () => {
    const Channel = channelHub();
    const first = openPage({ Channel });
    const second = openPage({ Channel });
    await settle();
    await first.pick('en');
    await settle();
    assert.equal(second.binder.language, 'en');
    assert.equal(second.$('#open-button').textContent, 'Open CAD');
    assert.deepEqual(first.saves, [{ body: '"en"', type: 'application/json' }]);
    assert.deepEqual(second.saves, []);
  });

  test('an unknown code means Korean; a failed save is only logged', async () => {
    const page = openPage({ stored: 'de', saveStatus: 500 });
    await settle();
    assert.equal(page.binder.language, 'ko');
    await page.pick('en');
    await settle();
    assert.equal(page.binder.language, 'en');
    assert.deepEqual(page.logged, ['Language preference: disk full']);
  });

  test('savings are chained: the last choice is stored last', async () => {
    const page = openPage();
    await settle();
    const order = [];
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    page.window.fetch = async (url, init) => {
      order.push(`start ${init.body}`);
      if (init.body === '"en"') await gate;
      order.push(`end ${init.body}`);
      return answer(204, '');
    };
    await page.pick('en');
    await page.pick('zh');
    assert.deepEqual(order, ['start "en"']);
    release();
    await settle();
    assert.deepEqual(order, ['start "en"', 'end "en"', 'start "zh"', 'end "zh"']);
  });
});

// Every text that the geometry adapter, the HTTP client and the Linux stand-ins can show, with
// sample values where it has a part of its own (as the sources write them).
const SYSTEM_TEXTS = [
  ...Object.values(ADAPTER).map((text) => (typeof text === 'function' ? text('TORUS') : text)),
  ADAPTER.loadFailed(ADAPTER.httpStatus(404)),
  '서버 응답 오류 (HTTP 502)',
  '파일 대화 상자 오류 5',
  '파일 대화 상자가 고른 파일 이름을 넘겨주지 못했습니다. UTF-8이 아닌 이름은 고를 수 없습니다: (null)',
  '파일 대화 상자를 띄울 화면이 없습니다. DISPLAY와 WAYLAND_DISPLAY가 모두 설정되지 않았습니다.',
  '파일 대화 상자 프로그램(zenity)을 시작하지 못했습니다: No such file or directory (os error 2)',
  '일반 파일이 아닙니다: /home/user/models/a.step',
  '폴더 안의 파일과 폴더가 너무 많습니다: /home/user',
  '좌표계 행렬은 숫자 12개의 JSON 배열이어야 합니다. 받은 값: [1,0,0]',
];
const NESTED = new Set([ADAPTER.loadFailed(ADAPTER.httpStatus(404))]);
const HANGUL = /[\u1100-\u11ff\u3130-\u318f\uac00-\ud7a3]/;

describe('texts of the geometry adapter, the HTTP client and the Linux stand-ins', () => {
  test('each shows in Korean, and in every other language without Korean, alone, after a file name and in an error toast', async () => {
    const page = openPage();
    await settle();
    for (const code of ['ko', 'en', 'zh', 'vi']) {
      await page.pick(code);
      for (const text of SYSTEM_TEXTS) {
        // A failed open lists "{file} · {reason}" in the error toast; a reason that nests a text of
        // its own (the module's HTTP failure) is one level deeper than the binder translates.
        const forms = [text, `오류 · ${text}`, `broken.step · ${text}`];
        if (!NESTED.has(text)) forms.push(`오류 · broken.step · ${text}`);
        for (const shown of forms) {
          await page.write('#toast', shown);
          const result = page.$('#toast').textContent;
          if (code === 'ko') assert.equal(result, shown);
          else assert.doesNotMatch(result, HANGUL, `${code}: ${shown} → ${result}`);
        }
        if (code === 'ko') assert.match(text, HANGUL, `${text} is Korean`);
      }
    }
  });
});

// The texts the native half composes, read from its sources, and those it composes from another
// failure's text: a display body's refusal holding the face-id link's, a body's face colours
// refused inside a body product, alone and inside a component's failure.
const COMPOSED_SERVER_TEXTS = [
  `SolidWorks 읽기 실패 · ${SAMPLE_NAME} · 면 ID로 정밀 본체를 하나로 정할 수 없습니다.`,
  `${SAMPLE_NAME} · 표시 면 ID와 정밀 본체의 면 색상을 연결할 수 없습니다.`,
  `SolidWorks 읽기 실패 · ${SAMPLE_NAME} · ${SAMPLE_NAME} · 표시 면 ID와 정밀 본체의 면 색상을 연결할 수 없습니다.`,
];
// Not messages for the page: the product name of a component without a name of its own, the
// failure prefix, which never comes alone, and the native file dialog's title.
const NOT_MESSAGES = new Set(['부품', 'SolidWorks 읽기 실패 · ', 'CAD 파일 열기']);

describe('texts of the native half', () => {
  test('the sources are read: texts of the host and the SolidWorks import, with sample names', () => {
    const texts = serverTexts().map(({ text }) => text);
    for (const expected of [
      '이미 닫힌 모델입니다.',
      `SolidWorks 읽기 실패 · ${SAMPLE_NAME} · 같은 자리에 정밀 본체가 여러 개 있어 하나로 정할 수 없습니다.`,
      `SolidWorks 읽기 실패 · 선택한 정밀 본체가 없습니다. ${SAMPLE_NAME}`,
      `SolidWorks 읽기 실패 · 참조 파일 ${SAMPLE_NAME}개가 필요합니다.\n${SAMPLE_NAME}`,
      `${SAMPLE_NAME}에 구성 ${SAMPLE_NAME}이 없습니다.`,
      '파일 대화 상자를 띄울 화면이 없습니다. DISPLAY와 WAYLAND_DISPLAY가 모두 설정되지 않았습니다.',
    ]) assert.ok(texts.includes(expected), expected);
    assert.ok(!texts.some((text) => text.includes('WebKitGTK')), 'the desktop window\'s texts are not sent');
  });

  test('each shows in every other language without Korean: alone, in an error toast and after a file name', async () => {
    const page = openPage();
    await settle();
    const texts = [...serverTexts().map(({ text, file, line }) => ({ text, where: `${file}:${line}` })),
      ...COMPOSED_SERVER_TEXTS.map((text) => ({ text, where: 'composed' }))]
      .filter(({ text }) => !NOT_MESSAGES.has(text));
    const untranslated = [];
    for (const code of ['en', 'zh', 'vi']) {
      await page.pick(code);
      for (const { text, where } of texts) {
        for (const shown of [text, `오류 · ${text}`, `broken.sldprt · ${text}`]) {
          const result = page.binder.translate(shown);
          if (HANGUL.test(result)) untranslated.push(`${code} ${where}: ${JSON.stringify(shown)} → ${JSON.stringify(result)}`);
        }
      }
    }
    assert.deepEqual(untranslated, []);
  });
});
