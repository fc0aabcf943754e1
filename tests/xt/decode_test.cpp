// Decoded geometry: units, frames, text forms, parameter lists, curve and surface decoding and
// the clamping of unclamped B-splines.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "node_builder.hpp"
#include "shared_helpers.hpp"
#include "xt/decode.hpp"
#include "xt/reader.hpp"

namespace tessora::xt {
namespace {

using namespace testing;

// An absolute tolerance in the decoded unit. Node fields hold metres and the reader returns
// millimetres, so a field of 0.001 is expected back as 1, give or take 1e-12.
constexpr double kEps = 1e-12;

TEST(Frames, ReadFrame) {
  // Equal components make z the unit diagonal, a direction that lines up with no coordinate axis.
  const double s = 1 / std::sqrt(3.0);
  struct Case {
    FieldValue axis;
    std::optional<FieldValue> x_axis;
    Vec3 z, x;
    const char* error;
  };
  // With no x axis given, the expected x is z crossed with X, or with Y when z is X itself:
  // (0,0,1) gives (0,1,0), and the diagonal gives (0, s, -s) scaled to length one. A given x axis
  // loses its part along z, so (1,0,1) becomes (1,0,0). One parallel to z leaves nothing to
  // normalise and fails, as does an axis as short as 1e-13.
  const Case cases[] = {
      {vec(0, 0, 2), std::nullopt, {0, 0, 1}, {0, 1, 0}, nullptr},
      {vec(1, 0, 0), std::nullopt, {1, 0, 0}, {0, 0, 1}, nullptr},
      {vec(s, s, s), std::nullopt, {s, s, s}, {0, std::sqrt(0.5), -std::sqrt(0.5)}, nullptr},
      {vec(0, 0, 1), vec(1, 0, 1), {0, 0, 1}, {1, 0, 0}, nullptr},
      {vec(0, 0, 1), unset_vector(), {0, 0, 1}, {0, 1, 0}, nullptr},
      {vec(0, 0, 1), vec(0, 0, 3), {}, {}, "Vec3.normalized: zero-length vector"},
      {vec(0, 0, 1e-13), std::nullopt, {}, {}, "Vec3.normalized: zero-length vector"},
  };
  for (const Form form : kAllForms) {
    for (const auto& c : cases) {
      NodeBuilder b;
      Fields fields = {{"centre", vec(0.001, 0, 0)}, {"normal", c.axis}, {"radius", real(0.002)}};
      // The field is added only when the case has a value, which keeps two inputs apart: a node
      // with no x_axis at all, and one whose x_axis is present but unset. Both must fall back to
      // the derived x.
      if (c.x_axis) fields.push_back({"x_axis", *c.x_axis});
      const auto circle = b.add(code::kCircle, fields);
      const TransmitFile file = parse_built(b, form);
      // The frame is read straight from the node by field names, so the radius plays no part in
      // the result or in the error text.
      auto frame = read_frame(*node_by_index(file, circle), "centre", "normal");
      if (c.error) {
        EXPECT_EQ(error_of(frame), c.error);
        continue;
      }
      ASSERT_TRUE(frame) << frame.error().message();
      expect_near(frame->origin, {1, 0, 0}, kEps);
      expect_near(frame->z, c.z, kEps);
      expect_near(frame->x, c.x, kEps);
    }
  }
  NodeBuilder b;
  // A missing field is reported with the node's type, index and field name. Indices follow the
  // order of adding and start at 1, which is why the first node is CYLINDER 1 here.
  const auto cylinder = b.add(code::kCylinder, {{"axis", vec(0, 0, 0)}, {"radius", real(1)}});
  const TransmitFile file = parse_built(b);
  EXPECT_EQ(error_of(read_surface(file, *node_by_index(file, cylinder))), "CYLINDER 1 has no pvec");
}

TEST(TextForms, FramesCurvesAndSurfaces) {
  // The text is spelled out in full once and reused inside the larger expectations below, so a
  // change in how frames or vectors print shows up throughout this test. Whole numbers keep a
  // trailing ".0".
  const Frame frame{{0, 0, 5}, {0, 0, 1}, {1, 0, 0}};
  const std::string frame_text =
      "Frame { origin: Vec3 { x: 0.0, y: 0.0, z: 5.0 }, z: Vec3 { x: 0.0, y: 0.0, z: 1.0 }, x: Vec3 { x: 1.0, "
      "y: 0.0, z: 0.0 } }";
  EXPECT_EQ(frame.debug_text(), frame_text);
  EXPECT_EQ(Surface{Surface::Plane{frame}}.debug_text(), "Plane(" + frame_text + ")");
  // The extra parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces, though not at commas inside parentheses. The values also cover the switch to
  // exponent form: 1e16 prints with an exponent, as 2.5e-7 does in the next case.
  EXPECT_EQ((Surface{Surface::Cone{frame, 2.5, -0.5, 1e16}}.debug_text()),
            "Cone { frame: " + frame_text + ", radius: 2.5, sin: -0.5, cos: 1e16 }");
  // The base surface sits behind Owned, since a Surface cannot directly contain another Surface by
  // value. The text must show the base itself and no trace of the wrapper.
  const Surface offset{Surface::Offset{Owned<Surface>(Surface{Surface::Sphere{frame, 2.5e-7}}), false, 0}};
  EXPECT_EQ(offset.debug_text(),
            "Offset { base: Sphere { frame: " + frame_text + ", radius: 2.5e-7 }, base_sense: false, distance: 0.0 }");
  const Curve line{Curve::Line{{1, 2, 3}, {0, 1, 0}}};
  EXPECT_EQ((Surface{Surface::Swept{line, {0, 0, 1}}}.debug_text()),
            "Swept { section: Line { point: Vec3 { x: 1.0, y: 2.0, z: 3.0 }, direction: Vec3 { x: 0.0, y: 1.0, "
            "z: 0.0 } }, direction: Vec3 { x: 0.0, y: 0.0, z: 1.0 } }");
  auto nurbs = NurbsCurve::create(1, {0, 0, 1, 1}, {{0, 0, 0, 1}, {1, 0, 0, 1}});
  ASSERT_TRUE(nurbs);
  // The expected text is built from the curve's own debug_text, so this checks the wrapping alone
  // and leaves the NURBS layout free to change.
  EXPECT_EQ(Curve{*nurbs}.debug_text(), "Nurbs(" + nurbs->debug_text() + ")");
  // Non-finite numbers need a text form too: NaN prints without a sign and negative infinity as
  // "-inf".
  EXPECT_EQ((Curve{Curve::Ellipse{frame, NAN, -INFINITY}}.debug_text()),
            "Ellipse { frame: " + frame_text + ", major: NaN, minor: -inf }");
}

// Decoded surfaces that differ in one bit anywhere (a radius, a weight, a spun profile's point, the
// sign of a zero, an offset's sense, a swept direction) are not the same: a fit made between one
// pair of surfaces is taken for another only when no computation could tell them apart.
TEST(SameBits, SurfacesOneBitApartDiffer) {
  // Moves a value to the next representable double, the smallest change there is. A comparison
  // with any tolerance would call the two equal.
  const auto up = [](double v) { return std::nextafter(v, INFINITY); };
  const Frame frame{{0, 0, 5}, {0, 0, 1}, {1, 0, 0}};
  // Builds a bilinear patch in which one corner's weight is the sole variable, so patch(1) and
  // patch(up(1)) share their knots and the rest of the net.
  const auto patch = [&](double weight) {
    auto made = NurbsSurface::create(1, 1, {0, 0, 1, 1}, {0, 0, 1, 1},
                                     {{{0, 0, 0, 1}, {0, 1, 0, 1}}, {{1, 0, 0, 1}, {1, 1, 0, weight}}});
    EXPECT_TRUE(made) << made.error().message();
    return Surface{*made};
  };
  const auto spun = [&](double x) { return Surface{Surface::Spun{Curve{Curve::Line{{x, 0, 0}, {0, 0, 1}}}, {0, 0, 0}, {0, 0, 1}}}; };
  const auto offset = [&](bool sense) {
    return Surface{Surface::Offset{Owned<Surface>(Surface{Surface::Sphere{frame, 2}}), sense, 0.5}};
  };
  // The direction stays of unit length for any z within ±1: z = 0.6 gives (0, 0.8, 0.6).
  const auto swept = [&](double z) {
    return Surface{Surface::Swept{Curve{Curve::Circle{frame, 3}}, {0, std::sqrt(1 - z * z), z}}};
  };
  // -0.0 == 0.0 is true for doubles, so an ordinary comparison of members could not tell this
  // frame from the first one. Only the sign bit differs.
  const Frame negative_zero{{-0.0, 0, 5}, {0, 0, 1}, {1, 0, 0}};
  struct Case {
    const char* name;
    Surface a, b;
  };
  // The last pair holds the same frame and the same number 5 under two kinds of surface, so the
  // kind has to be compared as well as the values.
  const std::vector<Case> cases{
      {"radius", Surface{Surface::Cylinder{frame, 5}}, Surface{Surface::Cylinder{frame, up(5)}}},
      {"weight", patch(1), patch(up(1))},
      {"profile", spun(4), spun(up(4))},
      {"negative zero", Surface{Surface::Plane{frame}}, Surface{Surface::Plane{negative_zero}}},
      {"offset sense", offset(true), offset(false)},
      {"swept direction", swept(0.6), swept(up(0.6))},
      {"form", Surface{Surface::Sphere{frame, 5}}, Surface{Surface::Cylinder{frame, 5}}},
  };
  // Both argument orders are tried because the answer must be symmetric. The copy then shows that
  // equality follows the stored values and not the object's address or the place where its nested
  // parts are held.
  for (const Case& c : cases) {
    EXPECT_FALSE(same_surface_bits(c.a, c.b)) << c.name;
    EXPECT_FALSE(same_surface_bits(c.b, c.a)) << c.name;
    const Surface copy = c.a;
    EXPECT_TRUE(same_surface_bits(c.a, copy)) << c.name;
  }
}

TEST(ParameterLists, RangesAndDuplicates) {
  // Both ends count as inside. NaN must be rejected, which a test written as "not below and not
  // above" would fail to do, since every ordered comparison with NaN is false.
  EXPECT_TRUE(within_range(0, 0, 1));
  EXPECT_TRUE(within_range(1, 0, 1));
  EXPECT_FALSE(within_range(NAN, 0, 1));
  EXPECT_FALSE(within_range(1.5, 0, 1));
  // Values on the ends, 1e-5 inside them or beyond them are all dropped, which leaves 5.
  // Parameters that close to an end are treated as the end itself.
  const std::vector<double> values = {0, 1e-5, 5, 10 - 1e-5, 10, 11};
  EXPECT_EQ(interior_parameters(values, 0, 10, 10), (std::vector<double>{5}));
  // The gaps sit on both sides of the tolerance at scale 1. A gap of 1e-12 merges with the value
  // before it, 5e-9 is kept as a separate parameter, and 2 + 5.5e-9 is dropped because it lies
  // just 5e-10 past the value kept last.
  const std::vector<double> near = {1, 1 + 1e-12, 2, 2 + 5e-9, 2 + 5.5e-9};
  EXPECT_EQ(dedup_parameters(near, 1), (std::vector<double>{1, 2, 2 + 5e-9}));
  EXPECT_TRUE(dedup_parameters(std::vector<double>{}, 1).empty());
}

TEST(Curves, AnalyticNodes) {
  for (const Form form : kAllForms) {
    NodeBuilder b;
    // The stored direction has length 2 and must come back as a unit vector, while the point is
    // scaled from 0.1 m to 100 mm. Nodes are added in the order that gives the indices 1 to 6
    // quoted in the messages below.
    const auto line = b.add(code::kLine, {{"pvec", vec(0.1, 0, 0)}, {"direction", vec(0, 2, 0)}});
    const auto ellipse = b.add(code::kEllipse, {{"centre", vec(0, 0, 0)}, {"normal", vec(0, 0, 1)},
                                                {"major_radius", real(0.003)}});
    // A negative radius is legal input and keeps its sign: -0.002 m is expected as -2, not 2.
    const auto circle = b.add(code::kCircle, {{"centre", vec(0, 0, 0.001)}, {"normal", vec(0, 0, 1)},
                                              {"x_axis", vec(1, 0, 0)}, {"radius", real(-0.002)}});
    const auto point = b.add(code::kPoint, {{"pvec", vec(0, 0, 0)}});
    // read_curve takes basis curves and does not look through a trimmed curve. A caller has to
    // follow the basis_curve field first, as the fixture test at the end does.
    const auto trimmed = b.add(code::kTrimmedCurve, {});
    const auto bare = b.add(code::kBCurve, {});
    const TransmitFile file = parse_built(b, form);
    auto decoded = read_curve(file, *node_by_index(file, line));
    ASSERT_TRUE(decoded);
    // This reference points into decoded, so decoded has to stay alive and unchanged while l is
    // used.
    const auto& l = std::get<Curve::Line>(decoded->form);
    expect_near(l.point, {100, 0, 0}, kEps);
    expect_near(l.direction, {0, 1, 0}, kEps);
    EXPECT_EQ(error_of(read_curve(file, *node_by_index(file, ellipse))), "ELLIPSE 2 has no minor_radius");
    // The circle is taken by value because the result of read_curve is a temporary that dies at
    // the end of this statement. A reference here would dangle.
    const auto c = std::get<Curve::Circle>(read_curve(file, *node_by_index(file, circle))->form);
    EXPECT_DOUBLE_EQ(c.radius, -2);
    expect_near(c.frame.origin, {0, 0, 1}, kEps);
    EXPECT_EQ(error_of(read_curve(file, *node_by_index(file, point))),
              "curve 4 is a POINT, which is not read as a basis curve");
    EXPECT_EQ(error_of(read_curve(file, *node_by_index(file, trimmed))),
              "curve 5 is a TRIMMED_CURVE, which is not read as a basis curve");
    EXPECT_EQ(error_of(read_curve(file, *node_by_index(file, bare))), "B_CURVE 6 has no NURBS_CURVE");
    // The type is checked before the contents: a LINE is refused for what it is, while a B_CURVE
    // gets further and fails on its missing NURBS_CURVE.
    EXPECT_EQ(error_of(read_sp_curve_2d(file, *node_by_index(file, line))),
              "an SP-curve's 2D curve is a LINE, not a B-curve");
    EXPECT_EQ(error_of(read_sp_curve_2d(file, *node_by_index(file, bare))), "B_CURVE 6 has no NURBS_CURVE");
  }
}

// Four points of a quadratic in the plane: 12 values of dimension 3.
BsplineData quadratic() {
  BsplineData d;
  d.degree = 2;
  d.vertices = {0, 0, 0, 0.001, 0.002, 0, 0.003, 0.002, 0, 0.004, 0, 0};
  // Expanded by multiplicity these are 3 + 1 + 3 = 7 knots, which is what 4 vertices of degree 2
  // need: 4 + 2 + 1.
  d.knots = {0, 0.5, 1};
  d.multiplicities = {3, 1, 3};
  return d;
}

TEST(Curves, NurbsNodes) {
  struct Case {
    const char* name;
    // Alters a fresh copy of quadratic(), so a case states just what makes it differ from the
    // valid curve.
    std::function<void(BsplineData&)> change;
    const char* error;  // with {} for the NURBS_CURVE index
  };
  // Some cases rest on arithmetic. "six knots" expands to 3 + 1 + 2 = 6 where 7 are needed. "empty
  // range" expands to five zeros and two ones, so the range from knot 2 to knot 4 is [0, 0]. In
  // "unset value" six values do divide by 3, and it is the NaN that gets them refused. "huge
  // degree" uses INT64_MAX, to which adding one would overflow, so the message has to come before
  // any such sum.
  const Case cases[] = {
      {"valid", [](BsplineData&) {}, nullptr},
      {"degree 0", [](BsplineData& d) { d.degree = 0; }, "NURBS_CURVE {} has degree 0"},
      {"degree -3", [](BsplineData& d) { d.degree = -3; }, "NURBS_CURVE {} has degree -3"},
      {"dimension 5", [](BsplineData& d) { d.dimension = 5, d.rational = true, d.vertices.resize(10, 1.0), d.vertex_count = 2; },
       "B-spline vertices of dimension 5 are not read"},
      {"7 values", [](BsplineData& d) { d.vertices.resize(7), d.vertex_count = 0; },
       "a B-spline vertex array of 7 values does not divide into 3-vectors"},
      {"unset value", [](BsplineData& d) { d.vertices.resize(6), d.vertices[4] = NAN; },
       "a B-spline vertex array of 6 values does not divide into 3-vectors"},
      {"65", [](BsplineData& d) { d.multiplicities = {65, 1, 3}; }, "NURBS_CURVE {} has a knot of multiplicity 65"},
      {"0", [](BsplineData& d) { d.multiplicities = {3, 0, 3}; }, "NURBS_CURVE {} has a knot of multiplicity 0"},
      {"n_knots 4", [](BsplineData& d) { d.knot_count = 4; }, "NURBS_CURVE {} states 4 knots and has 3"},
      {"counts differ", [](BsplineData& d) { d.multiplicities = {3, 4}, d.knot_count = -1; },
       "NURBS_CURVE {} has 3 knots and 2 multiplicities"},
      {"decreasing", [](BsplineData& d) { d.knots = {0, 1, 0.5}, d.multiplicities = {3, 1, 3}; },
       "a B-spline's knots decrease"},
      {"six knots", [](BsplineData& d) { d.multiplicities = {3, 1, 2}; },
       "a degree 2 B-spline with 4 vertices needs 7 knots, has 6"},
      {"empty range", [](BsplineData& d) { d.knots = {0, 1}, d.multiplicities = {5, 2}; },
       "a B-spline's valid range [0, 0] is empty"},
      {"huge degree", [](BsplineData& d) { d.degree = INT64_MAX; },
       "a degree 9223372036854775807 B-spline has only 4 vertices"},
  };
  for (const Form form : kAllForms) {
    for (const auto& c : cases) {
      // Binary degrees are 16-bit: only text holds a 64-bit one.
      if (std::string(c.name) == "huge degree" && form != Form::Text) continue;
      // Built anew for each case and form, so no change carries over into the next case.
      BsplineData data = quadratic();
      c.change(data);
      NodeBuilder b;
      const auto curve = b.b_curve(data);
      const TransmitFile file = parse_built(b, form);
      auto decoded = read_curve(file, *node_by_index(file, curve));
      if (c.error) {
        std::string expected = c.error;
        // The B-curve's supporting nodes come first in the builder, which puts the NURBS_CURVE at
        // index 4. Messages without the placeholder are compared as they stand.
        if (const auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, "4");
        EXPECT_EQ(error_of(decoded), expected) << c.name << " " << form_name(form);
        continue;
      }
      ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message();
      const auto& nurbs = std::get<NurbsCurve>(decoded->form);
      // Each distinct knot is repeated by its multiplicity: 0 three times, 0.5 once, 1 three
      // times.
      EXPECT_EQ(nurbs.knots, (std::vector<double>{0, 0, 0, 0.5, 1, 1, 1}));
      ASSERT_EQ(nurbs.control_points.size(), 4u);
      // The second vertex (0.001, 0.002, 0) in metres becomes (1, 2, 0), and a non-rational curve
      // gets weight 1.
      EXPECT_EQ(nurbs.control_points[1], (Vec4{1, 2, 0, 1}));
    }
  }
}

TEST(Curves, VertexCountsAndDimensions) {
  struct Case {
    std::optional<std::int64_t> n_vertices;
    std::size_t points;
  };
  // Nine values of dimension 3: n_vertices 2 uses six; 4 and a product past 64 bits use all.
  for (const Case c : {Case{2, 2}, Case{4, 3}, Case{0, 3}, Case{INT64_MAX / 2, 3}}) {
    BsplineData d;
    d.degree = 1;
    d.vertices = {0, 0, 0, 0.001, 0, 0, 0.002, 0, 0};
    d.vertex_count = c.n_vertices;
    // The knots must suit the number of points the reader ends up with, or the curve would fail
    // for another reason. At degree 1, two points need 4 knots (0, 0, 1, 1) and three need 5 (0,
    // 0, 1, 2, 2).
    d.knots = c.points == 2 ? std::vector<double>{0, 1} : std::vector<double>{0, 1, 2};
    d.multiplicities = c.points == 2 ? std::vector<std::int64_t>{2, 2} : std::vector<std::int64_t>{2, 1, 2};
    NodeBuilder b;
    const auto nurbs = b.nurbs_curve(d);
    const TransmitFile file = parse_built(b, Form::Text);  // 64-bit counts
    auto curve = read_nurbs_curve(file, *node_by_index(file, nurbs), 1000);
    ASSERT_TRUE(curve) << curve.error().message();
    EXPECT_EQ(curve->control_points.size(), c.points);
  }
  // A rational description in parameter space: (u, v, 0, w) unscaled.
  auto points = read_control_points(std::vector<double>{0.5, 0.25, 2, 1, 1, 1}, 3, true, 1);
  ASSERT_TRUE(points);
  // In a rational array of dimension 3 the third value is the weight, so 2 goes to w and z is
  // filled with 0. The coordinates are neither multiplied nor divided by that weight.
  EXPECT_EQ((*points)[0], (Vec4{0.5, 0.25, 0, 2}));
  auto model = read_control_points(std::vector<double>{0.5, 0.25, 0.125}, 3, false, 1000);
  // The factor of 1000 applies to the three coordinates and not to the weight, which stays 1.
  EXPECT_EQ((*model)[0], (Vec4{500, 250, 125, 1}));
  // A dimension of 0 must be caught before the length is divided by it, since integer division by
  // zero is undefined.
  EXPECT_EQ(error_of(read_control_points(std::vector<double>{1, 2}, 0, false, 1)),
            "a B-spline vertex array of 2 values does not divide into 0-vectors");
  EXPECT_EQ(error_of(read_control_points(std::vector<double>{1, 2, 3, 4}, 4, false, 1)),
            "B-spline vertices of dimension 4 are not read");
  // Multiplicity 64 is accepted, 65 is not; n_knots 2 takes the first two knots.
  NodeBuilder b;
  const auto knots = b.knot_set({0, 1, 2});
  const auto mult = b.knot_mult({64, 1, 3});
  // With n_knots 2 the knot value 2 and its multiplicity 3 are left out. The result has 64 + 1 =
  // 65 knots and ends in 1, as checked below.
  const auto holder = b.add(code::kNurbsCurve, {{"knots", pointer(knots)}, {"knot_mult", pointer(mult)}, {"n_knots", integer(2)}});
  const auto lacking = b.add(code::kNurbsCurve, {{"knots", pointer(knots)}});
  const TransmitFile file = parse_built(b);
  auto expanded = read_knots(file, *node_by_index(file, holder), "n_knots", "knots", "knot_mult");
  ASSERT_TRUE(expanded);
  EXPECT_EQ(expanded->size(), 65u);
  EXPECT_EQ(expanded->back(), 1);
  EXPECT_EQ(error_of(read_knots(file, *node_by_index(file, lacking), "n_knots", "knots", "knot_mult")),
            "NURBS_CURVE 4 has no knot_mult");
  // The message quotes the field name passed by the caller. The node lacks knot_mult as well, so
  // this also fixes the order: the knots are looked up first.
  EXPECT_EQ(error_of(read_knots(file, *node_by_index(file, lacking), "n_knots", "missing", "knot_mult")),
            "NURBS_CURVE 4 has no missing");
}

// The B-spline point by de Boor's algorithm on any knot vector, for comparisons.
Vec4 de_boor(std::size_t p, const std::vector<double>& knots, const std::vector<Vec4>& points, double t) {
  // Walks up to the knot span that holds t, starting at the first span of the valid range. The
  // bound on k stops it at the last span, so t at the upper end is evaluated there instead of
  // running past the points.
  std::size_t k = p;
  while (k + 1 < points.size() && knots[k + 1] <= t) ++k;
  // Only the p + 1 points from k - p to k influence this span, and they are copied because the
  // rounds below overwrite them.
  std::vector<Vec4> d(points.begin() + static_cast<std::ptrdiff_t>(k - p), points.begin() + static_cast<std::ptrdiff_t>(k + 1));
  for (std::size_t r = 1; r <= p; ++r) {
    // Runs downwards because d[j] needs d[j - 1] from the previous round, and going upwards would
    // already have replaced it. As r is at least 1, the unsigned j stops before it could wrap
    // below zero.
    for (std::size_t j = p; j >= r; --j) {
      const std::size_t i = j + k - p;
      // Since r <= j <= p, the lower index is at most k and the upper at least k + 1. The two
      // knots enclose the chosen span, so the divisor is not zero as long as that span has a
      // length.
      const double alpha = (t - knots[i]) / (knots[i + p + 1 - r] - knots[i]);
      d[j] = (1 - alpha) * d[j - 1] + alpha * d[j];
    }
  }
  return d[p];
}

TEST(Clamping, PeriodicKnots) {
  const Vec4 p0{0, 0, 0, 1}, p1{1, 2, 0, 1}, p2{3, 2, 0, 2}, p3{4, 0, 1, 1};
  // Four points of degree 2 are valid from knot 2 to knot 4, here [2, 4]. Clamping has to move the
  // end points onto the curve: at t = 2 the basis on knots 1, 2, 3 weighs p0 and p1 by one half
  // each, and the upper end mirrors this with p2 and p3.
  auto clamped = clamp_bspline(2, {0, 1, 2, 3, 4, 5, 6}, {p0, p1, p2, p3});
  ASSERT_TRUE(clamped) << clamped.error().message();
  EXPECT_EQ(clamped->knots, (std::vector<double>{2, 2, 2, 3, 4, 4, 4}));
  const std::vector<Vec4> expected = {0.5 * p0 + 0.5 * p1, p1, p2, 0.5 * p2 + 0.5 * p3};
  // Exact comparison works because halves and these small whole numbers have no rounding error in
  // binary.
  EXPECT_EQ(clamped->points, expected);
  // Already clamped: unchanged.
  auto same = clamp_bspline(2, {0, 0, 0, 0.5, 1, 1, 1}, {p0, p1, p2, p3});
  EXPECT_EQ(same->knots, (std::vector<double>{0, 0, 0, 0.5, 1, 1, 1}));
  EXPECT_EQ(same->points, (std::vector<Vec4>{p0, p1, p2, p3}));
  // A cubic with uneven knots keeps its shape over the valid range.
  const std::vector<double> knots = {0, 0.5, 1.5, 2, 3.5, 4, 4.2, 5, 6.5};
  const std::vector<Vec4> points = {p0, p1, p2, p3, {2, -1, 3, 0.5}};
  auto cubic = clamp_bspline(3, knots, points);
  ASSERT_TRUE(cubic) << cubic.error().message();
  // The valid range runs from knots[3] = 2 to knots[5] = 4. A step of 0.125 is exact in binary, so
  // the loop does reach 4 and compares the clamped end too.
  for (double t = 2; t <= 4; t += 0.125) {
    const Vec4 a = de_boor(3, knots, points, t), b = de_boor(3, cubic->knots, cubic->points, t);
    EXPECT_NEAR(a.x, b.x, 1e-12);
    EXPECT_NEAR(a.w, b.w, 1e-12);
  }
  // The number of points is checked before the knots: a degree 2 curve needs at least 3 points,
  // and the knot vector given here would be too short as well.
  EXPECT_EQ(error_of(clamp_bspline(2, {0, 1}, {p0})), "a degree 2 B-spline has only 1 vertices");
}

TEST(Surfaces, AnalyticNodes) {
  for (const Form form : kAllForms) {
    NodeBuilder b;
    const Fields torus_frame = {{"centre", vec(0, 0, 0)}, {"axis", vec(0, 0, 1)}};
    // Gives the torus nodes a shared frame, so they differ in their two radii alone. The order of
    // the calls sets the indices quoted in the messages.
    const auto torus = [&](double major, double minor) {
      Fields f = torus_frame;
      f.push_back({"major_radius", real(major)});
      f.push_back({"minor_radius", real(minor)});
      return b.add(code::kTorus, f);
    };
    // A lemon has a negative major radius smaller in size than the minor one, as with 2 against 3.
    // The next node has the two equal, which is already outside the rule.
    const auto lemon = torus(-0.002, 0.003);
    const auto bad_lemon = torus(-0.002, 0.002);
    const auto sphere_like = torus(0, 0.002);
    // A positive major radius below the minor one is accepted: the tube crosses the axis, and
    // decoding still succeeds.
    const auto apple = torus(0.001, 0.005);
    const auto no_major = b.add(code::kTorus, {{"minor_radius", real(1)}});
    // The message names a surface by its node_id when that is set, hence 40. When it is unset the
    // node's index is used, which is 7 for the next one.
    const auto pe = b.add(code::kPeSurf, {{"node_id", integer(40)}});
    const auto pe_unset = b.add(code::kPeSurf, {{"node_id", unset_integer()}});
    const auto cone = b.add(code::kCone, {{"pvec", vec(0, 0, 0)}, {"axis", vec(0, 0, 1)}, {"radius", real(0.001)},
                                          {"sin_half_angle", real(0.6)}, {"cos_half_angle", real(0.8)}});
    const TransmitFile file = parse_built(b, form);
    const auto surface = [&](std::uint32_t i) { return read_surface(file, *node_by_index(file, i)); };
    // Copied out of the temporary that the lambda returns; a reference would not outlive this
    // line.
    const auto t = std::get<Surface::Torus>(surface(lemon)->form);
    EXPECT_DOUBLE_EQ(t.major, -2);
    EXPECT_DOUBLE_EQ(t.minor, 3);
    EXPECT_EQ(error_of(surface(bad_lemon)), "TORUS 2 has major radius -2 mm and minor 2 mm, not a lemon");
    EXPECT_EQ(error_of(surface(sphere_like)), "TORUS 3 has major radius 0, which the format says is a sphere");
    EXPECT_TRUE(surface(apple));
    EXPECT_EQ(error_of(surface(no_major)), "TORUS 5 has no major_radius");
    EXPECT_EQ(error_of(surface(pe)), "surface 40 is a PE_SURF, which is not read yet");
    EXPECT_EQ(error_of(surface(pe_unset)), "surface 7 is a PE_SURF, which is not read yet");
    const auto k = std::get<Surface::Cone>(surface(cone)->form);
    EXPECT_DOUBLE_EQ(k.radius, 1);
    // Sine and cosine are ratios and must not be scaled from metres as the radius is, so they are
    // compared exactly with the stored values.
    EXPECT_EQ(k.sin, 0.6);
    EXPECT_EQ(k.cos, 0.8);
  }
}

TEST(Surfaces, OffsetNesting) {
  // The limit is tested from both sides: eight offsets over a plane decode, and nine are refused.
  for (const int depth : {8, 9}) {
    NodeBuilder b;
    std::uint32_t base = b.add(code::kPlane, {{"pvec", vec(0, 0, 0)}, {"normal", vec(0, 0, 1)}, {"sense", character('-')}});
    for (int i = 0; i < depth; ++i) {
      // Each pass wraps the surface made before it, so base ends up as the index of the outermost
      // offset.
      base = b.add(code::kOffsetSurf, {{"surface", pointer(base)}, {"offset", real(0.001)}});
    }
    const TransmitFile file = parse_built(b);
    auto surface = read_surface(file, *node_by_index(file, base));
    if (depth == 9) {
      EXPECT_EQ(error_of(surface), "surfaces nest more than 8 deep");
      continue;
    }
    ASSERT_TRUE(surface) << surface.error().message();
    const Surface* s = &*surface;
    for (int i = 0; i < depth; ++i) {
      const auto& offset = std::get<Surface::Offset>(s->form);
      EXPECT_DOUBLE_EQ(offset.distance, 1);
      // base_sense tells the sense of the surface directly beneath. The innermost offset, at i =
      // depth - 1, sits on the plane marked '-', so it alone reports false; the others sit on
      // offsets that set no sense.
      EXPECT_EQ(offset.base_sense, i != depth - 1) << "only the plane's sense is '-'";
      // Steps one level inwards. The pointer refers to storage owned by surface, which must stay
      // alive through the loop.
      s = &*offset.base;
    }
    EXPECT_TRUE(std::holds_alternative<Surface::Plane>(s->form));
  }
  NodeBuilder b;
  const auto lonely = b.add(code::kOffsetSurf, {{"offset", real(1)}});
  const auto spun = b.add(code::kSpunSurf, {{"base", vec(0, 0, 0)}});
  const auto swept = b.add(code::kSweptSurf, {});
  const auto bare = b.add(code::kBSurface, {});
  const TransmitFile file = parse_built(b);
  EXPECT_EQ(error_of(read_surface(file, *node_by_index(file, lonely))), "OFFSET_SURF 1 has no underlying surface");
  EXPECT_EQ(error_of(read_surface(file, *node_by_index(file, spun))), "SPUN_SURF 2 has no profile");
  EXPECT_EQ(error_of(read_surface(file, *node_by_index(file, swept))), "SWEPT_SURF 3 has no section");
  EXPECT_EQ(error_of(read_surface(file, *node_by_index(file, bare))), "B_SURFACE 4 has no NURBS_SURF");
}

// A bicubic net of nu by nv points on z = x·y, in metres.
BsplineData net_values(std::int64_t nu, std::int64_t nv) {
  BsplineData d;
  d.degree = 3;
  for (std::int64_t i = 0; i < nu; ++i) {
    // The v index runs fastest, so point (i, j) starts at value 3 * (i * nv + j). The reader must
    // use the same order for control_points[i][j] to match.
    for (std::int64_t j = 0; j < nv; ++j) {
      d.vertices.insert(d.vertices.end(), {0.001 * static_cast<double>(i), 0.001 * static_cast<double>(j),
                                           1e-6 * static_cast<double>(i * j)});
    }
  }
  return d;
}

BsplineData uniform_knots(std::int64_t degree, std::int64_t points) {
  BsplineData d;
  d.degree = degree;
  // A B-spline needs points + degree + 1 knots. For 4 points of degree 3 these are 0 to 7, each
  // used once, and the curve is valid just over [3, 4], so it needs clamping.
  for (std::int64_t k = 0; k < points + degree + 1; ++k) d.knots.push_back(static_cast<double>(k));
  d.multiplicities.assign(d.knots.size(), 1);
  return d;
}

BsplineData clamped_knots(std::int64_t degree, std::int64_t points) {
  BsplineData d;
  d.degree = degree;
  // The number of single knots between the two ends. Five points of degree 3 have one, giving
  // knots 0, 1, 2 with multiplicities 4, 1, 4: nine in total, equal to 5 + 3 + 1. With points =
  // degree + 1 there are none. Fewer points than that would make the count negative and the vector
  // too long.
  const std::int64_t inner = points - degree - 1;
  d.knots.push_back(0);
  d.multiplicities.push_back(degree + 1);
  for (std::int64_t k = 1; k <= inner; ++k) d.knots.push_back(static_cast<double>(k)), d.multiplicities.push_back(1);
  d.knots.push_back(static_cast<double>(inner + 1));
  d.multiplicities.push_back(degree + 1);
  return d;
}

TEST(Surfaces, NurbsNets) {
  for (const Form form : kAllForms) {
    NodeBuilder b;
    BsplineData u = clamped_knots(3, 4), v = clamped_knots(3, 5);
    const BsplineData values = net_values(4, 5);
    // The vertices travel in the u description. The v description supplies just its degree and
    // knots, which is why pu gets them below and pv does not.
    u.vertices = values.vertices;
    const auto clamped = b.b_surface(u, v, 4, 5);
    BsplineData pu = uniform_knots(3, 4), pv = uniform_knots(3, 5);
    pu.vertices = values.vertices;
    const auto periodic = b.b_surface(pu, pv, 4, 5);
    BsplineData cut = u;
    cut.vertices.resize(cut.vertices.size() + 30, 0.5);  // values past the net are not used
    const auto longer = b.b_surface(cut, v, 4, 5);
    // A count of 0 does not mean that no vertices are read: the 20 stored ones are kept and then
    // found not to fit a 4 by 0 net.
    const auto no_v = b.b_surface(u, v, 4, 0);
    const auto net_mismatch = b.b_surface(u, v, 4, 6);
    BsplineData flat = u;
    flat.degree = 0;
    const auto no_degree = b.b_surface(flat, v, 4, 5);
    const TransmitFile file = parse_built(b, form);
    const auto surface = [&](std::uint32_t i) { return read_surface(file, *node_by_index(file, i)); };

    auto s = surface(clamped);
    ASSERT_TRUE(s) << s.error().message();
    const auto& n = std::get<NurbsSurface>(s->form);
    EXPECT_EQ(n.control_points.size(), 4u);
    EXPECT_EQ(n.control_points[0].size(), 5u);
    // Rows follow u and columns follow v. The point at i = 2, j = 3 is (0.002, 0.003, 0.000006) m,
    // or (2, 3, 0.006) mm.
    const Vec4 corner = n.control_points[2][3];
    EXPECT_DOUBLE_EQ(corner.x, 2);
    EXPECT_DOUBLE_EQ(corner.y, 3);
    EXPECT_DOUBLE_EQ(corner.z, 6e-3);
    EXPECT_EQ(corner.w, 1);
    EXPECT_EQ(n.knots_v, (std::vector<double>{0, 0, 0, 0, 1, 2, 2, 2, 2}));
    auto l = surface(longer);
    ASSERT_TRUE(l);
    EXPECT_EQ(std::get<NurbsSurface>(l->form).control_points, n.control_points);

    // The periodic net is clamped in both directions to its valid ranges [3, 4] and [3, 5].
    auto p = surface(periodic);
    ASSERT_TRUE(p) << p.error().message();
    const auto& pn = std::get<NurbsSurface>(p->form);
    EXPECT_EQ(pn.knots_u.front(), 3);
    EXPECT_EQ(pn.knots_u.back(), 4);
    EXPECT_EQ(pn.knots_v.back(), 5);
    // On z = x·y with affine parameters the surface stays on it.
    for (double uu : {3.0, 3.5, 4.0}) {
      for (double vv : {3.0, 4.25, 5.0}) {
        auto point = pn.point_at(uu, vv);
        ASSERT_TRUE(point);
        // The net satisfies z = x·y in metres. In millimetres the product grows by 10^6 and z by
        // 10^3, hence the factor of 1e-3.
        EXPECT_NEAR(point->z, point->x * point->y * 1e-3, 1e-12);
      }
    }
    // The NURBS_SURF index depends on how many helper nodes the builder added before it, so the
    // expected text takes it from the pointer field rather than a fixed number.
    EXPECT_EQ(error_of(read_nurbs_surface(file, *field_node(file, *node_by_index(file, no_v), "nurbs"))),
              "NURBS_SURF " + std::to_string(field_pointer(*node_by_index(file, no_v), "nurbs")) +
                  " has 20 vertices for a 4 by 0 net");
    EXPECT_EQ(error_of(surface(net_mismatch)),
              "NURBS_SURF " + std::to_string(field_pointer(*node_by_index(file, net_mismatch), "nurbs")) +
                  " has 20 vertices for a 4 by 6 net");
    EXPECT_EQ(error_of(surface(no_degree)),
              "NURBS_SURF " + std::to_string(field_pointer(*node_by_index(file, no_degree), "nurbs")) +
                  " has u_degree 0");
  }
  // Counts whose product passes 64 bits use every stored value (and then fail on the net).
  NodeBuilder b;
  BsplineData u = clamped_knots(1, 2), v = clamped_knots(1, 2);
  u.vertices = net_values(2, 2).vertices;
  const auto huge = b.nurbs_surface(u, v, INT64_MAX / 2, 4);
  // Counts this large need the text form, as in the curve test. The message has to show the stated
  // size unchanged, which tells a stated count from one wrapped by overflow.
  const TransmitFile file = parse_built(b, Form::Text);
  EXPECT_EQ(error_of(read_nurbs_surface(file, *node_by_index(file, huge))),
            "NURBS_SURF " + std::to_string(huge) + " has 4 vertices for a 4611686018427387903 by 4 net");
}

TEST(Surfaces, CrossingTorusAsSpun) {
  const Frame frame{{1, 2, 3}, {0, 0, 1}, {1, 0, 0}};
  // With major -1 the arc centre lies at x = 1 - 1 = 0. The axis at x = 1 is then 1 mm from the
  // centre of a circle of radius 2, so they cross at z = 3 ± √3. The arc spans 120°, cut into two
  // quadratic pieces of 60°.
  auto spun = crossing_torus_as_spun(frame, -1, 2);
  ASSERT_TRUE(spun) << spun.error().message();
  const auto& s = std::get<Surface::Spun>(spun->form);
  const auto& profile = std::get<NurbsCurve>(s.profile.form);
  // The weight of the middle control point of a rational quadratic arc is the cosine of half its
  // angle, here cos 30° for a 60° piece.
  const double h = std::cos(std::numbers::pi / 6);
  ASSERT_EQ(profile.control_points.size(), 5u);
  const double weights[] = {1, h, 1, h, 1};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(profile.control_points[i].w, weights[i], 1e-15);
  // Control points carry a weight, so to_point is used to compare positions in space. Index 2 is
  // the joint of the two pieces and lies on the arc, farthest from its centre in x: 0 + 2.
  expect_near(*profile.control_points[0].to_point(), {1, 2, 3 + std::sqrt(3.0)}, kEps);
  expect_near(*profile.control_points[4].to_point(), {1, 2, 3 - std::sqrt(3.0)}, kEps);
  expect_near(*profile.control_points[2].to_point(), {2, 2, 3}, kEps);
  // Every profile point lies on the circle of radius 2 about the arc centre.
  for (double t = 0; t <= 1; t += 0.0625) EXPECT_NEAR((*s.profile.point_at(t) - Vec3{0, 2, 3}).length(), 2, 1e-12);
  EXPECT_EQ(s.axis_point, frame.origin);

  // An apple (major 1, minor 2): the arc over the outer side, from the axis at z = 3 + √3 round
  // through (4, 2, 3) to z = 3 − √3, in four pieces of 60°, every point on the minor circle and
  // none inside the axis.
  auto apple = crossing_torus_as_spun(frame, 1, 2);
  ASSERT_TRUE(apple) << apple.error().message();
  const auto& arc = std::get<NurbsCurve>(std::get<Surface::Spun>(apple->form).profile.form);
  ASSERT_EQ(arc.control_points.size(), 9u);
  EXPECT_EQ(arc.knots, (std::vector<double>{0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1}));
  // Odd indices are the middle points of the four pieces. The even ones are the joints and ends,
  // which lie on the arc.
  for (int i = 1; i < 9; i += 2) EXPECT_NEAR(arc.control_points[i].w, h, 1e-15);
  expect_near(*arc.control_points[0].to_point(), {1, 2, 3 + std::sqrt(3.0)}, kEps);
  expect_near(*arc.control_points[4].to_point(), {4, 2, 3}, kEps);
  expect_near(*arc.control_points[8].to_point(), {1, 2, 3 - std::sqrt(3.0)}, kEps);
  for (double t = 0; t <= 1; t += 0.0625) {
    const Vec3 p = *arc.point_at(t);
    EXPECT_NEAR((p - Vec3{2, 2, 3}).length(), 2, 1e-12) << t;
    // The revolution axis runs through x = 1. A profile point with a smaller x would trace the
    // surface a second time from the other side.
    EXPECT_GE(p.x, 1 - 1e-12) << t;
  }
  // The minor circle has to reach the axis for the profile to start and end there. With the centre
  // 2 mm away and a radius of 1.5 mm it never does, whatever the sign of the major radius.
  EXPECT_EQ(error_of(crossing_torus_as_spun(frame, 2, 1.5)),
            "major radius 2 mm and minor radius 1.5 mm are not a lemon or an apple");
  EXPECT_EQ(error_of(crossing_torus_as_spun(frame, -2, 1.5)),
            "major radius -2 mm and minor radius 1.5 mm are not a lemon or an apple");
}

TEST(Surfaces, DecodedSurfacesSkipWhatDoesNotDecode) {
  NodeBuilder b;
  const auto plane = b.add(code::kPlane, {{"pvec", vec(0, 0, 0)}, {"normal", vec(0, 0, 1)}});
  const auto pe = b.add(code::kPeSurf, {});
  const TransmitFile file = parse_built(b);
  // The list mixes one usable index with 0, an index past the end, a surface type that is not
  // read, a negative number and a value too wide for 32 bits. The plane appears twice and is
  // expected twice: bad entries are skipped without ending the sequence, and repeats are not
  // merged.
  const std::vector<std::int64_t> indices = {0, 77, plane, pe, -1, std::int64_t{1} << 32, plane};
  DecodedSurfaces surfaces = decoded_surfaces(file, indices);
  for (int i = 0; i < 2; ++i) {
    auto s = surfaces.next();
    ASSERT_TRUE(s);
    EXPECT_TRUE(std::holds_alternative<Surface::Plane>(s->form));
  }
  // The end of the list is reported as an empty result, not as an error for the entries passed
  // over.
  EXPECT_FALSE(surfaces.next());
}

}  // namespace
}  // namespace tessora::xt

