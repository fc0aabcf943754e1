// The editor: one record of state per open model, the model tabs, the 3D view, loading of
// what the host delivers, the model tree with its edits and history, selection and
// inclusion, the busy state, status line, toasts and the STEP save request; snapping, the
// coordinate frame with its rotation handle, and axis alignment.
// Every text that comes from a file (file, part and node names) reaches the page as text.

import * as THREE from './vendor/three/three.module.js';
import { OrbitControls } from './vendor/three/examples/jsm/controls/OrbitControls.js';
import { TransformControls } from './vendor/three/examples/jsm/controls/TransformControls.js';
import { enableContinuousTransformRotation } from './continuous-transform-rotation.mjs';
import { buildStepSnapCandidates, averagePoints } from './snap-geometry.mjs';
import {
  SNAP_TYPES, SNAP_FACE_OPTIONS, OFFERED_SNAP_TYPES, snapTypeInfo, snapAtPointer,
} from './snap-picking.mjs';
import { nearestStraightEdge } from './edge-picking.mjs';
import { sourceToWorkingMatrix, rotationDegreesFromMatrix, stepCoordinateFrame } from './coordinate-frame.mjs';
import {
  mateFrameQuaternion, planarFaceAtHit, isDirectionalMate, signedAxisDirection,
} from './coordinate-alignment.mjs';
import { modelViewBounds } from './model-view-bounds.mjs';
import { modelTabs } from './model-tabs.mjs';
import { initInspectorSplit } from './inspector-split.mjs';
import { buildGlb, glbRootMatrix } from './glb-export.mjs';
import { editModelTree, selectedTreeRoots, treeDestinationNodes } from './model-tree.mjs';
import { mergePreviewParts } from './merge-parts.mjs';
import { rectanglePartIds } from './rectangle-selection.mjs';
import {
  buildTreeIndex, visibleTreeRows, shownAncestor, ancestorIds, treeChanges, applyNodeChanges,
} from './tree-index.mjs';

const ELEMENT_IDS = [
  'model-tabs', 'open-button', 'export-button', 'glb-button', 'model-workspace', 'viewer',
  'canvas-host', 'grid-toggle', 'drag-select', 'fit-main', 'fit-all', 'selection-rectangle',
  'viewer-empty', 'empty-open-button', 'snap-marker', 'inspector-divider', 'model-inspector',
  'parts-tab', 'coordinate-button', 'parts-panel', 'select-all', 'select-none', 'tree-merge',
  'tree-create', 'tree-rename', 'tree-move', 'part-list', 'part-spacer', 'part-window',
  'empty-parts', 'coordinate-panel', 'snap-readout', 'align-readout', 'status-kind',
  'status-text', 'busy-message', 'selection-summary', 'viewer-context-menu', 'toast',
];
// The tree edit dialog and the context menu's entries.
const EDITING_ELEMENT_IDS = [
  'tree-edit-dialog', 'tree-edit-form', 'tree-edit-title', 'tree-edit-description',
  'tree-name-field', 'tree-edit-name', 'tree-parent-field', 'tree-edit-parent', 'tree-edit-error',
  'tree-edit-cancel', 'context-merge', 'context-create', 'context-rename', 'context-move',
  'context-export', 'context-summary', 'context-hide',
];
// The coordinate panel's controls.
const COORDINATE_ELEMENT_IDS = [
  'coordinate-close', 'snap-type', 'snap-radius', 'snap-radius-value', 'snap-symbol', 'snap-label',
  'multi-center-controls', 'multi-center-count', 'multi-center-apply', 'multi-center-reset',
  'origin-pick', 'rotation-handle-toggle', 'align-axis', 'align-relation', 'align-direction',
  'align-face', 'align-edge', 'align-constraints', 'align-unlock', 'coordinate-reset', 'coordinate-done',
];
const ui = Object.fromEntries(
  [...ELEMENT_IDS, ...EDITING_ELEMENT_IDS, ...COORDINATE_ELEMENT_IDS].map((id) => [id.replaceAll('-', '_'), document.getElementById(id)]),
);
const statusLine = ui.status_text.closest('[role="status"]') || ui.status_text.parentElement;

const themeStyle = getComputedStyle(ui.canvas_host);
const themeValue = (name, fallback) => themeStyle.getPropertyValue(name).trim() || fallback;
const theme = {
  x: themeValue('--x', '#d32f2f'),
  y: themeValue('--y', '#388e3c'),
  z: themeValue('--z', '#1976d2'),
  focus: themeValue('--focus', '#448ac0'),
  rowHeight: parseInt(themeValue('--part-row-height', '28'), 10) || 28,
  surface: themeValue('--surface', '#ffffff'),
  gridEdge: themeValue('--grid-edge', '#bbcdd9'),
  gridLine: themeValue('--grid-line', '#e2eaf0'),
};

const SNAP_READOUT_START = '점 찍기를 누른 뒤 스냅할 면을 클릭하세요.';
const ALIGN_READOUT_START = ui.align_readout?.textContent ?? '';
const TOAST_MS = 4200;
const YIELD_EVERY_MS = 24;
const EDIT_HISTORY_LIMIT = 100;
const OBLIQUE_VIEW = new THREE.Vector3(1.25, -1.25, 0.9).normalize();
const TONE_WORDS = { warning: '경고', error: '오류' };
const DEFAULT_PART_COLOUR = '#bfc7d1';
const GLB_PAINT_WAIT_MS = 30;

const host = window.cadNativeHost || null;
const models = new Map();
let toastTimer = 0;

const nextTurn = () => new Promise((resolve) => { setTimeout(resolve, 0); });
const wait = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
// One formatter for every count: making one per call costs more than a tree row.
const countFormat = new Intl.NumberFormat();
const grouped = (value) => countFormat.format(Number(value));

// Runs `action` as a named span of the page's performance timeline (read by the benchmarks).
function timed(name, action) {
  const start = performance.now();
  const result = action();
  performance.measure(name, { start });
  return result;
}

function createModelState(file = null) {
  const modelGroup = new THREE.Group();
  modelGroup.matrixAutoUpdate = false;
  return {
    documentId: file ? file.documentId : null,
    fileName: file?.fileName ? String(file.fileName) : '',
    sourcePath: file?.sourcePath ? String(file.sourcePath) : '',
    modelGroup,
    grid: null,
    sceneExtent: new THREE.Sphere(),
    fittedDiameter: 0,
    view: null,
    treeScroll: 0,
    coordinateScroll: 0,
    manifest: null,
    included: new Set(),
    undoStack: [],
    redoStack: [],
    meshes: new Map(),
    previewMeshes: new Set(),
    partById: new Map(),
    nodeById: new Map(),
    nextGroupId: -1,
    treeEdit: null,
    childrenByParent: new Map(),
    descendantPartIds: new Map(),
    visibleNodes: [],
    visibleNodeIds: new Set(),
    expandedNodeIds: new Set(),
    selectedNodeIds: new Set(),
    selectionAnchorNodeId: null,
    dragSelectionMode: false,
    contextNodeId: null,
    coordinatePanelOpen: false,
    origin: new THREE.Vector3(),
    rotationDegrees: new THREE.Vector3(),
    appliedFrame: new THREE.Matrix4(),
    xDirection: new THREE.Vector3(1, 0, 0),
    yDirection: new THREE.Vector3(0, 1, 0),
    zDirection: new THREE.Vector3(0, 0, 1),
    coordinateEditStart: null,
    rotationEditStart: null,
    originPickMode: false,
    alignmentPickMode: null,
    alignmentMates: [],
    snapType: 'auto',
    snapRadiusPx: 16,
    snapCandidates: [],
    snapFaces: [],
    hoverSnap: null,
    snapPointerFrame: 0,
    lastSnapPointer: null,
    multiPoints: [],
    multiHelper: null,
    helperScale: 100,
    gridVisible: true,
    busy: false,
  };
}

let state = createModelState();

// ---------------------------------------------------------------------------------------
// 3D view: scene, camera, renderer, controls, lights.

const scene = new THREE.Scene();
scene.background = new THREE.Color(theme.surface);

const camera = new THREE.PerspectiveCamera(42, 1, 0.1, 10000000);
camera.up.set(0, 0, 1);
camera.position.copy(OBLIQUE_VIEW).multiplyScalar(500);

const renderer = new THREE.WebGLRenderer({ antialias: false, powerPreference: 'high-performance' });
renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 1.25));
renderer.outputColorSpace = THREE.SRGBColorSpace;
const canvas = renderer.domElement;
canvas.tabIndex = 0;
canvas.setAttribute('aria-label', 'CAD 모델 3D 보기');
ui.canvas_host.append(canvas);
canvas.addEventListener('pointerdown', () => canvas.focus({ preventScroll: true }));

const controls = new OrbitControls(camera, canvas);
controls.enableDamping = false;
controls.screenSpacePanning = true;
controls.addEventListener('change', updateDepthRange);
controls.addEventListener('change', () => scheduleAlignmentPreview());
controls.update();

// The CAD frame: placed at the pending origin and turned by the pending angles, carrying the
// axis marker (sized by each fit) and the rotation handle. Hidden while no model is loaded.
const coordinateFrame = new THREE.Object3D();
coordinateFrame.name = 'CAD coordinate frame';
coordinateFrame.visible = false;
const axisMarker = buildAxisMarker();
axisMarker.scale.setScalar(state.helperScale);
coordinateFrame.add(axisMarker);
scene.add(coordinateFrame);

// Per axis a shaft and a cone head at unit size, drawn over the model.
function buildAxisMarker() {
  const marker = new THREE.Group();
  const size = 1;
  const shaftRadius = Math.max(0.012, 0.012 * size);
  const headRadius = Math.max(0.035 * size, 2.4 * shaftRadius);
  const shaftLength = 0.82 * size;
  const headLength = 0.18 * size;
  const turns = { x: [0, 0, -Math.PI / 2], y: [0, 0, 0], z: [Math.PI / 2, 0, 0] };
  for (const axis of ['x', 'y', 'z']) {
    const material = new THREE.MeshBasicMaterial({ color: theme[axis], depthTest: false, depthWrite: false });
    const shaft = new THREE.Mesh(new THREE.CylinderGeometry(shaftRadius, shaftRadius, shaftLength, 12), material);
    shaft.position.y = shaftLength / 2;
    const head = new THREE.Mesh(new THREE.ConeGeometry(headRadius, headLength, 16), material);
    head.position.y = shaftLength + headLength / 2;
    // Both are built along Y and turned onto their axis.
    const arm = new THREE.Group();
    arm.add(shaft, head);
    arm.rotation.set(...turns[axis]);
    for (const part of [shaft, head]) part.renderOrder = 15;
    marker.add(arm);
  }
  return marker;
}

// The rotation handle on the frame: "rotate" in local space without the screen-aligned outer
// ring, in the theme's axis colours, turning continuously around a dragged ring.
const rotationHandle = new TransformControls(camera, canvas);
rotationHandle.setMode('rotate');
rotationHandle.setSpace('local');
rotationHandle.setSize(0.78);
for (const group of [rotationHandle._gizmo.gizmo, rotationHandle._gizmo.picker, rotationHandle._gizmo.helper]) {
  for (const handle of group.rotate.children.filter((child) => child.name === 'E')) {
    group.rotate.remove(handle);
    handle.geometry.dispose();
  }
}
rotationHandle.attach(coordinateFrame);
rotationHandle.visible = false;
rotationHandle.enabled = false;
scene.add(rotationHandle);
enableContinuousTransformRotation(rotationHandle, THREE);

const axisColours = { x: new THREE.Color(theme.x), y: new THREE.Color(theme.y), z: new THREE.Color(theme.z) };
const HANDLE_AXIS = { X: 'x', YZ: 'x', Y: 'y', XZ: 'y', Z: 'z', XY: 'z', XYZ: 'z' };
const ANGLE_MARKERS = new Set(['AXIS', 'START', 'END', 'DELTA']);

// The gizmo copies each handle's base colour before highlighting the active one.
function applyHandleColours() {
  const activeLetter = /[XYZ]/.exec(rotationHandle.axis ?? '')?.[0];
  const markerColour = axisColours[activeLetter ? activeLetter.toLowerCase() : 'z'];
  for (const group of [rotationHandle._gizmo.gizmo.rotate, rotationHandle._gizmo.helper.rotate]) {
    for (const handle of group.children) {
      const colour = ANGLE_MARKERS.has(handle.name) ? markerColour : axisColours[HANDLE_AXIS[handle.name]];
      if (!colour) continue;
      handle.material._color = (handle.material._color ?? new THREE.Color()).copy(colour);
      handle.material.color.copy(colour);
    }
  }
}

scene.add(new THREE.HemisphereLight(0xffffff, 0x172033, 1.15));
const keyLight = new THREE.DirectionalLight(0xffffff, 1.45);
keyLight.position.set(600, -500, 900);
const fillLight = new THREE.DirectionalLight(0x93c5fd, 0.55);
fillLight.position.set(-500, 350, 250);
scene.add(keyLight, fillLight);

function renderNow() {
  if (rotationHandle.visible) applyHandleColours();
  renderer.render(scene, camera);
}

new ResizeObserver(() => {
  const width = Math.max(1, ui.canvas_host.clientWidth);
  const height = Math.max(1, ui.canvas_host.clientHeight);
  renderer.setSize(width, height, false);
  camera.aspect = width / height;
  camera.updateProjectionMatrix();
  if (state.busy && state.manifest) renderNow();
  scheduleAlignmentPreview();
}).observe(ui.canvas_host);

// Nothing is drawn while busy, so a long job does not compete with rendering.
function renderLoop() {
  if (!state.busy) renderNow();
  requestAnimationFrame(renderLoop);
}

