// body_to_step over bodies built node by node: the entity text of faces, edges, shells and the
// body's tail, the body types and their failures, the faults the translator guards against
// (broken fin rings, faces shared by shells, non-finite numbers), colours, tolerance, the debug
// file, and translations of one file from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <thread>

#include "body_fixtures.hpp"
#include "shared_helpers.hpp"
#include "xt/body_step.hpp"
#include "xt/reader.hpp"

namespace tessora::xt {
namespace {

using namespace testing;
namespace fs = std::filesystem;

Result<BodyStep> translate(const NodeBuilder& b, std::uint32_t body) {
  const TransmitFile file = parse_built(b);
  return body_to_step(file, *node_by_index(file, body), body);
}

std::string translate_error(const NodeBuilder& b, std::uint32_t body) {
  auto step = translate(b, body);
  return step ? "translated" : step.error().message();
}

// The entity lines of a translation ("#n=...;").
std::vector<std::string> entity_lines(const BodyStep& step) {
  std::vector<std::string> out;
  std::istringstream in(step.text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '#') out.push_back(line);
  }
  return out;
}

std::size_t count_of(const BodyStep& step, const std::string& keyword) {
  std::size_t n = 0;
  for (const auto& line : entity_lines(step)) n += line.find("=" + keyword + "(") != std::string::npos;
  return n;
}

// One square face on z = 0 as a sheet body; the builder's nodes stay open for changes.
struct SquareSheet {
  NodeBuilder nodes;
  BrepBuilder s{nodes};
  std::uint32_t face = 0, shell = 0, body = 0;
  std::vector<std::uint32_t> edges;

  // A 4 mm square, or a strip `length` mm along x.
  explicit SquareSheet(double length = 4) {
    const std::vector<Vec3> points = {{0, 0, 0}, {length, 0, 0}, {length, 4, 0}, {0, 4, 0}};
    std::vector<std::uint32_t> v;
    for (const Vec3& p : points) v.push_back(s.vertex(p));
    std::vector<BrepBuilder::Use> uses;
    for (int i = 0; i < 4; ++i) {
      const Vec3 d = points[(i + 1) % 4] - points[i];
      edges.push_back(s.edge(s.line(points[i], (1 / d.length()) * d), v[i], v[(i + 1) % 4]));
      uses.push_back({edges.back(), true});
    }
    face = s.face(s.plane({0, 0, 0}, kZ, kX), '+', {uses}, 77);
    shell = s.shell({face});
    body = s.body(3, {s.region({shell}, 'V')});
  }

  // The square's LOOP node.
  std::uint32_t loop() const {
    for (const auto& node : nodes.nodes()) {
      if (node.type == code::kLoop) return node.index;
    }
    return 0;
  }
};

TEST(BodyStep, StandaloneTextAndFace) {
  SquareSheet sheet;
  auto step = translate(sheet.nodes, sheet.body);
  ASSERT_TRUE(step.ok()) << step.error().message();
  EXPECT_EQ(step->text.substr(0, 36), "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n");
  EXPECT_EQ(step->text.substr(step->text.size() - 26), "ENDSEC;\nEND-ISO-10303-21;\n");
  const auto lines = entity_lines(*step);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].substr(0, 3), "#1=");
  // The plane first, then per fin its edge (line, vertices, EDGE_CURVE) and ORIENTED_EDGE.
  EXPECT_EQ(lines[3], "#4=AXIS2_PLACEMENT_3D('',#1,#2,#3);");
  EXPECT_EQ(lines[4], "#5=PLANE('',#4);");
  ASSERT_EQ(step->faces.size(), 1u);
  const std::uint64_t face = step->faces[0].entity;
  EXPECT_EQ(step->faces[0].face_key, 77);
  const std::string f = std::to_string(face);
  const auto at = [&](std::uint64_t n) { return lines[n - 1]; };
  EXPECT_EQ(at(face), "#" + f + "=ADVANCED_FACE('',(#" + std::to_string(face - 1) + "),#5,.T.);");
  EXPECT_EQ(at(face - 1), "#" + std::to_string(face - 1) + "=FACE_BOUND('',#" + std::to_string(face - 2) + ",.T.);");
  EXPECT_EQ(at(face - 2).substr(0, at(face - 2).find(",(")), "#" + std::to_string(face - 2) + "=EDGE_LOOP(''");
  EXPECT_EQ(at(face - 3), "#" + std::to_string(face - 3) + "=ORIENTED_EDGE('',*,*,#" + std::to_string(face - 4) + ",.T.);");
  EXPECT_NE(at(face - 2).find(",#" + std::to_string(face - 3) + "));"), std::string::npos);
  // Four edges, four vertices written once each; the tail of a sheet.
  EXPECT_EQ(count_of(*step, "EDGE_CURVE"), 4u);
  EXPECT_EQ(count_of(*step, "VERTEX_POINT"), 4u);
  EXPECT_EQ(at(face + 1), "#" + std::to_string(face + 1) + "=OPEN_SHELL('',(#" + f + "));");
  EXPECT_EQ(at(face + 2), "#" + std::to_string(face + 2) + "=SHELL_BASED_SURFACE_MODEL('',(#" +
                              std::to_string(face + 1) + "));");
  EXPECT_EQ(at(face + 3), "#" + std::to_string(face + 3) + "=MANIFOLD_SURFACE_SHAPE_REPRESENTATION('',(#" +
                              std::to_string(face + 2) + "),$);");
}

