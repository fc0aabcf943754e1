// The working frame of a model and the frame the STEP save carries. The applied frame maps
// source coordinates (millimetres, as read) to working coordinates; the pending origin and XYZ
// Euler angles (degrees) place a further frame in working coordinates, not applied yet.

const DEGREES = 180 / Math.PI;

const toArray = (value) => (Array.isArray(value) ? value : [value.x, value.y, value.z]);
const elementsOf = (matrix) => (Array.isArray(matrix) || ArrayBuffer.isView(matrix) ? matrix : matrix.elements);

/** L⁻¹ · applied, with L = translation(origin) · rotation(Euler XYZ of the degrees). */
export function sourceToWorkingMatrix(THREE, applied, origin, rotationDegrees) {
  const [x, y, z] = toArray(rotationDegrees).map((degrees) => Number(degrees) / DEGREES);
  const local = new THREE.Matrix4().compose(
    new THREE.Vector3(...toArray(origin).map(Number)),
    new THREE.Quaternion().setFromEuler(new THREE.Euler(x, y, z, 'XYZ')),
    new THREE.Vector3(1, 1, 1),
  );
  return local.invert().multiply(new THREE.Matrix4().fromArray(elementsOf(applied)));
}

/**
 * XYZ Euler angles in degrees of a rotation matrix (a Matrix4 or its 16 elements in column
 * order). atan2 throughout keeps the angles accurate near ±90 degrees, where asin is not.
 */
export function rotationDegreesFromMatrix(matrix) {
  const e = elementsOf(matrix);
  const R = (row, column) => e[4 * column + row];
  const c = Math.hypot(R(0, 0), R(0, 1));
  const y = Math.atan2(R(0, 2), c);
  if (c > 1e-12) {
    return [Math.atan2(-R(1, 2), R(2, 2)) * DEGREES, y * DEGREES, Math.atan2(-R(0, 1), R(0, 0)) * DEGREES];
  }
  return [Math.atan2(R(2, 1), R(1, 1)) * DEGREES, y * DEGREES, 0];
}

/** Where the new origin and axes lie in source coordinates: the save's frame. */
export function stepCoordinateFrame(sourceToWorking) {
  const inverse = sourceToWorking.clone().invert();
  const e = inverse.elements;
  return { originMm: [e[12], e[13], e[14]], rotationDegrees: rotationDegreesFromMatrix(inverse) };
}