// Near follows the viewing distance, so neighbouring faces stay apart when zoomed in.
function updateDepthRange() {
  if (!state.fittedDiameter) return;
  const toTarget = camera.position.distanceTo(controls.target);
  const near = Math.max(0.001, 0.005 * Math.min(state.fittedDiameter, toTarget));
  const far = camera.position.distanceTo(state.sceneExtent.center)
    + state.sceneExtent.radius + 3 * state.fittedDiameter;
  const moved = (old, next) => Math.abs(old - next) > next * 0.001;
  if (moved(camera.near, near) || moved(camera.far, far)) {
    camera.near = near;
    camera.far = far;
    camera.updateProjectionMatrix();
  }
}

function setGridVisible(visible) {
  state.gridVisible = Boolean(visible);
  if (state.grid) state.grid.visible = state.gridVisible;
  ui.grid_toggle.setAttribute('aria-pressed', state.gridVisible ? 'true' : 'false');
  ui.grid_toggle.dataset.tooltip = state.gridVisible ? '그리드 숨기기' : '그리드 표시';
}

function replaceGrid(box, diameter) {
  if (state.grid) {
    scene.remove(state.grid);
    disposeObject(state.grid);
  }
  const grid = new THREE.GridHelper(2.4 * diameter, 24, theme.gridEdge, theme.gridLine);
  grid.rotation.x = Math.PI / 2;
  grid.position.set((box.min[0] + box.max[0]) / 2, (box.min[1] + box.max[1]) / 2, box.min[2]);
  grid.material.transparent = true;
  grid.material.opacity = 0.8;
  grid.visible = state.gridVisible;
  state.grid = grid;
  scene.add(grid);
}

// Camera distance at which every corner of the box fits the frustum at its own depth.
function fitDistance(box, centre, direction, diameter, margin) {
  const rotation = new THREE.Matrix4().lookAt(direction, new THREE.Vector3(), camera.up);
  const toView = rotation.clone().transpose();
  const tanY = Math.tan(THREE.MathUtils.degToRad(camera.getEffectiveFOV() / 2));
  const tanX = tanY * camera.aspect;
  let distance = 0;
  for (const x of [box.min[0], box.max[0]]) {
    for (const y of [box.min[1], box.max[1]]) {
      for (const z of [box.min[2], box.max[2]]) {
        const corner = new THREE.Vector3(x, y, z).sub(centre).applyMatrix4(toView);
        const reach = Math.max(
          0.01 * diameter, 0.002,
          (margin * Math.abs(corner.x)) / tanX,
          (margin * Math.abs(corner.y)) / tanY,
        );
        distance = Math.max(distance, corner.z + reach);
      }
    }
  }
  return distance;
}

function fitModelView(mode = 'initial') {
  state.modelGroup.updateMatrixWorld(true);
  const everything = new THREE.Box3();
  const selected = mode === 'main' ? new Set(selectedPartIds()) : new Set();
  const boxes = [];
  for (const [partId, mesh] of state.meshes) {
    const geometry = mesh.geometry;
    if (!geometry.boundingBox) geometry.computeBoundingBox();
    const box = geometry.boundingBox.clone().applyMatrix4(mesh.matrixWorld);
    everything.union(box);
    if (mesh.visible) {
      boxes.push({ min: box.min.toArray(), max: box.max.toArray(), selected: selected.has(partId) });
    }
  }
  const box = modelViewBounds(boxes, mode);
  if (!box) {
    if (mode !== 'initial') setStatus('화면에 표시된 부품이 없습니다.');
    return false;
  }
  const min = new THREE.Vector3(...box.min);
  const max = new THREE.Vector3(...box.max);
  const centre = min.clone().add(max).multiplyScalar(0.5);
  const diameter = Math.max(min.distanceTo(max), 0.01);

  let direction = OBLIQUE_VIEW.clone();
  if (mode === 'main') {
    const current = camera.position.clone().sub(controls.target);
    if (current.lengthSq() > 0) direction = current.normalize();
  }
  const margin = mode === 'main' ? 1.07 : 1.25;
  const distance = fitDistance(box, centre, direction, diameter, margin);

  state.helperScale = THREE.MathUtils.clamp(diameter * 0.14, 0.01, 100000);
  axisMarker.scale.setScalar(state.helperScale);

  controls.target.copy(centre);
  camera.position.copy(centre).addScaledVector(direction, distance);
  state.fittedDiameter = diameter;
  everything.getBoundingSphere(state.sceneExtent);
  updateDepthRange();
  controls.update();
  replaceGrid(box, diameter);

  if (mode === 'main') {
    setStatus(selected.size > 0
      ? '본체 보기 · 선택한 부품을 확대했습니다.'
      : '본체 보기 · 가장 큰 부품을 확대했습니다.');
  } else if (mode === 'all') {
    setStatus('전체 보기 · 표시 중인 모든 부품을 기본 시점에 맞췄습니다.');
  }
  return true;
}

function disposeObject(object) {
  object.traverse((child) => {
    child.geometry?.dispose?.();
    const materials = Array.isArray(child.material) ? child.material : [child.material];
    for (const material of materials) material?.dispose?.();
  });
}

// ---------------------------------------------------------------------------------------
// Model tree index and rows.

// The index from a manifest's node list (or one top-level node per part when it has none).
function buildHierarchy(model, nodes) {
  const list = Array.isArray(nodes) && nodes.length > 0
    ? nodes
    : [...model.partById.values()].map((part) => ({
      id: part.id, parentId: null, name: part.name, kind: 'solid', partIds: [part.id],
    }));
  const index = buildTreeIndex(list, (partId) => model.partById.has(partId));
  model.nodeById = index.nodeById;
  model.childrenByParent = index.childrenByParent;
  model.descendantPartIds = index.descendantPartIds;
}

function refreshVisibleNodes(model = state) {
  model.visibleNodes = visibleTreeRows(model.nodeById, model.childrenByParent, model.expandedNodeIds);
  model.visibleNodeIds = new Set(model.visibleNodes.map((row) => row.node.id));
}

function selectedPartIds(model = state) {
  const parts = new Set();
  for (const id of model.selectedNodeIds) {
    for (const partId of model.descendantPartIds.get(id) || []) parts.add(partId);
  }
  return [...parts];
}

// Nearest shown ancestor of every selected node hidden in a collapsed branch.
function rowsContainingSelection(model) {
  const marked = new Set();
  for (const id of model.selectedNodeIds) {
    if (model.visibleNodeIds.has(id)) continue;
    const parentId = model.nodeById.get(id)?.parentId ?? null;
    const row = parentId === null ? null : shownAncestor(model.nodeById, parentId, model.visibleNodeIds);
    if (row) marked.add(row.id);
  }
  return marked;
}

function createNodeRow(node, depth, index, containsSelection) {
  const parts = state.descendantPartIds.get(node.id) || [];
  const includedCount = parts.filter((id) => state.included.has(id)).length;
  const hasChildren = (state.childrenByParent.get(node.id) || []).length > 0;
  const expanded = state.expandedNodeIds.has(node.id);
  const name = String(node.name ?? '');

  const row = document.createElement('div');
  row.className = 'part-row';
  if (state.selectedNodeIds.has(node.id)) row.classList.add('selected');
  else if (containsSelection) row.classList.add('contains-selection');
  if (parts.length === 0 || includedCount === 0) row.classList.add('excluded');
  else if (includedCount < parts.length) row.classList.add('partial');
  row.style.top = `${index * theme.rowHeight}px`;
  row.style.paddingInlineStart = `min(${6 + 14 * depth}px, 24%)`;
  row.title = name;
  row.dataset.nodeId = String(node.id);

  const toggle = document.createElement('button');
  toggle.type = 'button';
  toggle.className = 'node-toggle';
  if (hasChildren) {
    toggle.textContent = '▸';
    toggle.classList.toggle('expanded', expanded);
    toggle.setAttribute('aria-expanded', expanded ? 'true' : 'false');
    toggle.setAttribute('aria-label', `${name} ${expanded ? '접기' : '펼치기'}`);
    toggle.addEventListener('click', (event) => {
      event.stopPropagation();
      if (expanded) state.expandedNodeIds.delete(node.id);
      else state.expandedNodeIds.add(node.id);
      refreshVisibleNodes();
      renderPartWindow();
    });
  } else {
    toggle.textContent = '·';
    toggle.disabled = true;
  }

  const check = document.createElement('input');
  check.type = 'checkbox';
  check.className = 'node-check';
  check.setAttribute('aria-label', `${name} 포함`);
  check.checked = parts.length > 0 && includedCount === parts.length;
  check.indeterminate = includedCount > 0 && includedCount < parts.length;
  check.disabled = parts.length === 0;
  check.addEventListener('click', (event) => event.stopPropagation());
  check.addEventListener('change', () => setPartIdsIncluded(parts, check.checked));

  const copy = document.createElement('span');
  copy.className = 'part-copy';
  const strong = document.createElement('strong');
  strong.textContent = name;
  copy.append(strong);
  if (containsSelection && !state.selectedNodeIds.has(node.id)) {
    const note = document.createElement('span');
    note.className = 'selection-note';
    note.textContent = '선택 부품 포함';
    copy.append(note);
  }

  const count = document.createElement('span');
  count.className = 'part-count';
  count.textContent = `${grouped(parts.length)}개`;
  count.title = '부품 수';

  const swatch = document.createElement('span');
  swatch.className = 'part-swatch';
  const firstPart = state.partById.get(parts[0]);
  swatch.style.background = firstPart?.color && /^#[0-9a-f]{6}$/i.test(firstPart.color)
    ? firstPart.color : 'transparent';

  row.append(toggle, check, copy, count, swatch);
  row.addEventListener('click', (event) => selectNode(node.id, event, false));
  row.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    showContextMenu(event.clientX, event.clientY, node.id, event);
  });
  return row;
}

// Only the rows in view (and a few around them) exist.
function renderPartWindow() {
  const rows = state.visibleNodes;
  const height = theme.rowHeight;
  ui.part_spacer.style.height = `${rows.length * height}px`;
  ui.part_window.replaceChildren();
  ui.empty_parts.hidden = rows.length > 0;
  if (rows.length === 0) return;
  const top = ui.part_list.scrollTop;
  const first = Math.max(0, Math.floor(top / height) - 4);
  const last = Math.min(rows.length, Math.ceil((top + ui.part_list.clientHeight) / height) + 4);
  const marked = rowsContainingSelection(state);
  const fragment = document.createDocumentFragment();
  for (let index = first; index < last; index += 1) {
    const { node, depth } = rows[index];
    fragment.append(createNodeRow(node, depth, index, marked.has(node.id)));
  }
  ui.part_window.append(fragment);
}

// Sizes the list for the shown model's rows before scrolling, so the browser does not clamp
// the offset to the height of the model shown before.
function restoreTreeScroll() {
  ui.part_spacer.style.height = `${state.visibleNodes.length * theme.rowHeight}px`;
  ui.part_list.scrollTop = state.treeScroll;
  ui.coordinate_panel.scrollTop = state.coordinateScroll;
  renderPartWindow();
}

ui.part_list.addEventListener('scroll', () => {
  if (!ui.parts_panel.hidden) state.treeScroll = ui.part_list.scrollTop;
  renderPartWindow();
});
ui.coordinate_panel.addEventListener('scroll', () => {
  if (!ui.coordinate_panel.hidden) state.coordinateScroll = ui.coordinate_panel.scrollTop;
});
new ResizeObserver(() => {
  if (state.manifest) renderPartWindow();
}).observe(ui.part_list);

function selectNode(nodeId, event, scroll) {
  if (!state.nodeById.has(nodeId)) return;
  const range = Boolean(event?.shiftKey);
  const additive = Boolean(event?.ctrlKey || event?.metaKey);
  if (scroll) scrollTreeTo(nodeId);
  const rows = state.visibleNodes.map((row) => row.node.id);
  const at = rows.indexOf(nodeId);
  const anchorAt = rows.indexOf(state.selectionAnchorNodeId);
  if (range && at >= 0 && anchorAt >= 0) {
    if (!additive) state.selectedNodeIds.clear();
    const [from, to] = at < anchorAt ? [at, anchorAt] : [anchorAt, at];
    for (let index = from; index <= to; index += 1) state.selectedNodeIds.add(rows[index]);
  } else {
    if (additive) {
      if (state.selectedNodeIds.has(nodeId)) state.selectedNodeIds.delete(nodeId);
      else state.selectedNodeIds.add(nodeId);
    } else {
      state.selectedNodeIds = new Set([nodeId]);
    }
    state.selectionAnchorNodeId = nodeId;
  }
  updateSelectionHighlights();
  renderPartWindow();
}

function scrollTreeTo(nodeId) {
  const node = shownAncestor(state.nodeById, nodeId, state.visibleNodeIds);
  if (!node) return;
  const index = state.visibleNodes.findIndex((row) => row.node.id === node.id);
  const top = index * theme.rowHeight;
  if (top < ui.part_list.scrollTop) ui.part_list.scrollTop = top;
  else if (top + theme.rowHeight > ui.part_list.scrollTop + ui.part_list.clientHeight) {
    ui.part_list.scrollTop = top + theme.rowHeight - ui.part_list.clientHeight;
  }
}

// ---------------------------------------------------------------------------------------
// Selection display and inclusion.

const focusColour = new THREE.Color(theme.focus);
const noGlow = new THREE.Color(0x000000);

function updateSelectionHighlights() {
  const selected = new Set(selectedPartIds());
  for (const [partId, mesh] of state.meshes) {
    const isSelected = selected.has(partId);
    mesh.visible = state.included.has(partId) || isSelected;
    mesh.material.emissive?.copy(isSelected ? focusColour : noGlow);
    mesh.material.emissiveIntensity = isSelected ? 0.65 : 0;
  }
  updateSelectionUi();
  scheduleAlignmentPreview();
}

function updateSelectionUi() {
  const partCount = state.partById.size;
  ui.selection_summary.textContent = `${grouped(state.included.size)} / ${grouped(partCount)} 포함`;
  ui.export_button.disabled = state.busy || state.included.size === 0;
  ui.glb_button.disabled = state.busy || !state.manifest || state.included.size === 0;
  updateTreeActions();
}

