// The index of a model tree that the editor rebuilds after every change: nodes by id,
// children by parent, the parts of each branch, and the rows that are shown. Pure functions;
// every walk is iterative and stops at a node already on its way, so deep or cyclic parent
// links can neither overflow the stack nor hang the page.

const parentOf = (node) => node?.parentId ?? null;

/**
 * {nodeById, childrenByParent, descendantPartIds} of a node list; `hasPart(id)` tells which
 * part ids exist. A node's branch parts are its own existing parts, then its children's in
 * child order, each once; a node met again inside its own branch contributes nothing.
 * Nodes and part lists are shared with the input where they can be: callers never change them.
 */
export function buildTreeIndex(nodes, hasPart) {
  const nodeById = new Map();
  for (const source of nodes) {
    nodeById.set(source.id, Array.isArray(source.partIds) ? source : { ...source, partIds: [] });
  }
  const childrenByParent = new Map();
  for (const node of nodeById.values()) {
    const parent = parentOf(node);
    const siblings = childrenByParent.get(parent);
    if (siblings) siblings.push(node.id);
    else childrenByParent.set(parent, [node.id]);
  }

  const descendantPartIds = new Map();
  const active = new Set();
  const finish = (id) => {
    const own = nodeById.get(id).partIds;
    const existing = own.every(hasPart) ? own : own.filter(hasPart);
    const children = childrenByParent.get(id);
    if (!children && existing.length < 2) {
      descendantPartIds.set(id, existing);
      return;
    }
    const parts = new Set(existing);
    for (const child of children || []) {
      for (const partId of descendantPartIds.get(child) || []) parts.add(partId);
    }
    descendantPartIds.set(id, [...parts]);
  };
  for (const start of nodeById.keys()) {
    if (descendantPartIds.has(start)) continue;
    const stack = [[start, 0]];
    active.add(start);
    while (stack.length > 0) {
      const frame = stack[stack.length - 1];
      const children = childrenByParent.get(frame[0]) || [];
      if (frame[1] < children.length) {
        const child = children[frame[1]];
        frame[1] += 1;
        if (!descendantPartIds.has(child) && !active.has(child)) {
          active.add(child);
          stack.push([child, 0]);
        }
        continue;
      }
      finish(frame[0]);
      active.delete(frame[0]);
      stack.pop();
    }
  }
  return { nodeById, childrenByParent, descendantPartIds };
}

/** The rows shown, {node, depth}: depth first from the top level, into expanded nodes only. */
export function visibleTreeRows(nodeById, childrenByParent, expandedIds) {
  const rows = [];
  const stack = [[childrenByParent.get(null) || [], 0, 0]];
  while (stack.length > 0) {
    const frame = stack[stack.length - 1];
    const [ids, , depth] = frame;
    if (frame[1] >= ids.length) {
      stack.pop();
      continue;
    }
    const id = ids[frame[1]];
    frame[1] += 1;
    const node = nodeById.get(id);
    rows.push({ node, depth });
    if (expandedIds.has(id)) stack.push([childrenByParent.get(id) || [], 0, depth + 1]);
  }
  return rows;
}

/** The node itself when it is in `shownIds`, else its nearest ancestor that is, else null. */
export function shownAncestor(nodeById, id, shownIds) {
  const seen = new Set();
  let node = nodeById.get(id);
  while (node && !seen.has(node.id)) {
    if (shownIds.has(node.id)) return node;
    seen.add(node.id);
    node = nodeById.get(parentOf(node));
  }
  return null;
}

/** Every ancestor of a node (not the node), nearest first. */
export function ancestorIds(nodeById, id) {
  const found = [];
  const seen = new Set([id]);
  let parent = parentOf(nodeById.get(id));
  while (parent !== null && nodeById.has(parent) && !seen.has(parent)) {
    found.push(parent);
    seen.add(parent);
    parent = parentOf(nodeById.get(parent));
  }
  return found;
}

/**
 * The changes from the current tree to `result`: every node that is new or whose name or
 * parent changed, then {id, removed: true} for every node that is gone.
 */
export function treeChanges(nodeById, result) {
  const changes = [];
  const kept = new Set();
  for (const node of result) {
    kept.add(node.id);
    const old = nodeById.get(node.id);
    if (!old || old.name !== node.name || parentOf(old) !== parentOf(node)) changes.push(node);
  }
  for (const id of nodeById.keys()) {
    if (!kept.has(id)) changes.push({ id, removed: true });
  }
  return changes;
}

/** The node list after `changes`: a removed record deletes, any other replaces or appends. */
export function applyNodeChanges(nodeById, changes) {
  const next = new Map(nodeById);
  for (const change of changes) {
    if (change.removed) next.delete(change.id);
    else next.set(change.id, change);
  }
  return [...next.values()];
}