namespace tessora::xt {
namespace {

// The varied fixture that seeds the fuzzer and other tests decodes whole in every form.
TEST(Fixture, EveryKindOfNodeDecodes) {
  for (const Form form : kAllForms) {
    auto file = parse_transmit_file(write_transmit(every_kind_of_node().spec(form)));
    ASSERT_TRUE(file) << form_name(form) << ": " << file.error().message();
    std::size_t surfaces = 0, curves = 0;
    for (const Node& node : file->nodes) {
      if (node.type_name() == "FACE") {
        auto surface = read_surface(*file, *field_node(*file, node, "surface"));
        ASSERT_TRUE(surface) << surface.error().message();
        // Evaluating a point goes beyond decoding: a surface may be read without error and still
        // fail when it is computed.
        ASSERT_TRUE(surface->point_at(0.25, 0.5)) << surface->debug_text();
        ++surfaces;
      }
      if (node.type_name() == "EDGE") {
        const Node* curve = field_node(*file, node, "curve");
        // read_curve refuses a TRIMMED_CURVE, so the edge's curve is replaced by its basis curve
        // first.
        if (curve->type_name() == "TRIMMED_CURVE") curve = field_node(*file, *curve, "basis_curve");
        auto decoded = read_curve(*file, *curve);
        ASSERT_TRUE(decoded) << decoded.error().message();
        ++curves;
      }
    }
    // The fixed totals keep the test from passing on an empty file or on one where no node matched
    // the two type names.
    EXPECT_EQ(surfaces, 9u);
    EXPECT_EQ(curves, 5u);
  }
}

}  // namespace
}  // namespace tessora::xt
