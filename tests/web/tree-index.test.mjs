import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildTreeIndex, visibleTreeRows, shownAncestor, ancestorIds, treeChanges, applyNodeChanges,
} from '../../web/tree-index.mjs';

const group = (id, parentId, name = `g${id}`) => ({ id, parentId, name, kind: 'assembly', partIds: [] });
const solid = (id, parentId, name = `p${id}`) => ({ id, parentId, name, kind: 'solid', partIds: [id] });
const TREE = [group(1, null), group(2, 1), solid(3, 2), solid(4, 2), solid(5, 1), solid(6, null), group(7, 99)];
const PARTS = new Set([3, 4, 5, 6]);
const index = (nodes, parts = PARTS) => buildTreeIndex(nodes, (id) => parts.has(id));
const rowIds = (rows) => rows.map((row) => [row.node.id, row.depth]);

test('branch parts: own existing parts first, then the children in order, each once', () => {
  const merged = { id: 8, parentId: 1, name: 'm', kind: 'merged', partIds: [3, 42] };
  const { descendantPartIds, childrenByParent, nodeById } = index([...TREE, merged]);
  assert.deepEqual(descendantPartIds.get(1), [3, 4, 5]);
  assert.deepEqual(descendantPartIds.get(2), [3, 4]);
  assert.deepEqual(descendantPartIds.get(8), [3], 'a part that does not exist is left out');
  assert.deepEqual(descendantPartIds.get(7), []);
  assert.deepEqual(childrenByParent.get(null), [1, 6]);
  assert.deepEqual(childrenByParent.get(99), [7]);
  assert.deepEqual(nodeById.get(7).partIds, []);
  assert.deepEqual(index([{ id: 1, parentId: null, name: 'x', kind: 'solid', partIds: 'no' }]).nodeById.get(1).partIds, []);
});

test('a cycle in the parent links ends the walks', () => {
  const cyclic = [group(1, 3), group(2, 1), group(3, 2), solid(4, 2), solid(5, 5)];
  const { descendantPartIds, nodeById, childrenByParent } = index(cyclic, new Set([4, 5]));
  assert.deepEqual(descendantPartIds.get(1), [4]);
  assert.deepEqual(descendantPartIds.get(5), [5]);
  assert.deepEqual(visibleTreeRows(nodeById, childrenByParent, new Set([1, 2, 3])), []);
  assert.equal(shownAncestor(nodeById, 4, new Set([99])), null);
  assert.deepEqual(ancestorIds(nodeById, 4), [2, 1, 3]);
});

test('a chain deeper than the call stack is indexed and shown', () => {
  const depth = 20000;
  const nodes = Array.from({ length: depth }, (_, i) => (i === depth - 1 ? solid(i + 1, i) : group(i + 1, i || null)));
  const { descendantPartIds, nodeById, childrenByParent } = index(nodes, new Set([depth]));
  assert.deepEqual(descendantPartIds.get(1), [depth]);
  const rows = visibleTreeRows(nodeById, childrenByParent, new Set(nodes.map((node) => node.id)));
  assert.equal(rows.length, depth);
  assert.equal(rows.at(-1).depth, depth - 1);
});

test('rows: depth first, into expanded nodes only, never below a missing parent', () => {
  const { nodeById, childrenByParent } = index(TREE);
  assert.deepEqual(rowIds(visibleTreeRows(nodeById, childrenByParent, new Set())), [[1, 0], [6, 0]]);
  assert.deepEqual(rowIds(visibleTreeRows(nodeById, childrenByParent, new Set([1]))), [[1, 0], [2, 1], [5, 1], [6, 0]]);
  assert.deepEqual(rowIds(visibleTreeRows(nodeById, childrenByParent, new Set([1, 2, 99]))),
    [[1, 0], [2, 1], [3, 2], [4, 2], [5, 1], [6, 0]]);
  assert.deepEqual(rowIds(visibleTreeRows(nodeById, childrenByParent, new Set([2]))), [[1, 0], [6, 0]]);
  const shown = new Set([1, 6]);
  assert.equal(shownAncestor(nodeById, 3, shown).id, 1);
  assert.equal(shownAncestor(nodeById, 6, shown).id, 6);
  assert.equal(shownAncestor(nodeById, 7, shown), null);
});

test('changes list new, renamed and moved nodes, then removed ones; unchanged edits list nothing', () => {
  const { nodeById } = index(TREE);
  assert.deepEqual(treeChanges(nodeById, TREE), []);
  assert.deepEqual(treeChanges(nodeById, TREE.map((node) => ({ ...node }))), []);
  const result = [
    group(1, null), { ...group(2, 1), name: 'renamed' }, solid(3, 2), { ...solid(4, 2), parentId: -1 },
    solid(6, null), group(7, 99), group(-1, 1, 'new'),
  ];
  assert.deepEqual(treeChanges(nodeById, result), [result[1], result[3], result[6], { id: 5, removed: true }]);
});

test('applying changes replaces in place, appends new nodes and deletes removed ones', () => {
  const { nodeById } = index(TREE);
  const removed = applyNodeChanges(nodeById, [{ id: 2, removed: true }, { id: 3, removed: true }, group(-1, 1, 'n')]);
  assert.deepEqual(removed.map((node) => node.id), [1, 4, 5, 6, 7, -1]);
  // Undoing brings the nodes back after their former siblings.
  const restored = applyNodeChanges(index(removed).nodeById, [group(2, 1), solid(3, 2), { id: -1, removed: true }]);
  assert.deepEqual(restored.map((node) => node.id), [1, 4, 5, 6, 7, 2, 3]);
  const renamed = applyNodeChanges(nodeById, [{ ...solid(5, 1), name: 'x' }]);
  assert.deepEqual(renamed.map((node) => node.id), [1, 2, 3, 4, 5, 6, 7]);
  assert.equal(renamed[4].name, 'x');
});