function setPartIdsIncluded(partIds, included, record = true) {
  if (record) finishCoordinateInputEdit();
  const changed = partIds.filter(
    (id) => state.partById.has(id) && state.included.has(id) !== included,
  );
  if (changed.length === 0) return false;
  for (const id of changed) {
    if (included) state.included.add(id);
    else state.included.delete(id);
  }
  if (record) {
    recordEdit({
      kind: 'visibility', partIds: changed, included, label: included ? '부품 표시' : '부품 숨김',
    });
  }
  updateSelectionHighlights();
  renderPartWindow();
  return true;
}

function setAllIncluded(included) {
  if (!state.manifest || state.busy) return;
  setPartIdsIncluded([...state.partById.keys()], included);
}

function hideSelectedParts() {
  if (!state.manifest || state.busy) return false;
  const parts = selectedPartIds();
  if (parts.length === 0) return false;
  state.selectedNodeIds = new Set();
  state.selectionAnchorNodeId = null;
  // Parts that were excluded already stop being drawn once they are no longer selected.
  if (!setPartIdsIncluded(parts, false)) {
    updateSelectionHighlights();
    renderPartWindow();
  }
  hideContextMenu();
  setStatus(`선택한 ${grouped(parts.length)}개 부품을 숨겼습니다.`);
  return true;
}

// ---------------------------------------------------------------------------------------
// Edit history: tree, visibility and coordinate edits, each kind with its applier.

const editAppliers = {
  tree(edit, forward) {
    if (edit.partsBefore || edit.partsAfter) {
      clearSnapFaces();
      const before = edit.partsBefore || [];
      const after = edit.partsAfter || [];
      applyPartChanges(forward ? before : after, forward ? after : before);
    }
    applyTreeChanges(forward ? edit.after : edit.before);
  },
  visibility(edit, forward) {
    setPartIdsIncluded(edit.partIds, forward ? edit.included : !edit.included, false);
  },
  coordinate(edit, forward) {
    restoreCoordinateState(forward ? edit.after : edit.before);
  },
};

function applyEdit(edit, forward) {
  editAppliers[edit.kind]?.(edit, forward);
}

function recordEdit(edit) {
  if (!state.manifest || state.busy) return;
  state.undoStack.push(edit);
  if (state.undoStack.length > EDIT_HISTORY_LIMIT) state.undoStack.shift();
  state.redoStack = [];
  prunePreviewMeshes();
}

// Disposes every mesh that is neither a current part's nor named by an edit in either list.
function prunePreviewMeshes(model = state) {
  const kept = new Set(model.meshes.values());
  for (const edit of [...model.undoStack, ...model.redoStack]) {
    for (const entry of [...(edit.partsBefore || []), ...(edit.partsAfter || [])]) kept.add(entry.mesh);
  }
  for (const mesh of model.previewMeshes) {
    if (kept.has(mesh)) continue;
    disposeObject(mesh);
    model.previewMeshes.delete(mesh);
  }
}

function stepHistory(from, to, forward, empty, done) {
  if (!state.manifest || state.busy || rotationDragging()) return;
  finishCoordinateInputEdit();
  const edit = state[from].pop();
  if (!edit) {
    setStatus(empty);
    return;
  }
  applyEdit(edit, forward);
  state[to].push(edit);
  hideContextMenu();
  setStatus(`${done} · ${edit.label}`);
}

function undoLastEdit() {
  stepHistory('undoStack', 'redoStack', false, '되돌릴 작업이 없습니다.', '되돌리기');
}

function redoLastEdit() {
  stepHistory('redoStack', 'undoStack', true, '다시 실행할 작업이 없습니다.', '다시 실행');
}

// ---------------------------------------------------------------------------------------
// Tree edits: create, rename, move and merge, their dialog, and the parts merging swaps.

const TREE_EDIT_LABELS = {
  create: '그룹 만들기', rename: '이름 변경', move: '그룹 이동', merge: '부품 합치기',
};
const TREE_EDIT_TITLES = {
  create: '새 그룹', rename: '이름 변경', move: '그룹 이동', merge: '부품 합치기',
};
const TOP_LEVEL_VALUE = '';

// Whether the selection allows each action (the buttons and the context menu follow it).
function treeActionStates() {
  const ready = Boolean(state.manifest) && !state.busy;
  const selected = state.selectedNodeIds.size;
  return {
    create: ready,
    rename: ready && selected === 1,
    move: ready && selected >= 1,
    merge: ready && selectedPartIds().length >= 2,
  };
}

function updateTreeActions() {
  const allowed = treeActionStates();
  for (const [action, buttons] of [
    ['merge', [ui.tree_merge, ui.context_merge]],
    ['create', [ui.tree_create, ui.context_create]],
    ['rename', [ui.tree_rename, ui.context_rename]],
    ['move', [ui.tree_move, ui.context_move]],
  ]) {
    for (const button of buttons) button.disabled = !allowed[action];
  }
}

function currentNodes() {
  return [...state.nodeById.values()];
}

// "Top / Group / Sub-group" for a destination's option.
function nodePath(nodeId) {
  const ids = [nodeId, ...ancestorIds(state.nodeById, nodeId)].reverse();
  return ids.map((id) => String(state.nodeById.get(id)?.name ?? '')).join(' / ');
}

function openTreeEditor(action) {
  if (!state.manifest || state.busy || rotationDragging()) return;
  if (!treeActionStates()[action]) return;
  hideContextMenu();
  const nodeIds = [...state.selectedNodeIds];
  state.treeEdit = { action, nodeIds };
  const nodes = currentNodes();
  const roots = selectedTreeRoots(nodes, nodeIds);

  ui.tree_edit_title.textContent = TREE_EDIT_TITLES[action];
  const descriptions = {
    merge: `${grouped(selectedPartIds().length)}개 부품을 위치와 색상을 유지한 하나의 부품으로 합칩니다. 숨긴 부품도 선택에 포함되어 있으면 함께 합쳐 표시합니다. STEP 저장에도 반영되며 Ctrl+Z로 되돌릴 수 있습니다.`,
    rename: '변경한 이름은 STEP 저장에도 반영됩니다.',
    create: `${grouped(roots.length)}개 선택 항목을 새 그룹으로 묶습니다. 선택 없이 만들면 빈 그룹을 만듭니다. 비어 있는 그룹은 STEP 저장에서 제외됩니다.`,
    move: `${grouped(roots.length)}개 선택 항목을 선택한 그룹으로 이동합니다. 비어 있는 그룹은 STEP 저장에서 제외됩니다.`,
  };
  ui.tree_edit_description.textContent = descriptions[action];
  ui.tree_edit_error.textContent = '';

  ui.tree_name_field.hidden = action === 'move';
  ui.tree_edit_name.required = action !== 'move';
  // The proposed names become names in the file: in the page's language, not always Korean.
  const caption = (key) => globalThis.qenLanguage?.t(key) ?? key;
  const startNames = { rename: String(roots[0]?.name ?? ''), merge: caption('합친 부품'), create: caption('새 그룹'), move: '' };
  ui.tree_edit_name.value = startNames[action];

  ui.tree_parent_field.hidden = action === 'rename';
  // The top level is a caption and follows the language; the group paths are names and do not.
  const options = [Object.assign(new Option('최상위', TOP_LEVEL_VALUE), { className: 'caption' })];
  if (action !== 'rename') {
    for (const node of treeDestinationNodes(nodes, nodeIds)) options.push(new Option(nodePath(node.id), String(node.id)));
  }
  ui.tree_edit_parent.replaceChildren(...options);
  const parents = new Set(roots.map((root) => root.parentId ?? null));
  const common = parents.size === 1 ? [...parents][0] : null;
  const start = common === null ? TOP_LEVEL_VALUE : String(common);
  ui.tree_edit_parent.value = options.some((option) => option.value === start) ? start : TOP_LEVEL_VALUE;

  ui.tree_edit_dialog.showModal();
  if (action === 'move') {
    ui.tree_edit_parent.focus();
  } else {
    ui.tree_edit_name.focus();
    ui.tree_edit_name.select();
  }
}

function chosenParentId() {
  const value = ui.tree_edit_parent.value;
  if (value === TOP_LEVEL_VALUE) return null;
  const id = Number(value);
  return state.nodeById.has(id) ? id : null;
}

ui.tree_edit_form.addEventListener('submit', (event) => {
  event.preventDefault();
  const pending = state.treeEdit;
  if (!pending) {
    ui.tree_edit_dialog.close();
    return;
  }
  try {
    commitTreeEdit({
      action: pending.action,
      nodeIds: pending.nodeIds,
      parentId: pending.action === 'rename' ? null : chosenParentId(),
      name: ui.tree_edit_name.value,
    });
    ui.tree_edit_dialog.close();
  } catch (error) {
    ui.tree_edit_error.textContent = `오류 · ${error?.message || String(error)}`;
  }
});
ui.tree_edit_cancel.addEventListener('click', () => ui.tree_edit_dialog.close());
ui.tree_edit_dialog.addEventListener('close', () => {
  state.treeEdit = null;
  ui.tree_edit_error.textContent = '';
});

// Applies one edit to the current tree and records it; a broken rule is thrown to the caller.
function commitTreeEdit(edit) {
  if (!state.manifest || state.busy || rotationDragging()) return false;
  const newId = state.nextGroupId;
  const result = editModelTree(currentNodes(), { ...edit, newId });
  const changes = treeChanges(state.nodeById, result);
  if (changes.length === 0) return false;
  finishCoordinateInputEdit();
  const before = changes.map((change) => state.nodeById.get(change.id) ?? { id: change.id, removed: true });
  const recorded = {
    kind: 'tree', before, after: changes, label: TREE_EDIT_LABELS[edit.action],
  };

  if (edit.action === 'merge') {
    const merged = changes.find((change) => change.id === newId);
    const partIds = new Set();
    for (const change of changes) {
      if (!change.removed) continue;
      for (const partId of state.descendantPartIds.get(change.id) || []) partIds.add(partId);
    }
    recorded.partsBefore = [...partIds].map((partId) => ({
      part: state.partById.get(partId), mesh: state.meshes.get(partId), included: state.included.has(partId),
    }));
    recorded.partsAfter = [mergePreviewParts(
      THREE, recorded.partsBefore, newId, newId, merged.name, merged.sourcePartIds,
    )];
    state.previewMeshes.add(recorded.partsAfter[0].mesh);
    applyPartChanges(recorded.partsBefore, recorded.partsAfter);
    clearSnapFaces();
  }
  if (edit.action === 'create' || edit.action === 'merge') state.nextGroupId -= 1;
  recordEdit(recorded);

  if (edit.action === 'create' || edit.action === 'merge') {
    state.expandedNodeIds.add(newId);
    state.selectedNodeIds = new Set([newId]);
  }
  if (edit.action !== 'rename') {
    const parentId = edit.parentId ?? null;
    if (parentId !== null) {
      const byId = new Map(result.map((node) => [node.id, node]));
      for (const id of [parentId, ...ancestorIds(byId, parentId)]) state.expandedNodeIds.add(id);
    }
  }
  applyTreeChanges(changes);
  setStatus(`${recorded.label} 완료 · STEP 저장에도 반영됩니다.`);
  return true;
}

function applyTreeChanges(changes) {
  buildHierarchy(state, applyNodeChanges(state.nodeById, changes));
  const exists = (id) => state.nodeById.has(id);
  state.expandedNodeIds = new Set([...state.expandedNodeIds].filter(exists));
  state.selectedNodeIds = new Set([...state.selectedNodeIds].filter(exists));
  if (!exists(state.selectionAnchorNodeId)) state.selectionAnchorNodeId = null;
  // A node of one part names that part and its mesh (the GLB save writes part names).
  for (const node of state.nodeById.values()) {
    if (node.partIds.length !== 1) continue;
    const part = state.partById.get(node.partIds[0]);
    if (!part) continue;
    part.name = node.name;
    const mesh = state.meshes.get(part.id);
    if (mesh) mesh.name = String(node.name ?? '');
  }
  refreshVisibleNodes();
  updateSelectionHighlights();
  renderPartWindow();
}

// `removed` and `added` are lists of {part, mesh, included}.
function applyPartChanges(removed, added, model = state) {
  for (const { part, mesh } of removed) {
    model.partById.delete(part.id);
    model.meshes.delete(part.id);
    model.included.delete(part.id);
    model.modelGroup.remove(mesh);
  }
  for (const { part, mesh, included } of added) {
    model.partById.set(part.id, part);
    model.meshes.set(part.id, mesh);
    if (included) model.included.add(part.id);
    model.modelGroup.add(mesh);
  }
}

// A model saved with merged parts arrives with "merged" nodes over their source parts; each
// becomes one part again, under the id of its first source part.
function consolidateImportedParts(model) {
  let changed = false;
  for (const node of model.nodeById.values()) {
    if (node.kind !== 'merged' || node.partIds.length === 0) continue;
    const formerIds = node.partIds;
    const entries = formerIds
      .filter((id) => model.partById.has(id))
      .map((id) => ({ part: model.partById.get(id), mesh: model.meshes.get(id), included: model.included.has(id) }));
    if (entries.length === 0) continue;
    const sourceIds = Array.isArray(node.sourcePartIds) ? node.sourcePartIds : formerIds;
    const id = entries[0].part.id;
    if (entries.length > 1) {
      const merged = mergePreviewParts(THREE, entries, id, node.id, String(node.name ?? ''), sourceIds);
      model.previewMeshes.add(merged.mesh);
      applyPartChanges(entries, [merged], model);
    } else {
      entries[0].part.sourcePartIds = [...sourceIds];
    }
    node.partIds = [id];
    node.sourcePartIds = [...sourceIds];
    changed = true;
  }
  if (!changed) return;
  buildHierarchy(model, [...model.nodeById.values()]);
  prunePreviewMeshes(model);
}

// ---------------------------------------------------------------------------------------
// The context menu of tree rows and of parts in the view.

function hideContextMenu() {
  ui.viewer_context_menu.hidden = true;
  state.contextNodeId = null;
}

