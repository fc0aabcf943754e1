// Whole STEP files from the writer, with bodies in the translator's form copied in, read back by
// Open CASCADE: shapes, validity, volumes, placements, names and colours.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "occt_step.hpp"
#include "solidworks/precise_body.hpp"
#include "solidworks/step_writer.hpp"

namespace tessora::solidworks {
namespace {

struct V3 {
  double x = 0, y = 0, z = 0;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(V3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
// Divides by the length without a check, so a zero vector would give NaN components. The callers
// pass only edges between distinct vertices and normals of corners that are not straight.
V3 unit(V3 a) {
  const double l = length(a);
  return {a.x / l, a.y / l, a.z / l};
}

struct Rgb {
  double r = 0, g = 0, b = 0;
};

// A body text written the way the translator writes one: entities numbered from #1, geometry
// before what refers to it, colour chains of eight entities, the representation with the
// context "$", then the unit and the tolerance.
class BodyText {
 public:
  // Returns the number just given to the entity, which is the only way a caller learns it.
  // Whatever an entity refers to must therefore be emitted first, and this keeps references
  // pointing backwards.
  std::uint64_t emit(const std::string& entity) {
    entities_ += "#" + std::to_string(next_) + "=" + entity + ";\n";
    return next_++;
  }
  std::uint64_t point(V3 p) { return emit("CARTESIAN_POINT(''," + step_vector(p.x, p.y, p.z) + ")"); }
  std::uint64_t direction(V3 d) { return emit("DIRECTION(''," + step_vector(d.x, d.y, d.z) + ")"); }
  // `n` is the number of the previous link, so each entity wraps the one before it and the last
  // ties the chain to `item`. Nothing is shared between calls: two items of the same colour get
  // two full chains, sixteen entities in all.
  std::uint64_t styled_item(std::uint64_t item, Rgb c) {
    auto n = emit("COLOUR_RGB(''," + step_real(c.r) + "," + step_real(c.g) + "," + step_real(c.b) + ")");
    n = emit("FILL_AREA_STYLE_COLOUR(''," + ref(n) + ")");
    n = emit("FILL_AREA_STYLE('',(" + ref(n) + "))");
    n = emit("SURFACE_STYLE_FILL_AREA(" + ref(n) + ")");
    n = emit("SURFACE_SIDE_STYLE('',(" + ref(n) + "))");
    n = emit("SURFACE_STYLE_USAGE(.BOTH.," + ref(n) + ")");
    n = emit("PRESENTATION_STYLE_ASSIGNMENT((" + ref(n) + "))");
    return emit("STYLED_ITEM('',(" + ref(n) + ")," + ref(item) + ")");
  }
  static std::string ref(std::uint64_t n) { return "#" + std::to_string(n); }
  // Joins the references with commas and no brackets, so {4, 7} gives "#4,#7" and an empty list
  // gives an empty string. The caller writes the parentheses.
  static std::string refs(const std::vector<std::uint64_t>& numbers) {
    std::string out;
    for (auto n : numbers) out += (out.empty() ? "" : ",") + ref(n);
    return out;
  }

  // Closes the body: optional body colour on every item, the representation, the tolerance.
  PreciseBody finish(const std::string& kind, const std::vector<std::uint64_t>& items, std::optional<Rgb> colour,
                     double tolerance_mm) {
    // The chains refer to the items and so follow them, but they come before the representation.
    if (colour) {
      for (auto item : items) styled_item(item, *colour);
    }
    emit(kind + "('',(" + refs(items) + "),$)");
    // A tolerance of 0 leaves out both the unit and the uncertainty entity, so the body text then
    // ends with the representation.
    if (tolerance_mm > 0) {
      const auto unit = emit("(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))");
      emit("UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(" + step_real(tolerance_mm) + ")," + ref(unit) +
           ",'distance_accuracy_value','Parasolid tolerance')");
    }
    PreciseBody body;
    body.step_text = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n" + entities_ + "ENDSEC;\nEND-ISO-10303-21;\n";
    // Copies what write_faces has collected so far, so the faces must be written before this call.
    // A wire body leaves the list empty.
    body.faces = faces;
    return body;
  }

  // Pairs of an ADVANCED_FACE number and a face id, added by write_faces.
  std::vector<PreciseFace> faces;

 private:
  std::string entities_;
  std::uint64_t next_ = 1;
};

// Vertices and faces (vertex loops counter-clockwise seen from outside) of a polyhedron.
struct Polyhedron {
  std::vector<V3> vertices;
  std::vector<std::vector<int>> faces;
};

// `lo` must be below `hi` on every axis. Swapping the two on one axis would mirror the box and
// turn its loops clockwise, so the computed normals would point inwards.
Polyhedron box(V3 lo, V3 hi) {
  Polyhedron p;
  // The bits of `i` choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. Vertex 5 (binary
  // 101) is thus (hi.x, lo.y, hi.z).
  for (int i = 0; i < 8; ++i) {
    p.vertices.push_back({i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
  }
  // The order is low x, high x, low y, high y, low z, high z. The tests rely on it: face colour
  // key 2 means the low y side, and removing the last face opens the top.
  p.faces = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  return p;
}

// Writes the vertices, edges and planar faces; face k gets the id 100 + k and, when `face_colours`
// holds k, its own colour chain after its ADVANCED_FACE. Returns the ADVANCED_FACE numbers.
std::vector<std::uint64_t> write_faces(BodyText& body, const Polyhedron& p, const std::map<int, Rgb>& face_colours = {}) {
  std::vector<std::uint64_t> vertices;
  for (V3 v : p.vertices) vertices.push_back(body.emit("VERTEX_POINT(''," + BodyText::ref(body.point(v)) + ")"));
  // Finds an edge again when the neighbouring face reaches it. Both faces then use one EDGE_CURVE,
  // which joins them in the shell; a box gets 12 curves for its 24 loop sides.
  std::map<std::pair<int, int>, std::uint64_t> edges;
  const auto edge = [&](int a, int b) {
    // Sorting the pair makes a-b and b-a the same key. It also fixes the direction of the curve,
    // from the lower index to the higher, which the orientation flag of ORIENTED_EDGE depends on.
    const std::pair key{std::min(a, b), std::max(a, b)};
    if (auto found = edges.find(key); found != edges.end()) return found->second;
    const V3 from = p.vertices[key.first], to = p.vertices[key.second];
    const auto dir = body.direction(unit(to - from));
    const auto vector = body.emit("VECTOR(''," + BodyText::ref(dir) + "," + step_real(length(to - from)) + ")");
    const auto line = body.emit("LINE(''," + BodyText::ref(body.point(from)) + "," + BodyText::ref(vector) + ")");
    const auto curve = body.emit("EDGE_CURVE(''," + BodyText::ref(vertices[key.first]) + "," +
                                 BodyText::ref(vertices[key.second]) + "," + BodyText::ref(line) + ",.T.)");
    return edges[key] = curve;
  };
  std::vector<std::uint64_t> faces;
  for (std::size_t k = 0; k < p.faces.size(); ++k) {
    const auto& loop = p.faces[k];
    std::vector<std::uint64_t> oriented;
    for (std::size_t i = 0; i < loop.size(); ++i) {
      // The modulo closes the loop, as the last vertex pairs with the first.
      const int a = loop[i], b = loop[(i + 1) % loop.size()];
      const auto e = edge(a, b);
      // The flag tells whether the loop runs along the stored curve. For the loop 0, 4, 6, 2 the
      // sides 0-4 and 4-6 give .T., while 6-2 and 2-0 give .F.
      oriented.push_back(body.emit("ORIENTED_EDGE('',*,*," + BodyText::ref(e) + "," + (a < b ? ".T." : ".F.") + ")"));
    }
    const auto edge_loop = body.emit("EDGE_LOOP('',(" + BodyText::refs(oriented) + "))");
    const auto bound = body.emit("FACE_OUTER_BOUND(''," + BodyText::ref(edge_loop) + ",.T.)");
    const V3 o = p.vertices[loop[0]];
    // The right-hand rule on the first three vertices points outwards because the loop is
    // counter-clockwise from outside. For face 0 of a box, (0,0,1) × (0,1,1) gives (-1,0,0). The
    // three must not lie on one line, and the corner at the second must be convex.
    const V3 normal = unit(cross(p.vertices[loop[1]] - o, p.vertices[loop[2]] - o));
    // The reference direction runs along the first edge, so it lies in the plane and is
    // perpendicular to the normal.
    const auto axis = body.emit("AXIS2_PLACEMENT_3D(''," + BodyText::ref(body.point(o)) + "," +
                                BodyText::ref(body.direction(normal)) + "," +
                                BodyText::ref(body.direction(unit(p.vertices[loop[1]] - o))) + ")");
    const auto plane = body.emit("PLANE(''," + BodyText::ref(axis) + ")");
    const auto face = body.emit("ADVANCED_FACE('',(" + BodyText::ref(bound) + ")," + BodyText::ref(plane) + ",.T.)");
    faces.push_back(face);
    // The id counts from 100 in each call, so a body built from two calls, such as the hollow one,
    // holds ids 100 to 105 twice.
    body.faces.push_back({face, static_cast<std::int64_t>(100 + k)});
    if (auto c = face_colours.find(static_cast<int>(k)); c != face_colours.end()) body.styled_item(face, c->second);
  }
  return faces;
}

// Face colour chains are written with the faces, and the chain for the solid follows in finish.
// Without `colour` the solid itself gets no style.
PreciseBody solid_box(V3 lo, V3 hi, std::optional<Rgb> colour = {}, const std::map<int, Rgb>& face_colours = {}) {
  BodyText body;
  const auto faces = write_faces(body, box(lo, hi), face_colours);
  const auto shell = body.emit("CLOSED_SHELL('',(" + BodyText::refs(faces) + "))");
  const auto solid = body.emit("MANIFOLD_SOLID_BREP(''," + BodyText::ref(shell) + ")");
  return body.finish("ADVANCED_BREP_SHAPE_REPRESENTATION", {solid}, colour, 1e-2);
}

void expect_near_rgb(const std::optional<occt_step::Rgb>& got, Rgb want, const std::string& what) {
  // Stops before an empty optional is dereferenced. It returns from this helper only, and the
  // calling test goes on.
  ASSERT_TRUE(got) << what << ": no colour";
  EXPECT_NEAR(got->r, want.r, 1e-6) << what;
  EXPECT_NEAR(got->g, want.g, 1e-6) << what;
  EXPECT_NEAR(got->b, want.b, 1e-6) << what;
}

// The checks every file must pass: read without a failed entity, shapes valid.
occt_step::Readback read_clean(const std::string& text) {
  // The checks below are EXPECTs, so the result is returned even after a failure and the test can
  // still report what was read.
  auto back = occt_step::read_step(text);
  EXPECT_TRUE(back.loaded) << back.failure;
  EXPECT_EQ(back.load_fails, 0) << back.failure;
  EXPECT_EQ(back.transfer_fails, 0) << back.failure;
  EXPECT_TRUE(back.valid);
  return back;
}

TEST(StepFileInOpenCascade, PartWithAColouredBody) {
  StepWriter writer;
  const auto block = writer.body_product("Block", solid_box({0, 0, 0}, {10, 20, 30}, Rgb{1, 0.5, 0}, {{2, Rgb{0, 0, 1}}}));
  // `*block` is used further down, so a refused body has to end the test here.
  ASSERT_TRUE(block) << block.error().message();
  const auto part = writer.product("Bracket");
  ASSERT_TRUE(writer.place_component(part, *block, "Block", kIdentityPlacement));
  const auto back = read_clean(std::move(writer).finish());
  EXPECT_EQ(back.roots, 1);
  EXPECT_EQ(back.solids, 1);
  EXPECT_EQ(back.faces, 6);
  EXPECT_EQ(back.edges, 12);
  EXPECT_NEAR(back.volume, 6000, 6000 * 1e-9);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(back.box[i], 0, 1e-6);
    // The first three values of the box are the minima and the last three the maxima, here 10, 20
    // and 30.
    EXPECT_NEAR(back.box[3 + i], 10.0 * (i + 1), 1e-6);
  }
  EXPECT_EQ(back.assembly_names, std::vector<std::string>{"Bracket"});
  EXPECT_EQ(back.component_names, std::vector<std::string>{"Block"});
  ASSERT_EQ(back.parts.size(), 1u);
  EXPECT_EQ(back.parts[0].name, "Block");
  expect_near_rgb(back.parts[0].colour, {1, 0.5, 0}, "body colour");
  // Only the face with a chain of its own is listed; the other five do not repeat the body colour.
  ASSERT_EQ(back.parts[0].face_colours.size(), 1u);
  expect_near_rgb(back.parts[0].face_colours[0].second, {0, 0, 1}, "face colour");
}

TEST(StepFileInOpenCascade, SolidWithAVoid) {
  BodyText body;
  const auto outer = write_faces(body, box({-10, -10, -10}, {10, 10, 10}));
  const auto inner = write_faces(body, box({-2, -3, -4}, {2, 3, 4}));
  const auto outer_shell = body.emit("CLOSED_SHELL('',(" + BodyText::refs(outer) + "))");
  const auto inner_shell = body.emit("CLOSED_SHELL('',(" + BodyText::refs(inner) + "))");
  // The inner box is written with its normals outwards like any other, and .F. reverses the shell
  // so that they point into the cavity, away from the material.
  const auto void_shell = body.emit("ORIENTED_CLOSED_SHELL('',*," + BodyText::ref(inner_shell) + ",.F.)");
  const auto solid = body.emit("BREP_WITH_VOIDS(''," + BodyText::ref(outer_shell) + ",(" + BodyText::ref(void_shell) + "))");
  StepWriter writer;
  ASSERT_TRUE(writer.body_product("Hollow", body.finish("ADVANCED_BREP_SHAPE_REPRESENTATION", {solid}, {}, 1e-3)));
  const auto back = read_clean(std::move(writer).finish());
  EXPECT_EQ(back.solids, 1);
  EXPECT_EQ(back.shells, 2);
  EXPECT_EQ(back.faces, 12);
  // The outer cube holds 20³ = 8000 and the cavity 4 × 6 × 8 = 192, which leaves 7808.
  EXPECT_NEAR(back.volume, 8000 - 4 * 6 * 8, 1e-6);
  ASSERT_EQ(back.parts.size(), 1u);
  EXPECT_EQ(back.parts[0].name, "Hollow");
  EXPECT_FALSE(back.parts[0].colour);
}

TEST(StepFileInOpenCascade, AssemblyOfPlacedBodies) {
  StepWriter writer;
  const auto a = writer.body_product("\xEB\xB3\xB8\xEC\xB2\xB4 A", solid_box({0, 0, 0}, {10, 10, 10}, Rgb{0.2, 0.4, 0.6}));
  const auto b = writer.body_product("Body 'B'", solid_box({0, 0, 0}, {4, 2, 1}));
  ASSERT_TRUE(a && b);
  const auto root = writer.product("Unit");
  // A moved by (100, 0, 0); B turned a quarter about Z (X to Y) and lifted by 50.
  ASSERT_TRUE(writer.place_component(root, *a, "A-1", {1, 0, 0, 100, 0, 1, 0, 0, 0, 0, 1, 0}));
  ASSERT_TRUE(writer.place_component(root, *b, "B-1", {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 50}));
  // The determinant is -1, so the placement is refused. The two solids and two component names
  // expected below also show that it left nothing in the file.
  EXPECT_FALSE(writer.place_component(root, *b, "mirror", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0}));
  const auto back = read_clean(std::move(writer).finish());
  EXPECT_EQ(back.roots, 1);
  EXPECT_EQ(back.solids, 2);
  EXPECT_NEAR(back.volume, 1000 + 8, 1e-6);
  // A covers x 100 to 110, y 0 to 10 and z 0 to 10. The turn takes B's 4 × 2 × 1 box to x -2 to 0
  // and y 0 to 4, and the lift to z 50 to 51. The array is the box around both.
  const std::array<double, 6> box{-2, 0, 0, 110, 10, 51};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(back.box[i], box[i], 1e-6) << i;
  EXPECT_EQ(back.assembly_names, std::vector<std::string>{"Unit"});
  EXPECT_EQ(back.component_names, (std::vector<std::string>{"A-1", "B-1"}));
  ASSERT_EQ(back.parts.size(), 2u);
  EXPECT_EQ(back.parts[0].name, "\xEB\xB3\xB8\xEC\xB2\xB4 A");
  expect_near_rgb(back.parts[0].colour, {0.2, 0.4, 0.6}, "body A");
  EXPECT_EQ(back.parts[1].name, "Body 'B'");
}

TEST(StepFileInOpenCascade, SheetAndWireBodies) {
  BodyText sheet;
  Polyhedron open = box({0, 0, 0}, {3, 3, 3});
  open.faces.pop_back();  // no lid
  const auto faces = write_faces(sheet, open);
  const auto shell = sheet.emit("OPEN_SHELL('',(" + BodyText::refs(faces) + "))");
  const auto model = sheet.emit("SHELL_BASED_SURFACE_MODEL('',(" + BodyText::ref(shell) + "))");

  BodyText wire;
  // The face list is empty: write_faces creates edges only while walking faces, so the loop below
  // writes the three edges itself.
  const Polyhedron triangle{{{0, 0, 0}, {5, 0, 0}, {0, 5, 0}}, {}};
  std::vector<std::uint64_t> vertices, edges;
  for (V3 v : triangle.vertices) vertices.push_back(wire.emit("VERTEX_POINT(''," + BodyText::ref(wire.point(v)) + ")"));
  for (int i = 0; i < 3; ++i) {
    const V3 from = triangle.vertices[i], to = triangle.vertices[(i + 1) % 3];
    const auto vector = wire.emit("VECTOR(''," + BodyText::ref(wire.direction(unit(to - from))) + "," +
                                  step_real(length(to - from)) + ")");
    const auto line = wire.emit("LINE(''," + BodyText::ref(wire.point(from)) + "," + BodyText::ref(vector) + ")");
    // Each curve runs from vertex i to the next, and no second face uses it, so no sorting or
    // orientation flag is needed.
    edges.push_back(wire.emit("EDGE_CURVE(''," + BodyText::ref(vertices[i]) + "," + BodyText::ref(vertices[(i + 1) % 3]) +
                              "," + BodyText::ref(line) + ",.T.)"));
  }
  const auto set = wire.emit("CONNECTED_EDGE_SET('',(" + BodyText::refs(edges) + "))");
  const auto wireframe = wire.emit("EDGE_BASED_WIREFRAME_MODEL('',(" + BodyText::ref(set) + "))");

  StepWriter writer;
  // The tolerance of 0 covers a body text without its own unit and uncertainty entities.
  const auto s = writer.body_product("Sheet", sheet.finish("MANIFOLD_SURFACE_SHAPE_REPRESENTATION", {model}, Rgb{0, 1, 0}, 0));
  const auto w = writer.body_product("Wire", wire.finish("EDGE_BASED_WIREFRAME_SHAPE_REPRESENTATION", {wireframe}, {}, 1e-2));
  ASSERT_TRUE(s && w);
  const auto root = writer.product("Part");
  ASSERT_TRUE(writer.place_component(root, *s, "Sheet", kIdentityPlacement));
  ASSERT_TRUE(writer.place_component(root, *w, "Wire", kIdentityPlacement));
  const auto back = read_clean(std::move(writer).finish());
  EXPECT_EQ(back.solids, 0);
  EXPECT_EQ(back.faces, 5);
  // Without the lid the four top edges still belong to the side faces, so the open box keeps all
  // 12. The triangle adds 3.
  EXPECT_EQ(back.edges, 12 + 3);
  EXPECT_NEAR(back.area, 5 * 9, 1e-6);
  ASSERT_EQ(back.parts.size(), 2u);
  expect_near_rgb(back.parts[0].colour, {0, 1, 0}, "sheet");
}

}  // namespace
}  // namespace tessora::solidworks
