// Edits of the model tree as pure functions on a node list. A node is
// {id, parentId, name, kind, partIds, sourcePartIds?}; a node is a group exactly when it has
// no part ids, and only groups (and the top level) receive other items. Walks up the parent
// links stop at a node already seen, so a cycle in stored links can never hang them.

import { shownAncestor } from './tree-index.mjs';

const MESSAGES = {
  renameOne: '이름을 변경할 항목을 하나 선택하세요.',
  moveSome: '이동할 부품이나 그룹을 선택하세요.',
  destination: '선택한 항목이나 그 하위 항목으로 이동할 수 없습니다.',
  unsupported: '지원하지 않는 그룹 작업입니다.',
  name: '이름을 입력하세요. 줄바꿈과 제어 문자는 사용할 수 없습니다.',
  newId: '새 그룹의 식별자가 올바르지 않습니다.',
  mergeTwo: '합칠 부품을 두 개 이상 선택하세요. 그룹을 선택하면 그 안의 부품을 합칩니다.',
};

const ACTIONS = new Set(['create', 'rename', 'move', 'merge']);
const CONTROL_CHARACTER = /[\u0000-\u001f\u007f]/;

const partIdsOf = (node) => (Array.isArray(node?.partIds) ? node.partIds : []);
const isGroup = (node) => partIdsOf(node).length === 0;
const parentOf = (node) => node?.parentId ?? null;

function indexById(nodes) {
  const byId = new Map();
  for (const node of nodes) byId.set(node.id, node);
  return byId;
}

// Whether the node or one of its ancestors is in `ids`.
const withinAny = (byId, id, ids) => shownAncestor(byId, id, ids) !== null;

// Whether a strict ancestor of the node is in `ids`.
function belowAny(byId, node, ids) {
  const parentId = parentOf(node);
  return parentId !== null && parentId !== node.id && withinAny(byId, parentId, ids);
}

function rootsOf(nodes, byId, selectedIds) {
  const ids = new Set(selectedIds);
  return nodes.filter((node) => ids.has(node.id) && !belowAny(byId, node, ids));
}

/** The selected nodes without a selected ancestor, in node-list order. */
export function selectedTreeRoots(nodes, selectedIds) {
  return rootsOf(nodes, indexById(nodes), selectedIds);
}

function destinationAllowed(byId, ids, parentId) {
  if (parentId === null || parentId === undefined) return true;
  const parent = byId.get(parentId);
  return Boolean(parent) && isGroup(parent) && !withinAny(byId, parentId, ids);
}

/** Whether items can go below `parentId` (null: the top level) without entering one of `selectedIds`. */
export function treeDestinationAllowed(nodes, selectedIds, parentId) {
  return destinationAllowed(indexById(nodes), new Set(selectedIds), parentId);
}

/** The groups that are neither selected nor below a selected node, in node-list order. */
export function treeDestinationNodes(nodes, selectedIds) {
  const ids = new Set(selectedIds);
  const byId = indexById(nodes);
  return nodes.filter((node) => isGroup(node) && !withinAny(byId, node.id, ids));
}

function fail(message) {
  throw new Error(message);
}

// The roots and every node below them by parent links, in node-list order.
function branchIds(nodes, roots) {
  const children = new Map();
  for (const node of nodes) {
    const parent = parentOf(node);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(node.id);
  }
  const found = new Set();
  const pending = roots.map((root) => root.id);
  while (pending.length > 0) {
    const id = pending.pop();
    if (found.has(id)) continue;
    found.add(id);
    for (const child of children.get(id) || []) pending.push(child);
  }
  return found;
}

function mergeNodes(nodes, roots, edit) {
  const removed = branchIds(nodes, roots);
  const partIds = [];
  const sourceIds = [];
  const remaining = [];
  for (const node of nodes) {
    if (!removed.has(node.id)) {
      remaining.push(node);
      continue;
    }
    const own = partIdsOf(node);
    partIds.push(...own);
    sourceIds.push(...(Array.isArray(node.sourcePartIds) ? node.sourcePartIds : own));
  }
  if (partIds.length < 2) fail(MESSAGES.mergeTwo);
  remaining.push({
    id: edit.newId,
    parentId: edit.parentId,
    name: edit.name,
    kind: 'merged',
    partIds: [edit.newId],
    sourcePartIds: [...new Set(sourceIds)],
  });
  return remaining;
}

/**
 * Applies one edit {action, nodeIds, parentId, name, newId} and returns the new node list
 * (changed nodes are copies); fails with the first rule the edit breaks.
 */
export function editModelTree(nodes, edit) {
  const action = edit?.action;
  const nodeIds = Array.isArray(edit?.nodeIds) ? edit.nodeIds : [];
  const parentId = edit?.parentId ?? null;
  const byId = indexById(nodes);
  const roots = rootsOf(nodes, byId, nodeIds);

  if (action === 'rename' && (nodeIds.length !== 1 || roots.length !== 1)) fail(MESSAGES.renameOne);
  if (action === 'move' && roots.length === 0) fail(MESSAGES.moveSome);
  if ((action === 'move' || action === 'create' || action === 'merge')
    && !destinationAllowed(byId, new Set(roots.map((root) => root.id)), parentId)) {
    fail(MESSAGES.destination);
  }
  if (!ACTIONS.has(action)) fail(MESSAGES.unsupported);

  let name = '';
  if (action !== 'move') {
    name = String(edit?.name ?? '').trim();
    if (name === '' || CONTROL_CHARACTER.test(name)) fail(MESSAGES.name);
  }
  const { newId } = edit;
  if ((action === 'create' || action === 'merge')
    && (!Number.isSafeInteger(newId) || newId >= 0 || byId.has(newId))) {
    fail(MESSAGES.newId);
  }

  if (action === 'merge') return mergeNodes(nodes, roots, { newId, parentId, name });
  const rootIds = new Set(roots.map((root) => root.id));
  if (action === 'rename') {
    return nodes.map((node) => (rootIds.has(node.id) ? { ...node, name } : node));
  }
  const newParent = action === 'move' ? parentId : newId;
  const result = nodes.map((node) => (rootIds.has(node.id) ? { ...node, parentId: newParent } : node));
  if (action === 'create') {
    result.push({ id: newId, parentId, name, kind: 'assembly', partIds: [] });
  }
  return result;
}