function showContextMenu(x, y, nodeId, event) {
  if (state.busy || !state.nodeById.has(nodeId)) return;
  state.contextNodeId = nodeId;
  const branch = state.descendantPartIds.get(nodeId) || [];
  const selected = new Set(selectedPartIds());
  if (!state.selectedNodeIds.has(nodeId)
    && (branch.length === 0 || !branch.every((partId) => selected.has(partId)))) {
    selectNode(nodeId, event, true);
  }
  updateTreeActions();
  ui.context_export.disabled = branch.length === 0;
  ui.context_hide.disabled = selectedPartIds().length === 0;
  const includedCount = branch.filter((partId) => state.included.has(partId)).length;
  const note = includedCount < branch.length ? ` (현재 포함 ${grouped(includedCount)}개)` : '';
  ui.context_summary.textContent = `${grouped(branch.length)}개 부품만 STEP으로 저장합니다.${note}`;

  const menu = ui.viewer_context_menu;
  menu.hidden = false;
  const { width, height } = menu.getBoundingClientRect();
  menu.style.left = `${Math.max(8, Math.min(x, window.innerWidth - width - 8))}px`;
  menu.style.top = `${Math.max(8, Math.min(y, window.innerHeight - height - 8))}px`;
}

for (const [button, action] of [
  [ui.context_merge, 'merge'], [ui.context_create, 'create'],
  [ui.context_rename, 'rename'], [ui.context_move, 'move'],
]) {
  button.addEventListener('click', () => openTreeEditor(action));
}
ui.context_export.addEventListener('click', () => {
  const partIds = state.descendantPartIds.get(state.contextNodeId) || [];
  hideContextMenu();
  requestExport(partIds);
});
ui.context_hide.addEventListener('click', () => hideSelectedParts());
document.addEventListener('pointerdown', (event) => {
  if (!ui.viewer_context_menu.hidden && !ui.viewer_context_menu.contains(event.target)) hideContextMenu();
}, true);

// ---------------------------------------------------------------------------------------
// Picking in the view: clicks select, the context menu opens on parts. A press that has
// travelled more than 4 px is an orbit or a pan, never a click.

const CLICK_SLOP_PX = 4;
const raycaster = new THREE.Raycaster();
const viewDirection = new THREE.Vector3();
let pointerGesture = null;
// A context menu asked for during a right press opens when the press ends without a drag,
// so a right-drag pans without a menu popping up at its start.
let pendingContextMenu = null;

function drawnMeshes() {
  return [...state.meshes.values()].filter((mesh) => mesh.visible);
}

function modelHitAtPointer(event) {
  const rect = canvas.getBoundingClientRect();
  if (rect.width <= 0 || rect.height <= 0) return null;
  const { clientX: x, clientY: y } = event;
  if (x < rect.left || x > rect.right || y < rect.top || y > rect.bottom) return null;
  const pointer = new THREE.Vector2(((x - rect.left) / rect.width) * 2 - 1, -((y - rect.top) / rect.height) * 2 + 1);
  raycaster.setFromCamera(pointer, camera);
  camera.getWorldDirection(viewDirection);
  // Clip the ray where the view's near and far planes cut it, not at a sphere.
  const cosine = Math.max(1e-6, raycaster.ray.direction.dot(viewDirection));
  raycaster.near = camera.near / cosine;
  raycaster.far = camera.far / cosine;
  state.modelGroup.updateMatrixWorld(true);
  return raycaster.intersectObjects(drawnMeshes(), false)[0] ?? null;
}

function partAtPointer(event) {
  const partId = modelHitAtPointer(event)?.object?.userData?.partId;
  return partId === undefined ? null : partId;
}

function nodeOfPart(partId) {
  const part = state.partById.get(partId);
  return part?.nodeId ?? partId;
}

canvas.addEventListener('pointerdown', (event) => {
  pointerGesture = { x: event.clientX, y: event.clientY, button: event.button, moved: false };
  pendingContextMenu = null;
});
canvas.addEventListener('pointermove', (event) => {
  if (!pointerGesture || pointerGesture.moved) return;
  if (Math.hypot(event.clientX - pointerGesture.x, event.clientY - pointerGesture.y) > CLICK_SLOP_PX) {
    pointerGesture.moved = true;
  }
});
canvas.addEventListener('pointerup', (event) => {
  if (event.button !== 2 || !pendingContextMenu) return;
  const pending = pendingContextMenu;
  pendingContextMenu = null;
  openViewContextMenu(pending);
});

canvas.addEventListener('click', (event) => {
  if (event.button !== 0 || !state.manifest || state.busy || pickingActive()) return;
  if (pointerGesture?.moved) return;
  const partId = partAtPointer(event);
  const modified = event.shiftKey || event.ctrlKey || event.metaKey;
  if (partId === null) {
    if (modified) return;
    state.selectedNodeIds = new Set();
    state.selectionAnchorNodeId = null;
    updateSelectionHighlights();
    renderPartWindow();
    return;
  }
  // In the view Shift toggles like Ctrl: there is no row order to extend a range over.
  selectNode(nodeOfPart(partId), { ctrlKey: modified }, true);
});

function openViewContextMenu({ clientX, clientY, ctrlKey, metaKey }) {
  if (!state.manifest || pickingActive() || pointerGesture?.moved) {
    hideContextMenu();
    return;
  }
  const partId = partAtPointer({ clientX, clientY });
  if (partId === null) {
    hideContextMenu();
    return;
  }
  showContextMenu(clientX, clientY, nodeOfPart(partId), { ctrlKey, metaKey });
}

canvas.addEventListener('contextmenu', (event) => {
  event.preventDefault();
  const request = {
    clientX: event.clientX, clientY: event.clientY, ctrlKey: event.ctrlKey, metaKey: event.metaKey,
  };
  if (pointerGesture && pointerGesture.button === 2 && (event.buttons & 2) !== 0) {
    pendingContextMenu = request;
    return;
  }
  openViewContextMenu(request);
});

// ---------------------------------------------------------------------------------------
// Drag selection: a rectangle dragged to the right takes the parts wholly inside it, to the
// left every part it touches. Its listeners run in the capture phase, so the orbit controls
// never see the gesture.

const DRAG_SELECT_STATUS = '드래그 선택 · 왼쪽→오른쪽: 전체 포함 · 오른쪽→왼쪽: 일부 교차 · Shift/Ctrl: 추가 · Esc: 종료';
const MIN_RECTANGLE_PX = 4;
let rectangleGesture = null;

function setDragSelectionMode(enabled) {
  cancelRectangleGesture();
  const on = Boolean(enabled) && Boolean(state.manifest) && !state.busy;
  if (on) endPicking();
  state.dragSelectionMode = on;
  ui.drag_select.classList.toggle('active', on);
  ui.drag_select.setAttribute('aria-pressed', on ? 'true' : 'false');
  ui.drag_select.dataset.tooltip = on ? '드래그 선택 종료 (Esc)' : '드래그 선택 (Alt + 드래그)';
  ui.viewer.classList.toggle('is-drag-selecting', on);
  updateRotationHandlerVisibility();
  if (on) setStatus(DRAG_SELECT_STATUS);
}

function canvasPoint(event) {
  const rect = canvas.getBoundingClientRect();
  return {
    x: THREE.MathUtils.clamp(event.clientX - rect.left, 0, rect.width),
    y: THREE.MathUtils.clamp(event.clientY - rect.top, 0, rect.height),
  };
}

function gestureRectangle(point) {
  const { x, y } = rectangleGesture;
  return {
    left: Math.min(x, point.x),
    right: Math.max(x, point.x),
    top: Math.min(y, point.y),
    bottom: Math.max(y, point.y),
    crossing: point.x < x,
  };
}

function endRectangleGesture() {
  const gesture = rectangleGesture;
  if (!gesture) return null;
  rectangleGesture = null;
  controls.enabled = gesture.controlsEnabled;
  ui.selection_rectangle.hidden = true;
  ui.selection_rectangle.classList.remove('crossing');
  if (canvas.hasPointerCapture?.(gesture.pointerId)) canvas.releasePointerCapture(gesture.pointerId);
  updateRotationHandlerVisibility();
  return gesture;
}

function cancelRectangleGesture() {
  endRectangleGesture();
}

canvas.addEventListener('pointerdown', (event) => {
  if (event.button !== 0 || !event.isPrimary || state.busy || !state.manifest) return;
  if (!state.dragSelectionMode && !event.altKey) return;
  event.stopImmediatePropagation();
  event.preventDefault();
  cancelRectangleGesture();
  hideContextMenu();
  endPicking();
  const start = canvasPoint(event);
  pointerGesture = { x: event.clientX, y: event.clientY, button: event.button, moved: true };
  rectangleGesture = {
    pointerId: event.pointerId,
    x: start.x,
    y: start.y,
    additive: event.shiftKey || event.ctrlKey || event.metaKey,
    controlsEnabled: controls.enabled,
  };
  controls.enabled = false;
  updateRotationHandlerVisibility();
  canvas.focus({ preventScroll: true });
  canvas.setPointerCapture(event.pointerId);
}, true);

canvas.addEventListener('pointermove', (event) => {
  if (!rectangleGesture || event.pointerId !== rectangleGesture.pointerId) return;
  event.stopImmediatePropagation();
  const rectangle = gestureRectangle(canvasPoint(event));
  const box = ui.selection_rectangle;
  box.hidden = false;
  box.classList.toggle('crossing', rectangle.crossing);
  Object.assign(box.style, {
    left: `${rectangle.left}px`,
    top: `${rectangle.top}px`,
    width: `${rectangle.right - rectangle.left}px`,
    height: `${rectangle.bottom - rectangle.top}px`,
  });
  box.firstElementChild.textContent = rectangle.crossing ? '일부 교차 선택' : '전체 포함 선택';
}, true);

canvas.addEventListener('pointerup', (event) => {
  if (!rectangleGesture || event.pointerId !== rectangleGesture.pointerId) return;
  event.stopImmediatePropagation();
  const rectangle = gestureRectangle(canvasPoint(event));
  const gesture = endRectangleGesture();
  if (rectangle.right - rectangle.left < MIN_RECTANGLE_PX || rectangle.bottom - rectangle.top < MIN_RECTANGLE_PX) return;
  const viewport = { width: canvas.clientWidth, height: canvas.clientHeight };
  state.modelGroup.updateMatrixWorld(true);
  const partIds = rectanglePartIds(drawnMeshes(), camera, rectangle, viewport, THREE);
  const nodeIds = partIds.map(nodeOfPart).filter((id) => state.nodeById.has(id));
  state.selectedNodeIds = gesture.additive
    ? new Set([...state.selectedNodeIds, ...nodeIds]) : new Set(nodeIds);
  state.selectionAnchorNodeId = null;
  updateSelectionHighlights();
  renderPartWindow();
  const kind = rectangle.crossing ? '일부 교차' : '전체 포함';
  setStatus(`${kind} 선택 · ${grouped(partIds.length)}개 부품${gesture.additive ? ' 추가' : ''}`);
}, true);

for (const type of ['pointercancel', 'lostpointercapture']) {
  canvas.addEventListener(type, (event) => {
    if (rectangleGesture && event.pointerId === rectangleGesture.pointerId) cancelRectangleGesture();
  }, true);
}
window.addEventListener('blur', () => cancelRectangleGesture());

ui.drag_select.addEventListener('click', () => setDragSelectionMode(!state.dragSelectionMode));

// ---------------------------------------------------------------------------------------
// Picking modes and the rotation handle's visibility. Point picking (snapping the origin) and
// alignment picking (a face or an edge as reference) exclude each other and drag selection.

function pickingActive() {
  return Boolean(state.originPickMode || state.alignmentPickMode);
}

function endPicking() {
  setOriginPickMode(false);
  setAlignmentPickMode(null);
}

function rotationDragging() {
  return Boolean(state.rotationEditStart);
}

function updatePickingClass() {
  ui.viewer.classList.toggle('is-origin-picking', pickingActive());
}

// Shown and enabled only in the open coordinate panel with the box ticked and no other
// gesture or picking running.
function updateRotationHandlerVisibility() {
  const shown = Boolean(state.manifest) && state.coordinatePanelOpen && ui.rotation_handle_toggle.checked
    && !pickingActive() && !state.dragSelectionMode && !rectangleGesture;
  rotationHandle.visible = shown;
  rotationHandle.enabled = shown;
}

// ---------------------------------------------------------------------------------------
// Coordinate frame state: the six inputs, applying, capturing and recording.

const COORDINATE_LABEL = '영점 · 좌표계';
const COORDINATE_EDIT_LABEL = '영점 · 좌표계 변경';
const COORDINATE_INPUT_ERROR = '영점과 좌표계 방향 값을 확인하세요.';
const coordinateInputs = [...document.querySelectorAll('input[data-coordinate]')];
const axisDirectionOutputs = Object.fromEntries(
  [...document.querySelectorAll('[data-axis-direction]')].map((output) => [output.dataset.axisDirection, output]),
);
const IDENTITY_MATRIX = new THREE.Matrix4();

const millimetres = (value) => value.toFixed(3);
const pointText = (point) => `X ${millimetres(point.x)} · Y ${millimetres(point.y)} · Z ${millimetres(point.z)} mm`;
const coordinateVector = (group) => (group === 'origin' ? state.origin : state.rotationDegrees);

function writeCoordinateInputs() {
  for (const input of coordinateInputs) {
    const value = coordinateVector(input.dataset.coordinate)[input.dataset.axis];
    const rounded = Number(value.toFixed(6));
    const text = String(Object.is(rounded, -0) ? 0 : rounded);
    input.value = text;
    input.dataset.shown = text;
  }
}

