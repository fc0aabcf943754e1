// The draggable divider between the 3D view and the inspector. The width is kept in a cookie
// with Path=/: the port and token path change at every launch, so nothing narrower survives.

export const WIDTH_COOKIE = 'tessoraInspectorWidth';
const KEY_STEP = 16;

// A stored width: digits only, greater than 0; anything else is ignored.
export function storedInspectorWidth(cookieText) {
  for (const entry of String(cookieText || '').split(';')) {
    const [name, ...rest] = entry.split('=');
    if (name.trim() !== WIDTH_COOKIE) continue;
    const value = rest.join('=').trim();
    if (/^\d+$/.test(value) && Number(value) > 0) return Number(value);
    return null;
  }
  return null;
}

export function widthCookie(width) {
  return `${WIDTH_COOKIE}=${Math.round(width)}; Path=/; Max-Age=31536000; SameSite=Strict`;
}

export function clampWidth(width, min, max) {
  return Math.min(Math.max(Math.round(width), min), Math.max(min, max));
}

// The width a key asks for, or null for keys the divider does not take. The inspector is on
// the right, so Left widens it.
export function keyedWidth(key, width, min, max) {
  switch (key) {
    case 'ArrowLeft': return clampWidth(width + KEY_STEP, min, max);
    case 'ArrowRight': return clampWidth(width - KEY_STEP, min, max);
    case 'Home': return min;
    case 'End': return Math.max(min, max);
    default: return null;
  }
}

function pixels(style, name) {
  return Math.round(parseFloat(style.getPropertyValue(name)) || 0);
}

export function initInspectorSplit(workspace) {
  const doc = workspace.ownerDocument;
  const view = doc.defaultView;
  const divider = doc.getElementById('inspector-divider');
  const inspector = doc.getElementById('model-inspector');
  if (!divider || !inspector) return null;

  const style = view.getComputedStyle(workspace);
  const minimum = pixels(style, '--inspector-min');
  const viewerMin = pixels(style, '--viewer-min');
  const stored = storedInspectorWidth(doc.cookie);
  if (stored) workspace.style.setProperty('--inspector-width', `${stored}px`);

  const currentWidth = () => Math.round(inspector.getBoundingClientRect().width);
  const maximum = () =>
    Math.round(workspace.clientWidth - divider.getBoundingClientRect().width - viewerMin);

  function setWidth(width) {
    const next = clampWidth(width, minimum, maximum());
    workspace.style.setProperty('--inspector-width', `${next}px`);
    updateRange();
    return next;
  }

  function save() {
    doc.cookie = widthCookie(currentWidth());
  }

  function updateRange() {
    // The narrow layout hides the divider; its range means nothing then.
    if (divider.getBoundingClientRect().width === 0) return;
    const width = currentWidth();
    divider.setAttribute('aria-valuemin', String(minimum));
    divider.setAttribute('aria-valuemax', String(Math.max(minimum, maximum())));
    divider.setAttribute('aria-valuenow', String(width));
    divider.setAttribute('aria-valuetext', `${width}픽셀`);
  }

  let drag = null;
  divider.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || !event.isPrimary) return;
    event.preventDefault();
    divider.setPointerCapture(event.pointerId);
    divider.focus({ preventScroll: true });
    drag = { pointerId: event.pointerId, startX: event.clientX, startWidth: currentWidth() };
    divider.classList.add('dragging');
  });
  divider.addEventListener('pointermove', (event) => {
    if (!drag || event.pointerId !== drag.pointerId) return;
    setWidth(drag.startWidth + drag.startX - event.clientX);
  });
  divider.addEventListener('lostpointercapture', (event) => {
    if (!drag || event.pointerId !== drag.pointerId) return;
    const changed = currentWidth() !== drag.startWidth;
    drag = null;
    divider.classList.remove('dragging');
    if (changed) save();
  });
  divider.addEventListener('keydown', (event) => {
    const before = currentWidth();
    const wanted = keyedWidth(event.key, before, minimum, maximum());
    if (wanted === null) return;
    event.preventDefault();
    setWidth(wanted);
    if (currentWidth() !== before) save();
  });

  if (typeof view.ResizeObserver === 'function') {
    const observer = new view.ResizeObserver(updateRange);
    observer.observe(workspace);
    observer.observe(inspector);
  }
  updateRange();
  return { setWidth, updateRange };
}
