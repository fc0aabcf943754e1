// The caption binder: lays English, Chinese or Vietnamese over the page's Korean captions and
// keeps translating what the editor writes later, driven by a mutation observer. A classic
// script; it defines the global installQenLanguage, which the page calls once.
//
// Translations are written as text (node values and attribute values), never as HTML: the
// pieces a template captures hold file and part names.

(function defineBinder(global) {
  'use strict';

  const TARGETS = ['en', 'zh', 'vi']; // the columns of the caption table, after the source
  const PICKER_OPTIONS = [['Korean', 'ko'], ['English', 'en'], ['Simplified Chinese', 'zh'], ['Vietnamese', 'vi']];
  const PICKER_NAMES = { ko: '언어 선택', en: 'Select language', zh: '选择语言', vi: 'Chọn ngôn ngữ' };
  const DOCUMENT_LANG = { zh: 'zh-CN' };
  const ATTRIBUTES = ['title', 'aria-label', 'aria-description', 'aria-valuetext', 'placeholder', 'data-tooltip'];
  const NEVER = 'script, style, textarea, pre, [data-language]';
  const PLACEHOLDER = /\{(\d+)\}/g;
  const MAX_FRAGMENT_DEPTH = 2;
  const CHANNEL = 'qen-ui-language';

  const escapeRegExp = (text) => text.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&');
  const splitBlanks = (text) => /^(\s*)([\s\S]*?)(\s*)$/.exec(text);

  function installQenLanguage(options) {
    const doc = global.document;
    const source = options.source || 'ko';
    const labels = options.labels || {};
    const fragments = options.fragments || {};
    const languages = [source, ...TARGETS.filter((code) => code !== source)];
    const matcher = (selector) => (selector ? (element) => element.matches(selector) : () => false);
    const isLive = matcher(options.live);
    const isAttributeOwner = matcher(options.attributes);
    const skip = options.skip || '';
    const never = skip ? `${NEVER}, ${skip}` : NEVER;

    let language = source;
    let choices = 0;

    // Templates: keys with placeholders (and the extra pattern keys of the table), longest
    // literal text first, keys of equal length in table order.
    const templateKeys = new Set(Object.keys(labels).filter((key) => key.includes('{0}')));
    for (const key of options.patterns || []) if (Object.hasOwn(labels, key)) templateKeys.add(key);
    const templates = [...templateKeys].map((key) => {
      const numbers = [];
      const pattern = key.split(PLACEHOLDER).map((piece, i) => {
        if (i % 2 === 0) return escapeRegExp(piece);
        numbers.push(Number(piece));
        return '([\\s\\S]*?)';
      }).join('');
      return { key, numbers, regex: new RegExp(`^${pattern}$`), length: key.replace(PLACEHOLDER, '').length };
    }).sort((a, b) => b.length - a.length);

    const translationOf = (key) => {
      const column = TARGETS.indexOf(language);
      const text = column >= 0 ? labels[key]?.[column] : undefined;
      return typeof text === 'string' && text !== '' ? text : key;
    };

    const fill = (text, values) => text.replace(PLACEHOLDER, (whole, n) => {
      const value = values?.[n];
      return value === undefined || value === null ? whole : String(value);
    });

    function translate(text, depth = 0) {
      if (language === source || typeof text !== 'string' || text === '') return text;
      if (Object.hasOwn(labels, text)) return translationOf(text);
      const [, lead, core, trail] = splitBlanks(text);
      if (core === '') return text;
      if (core !== text && Object.hasOwn(labels, core)) return lead + translationOf(core) + trail;
      for (const template of templates) {
        const found = template.regex.exec(core);
        if (!found) continue;
        const values = {};
        template.numbers.forEach((n, i) => {
          if (!(n in values)) values[n] = found[i + 1];
        });
        if (depth < MAX_FRAGMENT_DEPTH) {
          for (const n of fragments[template.key] || []) {
            if (values[n] !== undefined) values[n] = translate(values[n], depth + 1);
          }
        }
        return lead + fill(translationOf(template.key), values) + trail;
      }
      return text;
    }

    // Per text node and per attribute: the source text and the text last rendered.
    const textRecords = new WeakMap();
    const attributeRecords = new WeakMap();
    const ownedTexts = new WeakSet();
    const ownedElements = new WeakSet();

    function paint(node, attribute, startUp) {
      const element = attribute ? node : node.parentElement;
      if (!element || element.closest(never)) return;
      if (!startUp) {
        const owned = attribute
          ? ownedElements.has(element) || isAttributeOwner(element)
          : ownedTexts.has(node) || isLive(element);
        if (!owned) return;
      }
      const value = attribute ? element.getAttribute(attribute) : node.data;
      if (value === null || value.trim() === '') return;

      let records = textRecords;
      let key = node;
      if (attribute) {
        if (!attributeRecords.has(element)) attributeRecords.set(element, new Map());
        records = attributeRecords.get(element);
        key = attribute;
      }
      let record = records.get(key);
      if (!record || record.rendered !== value) record = { source: value, rendered: value };
      record.rendered = translate(record.source);
      records.set(key, record);
      if (startUp) {
        if (attribute) ownedElements.add(element);
        else ownedTexts.add(node);
      }
      if (record.rendered === value) return;
      if (attribute) {
        element.setAttribute(attribute, record.rendered);
        return;
      }
      // An option without a value attribute keeps its Korean text as its value.
      if (element.localName === 'option' && !element.hasAttribute('value')) element.value = element.text;
      node.data = record.rendered;
    }

    function paintElement(element, startUp) {
      for (const attribute of ATTRIBUTES) if (element.hasAttribute(attribute)) paint(element, attribute, startUp);
    }

    function scan(root, startUp) {
      if (root.nodeType === 3) {
        paint(root, null, startUp);
        return;
      }
      if (root.nodeType !== 1 || root.closest(never)) return;
      const stack = [root];
      while (stack.length > 0) {
        const node = stack.pop();
        if (node.nodeType === 3) {
          paint(node, null, startUp);
        } else if (node.nodeType === 1 && !node.matches(never)) {
          paintElement(node, startUp);
          for (let child = node.lastChild; child; child = child.previousSibling) stack.push(child);
        }
      }
    }

    const pickers = () => [...doc.querySelectorAll('[data-language]')];

    function choose(code) {
      const next = languages.includes(code) ? code : source;
      language = next;
      doc.documentElement.setAttribute('lang', DOCUMENT_LANG[next] || next);
      for (const picker of pickers()) {
        picker.value = next;
        picker.setAttribute('aria-label', PICKER_NAMES[next] || PICKER_NAMES.ko);
      }
      scan(doc.body, false);
      doc.dispatchEvent(new global.CustomEvent('qen-language', { detail: next }));
    }

    // Savings run one after the other, so the last choice is stored last.
    let saving = Promise.resolve();
    function store(code) {
      saving = saving
        .then(async () => {
          const response = await global.fetch('api/language', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify(code),
          });
          if (!response.ok) throw new Error(await response.text());
        })
        .catch((error) => {
          global.console.error('Language preference:', error && error.message ? error.message : error);
        });
    }

    const channel = typeof global.BroadcastChannel === 'function' ? new global.BroadcastChannel(CHANNEL) : null;

    for (const picker of pickers()) {
      picker.replaceChildren(...PICKER_OPTIONS.map(([text, value]) => {
        const option = doc.createElement('option');
        option.value = value;
        option.textContent = text;
        return option;
      }));
      picker.addEventListener('change', () => {
        const code = picker.value;
        choices += 1;
        choose(code);
        channel?.postMessage(code);
        store(code);
      });
    }

    scan(doc.body, true);

    new global.MutationObserver((mutations) => {
      for (const mutation of mutations) {
        if (mutation.type === 'attributes') {
          paint(mutation.target, mutation.attributeName, false);
        } else if (mutation.type === 'characterData') {
          paint(mutation.target, null, false);
        } else {
          for (const added of mutation.addedNodes) if (added.isConnected) scan(added, false);
        }
      }
    }).observe(doc.body, {
      subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ATTRIBUTES,
    });

    if (channel) {
      channel.onmessage = (event) => {
        choices += 1;
        choose(event.data);
      };
    }

    choose(source);

    // The stored language counts only if the user has not chosen one meanwhile.
    const choicesBefore = choices;
    Promise.resolve()
      .then(() => global.fetch('api/language'))
      .then((response) => (response.ok ? response.json() : source))
      .then((code) => {
        if (choices === choicesBefore) choose(code);
      })
      .catch(() => {});

    return Object.freeze({
      t: (key, values) => fill(Object.hasOwn(labels, key) ? translationOf(key) : String(key), values),
      translate: (text) => translate(text),
      get language() {
        return language;
      },
    });
  }

  global.installQenLanguage = installQenLanguage;
}(typeof window !== 'undefined' ? window : globalThis));