// A field still showing the text written into it keeps the exact stored value (a snapped or
// restored value keeps its full precision); an empty field counts as 0.
function readCoordinateInputs() {
  const values = { origin: state.origin.clone(), rotation: state.rotationDegrees.clone() };
  for (const input of coordinateInputs) {
    const group = input.dataset.coordinate;
    if (input.value === input.dataset.shown) continue;
    const text = input.value.trim();
    const value = text === '' ? 0 : Number(text);
    if (!Number.isFinite(value)) throw new Error(COORDINATE_INPUT_ERROR);
    values[group][input.dataset.axis] = value;
  }
  if (!values.rotation.equals(state.rotationDegrees)) state.alignmentMates = [];
  state.origin.copy(values.origin);
  state.rotationDegrees.copy(values.rotation);
  applyCoordinateState();
}

function captureCoordinateState(model = state) {
  return {
    origin: model.origin.toArray(),
    rotation: model.rotationDegrees.toArray(),
    appliedFrame: [...model.appliedFrame.elements],
    alignmentMates: structuredClone(model.alignmentMates),
  };
}

function sameCoordinateState(a, b) {
  const same = (p, q) => p.length === q.length && p.every((value, i) => value === q[i]);
  return same(a.origin, b.origin) && same(a.rotation, b.rotation) && same(a.appliedFrame, b.appliedFrame)
    && JSON.stringify(a.alignmentMates) === JSON.stringify(b.alignmentMates);
}

function restoreCoordinateState(captured) {
  state.origin.fromArray(captured.origin);
  state.rotationDegrees.fromArray(captured.rotation);
  state.appliedFrame.fromArray(captured.appliedFrame);
  state.alignmentMates = structuredClone(captured.alignmentMates);
  writeCoordinateInputs();
  applyCoordinateState();
}

// One "coordinate" edit when the state differs from the captured one; `typed` marks an edit of
// the fields, which the next apply takes in.
function recordCoordinateEdit(before, typed = false) {
  const after = captureCoordinateState();
  if (sameCoordinateState(before, after)) return false;
  recordEdit({ kind: 'coordinate', before, after, label: COORDINATE_EDIT_LABEL, ...(typed && { typed }) });
  return true;
}

// Records an open edit of the coordinate inputs before any other edit.
function finishCoordinateInputEdit() {
  const before = state.coordinateEditStart;
  if (!before) return;
  state.coordinateEditStart = null;
  recordCoordinateEdit(before, true);
}

function frameChanged(model = state) {
  const moved = [...model.origin.toArray(), ...model.rotationDegrees.toArray()].some((value) => Math.abs(value) > 1e-9);
  return moved || model.appliedFrame.elements.some((value, i) => Math.abs(value - IDENTITY_MATRIX.elements[i]) > 1e-9);
}

function applyCoordinateState() {
  const group = state.modelGroup;
  const rebased = !group.matrix.equals(state.appliedFrame);
  if (rebased) {
    clearSnapFaces();
    resetMultiPoints();
    hideSnapMarker();
  }
  group.matrix.copy(state.appliedFrame);
  group.matrixWorldNeedsUpdate = true;
  coordinateFrame.visible = Boolean(state.manifest);
  coordinateFrame.position.copy(state.origin);
  const [x, y, z] = state.rotationDegrees.toArray().map(THREE.MathUtils.degToRad);
  coordinateFrame.rotation.set(x, y, z, 'XYZ');
  coordinateFrame.updateMatrixWorld(true);
  for (const [axis, direction] of [['x', state.xDirection], ['y', state.yDirection], ['z', state.zDirection]]) {
    direction.set(axis === 'x' ? 1 : 0, axis === 'y' ? 1 : 0, axis === 'z' ? 1 : 0).applyQuaternion(coordinateFrame.quaternion);
    if (axisDirectionOutputs[axis]) axisDirectionOutputs[axis].textContent = direction.toArray().map((v) => v.toFixed(3)).join(', ');
  }
  renderAlignmentMates();
  ui.coordinate_button.textContent = frameChanged() ? `${COORDINATE_LABEL} ✓` : COORDINATE_LABEL;
  if (rebased && state.manifest) fitModelView('initial');
}

function applyCoordinateChanges() {
  if (!state.manifest || state.busy || rotationDragging()) return;
  try {
    readCoordinateInputs();
  } catch (error) {
    setStatus(error.message, 'error');
    return;
  }
  finishCoordinateInputEdit();
  const before = pendingFrameStart();
  const change = sourceToWorkingMatrix(THREE, IDENTITY_MATRIX, state.origin, state.rotationDegrees);
  if (!change.equals(IDENTITY_MATRIX)) {
    state.appliedFrame.premultiply(change);
    for (const mate of state.alignmentMates) {
      mate.reference = new THREE.Vector3(...mate.reference).transformDirection(change).toArray();
    }
  }
  state.origin.set(0, 0, 0);
  state.rotationDegrees.set(0, 0, 0);
  writeCoordinateInputs();
  endPicking();
  applyCoordinateState();
  recordCoordinateEdit(before);
  ui.snap_readout.textContent = '현재 영점: X 0 · Y 0 · Z 0 mm. 이 좌표계를 기준으로 방향을 조정할 수 있습니다.';
  setStatus('좌표계를 적용했습니다. 선택한 영점이 새 0, 0, 0입니다.');
}

// The state an apply is undone to. Values typed into the fields just before (one edit per field
// left) are part of the apply they are typed for, so one undo takes back all of them: undoing
// only the apply would leave the typed frame pending, and a pending frame still moves the saved
// file.
function pendingFrameStart() {
  let start = captureCoordinateState();
  for (;;) {
    const last = state.undoStack.at(-1);
    if (last?.kind !== 'coordinate' || !last.typed || !sameCoordinateState(last.after, start)) return start;
    state.undoStack.pop();
    start = last.before;
  }
}

// Back to the frame the model was read in; `notify` records it and tells the user (a model
// that has just loaded is reset silently).
function resetCoordinateValues(notify = false) {
  let before = null;
  if (notify) {
    finishCoordinateInputEdit();
    before = captureCoordinateState();
  }
  state.origin.set(0, 0, 0);
  state.rotationDegrees.set(0, 0, 0);
  state.appliedFrame.identity();
  state.alignmentMates = [];
  ui.align_relation.value = 'parallel';
  ui.align_direction.checked = false;
  writeCoordinateInputs();
  resetMultiPoints();
  setAlignmentPickMode(null);
  setOriginPickMode(false);
  applyCoordinateState();
  if (notify) {
    recordCoordinateEdit(before);
    const text = '영점과 좌표계 방향을 초기화했습니다.';
    ui.snap_readout.textContent = text;
    showToast(text);
  }
}

function commitOriginPoint(point, label) {
  finishCoordinateInputEdit();
  const before = captureCoordinateState();
  state.origin.copy(point);
  writeCoordinateInputs();
  applyCoordinateState();
  recordCoordinateEdit(before);
  setOriginPickMode(false);
  setStatus(`${label} 스냅 선택 · ${pointText(point)}`);
  ui.snap_readout.textContent = `${label} · ${pointText(point)}`;
}

// The frame object turned (by the handle or an alignment): its angles become the stored ones.
function syncCoordinateFromHandle() {
  const degrees = rotationDegreesFromMatrix(new THREE.Matrix4().makeRotationFromQuaternion(coordinateFrame.quaternion));
  if (rotationDragging() && degrees.some((value, i) => Math.abs(value - state.rotationDegrees.getComponent(i)) > 1e-8)) {
    state.alignmentMates = [];
  }
  state.rotationDegrees.fromArray(degrees);
  writeCoordinateInputs();
  applyCoordinateState();
}

rotationHandle.addEventListener('dragging-changed', ({ value }) => {
  if (value) {
    controls.enabled = false;
    finishCoordinateInputEdit();
    state.rotationEditStart = captureCoordinateState();
    return;
  }
  controls.enabled = !rectangleGesture;
  const before = state.rotationEditStart;
  state.rotationEditStart = null;
  if (before) recordCoordinateEdit(before);
});
rotationHandle.addEventListener('objectChange', () => {
  if (rotationHandle.dragging) syncCoordinateFromHandle();
});

for (const input of coordinateInputs) {
  input.addEventListener('input', () => {
    if (!state.manifest || state.busy) return;
    state.coordinateEditStart ??= captureCoordinateState();
    if (input.value === '') return;
    try {
      readCoordinateInputs();
    } catch (error) {
      setStatus(error.message, 'error');
    }
  });
  input.addEventListener('change', finishCoordinateInputEdit);
  input.addEventListener('blur', finishCoordinateInputEdit);
}

// ---------------------------------------------------------------------------------------
// The coordinate panel and its tab.

function setCoordinatePanelOpen(open) {
  const shown = Boolean(open) && Boolean(state.manifest);
  const wasOpen = !ui.coordinate_panel.hidden;
  if (!shown) endPicking();
  state.coordinatePanelOpen = shown;
  ui.coordinate_panel.hidden = !shown;
  ui.parts_panel.hidden = shown;
  ui.coordinate_button.setAttribute('aria-selected', shown ? 'true' : 'false');
  ui.parts_tab.setAttribute('aria-selected', shown ? 'false' : 'true');
  ui.coordinate_button.tabIndex = shown ? 0 : -1;
  ui.parts_tab.tabIndex = shown ? -1 : 0;
  if (shown) ui.coordinate_panel.scrollTop = state.coordinateScroll;
  else if (wasOpen) restoreTreeScroll();
  updateRotationHandlerVisibility();
  ui.coordinate_button.textContent = frameChanged() ? `${COORDINATE_LABEL} ✓` : COORDINATE_LABEL;
}

ui.parts_tab.addEventListener('click', () => setCoordinatePanelOpen(false));
ui.coordinate_button.addEventListener('click', () => setCoordinatePanelOpen(true));
ui.coordinate_close.addEventListener('click', () => {
  setCoordinatePanelOpen(false);
  ui.parts_tab.focus();
});
for (const tab of [ui.parts_tab, ui.coordinate_button]) {
  tab.addEventListener('keydown', (event) => {
    if (ui.coordinate_button.disabled) return;
    const choices = {
      ArrowLeft: tab === ui.parts_tab, ArrowRight: tab === ui.parts_tab, Home: false, End: true,
    };
    if (!Object.hasOwn(choices, event.key)) return;
    event.preventDefault();
    setCoordinatePanelOpen(choices[event.key]);
    (choices[event.key] ? ui.coordinate_button : ui.parts_tab).focus();
  });
}
ui.rotation_handle_toggle.addEventListener('change', updateRotationHandlerVisibility);
ui.coordinate_done.addEventListener('click', applyCoordinateChanges);
ui.coordinate_reset.addEventListener('click', () => {
  if (!state.manifest || state.busy || rotationDragging()) return;
  resetCoordinateValues(true);
});

// ---------------------------------------------------------------------------------------
// Snapping: faces clicked while point picking are analysed, their candidates offered under
// the pointer, and the chosen one (or the centre of up to four) becomes the origin.

const MULTI_POINT_TYPE = 'multi-point-center';
const MULTI_POINT_LIMIT = 4;
const NO_FACE_TEXT = '스냅할 3D 모델의 면을 클릭하세요.';
const MARKER_LABEL_ROOM_PX = 180;

const multiPointMode = () => state.snapType === MULTI_POINT_TYPE;
const multiPointInstruction = () => `다중 점 선택 ${state.multiPoints.length}/${MULTI_POINT_LIMIT} · 스냅 점 2~4개를 선택하세요.`;

function setOriginPickMode(enabled) {
  const on = Boolean(enabled) && state.coordinatePanelOpen && Boolean(state.manifest);
  if (on) {
    setDragSelectionMode(false);
    setAlignmentPickMode(null);
  }
  const changed = on !== state.originPickMode;
  state.originPickMode = on;
  if (changed) {
    resetMultiPoints();
    clearSnapFaces();
  }
  ui.origin_pick.textContent = on ? '선택 취소' : '점 찍기';
  ui.origin_pick.classList.toggle('active', on);
  ui.origin_pick.setAttribute('aria-pressed', on ? 'true' : 'false');
  updatePickingClass();
  if (!on) {
    cancelSnapFrame();
    hideSnapMarker();
  }
  updateRotationHandlerVisibility();
  updateMultiPointControls();
  if (on && changed) {
    setStatus(NO_FACE_TEXT);
    ui.snap_readout.textContent = multiPointMode()
      ? multiPointInstruction() : '스냅할 면을 클릭하세요. Shift를 누르면 여러 면을 선택할 수 있습니다.';
  }
}

// The triangles of a range as their own small geometry (a shared position buffer would be
// freed on the GPU with the overlay).
function faceOverlayGeometry(geometry, range) {
  const position = geometry.getAttribute('position');
  const index = geometry.index;
  const triangleCount = index ? index.count / 3 : position.count / 3;
  const first = Math.max(0, range.first);
  const last = Math.min(range.last, triangleCount - 1);
  const values = new Float32Array(Math.max(0, last - first + 1) * 9);
  let at = 0;
  for (let t = first; t <= last; t += 1) {
    for (let k = 0; k < 3; k += 1) {
      const vertex = index ? index.getX(3 * t + k) : 3 * t + k;
      values[at++] = position.getX(vertex);
      values[at++] = position.getY(vertex);
      values[at++] = position.getZ(vertex);
    }
  }
  const overlay = new THREE.BufferGeometry();
  overlay.setAttribute('position', new THREE.BufferAttribute(values, 3));
  return overlay;
}

function brepFacesOf(partId) {
  const faces = state.partById.get(partId)?.brepFaces;
  return Array.isArray(faces) ? faces : [];
}

function faceRangeAt(partId, triangle) {
  const face = brepFacesOf(partId).find((entry) => Number.isInteger(entry?.first) && Number.isInteger(entry?.last)
    && triangle >= entry.first && triangle <= entry.last);
  return face ? { first: face.first, last: face.last } : { first: triangle, last: triangle };
}

function removeHelper(object) {
  if (!object) return;
  object.parent?.remove(object);
  disposeObject(object);
}

function clearSnapFaces() {
  for (const face of state.snapFaces) {
    removeHelper(face.overlay);
    removeHelper(face.markers);
  }
  state.snapFaces = [];
  state.snapCandidates = [];
  state.hoverSnap = null;
}

