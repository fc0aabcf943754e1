// The strip of open models above the workspace. Each item holds a tab button and a close
// button; file names and paths are written as text and attributes only.

// What a key on the tab at `index` of `count` asks for: {select: index}, {close: true} or null.
export function tabKeyAction(key, index, count) {
  if (count <= 0) return null;
  switch (key) {
    case 'ArrowLeft': return { select: (index - 1 + count) % count };
    case 'ArrowRight': return { select: (index + 1) % count };
    case 'Home': return { select: 0 };
    case 'End': return { select: count - 1 };
    case 'Delete': return { close: true };
    default: return null;
  }
}

// Sideways scroll distance for a wheel event over the strip, or 0 when the wheel is not ours.
export function wheelScrollDelta(event, stripWidth, overflows) {
  if (event.ctrlKey || event.shiftKey || event.deltaX !== 0 || event.deltaY === 0 || !overflows) return 0;
  if (event.deltaMode === 1) return event.deltaY * 16;
  if (event.deltaMode === 2) return event.deltaY * stripWidth;
  return event.deltaY;
}

export function modelTabs(list, panel, selectModel, closeModel) {
  const doc = list.ownerDocument;
  const itemOf = (id) => [...list.children].find((item) => item.dataset.documentId === String(id));
  const idOf = (item) => Number(item.dataset.documentId);

  function add(file) {
    const id = file.documentId;
    const name = String(file.fileName ?? '');
    const item = doc.createElement('div');
    item.className = 'model-tab';
    item.dataset.documentId = String(id);

    const tab = doc.createElement('button');
    tab.type = 'button';
    tab.id = `model-tab-${id}`;
    tab.setAttribute('role', 'tab');
    tab.setAttribute('aria-controls', panel.id);
    tab.setAttribute('aria-selected', 'false');
    tab.title = String(file.sourcePath || name);
    tab.tabIndex = -1;
    const label = doc.createElement('span');
    label.className = 'model-tab-name';
    label.textContent = name;
    tab.append(label);

    const close = doc.createElement('button');
    close.type = 'button';
    close.className = 'model-close';
    close.textContent = '×';
    close.setAttribute('aria-label', `${name} 닫기`);
    close.title = `${name} 닫기`;
    close.tabIndex = -1;

    item.append(tab, close);
    list.append(item);
    list.hidden = false;
  }

  function remove(id) {
    itemOf(id)?.remove();
    list.hidden = list.children.length === 0;
  }

  function activate(id, focus = false) {
    let active = null;
    for (const item of list.children) {
      const on = id !== null && idOf(item) === id;
      item.classList.toggle('active', on);
      const [tab, close] = item.children;
      tab.setAttribute('aria-selected', on ? 'true' : 'false');
      tab.tabIndex = on ? 0 : -1;
      close.tabIndex = on ? 0 : -1;
      if (on) active = item;
    }
    if (!active) {
      panel.removeAttribute('role');
      panel.removeAttribute('aria-labelledby');
      return;
    }
    const tab = active.children[0];
    panel.setAttribute('role', 'tabpanel');
    panel.setAttribute('aria-labelledby', tab.id);
    active.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
    if (focus) tab.focus({ preventScroll: true });
  }

  list.addEventListener('click', (event) => {
    const item = event.target.closest?.('.model-tab');
    if (!item || !list.contains(item)) return;
    if (event.target.closest('.model-close')) closeModel(idOf(item));
    else selectModel(idOf(item));
  });

  list.addEventListener('keydown', (event) => {
    const item = event.target.closest?.('.model-tab');
    if (!item || !list.contains(item)) return;
    const items = [...list.children];
    const action = tabKeyAction(event.key, items.indexOf(item), items.length);
    if (!action) return;
    event.preventDefault();
    event.stopPropagation();
    if (action.close) closeModel(idOf(item));
    else selectModel(idOf(items[action.select]));
  });

  list.addEventListener('wheel', (event) => {
    const overflows = list.scrollWidth > list.clientWidth;
    const delta = wheelScrollDelta(event, list.clientWidth, overflows);
    if (delta === 0) return;
    const before = list.scrollLeft;
    list.scrollLeft = before + delta;
    // Taken only when the strip moved, so the page scrolls on at the strip's ends.
    if (list.scrollLeft !== before) event.preventDefault();
  }, { passive: false });

  list.hidden = list.children.length === 0;
  return { add, remove, activate };
}