TEST(BodyStep, SolidTailWithColoursAndTolerance) {
  auto fixture = coloured_block();
  auto step = translate(fixture.nodes, fixture.body);
  ASSERT_TRUE(step.ok()) << step.error().message();
  ASSERT_TRUE(step->colour);
  EXPECT_EQ(*step->colour, (Colour{0, 0.5, 1}));
  const auto lines = entity_lines(*step);
  const std::size_t n = lines.size();
  // The last face's number, then shell, solid, style chain, representation, unit, uncertainty.
  const std::uint64_t last_face = step->faces.back().entity;
  std::uint64_t shell = last_face + 1;
  // The top face has its own colour: its chain follows its ADVANCED_FACE.
  std::vector<std::string> face_chain;
  for (const auto& line : lines) {
    if (line.find("=COLOUR_RGB('',1.E0,0.E0,0.E0)") != std::string::npos) face_chain.push_back(line);
  }
  ASSERT_EQ(face_chain.size(), 1u);
  const auto r = [](std::uint64_t k) { return "#" + std::to_string(k); };
  std::string faces;
  for (const auto& f : step->faces) faces += (faces.empty() ? "" : ",") + r(f.entity);
  ASSERT_EQ(n, shell + 12);
  EXPECT_EQ(lines[shell - 1], r(shell) + "=CLOSED_SHELL('',(" + faces + "));");
  EXPECT_EQ(lines[shell], r(shell + 1) + "=MANIFOLD_SOLID_BREP(''," + r(shell) + ");");
  EXPECT_EQ(lines[shell + 1], r(shell + 2) + "=COLOUR_RGB('',0.E0,5.E-1,1.E0);");
  EXPECT_EQ(lines[shell + 8], r(shell + 9) + "=STYLED_ITEM(''," + "(" + r(shell + 8) + ")," + r(shell + 1) + ");");
  EXPECT_EQ(lines[shell + 9], r(shell + 10) + "=ADVANCED_BREP_SHAPE_REPRESENTATION('',(" + r(shell + 1) + "),$);");
  EXPECT_EQ(lines[shell + 10], r(shell + 11) + "=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));");
  EXPECT_EQ(lines[shell + 11], r(shell + 12) + "=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-5)," + r(shell + 11) +
                                   ",'distance_accuracy_value','Parasolid tolerance');");
  EXPECT_EQ(step->approximation_count, 0u);
  EXPECT_EQ(step->chart_fit_count, 0u);
}

TEST(BodyStep, NoToleranceNoUnits) {
  SquareSheet sheet;
  for (const auto& node : sheet.nodes.nodes()) {
    if (node.type == code::kVertex || node.type == code::kEdge) sheet.nodes.set(node.index, "tolerance", unset_real());
  }
  sheet.nodes.set(sheet.body, "res_linear", real(0));
  auto step = translate(sheet.nodes, sheet.body);
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(step->text.find("UNCERTAINTY"), std::string::npos);
  EXPECT_NE(entity_lines(*step).back().find("=MANIFOLD_SURFACE_SHAPE_REPRESENTATION("), std::string::npos)
      << "the representation is the last entity";
}

TEST(BodyStep, BodyTypesAndEmptyBodies) {
  struct Case {
    std::optional<std::int64_t> type;
    const char* error;
  };
  const Case cases[] = {
      {std::nullopt, "the body has type 0, which is not a Parasolid body type"},
      {4, "the body has type 4, which is not a Parasolid body type"},
      {5, "the body has type 5, which is not a Parasolid body type"},
      {200, "the body has type 200, which is not a Parasolid body type"},
      {7, "the body has type 7, which is not a Parasolid body type"},
      {6, "the body is a general (non-manifold) body, which is not read yet"},
      {1, "the solid body has no solid region"},
      {2, "the wire body has no edges"},
      {3, "the sheet body has no faces"},
  };
  for (const Case& c : cases) {
    NodeBuilder b;
    BrepBuilder s(b);
    const auto body = s.body(c.type.value_or(0), {s.region({}, 'V')});
    if (!c.type) b.set(body, "body_type", unset_integer());
    EXPECT_EQ(translate_error(b, body), c.error);
  }
  // A solid region without faces in its shell.
  NodeBuilder b;
  BrepBuilder s(b);
  const auto shell = s.shell({});
  const auto body = s.body(1, {s.region({shell})});
  EXPECT_EQ(translate_error(b, body), "solid shell " + std::to_string(shell) + " has no faces");
}

