// Spun faces settled before the surface writer: which spun lines, circles and ellipses become
// B-spline surfaces here, the stretch of a skew line the faces on it reach, the rational arc of a
// spun conic, and the texts of their failures.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <numbers>

#include "base/number_format.hpp"
#include "body_fixtures.hpp"
#include "real_blocks.hpp"
#include "shared_helpers.hpp"
#include "xt/decode.hpp"
#include "xt/reader.hpp"
#include "xt/blend_model.hpp"
#include "xt/special_faces.hpp"
#include "xt/surface_writer.hpp"

namespace tessora::xt {
namespace {

using namespace testing;

std::optional<Result<NurbsSurface>> special_of(const NodeBuilder& b, std::uint32_t surface_index) {
  const TransmitFile file = parse_built(b);
  const Node& node = *node_by_index(file, surface_index);
  auto decoded = read_surface(file, node);
  if (!decoded) throw std::runtime_error(decoded.error().message());
  return special_spun_surface(file, node, *decoded);
}

Vec3 cartesian(const Vec4& h) { return {h.x / h.w, h.y / h.w, h.z / h.w}; }

// The line through (4, 0, 0) along (0, 1, 1)/√2 spun about z: its parameter t (metres) lies at
// the height 1000·t/√2 mm.
struct SkewLine {
  NodeBuilder nodes;
  BrepBuilder s{nodes};
  std::uint32_t surface = 0;

  SkewLine() {
    const Vec3 direction{0, std::sqrt(0.5), std::sqrt(0.5)};
    surface = s.spun(s.line(Vec3{4, 0, 0}, direction), Vec3{0, 0, 0}, kZ);
  }

