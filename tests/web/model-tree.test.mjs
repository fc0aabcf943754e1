import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  editModelTree, selectedTreeRoots, treeDestinationAllowed, treeDestinationNodes,
} from '../../web/model-tree.mjs';

// Top (1) holds group A (2) with parts 3 and 4, group B (5) with part 6 and an empty group C
// (8); part 7 and merged node -1 (standing for source parts 10 and 11) lie at the top level.
const group = (id, parentId, name) => ({ id, parentId, name, kind: 'assembly', partIds: [] });
const solid = (id, parentId, name) => ({ id, parentId, name, kind: 'solid', partIds: [id] });
const TREE = [
  group(1, null, 'Top'),
  group(2, 1, 'A'),
  solid(3, 2, 'a3'),
  solid(4, 2, 'a4'),
  group(5, 1, 'B'),
  solid(6, 5, 'b6'),
  solid(7, null, 'loose'),
  group(8, 1, 'C'),
];
const MERGED = { id: -1, parentId: null, name: 'joined', kind: 'merged', partIds: [-1], sourcePartIds: [10, 11] };
const ids = (nodes) => nodes.map((node) => node.id);
const byId = (nodes, id) => nodes.find((node) => node.id === id);

const MESSAGES = {
  renameOne: '이름을 변경할 항목을 하나 선택하세요.',
  moveSome: '이동할 부품이나 그룹을 선택하세요.',
  destination: '선택한 항목이나 그 하위 항목으로 이동할 수 없습니다.',
  unsupported: '지원하지 않는 그룹 작업입니다.',
  name: '이름을 입력하세요. 줄바꿈과 제어 문자는 사용할 수 없습니다.',
  newId: '새 그룹의 식별자가 올바르지 않습니다.',
  mergeTwo: '합칠 부품을 두 개 이상 선택하세요. 그룹을 선택하면 그 안의 부품을 합칩니다.',
};

test('selected roots drop nodes below another selected node and keep node-list order', () => {
  assert.deepEqual(ids(selectedTreeRoots(TREE, [6, 3, 2, 1])), [1]);
  assert.deepEqual(ids(selectedTreeRoots(TREE, [6, 3, 7])), [3, 6, 7]);
  assert.deepEqual(ids(selectedTreeRoots(TREE, [4, 2])), [2]);
  assert.deepEqual(ids(selectedTreeRoots(TREE, [99])), []);
});

test('destinations: the top level, or a group outside the selection', () => {
  const cases = [
    [[3], null, true],
    [[3], 5, true],
    [[2], 2, false], // into itself
    [[1], 5, false], // into its own descendant
    [[3], 4, false], // a part is never a destination
    [[3], 99, false], // a node that does not exist
    [[], 8, true],
  ];
  for (const [selected, parentId, allowed] of cases) {
    assert.equal(treeDestinationAllowed(TREE, selected, parentId), allowed, `${selected} -> ${parentId}`);
  }
  assert.deepEqual(ids(treeDestinationNodes(TREE, [2])), [1, 5, 8]);
  assert.deepEqual(ids(treeDestinationNodes(TREE, [1])), []);
  assert.deepEqual(ids(treeDestinationNodes(TREE, [])), [1, 2, 5, 8]);
});

test('walks up the parent links stop at a cycle', () => {
  const cyclic = [group(1, 2, 'x'), group(2, 1, 'y'), solid(3, 1, 'p')];
  assert.deepEqual(ids(selectedTreeRoots(cyclic, [3])), [3]);
  assert.deepEqual(ids(selectedTreeRoots(cyclic, [1, 2])), []);
  assert.equal(treeDestinationAllowed(cyclic, [3], 1), true);
  assert.deepEqual(ids(treeDestinationNodes(cyclic, [3])), [1, 2]);
  const merged = editModelTree([...cyclic, solid(4, null, 'q')], { action: 'merge', nodeIds: [3, 4], name: 'm', newId: -1 });
  assert.deepEqual(byId(merged, -1).sourcePartIds, [3, 4]);
});