TEST(BodyStep, FaceAndEdgeFailuresNameTheirNodes) {
  {
    SquareSheet sheet;
    sheet.nodes.set(sheet.face, "surface", pointer(0));
    EXPECT_EQ(translate_error(sheet.nodes, sheet.body), "face 77: the surface of a face 0 is missing");
  }
  {
    SquareSheet sheet;
    sheet.nodes.set(sheet.edges[1], "node_id", integer(501));
    sheet.nodes.set(sheet.edges[1], "halfedge", pointer(0));
    EXPECT_EQ(translate_error(sheet.nodes, sheet.body), "face 77: edge 501 has no fin");
  }
  {
    // The edge's curve is an SP-curve without its surface; a point is no curve at all.
    SquareSheet sheet;
    const auto sp = sheet.nodes.add(137, {{"node_id", integer(900)}});
    sheet.nodes.set(sheet.edges[0], "curve", pointer(sp));
    sheet.nodes.set(sheet.edges[0], "node_id", integer(500));
    EXPECT_EQ(translate_error(sheet.nodes, sheet.body), "face 77: edge 500: an SP-curve has no surface");
    const auto point = sheet.nodes.add(code::kPoint, {{"node_id", integer(901)}});
    sheet.nodes.set(sheet.edges[0], "curve", pointer(point));
    EXPECT_EQ(translate_error(sheet.nodes, sheet.body), "face 77: edge 500: curve 901 is a POINT, which is not read yet");
  }
  {
    // Nine trimmed curves around a line.
    SquareSheet sheet;
    const auto edge = sheet.edges[0];
    std::uint32_t curve = sheet.s.line({0, 0, 0}, kX);
    for (int i = 0; i < 9; ++i) {
      curve = sheet.nodes.add(code::kTrimmedCurve, {{"basis_curve", pointer(curve)}, {"parm_1", real(0)}, {"parm_2", real(0.004)}});
    }
    sheet.nodes.set(edge, "curve", pointer(curve));
    sheet.nodes.set(edge, "node_id", integer(5));
    EXPECT_EQ(translate_error(sheet.nodes, sheet.body), "face 77: edge 5: trimmed curves nest more than 8 deep");
  }
}

TEST(BodyStep, FacetedBodiesAreRefusedByName) {
  // A face on a mesh of facets, a class the file's own schema describes, has no precise surface:
  // the body is refused as faceted, in every form, before its edges are read.
  for (const Form form : kAllForms) {
    SquareSheet sheet;
    const auto mesh = sheet.nodes.add(1006, {{"node_id", integer(300)}});
    sheet.nodes.set(sheet.face, "surface", pointer(mesh));
    TransmitSpec spec = sheet.nodes.spec(form);
    spec.edits[1006] = {.new_name = "MESH", .new_fields = {scalar_field("node_id", 'd'), scalar_field("owner", 'p')}};
    auto file = parse_transmit_file(write_transmit(spec));
    ASSERT_TRUE(file) << file.error().message();
    auto step = body_to_step(*file, *node_by_index(*file, sheet.body), sheet.body);
    ASSERT_FALSE(step) << form_name(form);
    EXPECT_EQ(step.error().message(),
              "the body is faceted (face 77 lies on a mesh of facets, not on a surface), which is not saved as STEP")
        << form_name(form);
  }
}

TEST(BodyStep, BrokenFinRingFailsItsFace) {
  // The fourth fin's "forward" returns to the second: a ring that never closes.
  SquareSheet sheet;
  std::vector<std::uint32_t> fins;
  for (const auto& node : sheet.nodes.nodes()) {
    if (node.type == code::kHalfedge) {
      for (const auto& [name, value] : node.fields) {
        if (name == "sense" && value == character('+')) fins.push_back(node.index);
      }
    }
  }
  ASSERT_EQ(fins.size(), 4u);
  sheet.nodes.set(fins[3], "forward", pointer(fins[1]));
  EXPECT_EQ(translate_error(sheet.nodes, sheet.body),
            "face 77: loop " + std::to_string(sheet.loop()) + " is not a closed ring of fins");
}

TEST(BodyStep, LoopWithoutFinsFailsItsFace) {
  // STEP has no edge loop without edges (readers crash on "EDGE_LOOP('',())"): such a loop,
  // first or not, refuses its face and the body. Each case spoils the sheet, giving that loop.
  struct Case {
    const char* what;
    std::uint32_t (*spoil)(SquareSheet&);
  };
  const Case cases[] = {
      {"the square's loop has no first fin",
       [](SquareSheet& sheet) {
         sheet.nodes.set(sheet.loop(), "halfedge", pointer(0));
         return sheet.loop();
       }},
      {"the square's first fin is missing",
       [](SquareSheet& sheet) {
         sheet.nodes.set(sheet.loop(), "halfedge", pointer(9999));
         return sheet.loop();
       }},
      {"a hole's loop after the square's has no fins",
       [](SquareSheet& sheet) {
         const auto square = sheet.loop();
         const auto hole = sheet.nodes.add(code::kLoop, {{"face", pointer(sheet.face)}});
         sheet.nodes.set(square, "next", pointer(hole));
         return hole;
       }},
  };
  for (const Case& c : cases) {
    SquareSheet sheet;
    const std::uint32_t loop = c.spoil(sheet);
    EXPECT_EQ(translate_error(sheet.nodes, sheet.body), "face 77: loop " + std::to_string(loop) + " has no fins")
        << c.what;
  }
}