  static double height(double t) { return 1000 * t * std::sqrt(0.5); }
  // A face on the surface bounded by one loop of two line edges between points at these heights.
  void face_between(double z0, double z1) {
    const auto a = s.vertex({4, z0, z0});
    const auto b = s.vertex({4, z1, z1});
    const auto up = s.edge(s.line({4, z0, z0}, {0, std::sqrt(0.5), std::sqrt(0.5)}), a, b);
    const auto back = s.edge(s.line({4, z1, z1}, {0, -std::sqrt(0.5), -std::sqrt(0.5)}), b, a);
    s.face(surface, '+', {{{up, true}, {back, true}}});
  }
};

TEST(SpunLineFaces, TheProfileCoversTheFacesWidenedByAFifth) {
  SkewLine line;
  line.face_between(SkewLine::height(0.01), SkewLine::height(0.02));
  line.face_between(SkewLine::height(0.015), SkewLine::height(0.03));  // a second face on the surface
  auto special = special_of(line.nodes, line.surface);
  ASSERT_TRUE(special && *special) << (special ? special->error().message() : "none");
  const NurbsSurface& surface = **special;
  ASSERT_EQ(surface.control_points.size(), 2u);
  EXPECT_EQ(surface.degree_u, 1u);
  // The first point of each row is the profile's end on the line.
  EXPECT_NEAR(cartesian(surface.control_points[0][0]).z, SkewLine::height(0.009), 1e-9);
  EXPECT_NEAR(cartesian(surface.control_points[1][0]).z, SkewLine::height(0.031), 1e-9);
  EXPECT_NEAR(cartesian(surface.control_points[1][0]).x, 4, 1e-9);
}

TEST(SpunLineFaces, ExtentFromCirclesAndSpCurves) {
  SkewLine line;
  // A tilted circle reaches 3·|z × n| above and below its centre at height 10.
  const Vec3 n{std::sqrt(0.5), 0, std::sqrt(0.5)};
  const auto rim = line.s.ring_edge(line.s.circle({0, 0, 10}, n, {std::sqrt(0.5), 0, -std::sqrt(0.5)}, 3));
  line.s.face(line.surface, '+', {{{rim, true}}});
  auto special = special_of(line.nodes, line.surface);
  ASSERT_TRUE(special && *special);
  const double e = 3 * std::sqrt(0.5);
  const double t0 = (10 - e) / SkewLine::height(1), t1 = (10 + e) / SkewLine::height(1);
  const double m = (t1 - t0) * 0.05;
  EXPECT_NEAR(cartesian((*special)->control_points[0][0]).z, SkewLine::height(t0 - m), 1e-9);
  EXPECT_NEAR(cartesian((*special)->control_points[1][0]).z, SkewLine::height(t1 + m), 1e-9);

  // An SP-curve on the surface gives line parameters directly: its control points' first
  // coordinates, divided by their weights.
  SkewLine sp;
  BsplineData data;
  data.degree = 1;
  data.dimension = 3;
  data.rational = true;
  data.vertices = {0.02 * 2, 1, 2, 0.04, 2, 1};  // (0.02, 0.5) and (0.04, 2) in parameter space
  data.knots = {0, 1};
  data.multiplicities = {2, 2};
  const auto b_curve = sp.nodes.b_curve(data);
  const auto curve = sp.nodes.add(137, {{"surface", pointer(sp.surface)}, {"b_curve", pointer(b_curve)}});
  const auto edge = sp.nodes.add(code::kEdge, {});
  const auto fin = sp.nodes.add(code::kHalfedge, {{"edge", pointer(edge)}, {"curve", pointer(curve)}});
  sp.nodes.set(fin, "forward", pointer(fin));
  const auto loop = sp.nodes.add(code::kLoop, {{"halfedge", pointer(fin)}});
  sp.nodes.add(code::kFace, {{"surface", pointer(sp.surface)}, {"loop", pointer(loop)}});
  auto from_sp = special_of(sp.nodes, sp.surface);
  ASSERT_TRUE(from_sp && *from_sp) << (from_sp ? from_sp->error().message() : "none");
  EXPECT_NEAR(cartesian((*from_sp)->control_points[0][0]).z, SkewLine::height(0.019), 1e-9);
  EXPECT_NEAR(cartesian((*from_sp)->control_points[1][0]).z, SkewLine::height(0.041), 1e-9);
}

TEST(SpunLineFaces, WhichLinesAreSettledHereAndTheirFailures) {
  {  // in a plane through the axis: a cone, left to the surface writer
    NodeBuilder b;
    BrepBuilder s(b);
    const auto surface = s.spun(s.line({4, 0, 0}, {std::sqrt(0.5), 0, std::sqrt(0.5)}), {0, 0, 0}, kZ);
    EXPECT_FALSE(special_of(b, surface));
  }
  {  // no face on it
    SkewLine line;
    auto special = special_of(line.nodes, line.surface);
    ASSERT_TRUE(special);
    ASSERT_FALSE(*special);
    EXPECT_EQ(special->error().message(), "a line spun about an axis skew to it bounds no face");
  }
  {  // square to the axis and skew to it: a plane annulus with a hole it never reaches
    NodeBuilder b;
    BrepBuilder s(b);
    const auto surface = s.spun(s.line({4, 0, 0}, {0, 1, 0}), {0, 0, 0}, kZ);
    auto special = special_of(b, surface);
    ASSERT_TRUE(special);
    ASSERT_FALSE(*special);
    EXPECT_EQ(special->error().message(), "a line spun about an axis square to it and skew to it is not read yet");
  }
}

// A conic in the plane y = 0 (normal −y, so its frame's y axis is +z) spun about z.
struct SpunConic {
  NodeBuilder nodes;
  BrepBuilder s{nodes};
  std::uint32_t surface = 0;
  SpunConic(double centre_x, double major, double minor, std::optional<std::pair<double, double>> range) {
    const auto profile = major == minor ? s.circle({centre_x, 0, 0}, {0, -1, 0}, kX, major)
                                        : s.ellipse({centre_x, 0, 0}, {0, -1, 0}, kX, major, minor);
    surface = s.spun(profile, {0, 0, 0}, kZ);
    if (range) {
      nodes.set(surface, "start_param", real(range->first));
      nodes.set(surface, "end_param", real(range->second));
    }
  }
};

TEST(SpunConicFaces, OnlyConicsThatMeetTheirAxisAreSettledHere) {
  const auto quarter = std::make_pair(-1.0, 1.0);
  struct Case {
    const char* what;
    double centre_x, major, minor;
    std::optional<std::pair<double, double>> range;
    bool built;
  };
  const Case cases[] = {
      {"a torus: the circle misses the axis", 5, 2, 2, quarter, false},
      {"an apple: the circle crosses the axis", 5, 6, 6, quarter, true},
      {"a horn: the circle touches the axis", 5, 5, 5, quarter, true},
      {"a sphere: centred on the axis", 0, 5, 5, quarter, false},
      {"an ellipse across the axis", 3, 4, 2, quarter, true},
      {"an ellipse clear of the axis", 5, 4, 2, quarter, false},
      {"no start or end parameter", 5, 6, 6, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SpunConic conic(c.centre_x, c.major, c.minor, c.range);
    auto special = special_of(conic.nodes, conic.surface);
    EXPECT_EQ(special.has_value(), c.built) << c.what;
    if (special) {
      EXPECT_TRUE(special->ok()) << c.what << ": " << special->error().message();
    }
  }
  {  // the circle's plane does not hold the axis
    NodeBuilder b;
    BrepBuilder s(b);
    const auto surface = s.spun(s.circle({0, 0, 0}, {0, 0, 1}, kX, 5), {0, 0, 0}, {0, 1, 0});
    b.set(surface, "start_param", real(0));
    b.set(surface, "end_param", real(1));
    EXPECT_FALSE(special_of(b, surface));
  }
}

TEST(SpunConicFaces, TheArcIsExactAndCutIntoQuarterTurns) {
  const Frame frame{{1, 2, 3}, {0, 0, 1}, {0.6, 0.8, 0}};
  struct Case {
    double a0, a1;
    std::size_t points;
  };
  for (const Case& c : {Case{0, kPi / 2, 3}, Case{-0.3, 3 * kPi / 2 + 0.1 - 0.3, 9}, Case{0, 2 * kPi, 9},
                        Case{1, 1.2, 3}}) {
    auto arc = spun_arc_profile(frame, 5, 3, c.a0, c.a1);
    ASSERT_TRUE(arc.ok()) << arc.error().message();
    EXPECT_EQ(arc->control_points.size(), c.points) << c.a1 - c.a0;
    const auto domain = *arc->domain();
    EXPECT_EQ(domain.first, 0);
    EXPECT_EQ(domain.second, double((c.points - 1) / 2));
    // Every point lies on the ellipse, from the start angle to the end angle.
    for (int i = 0; i <= 40; ++i) {
      const Vec3 p = *arc->point_at(domain.second * i / 40) - frame.origin;
      const double u = p.dot(frame.x) / 5, v = p.dot(frame.y()) / 3;
      EXPECT_NEAR(u * u + v * v, 1, 1e-12);
      EXPECT_NEAR(p.z, 0, 1e-12);
    }
    const Vec3 start = *arc->point_at(0) - frame.origin;
    const Vec3 end = *arc->point_at(domain.second) - frame.origin;
    EXPECT_NEAR(start.dot(frame.x), 5 * std::cos(c.a0), 1e-12);
    EXPECT_NEAR(end.dot(frame.y()), 3 * std::sin(c.a1), 1e-12);
  }
  const auto one_piece = *spun_arc_profile(frame, 5, 5, 0, kPi / 2);
  EXPECT_EQ(one_piece.knots, (std::vector<double>{0, 0, 0, 1, 1, 1}));
  const auto four = *spun_arc_profile(frame, 5, 5, 0, 3 * kPi / 2 + 0.1);
  EXPECT_EQ(four.knots, (std::vector<double>{0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4}));

  for (auto [a0, a1] : {std::pair{0.0, 7.0}, std::pair{1.0, 1.0}, std::pair{2.0, 1.0}}) {
    auto bad = spun_arc_profile(frame, 5, 5, a0, a1);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "a spun profile's range [" + format_plain(a0) + ", " + format_plain(a1) +
                                         "] is not a stretch of one turn");
  }
  SpunConic apple(5, 6, 6, std::make_pair(0.0, 7.0));
  auto failed = special_of(apple.nodes, apple.surface);
  ASSERT_TRUE(failed);
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error().message(), "a spun profile's range [0, 7] is not a stretch of one turn");
}

// Calls visit(part, file, writer, node) for every node of every parsed block of the SolidWorks
// parts of the shared "solidworks" folder (whose faces the tests below count), one writer per
// block; false when the test data is missing (why says so).
template <class Visit>
bool for_each_real_node(std::string& why, Visit visit) {
  const auto data = testdata_folder(why);
  if (!data) return false;
  for (const auto& part : solidworks_parts(*data / "solidworks")) {
    for (const RealBlock& block : real_blocks_of_part(part)) {
      auto file = parse_transmit_file(block.bytes);
      if (!file) continue;
      BodyWriter writer(*file, std::nullopt);
      for (const Node& node : file->nodes) visit(part, *file, writer, node);
    }
  }
  return true;
}

// Every spun surface of the shared SolidWorks parts is either built here or written by the
// surface writer (SMPS2Dynamixel's circles touch their axes: horn tori).
TEST(SpunFacesRealFiles, EverySpunSurfaceIsBuiltHereOrWritten) {
  int built = 0, written = 0;
  std::string why;
  const bool found = for_each_real_node(why, [&](const auto& part, const TransmitFile& file, BodyWriter& writer,
                                                 const Node& node) {
    if (node.type_name() != "SPUN_SURF") return;
    auto decoded = read_surface(file, node);
    if (!decoded) return;
    const std::string what = part.filename().string() + " surface " + std::to_string(node.index);
    if (auto special = special_spun_surface(file, node, *decoded)) {
      EXPECT_TRUE(special->ok()) << what << ": " << special->error().message();
      ++built;
    } else {
      auto surface = write_surface(writer, *decoded);
      EXPECT_TRUE(surface.ok()) << what << ": " << surface.error().message();
      ++written;
    }
  });
  if (!found) GTEST_SKIP() << why;
  std::cout << "[ spun     ] " << built << " built here, " << written << " written as they are\n";
  EXPECT_GT(written, 0);
}

// Every blend face of the shared SolidWorks parts gets its surface, far within the section budget.
TEST(BlendFacesRealFiles, EveryBlendFaceIsLofted) {
  int faces = 0;
  double seconds = 0;
  std::uint64_t most = 0;
  std::string why;
  const bool found = for_each_real_node(why, [&](const auto& part, const TransmitFile& file, BodyWriter& writer,
                                                 const Node& node) {
    if (node.type_name() != "FACE") return;
    const Node* surface = field_node(file, node, "surface");
    if (!surface || surface->type_name() != "BLENDED_EDGE") return;
    const std::uint64_t before = writer.section_evaluations;
    const auto start = std::chrono::steady_clock::now();
    auto written = write_blend_face_surface(writer, node, *surface);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string what = part.filename().string() + " face " + std::to_string(node.index);
    EXPECT_TRUE(written.ok()) << what << ": " << written.error().message();
    most = std::max(most, writer.section_evaluations - before);
    ++faces;
  });
  if (!found) GTEST_SKIP() << why;
  std::cout << "[ blends   ] " << faces << " faces, at most " << most << " section centres for one, "
            << seconds / std::max(faces, 1) * 1000 << " ms each\n";
  EXPECT_EQ(faces, 26);
  EXPECT_LT(most * 100, BodyWriter(TransmitFile{}, std::nullopt).section_budget);
}

}  // namespace
}  // namespace tessora::xt