// Builds one snap face: its overlay, its candidates in world coordinates and their points.
function buildSnapFace({ partId, range, key }) {
  const mesh = state.meshes.get(partId);
  if (!mesh) return;
  const geometry = mesh.geometry;
  const overlay = new THREE.Mesh(faceOverlayGeometry(geometry, range), new THREE.MeshBasicMaterial({
    color: 0xf59e0b, transparent: true, opacity: 0.2, depthWrite: false, side: THREE.DoubleSide,
  }));
  mesh.add(overlay);
  const face = { partId, range, key, overlay, markers: null };
  state.snapFaces.push(face);
  let candidates;
  try {
    candidates = timed('snap face analysis', () => buildStepSnapCandidates({
      attributes: { position: { array: geometry.getAttribute('position').array } },
      index: geometry.index ? { array: geometry.index.array } : null,
      brepFaces: brepFacesOf(partId),
    }, { ...SNAP_FACE_OPTIONS, triangleRanges: [range] }).candidates.filter((c) => OFFERED_SNAP_TYPES.has(c.type)));
  } catch (error) {
    console.error('면 스냅 분석 실패:', error);
    setStatus('선택한 면의 스냅 후보를 계산하지 못했습니다.', 'warning');
    return;
  }
  mesh.updateMatrixWorld(true);
  const local = new Float32Array(candidates.length * 3);
  candidates.forEach((candidate, i) => {
    local.set(candidate.point, 3 * i);
    state.snapCandidates.push({
      type: candidate.type, point: new THREE.Vector3(...candidate.point).applyMatrix4(mesh.matrixWorld), partId,
    });
  });
  const cloud = new THREE.BufferGeometry();
  cloud.setAttribute('position', new THREE.BufferAttribute(local, 3));
  face.markers = new THREE.Points(cloud, new THREE.PointsMaterial({
    color: 0xfbbf24, size: 6, sizeAttenuation: false, depthTest: false, depthWrite: false,
  }));
  face.markers.renderOrder = 1001;
  mesh.add(face.markers);
}

function selectSnapFace(event) {
  const hit = modelHitAtPointer(event);
  if (!hit || !Number.isInteger(hit.faceIndex)) {
    setStatus(NO_FACE_TEXT, 'warning');
    return;
  }
  const partId = hit.object.userData.partId;
  const range = faceRangeAt(partId, hit.faceIndex);
  const key = `${partId}:${range.first}:${range.last}`;
  let faces = state.snapFaces.map(({ partId: id, range: r, key: k }) => ({ partId: id, range: r, key: k }));
  if (!event.shiftKey) faces = [{ partId, range, key }];
  else if (faces.some((face) => face.key === key)) faces = faces.filter((face) => face.key !== key);
  else faces.push({ partId, range, key });
  clearSnapFaces();
  state.modelGroup.updateMatrixWorld(true);
  for (const face of faces) buildSnapFace(face);
  hideSnapMarker();
  ui.snap_readout.textContent = state.snapFaces.length > 0
    ? `선택한 면 ${grouped(state.snapFaces.length)}개 · 스냅 후보 ${grouped(state.snapCandidates.length)}개. 점을 클릭하세요.`
    : '스냅할 면을 클릭하세요.';
}

// Pointer position in CSS pixels of the canvas.
function canvasPointer(event) {
  const rect = canvas.getBoundingClientRect();
  return { x: event.clientX - rect.left, y: event.clientY - rect.top };
}

function findSnapAtPointer(pointer) {
  if (!state.originPickMode || state.snapCandidates.length === 0 || !pointer) return null;
  camera.updateMatrixWorld();
  scene.updateMatrixWorld();
  const type = multiPointMode() ? 'auto' : state.snapType;
  return snapAtPointer(THREE, state.snapCandidates, camera, { width: canvas.clientWidth, height: canvas.clientHeight }, pointer, {
    type, radiusPx: state.snapRadiusPx, drawn: (partId) => Boolean(state.meshes.get(partId)?.visible),
  });
}

function showSnapMarker(snap) {
  const marker = ui.snap_marker;
  if (!snap) {
    marker.hidden = true;
    if (state.originPickMode) {
      let text = '스냅할 면을 클릭하세요.';
      if (multiPointMode()) text = multiPointInstruction();
      else if (state.snapFaces.length > 0) text = '선택한 면의 스냅 후보를 가리키거나 다른 면을 클릭하세요.';
      ui.snap_readout.textContent = text;
    }
    return;
  }
  const { candidate, x, y } = snap;
  const info = snapTypeInfo(candidate.type);
  marker.hidden = false;
  marker.style.left = `${x}px`;
  marker.style.top = `${y}px`;
  marker.classList.toggle('label-left', x > canvas.clientWidth - MARKER_LABEL_ROOM_PX);
  marker.dataset.snapType = candidate.type;
  ui.snap_symbol.textContent = info.symbol;
  ui.snap_label.textContent = info.label;
  ui.snap_readout.textContent = `${info.label} · ${pointText(candidate.point)}`;
}

function hideSnapMarker() {
  showSnapMarker(null);
}

function evaluateSnapHover() {
  state.hoverSnap = timed('snap hover', () => findSnapAtPointer(state.lastSnapPointer));
  showSnapMarker(state.hoverSnap);
}

function cancelSnapFrame() {
  if (state.snapPointerFrame) cancelAnimationFrame(state.snapPointerFrame);
  state.snapPointerFrame = 0;
}

canvas.addEventListener('pointermove', (event) => {
  if (!state.originPickMode) return;
  state.lastSnapPointer = canvasPointer(event);
  if (state.snapPointerFrame) return;
  const model = state;
  model.snapPointerFrame = requestAnimationFrame(() => {
    model.snapPointerFrame = 0;
    if (model === state && state.originPickMode) evaluateSnapHover();
  });
});
canvas.addEventListener('pointerleave', () => {
  state.lastSnapPointer = null;
  cancelSnapFrame();
  if (state.originPickMode) hideSnapMarker();
  else ui.snap_marker.hidden = true;
});

function pickOriginAtPointer(event) {
  const snap = findSnapAtPointer(canvasPointer(event));
  if (!snap) {
    selectSnapFace(event);
    return;
  }
  if (multiPointMode()) addMultiPoint(snap.candidate.point);
  else commitOriginPoint(snap.candidate.point, snapTypeInfo(snap.candidate.type).label);
}

ui.origin_pick.addEventListener('click', () => setOriginPickMode(!state.originPickMode));
ui.snap_type.addEventListener('change', () => {
  state.snapType = Object.hasOwn(SNAP_TYPES, ui.snap_type.value) ? ui.snap_type.value : 'auto';
  resetMultiPoints();
  updateMultiPointControls();
  if (state.lastSnapPointer && state.originPickMode) {
    evaluateSnapHover();
  } else {
    ui.snap_readout.textContent = `스냅 유형 · ${state.snapType === 'auto' ? '자동 스냅' : SNAP_TYPES[state.snapType].label}`;
  }
});
ui.snap_radius.addEventListener('input', () => {
  state.snapRadiusPx = Number(ui.snap_radius.value) || 16;
  ui.snap_radius_value.textContent = `${state.snapRadiusPx} px`;
  if (state.originPickMode && state.lastSnapPointer) evaluateSnapHover();
});

// Multi-point centre: up to four snapped points, their markers and their centre.

function updateMultiPointControls() {
  const count = state.multiPoints.length;
  ui.multi_center_controls.hidden = !multiPointMode();
  ui.multi_center_count.textContent = `다중 점 선택 ${count}/${MULTI_POINT_LIMIT}`;
  ui.multi_center_apply.disabled = !(state.originPickMode && count >= 2 && count <= MULTI_POINT_LIMIT);
  ui.multi_center_reset.disabled = count === 0;
}

function multiPointCentre() {
  return new THREE.Vector3(...averagePoints(state.multiPoints.map((point) => point.toArray())));
}

function renderMultiPointMarkers() {
  removeHelper(state.multiHelper);
  state.multiHelper = null;
  if (state.multiPoints.length === 0) return;
  const group = new THREE.Group();
  const s = Math.max(0.025 * state.helperScale, 0.5);
  const material = (colour) => new THREE.MeshBasicMaterial({ color: colour, depthTest: false, depthWrite: false });
  for (const point of state.multiPoints) {
    const sphere = new THREE.Mesh(new THREE.SphereGeometry(s, 12, 8), material(0xf472b6));
    sphere.position.copy(point);
    sphere.renderOrder = 20;
    group.add(sphere);
  }
  if (state.multiPoints.length >= 2) {
    const centre = multiPointCentre();
    const lines = new THREE.BufferGeometry().setFromPoints(state.multiPoints.flatMap((point) => [point, centre]));
    const spokes = new THREE.LineSegments(lines, new THREE.LineBasicMaterial({ color: 0x67e8f9, depthTest: false, depthWrite: false }));
    spokes.renderOrder = 19;
    const middle = new THREE.Mesh(new THREE.OctahedronGeometry(1.35 * s), material(0x22d3ee));
    middle.position.copy(centre);
    middle.renderOrder = 21;
    group.add(spokes, middle);
  }
  state.multiHelper = group;
  scene.add(group);
}

function addMultiPoint(point) {
  if (state.multiPoints.length >= MULTI_POINT_LIMIT) {
    setStatus('최대 4개까지 선택할 수 있습니다.', 'warning');
    return;
  }
  const tolerance = Math.max(1e-5 * state.helperScale, 1e-4);
  if (state.multiPoints.some((stored) => stored.distanceTo(point) <= tolerance)) {
    setStatus('중복된 스냅 점입니다.', 'warning');
    return;
  }
  state.multiPoints.push(point.clone());
  renderMultiPointMarkers();
  setStatus(`다중 점 선택 ${state.multiPoints.length}/${MULTI_POINT_LIMIT}`);
  ui.snap_readout.textContent = state.multiPoints.length >= 2
    ? `다중 점 중심점 · ${pointText(multiPointCentre())}` : multiPointInstruction();
  updateMultiPointControls();
}

function applyMultiPointCenter() {
  const count = state.multiPoints.length;
  if (!state.originPickMode || count < 2 || count > MULTI_POINT_LIMIT) return;
  commitOriginPoint(multiPointCentre(), SNAP_TYPES[MULTI_POINT_TYPE].label);
}

function resetMultiPoints() {
  state.multiPoints = [];
  removeHelper(state.multiHelper);
  state.multiHelper = null;
  updateMultiPointControls();
}

ui.multi_center_apply.addEventListener('click', applyMultiPointCenter);
ui.multi_center_reset.addEventListener('click', () => {
  resetMultiPoints();
  ui.snap_readout.textContent = multiPointInstruction();
});

// ---------------------------------------------------------------------------------------
// Axis alignment: a chosen signed axis turned parallel or perpendicular to a planar face or a
// straight edge picked in the view, keeping the alignments of the other axes.

const ALIGN_TEXTS = {
  face: {
    pick: '마우스를 올려 노란색으로 표시된 평면을 클릭하세요.',
    missing: '평면을 찾지 못했습니다. 평평한 면을 선택하세요.',
    name: '평면',
  },
  edge: {
    pick: '모서리에 마우스를 대고 노란색으로 표시된 선을 클릭하세요.',
    missing: '직선 모서리를 찾지 못했습니다. 모서리 가까이를 클릭하세요.',
    name: '직선 모서리',
  },
};
const RELATION_NAMES = { parallel: '수평', perpendicular: '수직' };
const ALIGN_INCOMPATIBLE = '기존 축 맞춤을 유지하면서 맞출 수 없는 기준입니다. 다른 면·모서리를 선택하거나 축 고정을 해제하세요.';
const EDGE_PICK_RADIUS_PX = 12;
const EDGE_PREVIEW_RADIUS_PX = 2.5;
const PREVIEW_COLOUR = 0xffdb00;
let alignmentPreview = null; // {key, object}
let alignmentPointer = null;
let alignmentFrame = 0;

function setAlignmentPickMode(mode) {
  const next = (mode === 'face' || mode === 'edge') && state.coordinatePanelOpen && state.manifest ? mode : null;
  if (next) {
    setDragSelectionMode(false);
    setOriginPickMode(false);
  }
  const changed = next !== state.alignmentPickMode;
  state.alignmentPickMode = next;
  clearAlignmentPreview();
  for (const [button, kind] of [[ui.align_face, 'face'], [ui.align_edge, 'edge']]) {
    button.classList.toggle('active', next === kind);
    button.setAttribute('aria-pressed', next === kind ? 'true' : 'false');
  }
  updatePickingClass();
  updateRotationHandlerVisibility();
  if (next && changed) {
    ui.align_readout.textContent = ALIGN_TEXTS[next].pick;
    setStatus(ALIGN_TEXTS[next].pick);
  }
}

function clearAlignmentPreview() {
  if (alignmentFrame) cancelAnimationFrame(alignmentFrame);
  alignmentFrame = 0;
  if (alignmentPreview) removeHelper(alignmentPreview.object);
  alignmentPreview = null;
}

function scheduleAlignmentPreview() {
  if (!state.alignmentPickMode || state.busy || !alignmentPointer || alignmentFrame) return;
  alignmentFrame = requestAnimationFrame(() => {
    alignmentFrame = 0;
    updateAlignmentPreview();
  });
}

function viewportOfCanvas() {
  return { width: canvas.clientWidth, height: canvas.clientHeight };
}

function planarFaceAtPointer(pointer) {
  const hit = modelHitAtPointer(pointer);
  return hit ? planarFaceAtHit(THREE, hit, brepFacesOf(hit.object.userData.partId)) : null;
}

function straightEdgeAtPointer(pointer) {
  const { x, y } = canvasPointer(pointer);
  state.modelGroup.updateMatrixWorld(true);
  camera.updateMatrixWorld();
  return nearestStraightEdge(THREE, drawnMeshes(), state.partById, camera, viewportOfCanvas(), x, y, EDGE_PICK_RADIUS_PX);
}