TEST(BodyStep, FacesReachedTwiceAreWrittenOnce) {
  // A sheet whose second shell lists the face again writes it once and no second OPEN_SHELL.
  SquareSheet sheet;
  const auto again = sheet.nodes.add(code::kShell, {{"front_face", pointer(sheet.face)}});
  sheet.nodes.set(sheet.shell, "next", pointer(again));
  auto step = translate(sheet.nodes, sheet.body);
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(step->faces.size(), 1u);
  EXPECT_EQ(count_of(*step, "OPEN_SHELL"), 1u);
  // A solid whose second shell reaches the first shell's faces: each FACE once.
  auto block = fixture_bodies()[0];
  std::uint32_t shell = 0, first_face = 0;
  for (const auto& node : block.nodes.nodes()) {
    if (node.type == code::kShell) shell = node.index;
  }
  for (const auto& node : block.nodes.nodes()) {
    if (node.type == code::kFace && !first_face) first_face = node.index;
  }
  const auto second = block.nodes.add(code::kShell, {{"face", pointer(first_face)}});
  block.nodes.set(shell, "next", pointer(second));
  auto solid = translate(block.nodes, block.body);
  ASSERT_TRUE(solid.ok()) << solid.error().message();
  EXPECT_EQ(solid->faces.size(), 6u);
  EXPECT_EQ(count_of(*solid, "ADVANCED_FACE"), 6u);
  EXPECT_EQ(count_of(*solid, "CLOSED_SHELL"), 1u);
  EXPECT_EQ(count_of(*solid, "MANIFOLD_SOLID_BREP"), 1u);
}

TEST(BodyStep, NonFiniteNumbersFailTheBody) {
  // 1e306 m is finite; in millimetres it is not.
  SquareSheet sheet;
  const auto far = sheet.nodes.add(code::kPoint, {{"pvec", vec(1e306, 0, 0)}});
  for (const auto& node : sheet.nodes.nodes()) {
    if (node.type == code::kVertex) {
      sheet.nodes.set(node.index, "point", pointer(far));
      break;
    }
  }
  EXPECT_EQ(translate_error(sheet.nodes, sheet.body), "a non-finite number cannot be written to STEP");
}

