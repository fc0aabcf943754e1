// Joins the display meshes of several parts into one mesh and part record. Coordinates,
// normals and face ranges stay as they were: every part mesh sits directly in the model group
// without a transform of its own, so their vertices share one frame. Differently coloured
// parts keep their colours through one vertex-colour attribute.

function normalsOf(THREE, geometry) {
  const normals = geometry.getAttribute('normal');
  if (normals) return normals.array;
  const scratch = new THREE.BufferGeometry();
  scratch.setAttribute('position', geometry.getAttribute('position'));
  if (geometry.getIndex()) scratch.setIndex(geometry.getIndex());
  scratch.computeVertexNormals();
  return scratch.getAttribute('normal').array;
}

function indicesOf(geometry) {
  const index = geometry.getIndex();
  if (index) return index.array;
  return Uint32Array.from({ length: geometry.getAttribute('position').count }, (_, at) => at);
}

/**
 * One mesh and part record {part, mesh, included: true} from entries {part, mesh}; the
 * merged part takes `id`, `nodeId`, `name` and stands for `sourcePartIds` when saved.
 */
export function mergePreviewParts(THREE, entries, id, nodeId, name, sourcePartIds) {
  let vertexCount = 0;
  let indexCount = 0;
  for (const { mesh } of entries) {
    vertexCount += mesh.geometry.getAttribute('position').count;
    indexCount += indicesOf(mesh.geometry).length;
  }
  const positions = new Float32Array(vertexCount * 3);
  const normals = new Float32Array(vertexCount * 3);
  const colours = new Float32Array(vertexCount * 3);
  const indices = new Uint32Array(indexCount);
  const brepFaces = [];
  const edgeLists = [];
  const partColour = new THREE.Color();

  let vertexBase = 0;
  let indexBase = 0;
  for (const { part, mesh } of entries) {
    const geometry = mesh.geometry;
    const count = geometry.getAttribute('position').count;
    positions.set(geometry.getAttribute('position').array.subarray(0, count * 3), vertexBase * 3);
    normals.set(normalsOf(THREE, geometry).subarray(0, count * 3), vertexBase * 3);

    const own = geometry.getAttribute('color');
    if (own && own.itemSize === 3) {
      colours.set(own.array.subarray(0, count * 3), vertexBase * 3);
    } else {
      partColour.set(part.color || '#bfc7d1');
      for (let vertex = 0; vertex < count; vertex += 1) partColour.toArray(colours, (vertexBase + vertex) * 3);
    }

    const source = indicesOf(geometry);
    for (let at = 0; at < source.length; at += 1) indices[indexBase + at] = source[at] + vertexBase;
    const triangleBase = indexBase / 3;
    for (const face of Array.isArray(part.brepFaces) ? part.brepFaces : []) {
      brepFaces.push({ ...face, first: face.first + triangleBase, last: face.last + triangleBase });
    }
    edgeLists.push(geometry.userData?.straightEdges ?? null);

    vertexBase += count;
    indexBase += source.length;
  }

  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setAttribute('normal', new THREE.BufferAttribute(normals, 3));
  geometry.setAttribute('color', new THREE.BufferAttribute(colours, 3));
  geometry.setIndex(new THREE.BufferAttribute(indices, 1));
  // Edge picking derives the edges again when any part came without them.
  geometry.userData.straightEdges = edgeLists.every((edges) => edges != null)
    ? concatenate(edgeLists) : null;
  geometry.computeBoundingBox();
  geometry.computeBoundingSphere();

  const material = entries[0].mesh.material.clone();
  material.color?.set(0xffffff);
  material.vertexColors = true;
  material.emissive?.set(0x000000);
  material.emissiveIntensity = 0;

  const mesh = new THREE.Mesh(geometry, material);
  mesh.name = name;
  mesh.userData = { partId: id, nodeId };
  const part = {
    id,
    nodeId,
    name,
    sourcePartIds: [...sourcePartIds],
    color: entries[0].part.color,
    vertexCount,
    indexCount,
    triangleCount: indexCount / 3,
    brepFaces,
  };
  return { part, mesh, included: true };
}

function concatenate(lists) {
  const joined = new Float32Array(lists.reduce((sum, list) => sum + list.length, 0));
  let at = 0;
  for (const list of lists) {
    joined.set(list, at);
    at += list.length;
  }
  return joined;
}
