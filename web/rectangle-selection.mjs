// Which drawn parts a screen rectangle selects. A window rectangle (dragged to the right)
// takes the parts that lie wholly inside it; a crossing rectangle (dragged to the left) takes
// every part that any of its triangles touches, also a triangle that spans the rectangle with
// no vertex inside it. The test runs in each mesh's own coordinates: the rectangle becomes a
// frustum there, so no vertex is transformed.

const INSIDE = -1e-8;

function ndcRectangle(rectangle, viewport) {
  return {
    left: (2 * rectangle.left) / viewport.width - 1,
    right: (2 * rectangle.right) / viewport.width - 1,
    top: 1 - (2 * rectangle.top) / viewport.height,
    bottom: 1 - (2 * rectangle.bottom) / viewport.height,
  };
}

// Maps the rectangle onto the whole clip square, then applies the camera.
function rectangleMatrix(ndc, camera, THREE) {
  const { left: l, right: r, top: t, bottom: b } = ndc;
  const crop = new THREE.Matrix4().set(
    2 / (r - l), 0, 0, -(r + l) / (r - l),
    0, 2 / (t - b), 0, -(t + b) / (t - b),
    0, 0, 1, 0,
    0, 0, 0, 1,
  );
  camera.updateMatrixWorld();
  return crop.multiply(camera.projectionMatrix).multiply(camera.matrixWorldInverse);
}

const distance = (plane, x, y, z) => plane.normal.x * x + plane.normal.y * y + plane.normal.z * z + plane.constant;

function allVerticesInside(planes, positions) {
  for (let vertex = 0; vertex < positions.count; vertex += 1) {
    const x = positions.getX(vertex);
    const y = positions.getY(vertex);
    const z = positions.getZ(vertex);
    for (const plane of planes) {
      if (distance(plane, x, y, z) < INSIDE) return false;
    }
  }
  return true;
}

// Clips the triangle against each plane in turn (Sutherland-Hodgman); true when anything is left.
function triangleTouches(planes, polygon) {
  let points = polygon;
  for (const plane of planes) {
    const next = [];
    for (let at = 0; at < points.length; at += 1) {
      const a = points[at];
      const b = points[(at + 1) % points.length];
      const da = distance(plane, a[0], a[1], a[2]);
      const db = distance(plane, b[0], b[1], b[2]);
      if (da >= INSIDE) next.push(a);
      if ((da > 0 && db < 0) || (da < 0 && db > 0)) {
        const t = da / (da - db);
        next.push([a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t]);
      }
    }
    if (next.length === 0) return false;
    points = next;
  }
  return true;
}

function anyTriangleTouches(planes, positions, index) {
  const count = index ? index.count : positions.count;
  const corner = (at) => {
    const vertex = index ? index.getX(at) : at;
    return [positions.getX(vertex), positions.getY(vertex), positions.getZ(vertex)];
  };
  for (let at = 0; at + 2 < count; at += 3) {
    if (triangleTouches(planes, [corner(at), corner(at + 1), corner(at + 2)])) return true;
  }
  return false;
}

/**
 * The part ids (`userData.partId`) of the meshes that `rectangle` {left, right, top, bottom,
 * crossing} (canvas pixels) selects in `viewport` {width, height}, in mesh order.
 */
export function rectanglePartIds(meshes, camera, rectangle, viewport, THREE) {
  const ndc = ndcRectangle(rectangle, viewport);
  if (!(ndc.right > ndc.left) || !(ndc.top > ndc.bottom)) return [];
  const view = rectangleMatrix(ndc, camera, THREE);
  const frustum = new THREE.Frustum();
  const toMesh = new THREE.Matrix4();
  const found = [];
  for (const mesh of meshes) {
    const geometry = mesh.geometry;
    const positions = geometry?.getAttribute('position');
    if (!positions || positions.count === 0) continue;
    mesh.updateWorldMatrix(true, false);
    frustum.setFromProjectionMatrix(toMesh.multiplyMatrices(view, mesh.matrixWorld));
    if (!geometry.boundingBox) geometry.computeBoundingBox();
    if (!frustum.intersectsBox(geometry.boundingBox)) continue;
    const matches = rectangle.crossing
      ? anyTriangleTouches(frustum.planes, positions, geometry.getIndex())
      : allVerticesInside(frustum.planes, positions);
    if (matches) found.push(mesh.userData.partId);
  }
  return found;
}