TEST(BodyStep, GeometryAReaderCannotBuildFailsTheBody) {
  // The square's face on the offset by 1 mm of a fan at z = 1, quadratic rows from its tip at
  // (0, 0, 1) to (8, 0, 1), (8, 8, 1) and (0, 8, 1), whose normal points down: the offset of the
  // tip is taken from just inside it, and the face, lying on the offset, is written.
  SquareSheet tip;
  BsplineData u{.degree = 2, .knots = {0, 1}, .multiplicities = {3, 3}};
  const BsplineData v{.degree = 1, .knots = {0, 1}, .multiplicities = {2, 2}};
  for (const Vec3& p : {Vec3{0, 0, 1}, Vec3{8, 0, 1}, Vec3{0, 0, 1}, Vec3{8, 8, 1}, Vec3{0, 0, 1}, Vec3{0, 8, 1}}) {
    u.vertices.insert(u.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
  }
  tip.nodes.set(tip.face, "surface", pointer(tip.s.offset(tip.nodes.b_surface(u, v, 3, 2), 1)));
  auto step = translate(tip.nodes, tip.body);
  ASSERT_TRUE(step.ok()) << step.error().message();
  EXPECT_EQ(count_of(*step, "OFFSET_SURFACE"), 1u);
  // On an offset of a patch folded onto the segment from (0, 0, 0) to (4, 0, 0), which has no
  // normal anywhere, the body is refused.
  SquareSheet segment;
  const auto folded = segment.s.bilinear({0, 0, 0}, {4, 0, 0}, {4, 0, 0}, {0, 0, 0});
  segment.nodes.set(segment.face, "surface", pointer(segment.s.offset(folded, 1)));
  const std::string error = translate_error(segment.nodes, segment.body);
  EXPECT_TRUE(error.starts_with("the body cannot be written soundly: an offset surface's base has no normal about (0, 0)"))
      << error;
}

TEST(BodyStep, OffsetsOfKinkedBasesFailTheBody) {
  // The square's face on the offset by 1 of a B-spline surface 1 mm below it, flat over the
  // square (x from 0 to 10), its rows along x and its columns along y (0 to 10). A reader creates
  // no offset of a net with a kink that is rational or of degree 1, and loses the face; a smooth
  // net, or a polynomial one of higher degree, it offsets. A rational net whose pieces meet with
  // one tangent is written made smooth.
  struct Case {
    const char* what;
    std::int64_t degree;
    std::vector<double> knots;
    std::vector<std::int64_t> multiplicities;
    std::vector<geometry::Vec4> row;  // homogeneous, at y = 0 (y·w added for y = 10)
    std::optional<std::string> fault;
  };
  const double w = std::sqrt(0.5);
  const Case cases[] = {
      {"a fold of degree 1", 1, {0, 0.5, 1}, {2, 1, 2}, {{0, 0, -1, 1}, {10, 0, -1, 1}, {20, 0, 9, 1}},
       "an offset surface's base in u has a kink at the knot 0.5 (multiplicity 1 at degree 1), which readers "
       "cannot offset"},
      {"degree 1, straight through the knot", 1, {0, 0.5, 1}, {2, 1, 2}, {{0, 0, -1, 1}, {10, 0, -1, 1}, {20, 0, -1, 1}},
       std::nullopt},
      {"a fold of degree 2", 2, {0, 0.5, 1}, {3, 2, 3}, {{0, 0, -1, 1}, {5, 0, -1, 1}, {10, 0, -1, 1}, {15, 0, 1, 1}, {20, 0, 9, 1}},
       std::nullopt},
      // A straight rational span, then a quarter turn of radius 10 up to (20, 9): tangent where
      // they meet, but not in their weighted net.
      {"a rational turn", 2, {0, 0.5, 1}, {3, 2, 3},
       {{0, 0, -1, 1}, {5 * w, 0, -1 * w, w}, {10, 0, -1, 1}, {20 * w, 0, -1 * w, w}, {20, 0, 9, 1}}, std::nullopt},
      {"a rational fold", 2, {0, 0.5, 1}, {3, 2, 3},
       {{0, 0, -1, 1}, {5 * w, 0, -1 * w, w}, {10, 0, -1, 1}, {15 * w, 0, 1 * w, w}, {20, 0, 9, 1}},
       "an offset surface's base in u has a kink at the knot 0.5 (multiplicity 2 at degree 2), which readers "
       "cannot offset"},
  };
  for (const Case& c : cases) {
    SquareSheet sheet;
    const bool rational = std::any_of(c.row.begin(), c.row.end(), [](const geometry::Vec4& p) { return p.w != 1; });
    BsplineData u{.degree = c.degree, .rational = rational, .knots = c.knots, .multiplicities = c.multiplicities};
    u.dimension = rational ? 4 : 3;
    for (const geometry::Vec4& p : c.row) {
      for (const double y : {0.0, 10.0}) {
        u.vertices.insert(u.vertices.end(), {p.x / 1000, y * p.w / 1000, p.z / 1000});
        if (rational) u.vertices.push_back(p.w);
      }
    }
    const BsplineData v{.degree = 1, .knots = {0, 1}, .multiplicities = {2, 2}};
    const auto base = sheet.nodes.b_surface(u, v, static_cast<std::int64_t>(c.row.size()), 2);
    sheet.nodes.set(sheet.face, "surface", pointer(sheet.s.offset(base, 1)));
    auto step = translate(sheet.nodes, sheet.body);
    if (!c.fault) {
      EXPECT_TRUE(step.ok()) << c.what << ": " << step.error().message();
      continue;
    }
    ASSERT_FALSE(step.ok()) << c.what;
    EXPECT_EQ(step.error().message(), "the body cannot be written soundly: " + *c.fault) << c.what;
  }
}

// An edge whose curve is the stretch of its closed rim from the seam to its end vertex, which
// does not reach its start vertex, is refused naming that vertex; one whose curve is its own
// stretch stored running back from its end vertex reaches both and is written.
TEST(BodyStep, EdgeWhoseCurveMissesAVertexFailsTheBody) {
  for (const FirstRimEdge first : {FirstRimEdge::FromTheSeam, FirstRimEdge::RunningBack}) {
    const bool missing = first == FirstRimEdge::FromTheSeam;
    const auto bodies = split_closed_boundaries(first);
    ASSERT_EQ(bodies.size(), 1u);
    auto step = translate(bodies[0].nodes, bodies[0].body);
    if (!missing) {
      EXPECT_TRUE(step.ok()) << step.error().message();
      continue;
    }
    ASSERT_FALSE(step.ok());
    EXPECT_TRUE(step.error().message().starts_with("the body cannot be written soundly: edge "))
        << step.error().message();
    EXPECT_NE(step.error().message().find("does not reach its start vertex"), std::string::npos)
        << step.error().message();
  }
}

TEST(BodyStep, EdgesOffTheirFacesSurfaceFailTheBody) {
  // The square's edges lie in z = 0; its face is put on other planes. A reader projects each edge
  // onto the face's surface: an edge far off it leaves the face without a curve there, so the body
  // is refused naming the edge, the face and the distance. Within what the body allows (fitted
  // curves' deviation, the edge's own tolerance) the face is written.
  struct Case {
    const char* what;
    Vec3 normal;
    double height;                     // of the plane at the origin, mm
    double edge_tolerance;             // mm, on every edge; 0 keeps the fixture's
    std::optional<std::string> fault;  // how the refusal begins; none when written
  };
  const Case cases[] = {
      {"half a millimetre above", kZ, 0.5, 0, "edge 601 passes 0.5 mm off the surface of face 77 at "},
      {"a fiftieth of a millimetre above", kZ, 0.02, 0, std::nullopt},
      {"half a millimetre above, edges of 0.3 mm tolerance", kZ, 0.5, 0.3, std::nullopt},
      // z = 0.2·y: the first edge lies on it, the second rises to 0.78 mm off it (its last sample
      // 0.69 mm); the first edge that strays is named.
      {"tilted about the first edge", Vec3{0, -0.2, 1}, 0, 0, "edge 602 passes 0.686"},
  };
  for (const Case& c : cases) {
    SquareSheet sheet;
    const Vec3 normal = (1 / c.normal.length()) * c.normal;
    sheet.nodes.set(sheet.face, "surface", pointer(sheet.s.plane({0, 0, c.height}, normal, kX)));
    for (std::size_t i = 0; i < sheet.edges.size(); ++i) {
      sheet.nodes.set(sheet.edges[i], "node_id", integer(601 + static_cast<std::int64_t>(i)));
      if (c.edge_tolerance > 0) sheet.nodes.set(sheet.edges[i], "tolerance", real(c.edge_tolerance / 1000));
    }
    auto step = translate(sheet.nodes, sheet.body);
    if (!c.fault) {
      EXPECT_TRUE(step.ok()) << c.what << ": " << step.error().message();
      continue;
    }
    ASSERT_FALSE(step.ok()) << c.what;
    EXPECT_TRUE(step.error().message().starts_with("the body cannot be written soundly: " + *c.fault))
        << c.what << ": " << step.error().message();
  }
  // A strip 80 mm long whose first edge zigzags up to 0.3 mm above the face between points on it
  // 10 mm apart: the eighths of its length, where a check of seven points would measure it.
  {
    SquareSheet strip(80);
    BsplineData zigzag{.degree = 1, .knots = {}, .multiplicities = {}};
    for (int i = 0; i <= 16; ++i) {
      zigzag.vertices.insert(zigzag.vertices.end(), {5.0 * i / 1000, 0, (i % 2 ? 0.3 : 0.0) / 1000});
      zigzag.knots.push_back(i / 16.0);
      zigzag.multiplicities.push_back(i == 0 || i == 16 ? 2 : 1);
    }
    strip.nodes.set(strip.edges[0], "curve", pointer(strip.nodes.b_curve(zigzag)));
    strip.nodes.set(strip.edges[0], "node_id", integer(601));
    auto step = translate(strip.nodes, strip.body);
    ASSERT_FALSE(step.ok());
    EXPECT_TRUE(step.error().message().starts_with("the body cannot be written soundly: edge 601 passes 0.29"))
        << step.error().message();
  }
  // The face's surface as bounded lies far off: an annulus spun from a radial segment at radii
  // 20 to 30, half a millimetre above the square. The edges lie over its continuation towards the
  // axis, and are measured to it.
  SquareSheet sheet;
  BsplineData segment{.degree = 1, .vertices = {0.020, 0, 0.0005, 0.030, 0, 0.0005}, .knots = {0, 1}, .multiplicities = {2, 2}};
  sheet.nodes.set(sheet.face, "surface", pointer(sheet.s.spun(sheet.nodes.b_curve(segment), {0, 0, 0}, kZ)));
  sheet.nodes.set(sheet.edges[0], "node_id", integer(601));
  auto step = translate(sheet.nodes, sheet.body);
  ASSERT_FALSE(step.ok());
  EXPECT_TRUE(step.error().message().starts_with("the body cannot be written soundly: edge 601 passes 0.5 mm off"))
      << step.error().message();
}

// Loops as a reader lays them out in their faces' surface parameters. Each refused body is one a
// reader builds wrong although every edge lies on its faces at the points the edge check measures:
// a square whose corners are taken in the order of a bow tie; a square on a B-spline patch whose
// first edge is a spline that rises 2 mm off the patch within its first eighth and comes back; a
// square and a box whose faces are turned against their loops. Faces on periodic surfaces with
// seams, loops round a closed direction, through a sphere's poles or a cone's tip are written.
TEST(BodyStep, LoopsThatCrossOrRunAgainstTheirFacesFailTheBody) {
  struct Case {
    const char* what;
    std::function<void(SquareSheet&)> change;
    std::string fault;  // how the refusal goes on after the body's words
  };
  const Case cases[] = {
      {"a bow tie",
       [](SquareSheet& q) {
         const std::vector<Vec3> points = {{0, 0, 0}, {4, 4, 0}, {4, 0, 0}, {0, 4, 0}};
         std::vector<std::uint32_t> v;
         for (const Vec3& p : points) v.push_back(q.s.vertex(p));
         std::vector<BrepBuilder::Use> uses;
         for (int i = 0; i < 4; ++i) {
           const Vec3 d = points[(i + 1) % 4] - points[i];
           uses.push_back({q.s.edge(q.s.line(points[i], (1 / d.length()) * d), v[i], v[(i + 1) % 4]), true});
         }
         q.face = q.s.face(q.s.plane({0, 0, 0}, kZ, kX), '+', {uses}, 77);
         q.nodes.set(q.shell, "face", pointer(q.face));
       },
       "loop 1 of face 77 crosses itself in its surface's parameters near "},
      // Arcs that leave their vertex on either side of one another, the small one hooking back
      // across the big one further on: 0.4 mm on for R 1, and 4 mm on for R 27.5, whose samples
      // stand so far off their arcs that the stretch about the crossing they are judged over ends
      // at the vertex.
      {"a small arc leaving a big one's vertex outside it and crossing it at 20 degrees",
       [](SquareSheet& q) {
         q.face = arcs_at_a_vertex_face(q.s, {1, 0.4, 1.742, 1.903, 20 * std::numbers::pi / 180}, 77);
         q.nodes.set(q.shell, "face", pointer(q.face));
       },
       "loop 1 of face 77 crosses itself in its surface's parameters near "},
      {"a small arc leaving a big one's vertex outside it and crossing it 4 mm on",
       [](SquareSheet& q) {
         q.face = arcs_at_a_vertex_face(q.s, {27.5, 6, 0.58, 1.903, 15 * std::numbers::pi / 180}, 77);
         q.nodes.set(q.shell, "face", pointer(q.face));
       },
       "loop 1 of face 77 crosses itself in its surface's parameters near "},
      // A spline edge rising 2 mm off its B-spline face over an eighth of its range: written in
      // pieces at its corners (its bends), the piece up the spike is measured off the face.
      {"an edge rising off its B-spline face in a spike",
       [](SquareSheet& q) {
         q.nodes.set(q.face, "surface", pointer(q.s.bilinear({-1, -1, 0}, {5, -1, 0}, {5, 5, 0}, {-1, 5, 0})));
         BsplineData hook{.degree = 1,
                          .vertices = {0, 0, 0, 0.00025, 0, 0.002, 0.0005, 0, 0, 0.004, 0, 0},
                          .knots = {0, 0.0625, 0.125, 1},
                          .multiplicities = {2, 1, 1, 2}};
         q.nodes.set(q.edges[0], "curve", pointer(q.nodes.b_curve(hook)));
         q.nodes.set(q.edges[0], "node_id", integer(5));
       },
       "edge 5 passes 1.75"},
      {"a square turned against its loop", [](SquareSheet& q) { q.nodes.set(q.face, "sense", character('-')); },
       "face 77 is turned inside out"},
      {"a cylinder patch whose loop runs clockwise",
       [](SquareSheet& q) {
         // Angles 0.5 to 1.5 about z, heights 2 to 6, on the cylinder of radius 5.
         const auto at = [](double a, double z) { return Vec3{5 * std::cos(a), 5 * std::sin(a), z}; };
         const auto a = q.s.vertex(at(0.5, 2)), b = q.s.vertex(at(1.5, 2)), c = q.s.vertex(at(1.5, 6)),
                    d = q.s.vertex(at(0.5, 6));
         const auto arc = [&](double z, std::uint32_t from, std::uint32_t to) {
           return q.s.edge(q.s.circle({0, 0, z}, kZ, kX, 5), from, to);
         };
         const auto rise = [&](double angle, std::uint32_t from, std::uint32_t to) {
           return q.s.edge(q.s.line(at(angle, 2), kZ), from, to);
         };
         q.face = q.s.face(q.s.cylinder({0, 0, 0}, kZ, kX, 5), '+',
                           {{{rise(0.5, a, d), true}, {arc(6, d, c), true}, {rise(1.5, b, c), false}, {arc(2, a, b), false}}},
                           77);
         q.nodes.set(q.shell, "face", pointer(q.face));
       },
       "face 77 is turned inside out"},
      {"a box turned inside out",
       [](SquareSheet& q) {
         const auto faces = q.s.box({0, 0, 0}, {4, 3, 2});
         for (const std::uint32_t face : faces) {
           q.nodes.set(face, "sense", character('-'));
           q.nodes.set(face, "node_id", integer(88));
         }
         q.body = q.s.body(1, {q.s.region({q.s.shell(faces)})});
       },
       "face 88 is turned inside out"},
  };
  for (const Case& c : cases) {
    SquareSheet sheet;
    c.change(sheet);
    const std::string error = translate_error(sheet.nodes, sheet.body);
    EXPECT_TRUE(error.starts_with("the body cannot be written soundly: " + c.fault)) << c.what << ": " << error;
  }
  // A bowed sliver run clockwise; on a torus, which closes all round, one hole alone.
  const std::pair<FixtureBody, std::string> turned[] = {
      {two_edge_sliver(1, true), "face 6922 is turned inside out: its loops run"},
      {torus_with_windows(1), "face 0 is turned inside out or is its whole surface but for one hole"},
  };
  for (const auto& [fixture, fault] : turned) {
    const std::string error = translate_error(fixture.nodes, fixture.body);
    EXPECT_TRUE(error.starts_with("the body cannot be written soundly: " + fault)) << fixture.name << ": " << error;
  }
  for (const auto& family : {fixture_bodies(), seam_and_pole_faces(), closed_surface_loop_faces(), loop_guard_faces()}) {
    for (const FixtureBody& fixture : family) {
      EXPECT_EQ(translate_error(fixture.nodes, fixture.body), "translated") << fixture.name;
    }
  }
}

TEST(BodyStep, VoidsAndWholeSurfaces) {
  for (auto& fixture : fixture_bodies()) {
    auto step = translate(fixture.nodes, fixture.body);
    ASSERT_TRUE(step.ok()) << fixture.name << ": " << step.error().message();
    EXPECT_EQ(step->faces.size(), static_cast<std::size_t>(fixture.faces)) << fixture.name;
    if (fixture.name == "block with a void") {
      // The void's shell comes first; the outer shell is the second CLOSED_SHELL.
      const auto lines = entity_lines(*step);
      std::vector<std::string> shells;
      for (const auto& line : lines) {
        if (line.find("=CLOSED_SHELL(") != std::string::npos) shells.push_back(line.substr(0, line.find('=')));
      }
      ASSERT_EQ(shells.size(), 2u);
      EXPECT_EQ(count_of(*step, "ORIENTED_CLOSED_SHELL"), 1u);
      const auto& last = lines[lines.size() - 4];
      EXPECT_NE(last.find("=BREP_WITH_VOIDS(''," + shells[1] + ",(#"), std::string::npos) << last;
    }
    if (fixture.name == "whole sphere") {
      EXPECT_EQ(count_of(*step, "FACE_OUTER_BOUND"), 1u);
      EXPECT_EQ(count_of(*step, "ORIENTED_EDGE"), 2u);
    }
    if (fixture.name == "whole torus") {
      EXPECT_EQ(count_of(*step, "ORIENTED_EDGE"), 4u);
    }
    if (fixture.name == "cylinder with ring edges") {
      // One fresh vertex per ring edge, used at both ends.
      for (const auto& line : entity_lines(*step)) {
        if (line.find("=EDGE_CURVE('',") == std::string::npos) continue;
        const auto args = line.substr(line.find("('',") + 4);
        EXPECT_EQ(args.substr(0, args.find(',')), args.substr(args.find(',') + 1, args.find(',')));
      }
    }
    if (fixture.name == "block") {
      EXPECT_EQ(count_of(*step, "EDGE_CURVE"), 12u) << "shared edges written once";
    }
  }
}

// The entity line "#n=..." of a translation, and the references and reals of its arguments in
// order.
std::string entity_line(const BodyStep& step, const std::string& ref) {
  for (const auto& line : entity_lines(step)) {
    if (line.rfind(ref + "=", 0) == 0) return line;
  }
  return "";
}
std::vector<std::string> refs_of(const std::string& line) {
  std::vector<std::string> out;
  for (std::size_t at = line.find('#', 1); at != std::string::npos; at = line.find('#', at + 1)) {
    out.push_back(line.substr(at, line.find_first_of(",)", at) - at));
  }
  return out;
}
Vec3 direction_of(const std::string& line) {
  const char* p = line.c_str() + line.find(",(") + 2;
  char* end = nullptr;
  Vec3 v;
  v.x = std::strtod(p, &end);
  v.y = std::strtod(end + 1, &end);
  v.z = std::strtod(end + 1, &end);
  return v;
}

// A whole circle whose edge starts and ends at one vertex is written from that vertex: its
// reference direction points at it (here straight up from the centre) and its axis is kept.
TEST(BodyStep, WholeCircleStartsAtItsVertex) {
  for (const bool normal_up : {true, false}) {
    for (const double angle : {0.3, 2.5, 4.6}) {
      auto fixture = sheet_with_touching_hole(false, angle, normal_up);
      auto step = translate(fixture.nodes, fixture.body);
      ASSERT_TRUE(step.ok()) << fixture.name << ": " << step.error().message();
      std::string circle;
      for (const auto& line : entity_lines(*step)) {
        if (line.find("=CIRCLE(") != std::string::npos) circle = line;
      }
      ASSERT_FALSE(circle.empty()) << fixture.name;
      const auto placement = refs_of(entity_line(*step, refs_of(circle).at(0)));
      ASSERT_EQ(placement.size(), 3u) << fixture.name;
      const Vec3 z = direction_of(entity_line(*step, placement[1]));
      const Vec3 x = direction_of(entity_line(*step, placement[2]));
      EXPECT_LE((z - Vec3{0, 0, normal_up ? 1.0 : -1.0}).length(), 1e-15) << fixture.name;
      EXPECT_LE((x - Vec3{0, 1, 0}).length(), 1e-12) << fixture.name;
    }
  }
}

// A closed chart of 200 segments with one vertex, refined at 16 points a segment: the fit runs
// over 3,200 spans in one pass, through 8 samples a span, and the ellipse written passes through
// only as many of those points as it needs, fewer than the chart has. A chart of 4,097 segments
// would refine into more spans than a fit takes, and fails before it is refined.
TEST(BodyStep, LongClosedChartsTranslate) {
  auto fixture = oblique_cut_closed_chart(200);
  auto step = translate(fixture.nodes, fixture.body);
  ASSERT_TRUE(step.ok()) << step.error().message();
  EXPECT_EQ(step->approximation_count, 1u);
  std::string bspline;
  for (const auto& line : entity_lines(*step)) {
    if (line.find("=B_SPLINE_CURVE_WITH_KNOTS(") != std::string::npos) bspline = line;
  }
  const std::size_t control_points = refs_of(bspline).size();
  EXPECT_GE(control_points, 8u);
  EXPECT_LT(control_points, 200u);

  auto too_long = oblique_cut_closed_chart(4097);
  const std::string error = translate_error(too_long.nodes, too_long.body);
  EXPECT_TRUE(error.ends_with(": a fitted curve would need more than 65536 spans")) << error;
  EXPECT_NE(error.find("intersection curve "), std::string::npos) << error;
}

TEST(BodyStep, DebugFileHoldsTheText) {
  SquareSheet sheet;
  const fs::path folder = fs::temp_directory_path() / ("tessora-xt-debug-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string prefix = (folder / "dump").string();
  ::setenv("VOREL_DEBUG_XT_STEP", prefix.c_str(), 1);
  const TransmitFile file = parse_built(sheet.nodes);
  auto step = body_to_step(file, *node_by_index(file, sheet.body), 17);
  ::unsetenv("VOREL_DEBUG_XT_STEP");
  ASSERT_TRUE(step.ok());
  std::ifstream in(prefix + ".17", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), step->text);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temporary file left";
  fs::remove_all(folder);
}

TEST(BodyStep, SharedFileFromSeveralThreads) {
  std::vector<FixtureBody> fixtures = fixture_bodies();
  std::vector<TransmitFile> files;
  std::vector<std::string> serial;
  for (const auto& f : fixtures) {
    files.push_back(parse_built(f.nodes));
    auto step = body_to_step(files.back(), *node_by_index(files.back(), f.body), f.body);
    serial.push_back(step ? step->text : step.error().message());
  }
  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < fixtures.size(); ++i) {
          const std::size_t k = (i + t) % fixtures.size();
          auto step = body_to_step(files[k], *node_by_index(files[k], fixtures[k].body), fixtures[k].body);
          if (round == 0) results[t].push_back(step ? step->text : step.error().message());
          else if ((step ? step->text : step.error().message()) != serial[k]) results[t].push_back("mismatch");
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t t = 0; t < results.size(); ++t) {
    ASSERT_EQ(results[t].size(), fixtures.size());
    for (std::size_t i = 0; i < fixtures.size(); ++i) EXPECT_EQ(results[t][i], serial[(i + t) % fixtures.size()]);
  }
}

}  // namespace
}  // namespace tessora::xt
