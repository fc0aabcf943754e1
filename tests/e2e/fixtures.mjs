// Small STEP files written by code for the browser tests.

import { stepText } from '../support/step-text.mjs';

const number = (value) => (Number.isInteger(value) ? `${value}.` : String(value));
const stepString = (text) => `'${String(text).replaceAll("'", "''")}'`;

// One cube part of the given edge length (mm) as an AP214 file; the product takes `name`
// (ASCII only: other characters would need STEP's \X2\ escapes).
export function boxStep(name, size = 40) {
  const lines = [];
  let next = 1;
  const add = (text) => {
    const id = next;
    next += 1;
    lines.push(`#${id}=${text};`);
    return `#${id}`;
  };
  const point = (p) => add(`CARTESIAN_POINT('',(${p.map(number).join(',')}))`);
  const direction = (d) => add(`DIRECTION('',(${d.map(number).join(',')}))`);
  const placement = (origin, axis, ref) => add(`AXIS2_PLACEMENT_3D('',${point(origin)},${direction(axis)},${direction(ref)})`);

  const context = add("APPLICATION_CONTEXT('automotive_design')");
  add(`APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,${context})`);
  const productContext = add(`PRODUCT_CONTEXT('',${context},'mechanical')`);
  const product = add(`PRODUCT(${stepString(name)},${stepString(name)},'',(${productContext}))`);
  const formation = add(`PRODUCT_DEFINITION_FORMATION('','',${product})`);
  const definitionContext = add(`PRODUCT_DEFINITION_CONTEXT('part definition',${context},'design')`);
  const definition = add(`PRODUCT_DEFINITION('design','',${formation},${definitionContext})`);
  const definitionShape = add(`PRODUCT_DEFINITION_SHAPE('','',${definition})`);
  const lengthUnit = add('( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) )');
  const angleUnit = add('( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) )');
  const solidAngleUnit = add('( NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT() )');
  const uncertainty = add(`UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),${lengthUnit},'distance_accuracy_value','confusion accuracy')`);
  const geometricContext = add(`( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((${uncertainty})) GLOBAL_UNIT_ASSIGNED_CONTEXT((${lengthUnit},${angleUnit},${solidAngleUnit})) REPRESENTATION_CONTEXT('Context #1','3D Context with UNIT and UNCERTAINTY') )`);

  // Corner i has x, y, z = bits 0, 1, 2 of i; faces list their corners counter-clockwise
  // seen from outside.
  const corners = Array.from({ length: 8 }, (_, i) => [i & 1, (i >> 1) & 1, (i >> 2) & 1].map((bit) => bit * size));
  const faces = [
    { corners: [0, 2, 3, 1], normal: [0, 0, -1] },
    { corners: [4, 5, 7, 6], normal: [0, 0, 1] },
    { corners: [0, 1, 5, 4], normal: [0, -1, 0] },
    { corners: [2, 6, 7, 3], normal: [0, 1, 0] },
    { corners: [0, 4, 6, 2], normal: [-1, 0, 0] },
    { corners: [1, 3, 7, 5], normal: [1, 0, 0] },
  ];
  const vertices = corners.map((corner) => add(`VERTEX_POINT('',${point(corner)})`));
  const edges = new Map();
  const edgeFor = (a, b) => {
    const key = a < b ? `${a}-${b}` : `${b}-${a}`;
    if (!edges.has(key)) {
      const [from, to] = a < b ? [a, b] : [b, a];
      const delta = corners[to].map((value, axis) => value - corners[from][axis]);
      const vector = add(`VECTOR('',${direction(delta.map((d) => d / size))},${number(size)})`);
      const line = add(`LINE('',${point(corners[from])},${vector})`);
      edges.set(key, { from, curve: add(`EDGE_CURVE('',${vertices[from]},${vertices[to]},${line},.T.)`) });
    }
    const edge = edges.get(key);
    return add(`ORIENTED_EDGE('',*,*,${edge.curve},${edge.from === a ? '.T.' : '.F.'})`);
  };
  const faceIds = faces.map((face) => {
    const loopEdges = face.corners.map((corner, i) => edgeFor(corner, face.corners[(i + 1) % 4]));
    const loop = add(`EDGE_LOOP('',(${loopEdges.join(',')}))`);
    const bound = add(`FACE_OUTER_BOUND('',${loop},.T.)`);
    const [a, b] = face.corners;
    const ref = corners[b].map((value, axis) => (value - corners[a][axis]) / size);
    const plane = add(`PLANE('',${placement(corners[a], face.normal, ref)})`);
    return add(`ADVANCED_FACE('',(${bound}),${plane},.T.)`);
  });
  const shell = add(`CLOSED_SHELL('',(${faceIds.join(',')}))`);
  const solid = add(`MANIFOLD_SOLID_BREP(${stepString(name)},${shell})`);
  const origin = placement([0, 0, 0], [0, 0, 1], [1, 0, 0]);
  const representation = add(`ADVANCED_BREP_SHAPE_REPRESENTATION('',(${origin},${solid}),${geometricContext})`);
  add(`SHAPE_DEFINITION_REPRESENTATION(${definitionShape},${representation})`);

  return stepText(
    [
      "FILE_DESCRIPTION(('box'),'2;1');",
      `FILE_NAME('box.step','2026-01-01T00:00:00',(''),(''),'tessora tests','','');`,
      "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));",
    ],
    lines,
  );
}