function showPreview(key, build) {
  if (alignmentPreview?.key === key && key !== null) return;
  if (alignmentPreview) removeHelper(alignmentPreview.object);
  alignmentPreview = null;
  const object = build?.();
  if (object) alignmentPreview = { key, object };
}

function updateAlignmentPreview() {
  if (!state.alignmentPickMode || !alignmentPointer) return;
  if (state.alignmentPickMode === 'face') {
    const face = timed('face preview', () => planarFaceAtPointer(alignmentPointer));
    if (!face) {
      showPreview(null, null);
      return;
    }
    showPreview(`${face.mesh.userData.partId}:${face.range.first}:${face.range.last}`, () => {
      const overlay = new THREE.Mesh(faceOverlayGeometry(face.mesh.geometry, face.range), new THREE.MeshBasicMaterial({
        color: PREVIEW_COLOUR, toneMapped: false, transparent: true, opacity: 0.52, depthWrite: false,
        side: THREE.DoubleSide, polygonOffset: true, polygonOffsetFactor: -1, polygonOffsetUnits: -1,
      }));
      overlay.renderOrder = 16;
      face.mesh.add(overlay);
      return overlay;
    });
    return;
  }
  const edge = timed('edge preview', () => straightEdgeAtPointer(alignmentPointer));
  // A new cylinder each time: its radius follows the edge's depth on screen.
  showPreview(null, edge && (() => {
    const along = edge.end.clone().sub(edge.start);
    const depth = edge.point.clone().sub(camera.position).dot(camera.getWorldDirection(new THREE.Vector3()));
    const radius = (EDGE_PREVIEW_RADIUS_PX * 2 * Math.tan(THREE.MathUtils.degToRad(camera.fov / 2)) / Math.max(1, canvas.clientHeight)) * Math.max(depth, camera.near);
    const cylinder = new THREE.Mesh(
      new THREE.CylinderGeometry(radius, radius, along.length(), 8),
      new THREE.MeshBasicMaterial({ color: PREVIEW_COLOUR, toneMapped: false, depthWrite: false }),
    );
    cylinder.position.copy(edge.start).addScaledVector(along, 0.5);
    cylinder.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), along.normalize());
    cylinder.renderOrder = 16;
    scene.add(cylinder);
    return cylinder;
  }));
}

canvas.addEventListener('pointermove', (event) => {
  if (!state.alignmentPickMode) return;
  if (event.buttons !== 0) {
    clearAlignmentPreview();
    return;
  }
  alignmentPointer = { clientX: event.clientX, clientY: event.clientY };
  scheduleAlignmentPreview();
});
canvas.addEventListener('pointerup', () => scheduleAlignmentPreview());
for (const type of ['pointerleave', 'pointercancel']) {
  canvas.addEventListener(type, () => {
    alignmentPointer = null;
    clearAlignmentPreview();
  });
}
window.addEventListener('blur', () => clearAlignmentPreview());

function alignmentStatus(text, tone = '') {
  ui.align_readout.textContent = text;
  setStatus(text, tone);
}

function alignToModelAtPointer(event) {
  const mode = state.alignmentPickMode;
  if (!mode) return;
  let reference = null;
  if (mode === 'edge') {
    const edge = straightEdgeAtPointer(event);
    if (edge) reference = edge.end.clone().sub(edge.start).normalize();
  } else {
    reference = planarFaceAtPointer(event)?.normal ?? null;
  }
  if (!reference) {
    alignmentStatus(ALIGN_TEXTS[mode].missing, 'warning');
    return;
  }
  const axis = ui.align_axis.value;
  const relation = ui.align_relation.value;
  const reverse = ui.align_direction.checked;
  const result = mateFrameQuaternion(
    THREE, coordinateFrame.quaternion.clone(), axis, reference.toArray(), mode, relation, reverse, state.alignmentMates,
  );
  if (!result || result.error) {
    alignmentStatus(result?.error === 'incompatible' ? ALIGN_INCOMPATIBLE : '방향을 계산하지 못했습니다. 다른 기준을 선택하세요.', 'warning');
    return;
  }
  finishCoordinateInputEdit();
  const before = captureCoordinateState();
  coordinateFrame.quaternion.copy(result.quaternion);
  state.alignmentMates = result.mates;
  syncCoordinateFromHandle();
  recordCoordinateEdit(before);
  setAlignmentPickMode(null);
  alignmentStatus(`${axis.toUpperCase()} 축을 ${ALIGN_TEXTS[mode].name}에 ${RELATION_NAMES[relation]}으로 맞췄습니다. (${reverse ? '반대 방향' : '기준 방향'})`);
}

function renderAlignmentMates() {
  const mates = state.alignmentMates;
  const text = mates.length > 0
    ? `고정된 맞춤: ${mates.map((mate) => `${mate.axis.toUpperCase()} · ${RELATION_NAMES[mate.relation]}${mate.reverse ? ' · 반대' : ''}`).join(' / ')}`
    : '축을 차례로 맞추면 이전 축의 맞춤 조건을 함께 유지합니다.';
  const label = ui.align_constraints.querySelector('span');
  if (label) label.textContent = text;
  ui.align_unlock.disabled = mates.length === 0;
  syncAlignmentDirection();
}

// The chosen axis's mate shows its reverse flag and relation.
function syncAlignmentDirection() {
  const mate = state.alignmentMates.find((entry) => entry.axis === ui.align_axis.value);
  if (!mate) return;
  ui.align_direction.checked = mate.reverse;
  ui.align_relation.value = mate.relation;
}

function changeAlignmentDirection() {
  const mate = state.alignmentMates.find((entry) => entry.axis === ui.align_axis.value);
  if (!state.manifest || state.busy || rotationDragging()) {
    if (mate) ui.align_direction.checked = mate.reverse;
    return;
  }
  const reverse = ui.align_direction.checked;
  if (!mate || mate.reverse === reverse) return;
  const quaternion = coordinateFrame.quaternion.clone();
  // An in-plane mate lets the axis lie either way in its plane: flip it along itself.
  const result = isDirectionalMate(mate)
    ? mateFrameQuaternion(THREE, quaternion, mate.axis, mate.reference, mate.referenceKind, mate.relation, reverse, state.alignmentMates)
    : mateFrameQuaternion(THREE, quaternion, mate.axis, signedAxisDirection(THREE, quaternion, mate.axis).negate().toArray(),
      'edge', 'parallel', false, state.alignmentMates);
  if (!result || result.error) {
    ui.align_direction.checked = mate.reverse;
    alignmentStatus('다른 축의 맞춤을 유지하면서 반전할 수 없습니다. 필요한 축 고정을 해제한 뒤 다시 시도하세요.', 'error');
    return;
  }
  finishCoordinateInputEdit();
  const before = captureCoordinateState();
  coordinateFrame.quaternion.copy(result.quaternion);
  state.alignmentMates = result.mates.map((entry) => (entry.axis === mate.axis ? { ...mate, reverse } : entry));
  syncCoordinateFromHandle();
  recordCoordinateEdit(before);
  alignmentStatus(`${mate.axis.toUpperCase()} 축을 ${reverse ? '반대 방향' : '기준 방향'}으로 변경했습니다. 기존 축 맞춤도 유지합니다.`);
}

function clearAlignmentMates(notify = true) {
  if (!state.manifest || state.busy || state.alignmentMates.length === 0) return;
  finishCoordinateInputEdit();
  const before = captureCoordinateState();
  state.alignmentMates = [];
  renderAlignmentMates();
  recordCoordinateEdit(before);
  if (notify) setStatus('현재 방향을 유지하고 축 맞춤 고정을 해제했습니다.');
}

ui.align_face.addEventListener('click', () => setAlignmentPickMode(state.alignmentPickMode === 'face' ? null : 'face'));
ui.align_edge.addEventListener('click', () => setAlignmentPickMode(state.alignmentPickMode === 'edge' ? null : 'edge'));
ui.align_axis.addEventListener('change', syncAlignmentDirection);
ui.align_direction.addEventListener('change', changeAlignmentDirection);
ui.align_unlock.addEventListener('click', () => clearAlignmentMates(true));

// Clicks in the view while picking.
canvas.addEventListener('click', (event) => {
  if (event.button !== 0 || !state.manifest || state.busy || !pickingActive()) return;
  if (pointerGesture?.moved) return;
  if (state.originPickMode) pickOriginAtPointer(event);
  else alignToModelAtPointer(event);
});

// ---------------------------------------------------------------------------------------
// Keys on the document.

const BUTTON_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset']);

function textLikeFocus() {
  const element = document.activeElement;
  if (!element || element === document.body) return false;
  if (element.isContentEditable) return true;
  if (element.tagName === 'INPUT') return !BUTTON_INPUTS.has(element.type);
  return element.tagName === 'TEXTAREA' || element.tagName === 'SELECT' || element.getAttribute('role') === 'textbox';
}

document.addEventListener('keydown', (event) => {
  if (ui.tree_edit_dialog.open || event.defaultPrevented || event.isComposing || event.altKey) return;
  if (textLikeFocus()) return;
  const command = event.ctrlKey || event.metaKey;
  const key = event.key;
  if (key === 'Escape') {
    hideContextMenu();
    if (rectangleGesture || state.dragSelectionMode) {
      setDragSelectionMode(false);
      setStatus('드래그 선택을 종료했습니다.');
    } else if (state.alignmentPickMode) {
      setAlignmentPickMode(null);
      alignmentStatus('기준 선택을 취소했습니다.');
    } else if (state.originPickMode) {
      setOriginPickMode(false);
      ui.snap_readout.textContent = SNAP_READOUT_START;
    }
    return;
  }
  if (key === 'F2' && !event.ctrlKey) {
    if (state.selectedNodeIds.size === 1 && !state.busy) {
      event.preventDefault();
      openTreeEditor('rename');
    }
    return;
  }
  if (command && (key === 'z' || key === 'Z' || key === 'y' || key === 'Y')) {
    event.preventDefault();
    if (!state.manifest || state.busy || rotationDragging()) return;
    if ((key === 'z' || key === 'Z') && !event.shiftKey) undoLastEdit();
    else redoLastEdit();
    return;
  }
  if (key === 'Delete' && !command && !event.shiftKey) {
    if (hideSelectedParts()) event.preventDefault();
  }
});

// ---------------------------------------------------------------------------------------
// Busy state, status line and toast.

function setBusy(flag, message, keepPicking = false) {
  state.busy = Boolean(flag);
  if (!state.busy) ui.busy_message.textContent = '';
  else if (typeof message === 'string') ui.busy_message.textContent = message;
  ui.canvas_host.setAttribute('aria-busy', state.busy ? 'true' : 'false');
  for (const panel of [ui.viewer, ui.parts_panel, ui.coordinate_panel]) panel.inert = state.busy;

  const noModel = state.busy || !state.manifest;
  ui.parts_tab.disabled = state.busy;
  ui.grid_toggle.disabled = state.busy;
  ui.open_button.disabled = state.busy;
  ui.empty_open_button.disabled = state.busy;
  ui.fit_main.disabled = noModel;
  ui.fit_all.disabled = noModel;
  ui.select_all.disabled = noModel;
  ui.select_none.disabled = noModel;
  ui.drag_select.disabled = noModel;
  ui.coordinate_button.disabled = noModel;
  if (state.busy) clearAlignmentPreview();
  if (state.busy && !keepPicking) {
    cancelRectangleGesture();
    endPicking();
  }
  updateSelectionUi();
}

function setStatus(text, tone = '') {
  ui.status_text.textContent = text;
  if (tone) statusLine.dataset.tone = tone;
  else delete statusLine.dataset.tone;
  ui.status_kind.textContent = TONE_WORDS[tone] || '';
}

function hideToast() {
  clearTimeout(toastTimer);
  ui.toast.classList.remove('show');
}

function showToast(text, tone = '') {
  clearTimeout(toastTimer);
  ui.toast.textContent = TONE_WORDS[tone] ? `${TONE_WORDS[tone]} · ${text}` : text;
  ui.toast.className = `toast show${tone ? ` ${tone}` : ''}`;
  toastTimer = setTimeout(() => ui.toast.classList.remove('show'), TOAST_MS);
}

function send(command, payload = {}) {
  if (!host) {
    showToast('Windows 실행파일 안에서 실행해 주세요.', 'warning');
    return;
  }
  host.postMessage({ command, ...payload });
}

// ---------------------------------------------------------------------------------------
// Models: open, load, show, close.

const tabs = modelTabs(ui.model_tabs, ui.model_workspace, (id) => {
  if (state.busy || rotationDragging()) return;
  const model = models.get(id);
  if (model) activateModel(model, true);
}, (id) => {
  if (state.busy || rotationDragging()) return;
  send('closeModel', { documentId: id });
});

function colourAttribute(part, positions) {
  const own = part.color;
  const faces = (Array.isArray(part.brepFaces) ? part.brepFaces : [])
    .filter((face) => typeof face.color === 'string' && face.color !== own);
  if (faces.length === 0) return null;
  return { faces, base: new THREE.Color(own || DEFAULT_PART_COLOUR), count: positions.length / 3 };
}

function buildGeometry(part, entry) {
  const geometry = new THREE.BufferGeometry();
  const positions = entry.positions instanceof Float32Array
    ? entry.positions : new Float32Array(entry.positions || []);
  const indices = entry.indices instanceof Uint32Array
    ? entry.indices : new Uint32Array(entry.indices || []);
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setIndex(new THREE.BufferAttribute(indices, 1));
  geometry.userData.straightEdges = entry.straightEdges ?? null;

  const colours = colourAttribute(part, positions);
  if (colours) {
    const values = new Float32Array(colours.count * 3);
    for (let vertex = 0; vertex < colours.count; vertex += 1) {
      colours.base.toArray(values, vertex * 3);
    }
    const faceColour = new THREE.Color();
    for (const face of colours.faces) {
      faceColour.set(face.color);
      const end = Math.min(indices.length, 3 * (face.last + 1));
      for (let at = Math.max(0, 3 * face.first); at < end; at += 1) {
        faceColour.toArray(values, indices[at] * 3);
      }
    }
    geometry.setAttribute('color', new THREE.BufferAttribute(values, 3));
  }

  if (entry.normals && entry.normals.length === positions.length) {
    const normals = entry.normals instanceof Float32Array ? entry.normals : new Float32Array(entry.normals);
    geometry.setAttribute('normal', new THREE.BufferAttribute(normals, 3));
  } else {
    geometry.computeVertexNormals();
  }
  geometry.computeBoundingBox();
  geometry.computeBoundingSphere();
  return { geometry, vertexColours: Boolean(colours) };
}