test('edit rules fail in order with their messages', () => {
  const cases = [
    ['rename of two items', { action: 'rename', nodeIds: [3, 4], name: 'x' }, MESSAGES.renameOne],
    ['rename of nothing', { action: 'rename', nodeIds: [], name: 'x' }, MESSAGES.renameOne],
    ['rename of an unknown node', { action: 'rename', nodeIds: [99], name: 'x' }, MESSAGES.renameOne],
    ['move of nothing', { action: 'move', nodeIds: [], parentId: 5 }, MESSAGES.moveSome],
    ['move into itself', { action: 'move', nodeIds: [2], parentId: 2 }, MESSAGES.destination],
    ['move below itself', { action: 'move', nodeIds: [1], parentId: 8 }, MESSAGES.destination],
    ['move onto a part', { action: 'move', nodeIds: [7], parentId: 3 }, MESSAGES.destination],
    ['group into the selection', { action: 'create', nodeIds: [2], parentId: 2, name: 'g', newId: -5 }, MESSAGES.destination],
    ['merge onto a part, bad name too', { action: 'merge', nodeIds: [3, 4], parentId: 6, name: '', newId: -5 }, MESSAGES.destination],
    ['unsupported action', { action: 'delete', nodeIds: [3] }, MESSAGES.unsupported],
    ['no action', { nodeIds: [3] }, MESSAGES.unsupported],
    ['empty name', { action: 'rename', nodeIds: [3], name: '' }, MESSAGES.name],
    ['blank name', { action: 'create', name: '  \u3000 ', newId: -5 }, MESSAGES.name],
    ['tab', { action: 'rename', nodeIds: [3], name: 'a\tb' }, MESSAGES.name],
    ['line feed', { action: 'rename', nodeIds: [3], name: 'a\nb' }, MESSAGES.name],
    ['U+007F', { action: 'rename', nodeIds: [3], name: 'a\u007fb' }, MESSAGES.name],
    ['U+0000', { action: 'create', name: 'a\u0000', newId: -5 }, MESSAGES.name],
    ['bad name before bad id', { action: 'create', name: '\r', newId: 3 }, MESSAGES.name],
    ['positive new id', { action: 'create', name: 'g', newId: 5 }, MESSAGES.newId],
    ['zero new id', { action: 'create', name: 'g', newId: 0 }, MESSAGES.newId],
    ['new id in use', { action: 'merge', nodeIds: [3, 4], name: 'g', newId: -1 }, MESSAGES.newId],
    ['fractional new id', { action: 'create', name: 'g', newId: -1.5 }, MESSAGES.newId],
    ['missing new id', { action: 'create', name: 'g' }, MESSAGES.newId],
    ['merge of one part', { action: 'merge', nodeIds: [3], name: 'm', newId: -5 }, MESSAGES.mergeTwo],
    ['merge of an empty group', { action: 'merge', nodeIds: [8], name: 'm', newId: -5 }, MESSAGES.mergeTwo],
    ['merge of a group with one part', { action: 'merge', nodeIds: [5], name: 'm', newId: -5 }, MESSAGES.mergeTwo],
  ];
  const tree = [...TREE, MERGED];
  for (const [label, edit, message] of cases) {
    assert.throws(() => editModelTree(tree, edit), { message }, label);
  }
});

test('rename trims blanks, renames only the root and leaves the input untouched', () => {
  const before = structuredClone(TREE);
  const result = editModelTree(TREE, { action: 'rename', nodeIds: [5], name: '  Frame \u00a0' });
  assert.equal(byId(result, 5).name, 'Frame');
  assert.deepEqual(result.filter((node) => node.id !== 5), TREE.filter((node) => node.id !== 5));
  assert.deepEqual(TREE, before);
});

test('move gives every root the destination and keeps the order', () => {
  const result = editModelTree(TREE, { action: 'move', nodeIds: [3, 2, 7], parentId: 8, name: '\n' });
  assert.deepEqual(ids(result), ids(TREE));
  assert.deepEqual(result.map((node) => node.parentId), [null, 8, 2, 2, 1, 5, 8, 1]);
  assert.deepEqual(editModelTree(TREE, { action: 'move', nodeIds: [6] }).find((n) => n.id === 6).parentId, null);
});

test('create wraps the roots in a new group, or makes an empty one', () => {
  const result = editModelTree(TREE, { action: 'create', nodeIds: [3, 6, 2], parentId: 1, name: ' New ', newId: -3 });
  assert.deepEqual(result.at(-1), { id: -3, parentId: 1, name: 'New', kind: 'assembly', partIds: [] });
  assert.deepEqual(result.filter((node) => node.parentId === -3).map((node) => node.id), [2, 6]);
  assert.equal(byId(result, 3).parentId, 2);
  const empty = editModelTree(TREE, { action: 'create', name: 'Empty', newId: -1 });
  assert.deepEqual(empty.slice(0, -1), TREE);
  assert.deepEqual(empty.at(-1), { id: -1, parentId: null, name: 'Empty', kind: 'assembly', partIds: [] });
});

test('merge removes the branches and appends one merged node', () => {
  const cases = [
    ['two parts', [3, 7], null, [3, 7], [1, 2, 4, 5, 6, 8, -1]],
    ['a group takes every part below it', [1], null, [3, 4, 6], [7, -1]],
    ['a group and a part inside it', [2, 4, 6], 8, [3, 4, 6], [1, 5, 7, 8, -1]],
    ['a merged part carries its source ids', [-1, 7], 5, [7, 10, 11], [1, 2, 3, 4, 5, 6, 8]],
  ];
  for (const [label, nodeIds, parentId, sourcePartIds, remaining] of cases) {
    const result = editModelTree([...TREE, MERGED], { action: 'merge', nodeIds, parentId, name: ' M ', newId: -9 });
    assert.deepEqual(ids(result), [...remaining, -9], label);
    assert.deepEqual(result.at(-1), {
      id: -9, parentId, name: 'M', kind: 'merged', partIds: [-9], sourcePartIds,
    }, label);
  }
});

test('merged source ids are listed once', () => {
  const twice = [solid(1, null, 'a'), { ...MERGED, parentId: null, sourcePartIds: [1, 2] }];
  const result = editModelTree(twice, { action: 'merge', nodeIds: [1, -1], name: 'm', newId: -2 });
  assert.deepEqual(result.at(-1).sourcePartIds, [1, 2]);
});
