// The caption table: every key present, three translations each with the key's placeholders,
// no Korean left in a translation, and every caption of the page covered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { JSDOM } from '../../web/node_modules/jsdom/lib/api.js';

const web = new URL('../../web/', import.meta.url);
const labels = (() => {
  const context = {};
  vm.runInNewContext(readFileSync(new URL('locale.js', web), 'utf8'), context);
  return context.qenLabels;
})();
const keys = JSON.parse(readFileSync(new URL('caption-keys.json', import.meta.url), 'utf8'));
const placeholders = (text) => (text.match(/\{\d+\}/g) ?? []).sort();
const HANGUL = /[\u1100-\u11ff\u3130-\u318f\uac00-\ud7a3]/;

test('every caption key of the editor has a row', () => {
  const missing = keys.filter((key) => !Object.hasOwn(labels, key));
  assert.deepEqual(missing, []);
  assert.equal(keys.filter((key) => key.includes('{0}')).length, 46);
});

test('rows fixed in advance stand as they are', () => {
  const fixed = {
    'CAD 열기': ['Open CAD', '打开 CAD', 'Mở CAD'],
    '준비됨': ['Ready', '就绪', 'Sẵn sàng'],
    '취소됨': ['Canceled', '已取消', 'Đã hủy'],
    '오류 · {0}': ['Error · {0}', '错误 · {0}', 'Lỗi · {0}'],
    '{0}개': ['{0} parts', '{0} 个零件', '{0} chi tiết'],
    ' (현재 포함 {0}개)': [' (currently includes {0})', ' （当前包含 {0} 个）', ' (hiện chọn {0})'],
    '{0} · 부품 {1}개 · 트리 항목 {2}개': ['{0} · {1} parts · {2} tree items', '{0} · {1} 个零件 · {2} 个树节点', '{0} · {1} chi tiết · {2} mục trong cây'],
    '{0} 축을 {1}에 {2}으로 맞췄습니다. ({3})': ['Aligned axis {0} to {1} using {2}. ({3})', '已将 {0} 轴按{2}关系对齐到{1}。（{3}）', 'Đã căn trục {0} với {1} theo quan hệ {2}. ({3})'],
    '이미 닫힌 모델입니다.': ['This model is already closed.', '此模型已关闭。', 'Mô hình này đã đóng.'],
    '저장할 파일 이름에 STEP 또는 GLB 확장자를 사용하세요.': ['Use a STEP or GLB extension for the output file.', '保存文件名须使用 STEP 或 GLB 扩展名。', 'Dùng phần mở rộng STEP hoặc GLB cho tệp cần lưu.'],
  };
  for (const [key, row] of Object.entries(fixed)) assert.deepEqual([...labels[key]], row, key);
});

test('each row: three texts, the key\'s placeholders, no Korean, names kept', () => {
  for (const [key, row] of Object.entries(labels)) {
    // Keys are Korean text, but for templates that only join captured pieces.
    const glue = key.replace(/\{\d+\}/g, '');
    assert.ok(HANGUL.test(key) || !/\p{L}/u.test(glue), `a key is Korean text: ${key}`);
    assert.ok(Array.isArray(row) && row.length === 3, key);
    for (const text of row) {
      assert.ok(typeof text === 'string' && text.trim() !== '', `${key}: empty translation`);
      assert.deepEqual(placeholders(text), placeholders(key), `${key} → ${text}`);
      assert.doesNotMatch(text, HANGUL, `${key} → ${text}`);
      for (const name of ['STEP', 'GLB', 'SolidWorks', 'CAD']) {
        const count = (s) => s.split(name).length - 1;
        assert.ok(count(text) >= count(key), `${key} → ${text} loses ${name}`);
      }
    }
  }
});

test('every caption of the page is a key', () => {
  const html = readFileSync(new URL('index.html', web), 'utf8');
  const { document } = new JSDOM(html).window;
  const attributes = ['title', 'aria-label', 'aria-description', 'aria-valuetext', 'placeholder', 'data-tooltip'];
  const captions = new Set();
  for (const element of document.body.querySelectorAll('*')) {
    if (element.closest('script, style')) continue;
    for (const name of attributes) if (element.hasAttribute(name)) captions.add(element.getAttribute(name).trim());
    for (const node of element.childNodes) if (node.nodeType === 3 && node.data.trim()) captions.add(node.data.trim());
  }
  const untranslated = [...captions].filter((text) => HANGUL.test(text) && !Object.hasOwn(labels, text));
  assert.deepEqual(untranslated, []);
});