function previewStatusKind(message) {
  if (message.companionPreview) return '같은 폴더의 STEP 자동 연결 완료';
  if (message.directPreview) return 'SolidWorks 원본 직접 열기 완료';
  if (message.precisePreview) return '정밀 형상 복원 완료';
  return '미리보기 준비 완료';
}

async function loadPreview(model, message) {
  const name = message.fileName ? String(message.fileName) : '모델';
  setBusy(true, `${name} · 3D 미리보기 준비 중…`, true);
  await nextTurn();

  const manifest = message.manifest;
  if (!manifest || !Array.isArray(manifest.parts)) throw new Error('미리보기 데이터를 읽지 못했습니다.');
  const geometryParts = Array.isArray(message.geometryParts) ? message.geometryParts : [];
  model.manifest = manifest;
  model.partById = new Map(manifest.parts.map((part) => [part.id, part]));
  model.expandedNodeIds = new Set();
  timed('tree index', () => buildHierarchy(model, manifest.nodes));

  let lastYield = performance.now();
  for (const [index, part] of manifest.parts.entries()) {
    const entry = geometryParts[index];
    if (!entry) throw new Error('미리보기 데이터를 읽지 못했습니다.');
    const { geometry, vertexColours } = buildGeometry(part, entry);
    const material = new THREE.MeshPhongMaterial({
      color: vertexColours ? 0xffffff : new THREE.Color(part.color || DEFAULT_PART_COLOUR),
      vertexColors: vertexColours,
      specular: 0x23344d,
      shininess: 28,
      side: THREE.DoubleSide,
      flatShading: false,
    });
    const mesh = new THREE.Mesh(geometry, material);
    mesh.name = String(part.name ?? '');
    mesh.userData = { partId: part.id, nodeId: part.nodeId ?? part.id };
    model.modelGroup.add(mesh);
    model.meshes.set(part.id, mesh);
    model.previewMeshes.add(mesh);
    mesh.visible = !part.hidden;
    if (!part.hidden) model.included.add(part.id);
    if (performance.now() - lastYield >= YIELD_EVERY_MS) {
      await nextTurn();
      lastYield = performance.now();
    }
  }

  consolidateImportedParts(model);
  fitModelView('initial');
  timed('tree rows', () => refreshVisibleNodes(model));
  ui.viewer_empty.hidden = true;
  ui.empty_parts.hidden = true;
  setBusy(state.busy, undefined, true);
  resetCoordinateValues(false);
  updateSelectionHighlights();
  timed('tree row window', renderPartWindow);
  if (ui.snap_readout) ui.snap_readout.textContent = SNAP_READOUT_START;

  setBusy(true, `${name} · 3D 화면을 그리는 중…`, true);
  await nextTurn();
  // The render loop is paused while busy; the first frame must exist before completion.
  renderNow();
  setStatus(`${previewStatusKind(message)} · 부품 ${grouped(model.partById.size)}개 · 트리 항목 ${grouped(model.nodeById.size)}개`);
}

// A picking mode is not restored, so its read-out is saved as the initial text.
function saveView() {
  return {
    position: camera.position.clone(),
    target: controls.target.clone(),
    rotationHandle: ui.rotation_handle_toggle.checked,
    alignAxis: ui.align_axis.value,
    alignRelation: ui.align_relation.value,
    alignReverse: ui.align_direction.checked,
    snapReadout: state.originPickMode ? SNAP_READOUT_START : ui.snap_readout.textContent,
    alignReadout: state.alignmentPickMode ? ALIGN_READOUT_START : ui.align_readout.textContent,
    statusText: ui.status_text.textContent,
    statusTone: statusLine.dataset.tone || '',
  };
}

function activateModel(model, focusTab = false) {
  if (!model) return;
  if (model === state) {
    tabs.activate(model.documentId, focusTab);
    return;
  }
  const busy = state.busy;
  finishCoordinateInputEdit();
  hideToast();
  if (state.manifest) state.view = saveView();
  hideContextMenu();
  setDragSelectionMode(false);
  endPicking();
  cancelSnapFrame();
  state.lastSnapPointer = null;
  alignmentPointer = null;
  pointerGesture = null;
  pendingContextMenu = null;
  scene.remove(state.modelGroup);
  if (state.grid) scene.remove(state.grid);

  state = model;
  scene.add(state.modelGroup);
  if (state.grid) scene.add(state.grid);
  setGridVisible(state.gridVisible);
  const view = state.view;
  if (view) {
    camera.position.copy(view.position);
    controls.target.copy(view.target);
    updateDepthRange();
    controls.update();
  }
  axisMarker.scale.setScalar(state.helperScale);
  ui.rotation_handle_toggle.checked = Boolean(view?.rotationHandle);
  ui.align_axis.value = view?.alignAxis ?? 'x+';
  ui.align_relation.value = view?.alignRelation ?? 'parallel';
  ui.align_direction.checked = Boolean(view?.alignReverse);
  ui.align_readout.textContent = view?.alignReadout ?? ALIGN_READOUT_START;
  ui.snap_type.value = state.snapType;
  ui.snap_radius.value = String(state.snapRadiusPx);
  ui.snap_radius_value.textContent = `${state.snapRadiusPx} px`;
  ui.snap_readout.textContent = view?.snapReadout ?? SNAP_READOUT_START;
  writeCoordinateInputs();
  applyCoordinateState();
  setCoordinatePanelOpen(state.coordinatePanelOpen);
  updateMultiPointControls();

  ui.viewer_empty.hidden = Boolean(state.manifest);
  restoreTreeScroll();
  setBusy(busy);
  if (view) setStatus(view.statusText, view.statusTone);
  else setStatus('준비됨');
  tabs.activate(state.documentId, focusTab);
}

async function openModel(message) {
  const previous = state;
  const model = createModelState(message);
  models.set(model.documentId, model);
  tabs.add(model);
  try {
    activateModel(model);
    await loadPreview(model, message);
  } catch (error) {
    closeModel(model.documentId, previous);
    throw error;
  }
}

function closeModel(documentId, returnTo = null) {
  const model = models.get(documentId);
  if (!model) return;
  const order = [...models.keys()];
  const at = order.indexOf(documentId);
  models.delete(documentId);
  tabs.remove(documentId);
  if (model === state) {
    const right = models.get(order[at + 1]);
    const left = models.get(order[at - 1]);
    const next = (returnTo && (returnTo.documentId === null || models.has(returnTo.documentId)) && returnTo)
      || right || left || createModelState();
    activateModel(next, true);
  } else {
    tabs.activate(state.documentId, true);
  }
  for (const mesh of model.previewMeshes) disposeObject(mesh);
  model.previewMeshes.clear();
  model.meshes.clear();
  model.modelGroup.clear();
  if (model.grid) disposeObject(model.grid);
  model.grid = null;
}

// The frame the saves carry: the applied frame with the pending origin and angles, as read
// from the inputs now. Nothing that is not finite reaches a save.
function savedFrameMatrix() {
  readCoordinateInputs();
  const matrix = sourceToWorkingMatrix(THREE, state.appliedFrame, state.origin, state.rotationDegrees);
  if (!matrix.elements.every(Number.isFinite)) throw new Error(COORDINATE_INPUT_ERROR);
  return matrix;
}

function requestExport(partIds) {
  const ids = [...(partIds || [])];
  if (!state.manifest || ids.length === 0 || state.busy) return;
  try {
    const frame = stepCoordinateFrame(savedFrameMatrix());
    if (![...frame.originMm, ...frame.rotationDegrees].every(Number.isFinite)) throw new Error(COORDINATE_INPUT_ERROR);
    const included = [];
    const seen = new Set();
    for (const id of ids) {
      const sources = state.partById.get(id)?.sourcePartIds;
      for (const sourceId of Array.isArray(sources) ? sources : [id]) {
        if (!seen.has(sourceId)) {
          seen.add(sourceId);
          included.push(sourceId);
        }
      }
    }
    const modelTree = [...state.nodeById.values()].map((node) => {
      const record = { id: node.id, parentId: node.parentId ?? null, name: node.name, kind: node.kind };
      if (node.kind === 'merged') record.partIds = node.sourcePartIds || [];
      return record;
    });
    send('exportStep', {
      documentId: state.documentId,
      includedPartIds: included,
      modelTree,
      originMm: frame.originMm,
      rotationDegrees: frame.rotationDegrees,
    });
  } catch (error) {
    showToast(error?.message || String(error), 'error');
  }
}

// ---------------------------------------------------------------------------------------
// GLB save: the included parts as drawn, in the order they were included.

function glbEntries(model) {
  return [...model.included].map((partId) => {
    const part = model.partById.get(partId);
    const geometry = model.meshes.get(partId)?.geometry;
    if (!part || !geometry) throw new Error('저장할 부품의 형상을 찾지 못했습니다.');
    return {
      name: String(part.name ?? ''),
      positions: geometry.getAttribute('position')?.array,
      normals: geometry.getAttribute('normal')?.array,
      colors: geometry.getAttribute('color')?.array,
      indices: geometry.index?.array,
      // three decodes "#rrggbb" from sRGB, so this is linear RGB.
      color: new THREE.Color(part.color || DEFAULT_PART_COLOUR).toArray(),
    };
  });
}

// Busy stays on until the host's "glbExportFinished" (or a failure here).
async function requestGlb() {
  const model = state;
  if (!model.manifest || model.busy || model.included.size === 0) return;
  if (!host) {
    showToast('Windows 실행파일 안에서 실행해 주세요.', 'warning');
    return;
  }
  let frame;
  try {
    frame = savedFrameMatrix();
  } catch (error) {
    showToast(error.message, 'error');
    return;
  }
  try {
    setBusy(true, 'GLB를 만드는 중입니다…');
    await wait(GLB_PAINT_WAIT_MS); // lets the busy state show before the work starts
    const bytes = buildGlb(glbEntries(model), glbRootMatrix(frame.elements));
    await host.saveGlb(bytes, model.documentId);
  } catch (error) {
    setBusy(false);
    showToast(error?.message || String(error), 'error');
  }
}

// ---------------------------------------------------------------------------------------
// Host events, one at a time.

const hostEvents = {
  hostReady() {
    setStatus('준비됨');
  },
  busy(message) {
    setBusy(Boolean(message.value), message.message, Boolean(message.keepPicking));
  },
  progress(message) {
    ui.busy_message.textContent = String(message.message ?? '');
  },
  async loadComplete(message) {
    await openModel(message);
    const name = String(message.fileName ?? '');
    if (message.geometryWarning) {
      const text = `${name} · 일부 곡선·곡면을 근사했습니다. 정밀 작업 전 치수를 확인하세요.`;
      setStatus(text, 'warning');
      showToast(text, 'warning');
    } else {
      showToast(`${name} 파일을 불러왔습니다.`);
    }
  },
  modelClosed(message) {
    closeModel(Number(message.documentId));
    if (models.size === 0) {
      requestAnimationFrame(() => {
        if (models.size === 0) ui.open_button.focus();
      });
    }
  },
  exportComplete(message) {
    const path = String(message.outputPath ?? '');
    if (message.geometryWarning) {
      const text = 'STEP 저장 완료 · 일부 곡선이나 곡면을 근사했습니다.';
      setStatus(text, 'warning');
      showToast(`${text}  ${path}`, 'warning');
    } else {
      const text = String(message.message ?? '');
      setStatus(text);
      showToast(`${text}  ${path}`);
    }
  },
  glbExportFinished(message) {
    const text = String(message.message ?? '');
    setBusy(false);
    setStatus(text);
    if (!message.cancelled) showToast(text);
  },
  error(message) {
    const text = message.message ? String(message.message) : '오류가 발생했습니다.';
    setStatus(text, 'error');
    showToast(text, 'error');
  },
};

let hostEventQueue = Promise.resolve();

function handleHostEvent(event) {
  const message = event?.data || {};
  const run = hostEventQueue.then(async () => {
    const handle = Object.hasOwn(hostEvents, message.type) ? hostEvents[message.type] : null;
    if (!handle) return;
    if (message.type === 'loadComplete') {
      await handle(message);
      return;
    }
    try {
      await handle(message);
    } catch (error) {
      setBusy(false);
      const text = error?.message || String(error);
      setStatus(text, 'error');
      showToast(text, 'error');
    }
  });
  hostEventQueue = run.catch(() => {});
  return run;
}

// ---------------------------------------------------------------------------------------
// Controls and start.

ui.fit_main.addEventListener('click', () => fitModelView('main'));
ui.fit_all.addEventListener('click', () => fitModelView('all'));
ui.grid_toggle.addEventListener('click', () => setGridVisible(!state.gridVisible));
ui.select_all.addEventListener('click', () => setAllIncluded(true));
ui.select_none.addEventListener('click', () => setAllIncluded(false));
ui.export_button.addEventListener('click', () => requestExport(state.included));
ui.glb_button.addEventListener('click', requestGlb);
for (const [button, action] of [
  [ui.tree_merge, 'merge'], [ui.tree_create, 'create'], [ui.tree_rename, 'rename'], [ui.tree_move, 'move'],
]) {
  button.addEventListener('click', () => openTreeEditor(action));
}

if (!host) {
  for (const button of [ui.open_button, ui.empty_open_button]) {
    button.addEventListener('click', () => {
      if (!state.busy) send('openStep');
    });
  }
}

initInspectorSplit(ui.model_workspace);
setGridVisible(true);
setBusy(false);
renderLoop();

if (host) {
  host.addEventListener('message', handleHostEvent);
  send('ready');
}
