// One parsed file read from several threads at once: nothing in it changes on read. A body's
// edges worked out on several threads ahead of its writer, and its faces' edges checked on
// several threads after it: the same text and the same failure as on one. Bodies of one file
// translated side by side.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "blend_fixtures.hpp"
#include "node_builder.hpp"
#include "shared_helpers.hpp"
#include "xt/attributes.hpp"
#include "xt/bodies_side_by_side.hpp"
#include "xt/body_step.hpp"
#include "xt/decode.hpp"
#include "xt/edges_ahead.hpp"
#include "xt/reader.hpp"
#include "xt/repeated_fits.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

using namespace testing;

TEST(Threads, OneFileManyReaders) {
  NodeBuilder b;
  for (int i = 0; i < 50; ++i) {
    b.add(code::kCylinder, {{"pvec", vec(0, 0, 0.001 * i)}, {"axis", vec(0, 0, 1)}, {"radius", real(0.01)}});
    b.add(code::kCircle, {{"centre", vec(0, 0, 0)}, {"normal", vec(0, 1, 0)}, {"radius", real(0.002)}});
  }
  BsplineData d;
  d.degree = 2;
  d.vertices = {0, 0, 0, 0.001, 0.002, 0, 0.003, 0.002, 0, 0.004, 0, 0};
  d.knots = {0, 0.5, 1};
  d.multiplicities = {3, 1, 3};
  b.b_curve(d);
  b.add(code::kEdge, {{"tolerance", real(1e-5)}});
  auto parsed = parse_transmit_file(write_transmit(b.spec()));
  ASSERT_TRUE(parsed);
  const TransmitFile file = std::move(*parsed);

  const auto work = [&file] {
    double total = 0;
    for (const Node& node : file.nodes) {
      if (auto surface = read_surface(file, node)) {
        total += surface->point_at(0.5, 0.001)->z;
      } else if (auto curve = read_curve(file, node)) {
        total += curve->point_at(0.25)->x;
        if (auto t = curve->closest_parameter(true, true, PointDistance{{1, 1, 0}})) total += *t;
      }
      total += static_cast<double>(node_attributes(file, node).size() + node_chain(file, node.index, "next").size());
    }
    return total + model_tolerance(file, std::nullopt);
  };
  const double expected = work();
  std::vector<double> results(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) threads.emplace_back([&, i] { results[i] = work(); });
  for (auto& t : threads) t.join();
  for (double r : results) EXPECT_EQ(r, expected);
}

// Bodies whose edges are intersections fitted onto blends' tubes and supports, spines that are
// intersections themselves, a closed chart refined before it is cut, blend faces lofted only
// with their centres refined (the first face's loft refines its blend, and the faces after it
// start refined, as no loft made ahead did), faces across the seams of closed surfaces whose
// SP-curve edges are fitted, and bands round closed spines whose rims without vertices get theirs
// on the bands' seams (one band split in two across a rim).
std::vector<FixtureBody> intersection_bodies() {
  std::vector<FixtureBody> bodies{blend_on_a_blend_sheet(), cliff_edge_boundary_sheet(), oblique_cut_closed_chart(6),
                                  trough_blend_sheet().body, trough_blend_sheet(2).body,
                                  plateau_band({true, false, 1.3, 1e-6}),
                                  plateau_band({false, true, 0, 2.1, true, true})};
  for (BlendFixture& fixture : blend_fixture_bodies()) bodies.push_back(std::move(fixture.body));
  for (FixtureBody& fixture : closed_surface_loop_faces()) bodies.push_back(std::move(fixture));
  return bodies;
}

Result<BodyStep> translate_on(const TransmitFile& file, std::uint32_t body, std::size_t threads,
                              RepeatedFits* repeated = nullptr) {
  return body_to_step(file, *node_by_index(file, body), body, file_tolerance(file), threads, repeated);
}

// The same text and counts as the translation on one thread alone.
void expect_as_alone(const Result<BodyStep>& step, const BodyStep& alone, const std::string& label) {
  ASSERT_TRUE(step) << label << ": " << step.error().message();
  EXPECT_EQ(step->text, alone.text) << label;
  EXPECT_EQ(step->chart_fit_count, alone.chart_fit_count) << label;
  EXPECT_EQ(step->approximation_count, alone.approximation_count) << label;
  EXPECT_EQ(step->section_evaluations, alone.section_evaluations) << label;
}

TEST(Threads, BodyTextIsTheSameOnAnyNumberOfThreads) {
  std::size_t prepared = 0;
  for (const FixtureBody& fixture : intersection_bodies()) {
    const TransmitFile file = parse_built(fixture.nodes);
    const auto alone = translate_on(file, fixture.body, 1);
    ASSERT_TRUE(alone) << fixture.name << ": " << alone.error().message();
    for (const std::size_t threads : {2, 4}) {
      expect_as_alone(translate_on(file, fixture.body, threads), *alone, fixture.name + " on " + std::to_string(threads));
    }
    const BodyWriter setup(file, std::nullopt);
    geometry::KeptStore kept(std::size_t{16} << 20);
    prepared += prepare_edge_fits(setup, *node_by_index(file, fixture.body), 4, kept).size();
  }
  // The writer had fits and lofts to take, not only its own to make.
  EXPECT_GT(prepared, 0u);
}

// A body translated again with the fits its first translation kept in the file's store takes every
// one of them, on one thread or several, and writes the same text and counts as without a store.
TEST(Threads, FitsTakenFromAnEarlierTranslationWriteTheSameText) {
  std::uint64_t taken = 0;
  for (const FixtureBody& fixture : intersection_bodies()) {
    const TransmitFile file = parse_built(fixture.nodes);
    const auto alone = translate_on(file, fixture.body, 1);
    ASSERT_TRUE(alone) << fixture.name << ": " << alone.error().message();
    RepeatedFits repeated(file);
    for (const std::size_t threads : {1, 1, 4}) {
      const std::size_t kept = repeated.size();
      expect_as_alone(translate_on(file, fixture.body, threads, &repeated), *alone,
                      fixture.name + " on " + std::to_string(threads) + " with the store");
      // Every fit after the first translation is found, none made again.
      if (kept > 0) {
        EXPECT_EQ(repeated.size(), kept) << fixture.name << " on " << threads;
      }
    }
    taken += repeated.taken();
  }
  EXPECT_GT(taken, 0u);
}

// Boxes of different sizes beside a body whose edges go ahead, in one file: the boxes, each on one
// thread, several at once, the same texts as one after another; the other body is left to the
// caller, as is everything on one thread or for a lone box.
TEST(Threads, BodiesSideBySideAsOneAfterAnother) {
  FixtureBody fixture = blend_on_a_blend_sheet();
  BrepBuilder s{fixture.nodes};
  std::vector<std::uint32_t> bodies;
  for (int i = 0; i < 5; ++i) {
    const double z = 100.0 + 20 * i;
    bodies.push_back(s.body(1, {s.region({s.shell(s.box({0, 0, z}, {10.0 + i, 12.0 + 2 * i, z + 5}))})}));
  }
  bodies.insert(bodies.begin() + 2, fixture.body);
  const TransmitFile file = parse_built(fixture.nodes);
  std::vector<const Node*> nodes;
  for (const std::uint32_t body : bodies) nodes.push_back(node_by_index(file, body));
  ASSERT_TRUE(edges_go_ahead(file, *nodes[2]));

  std::vector<std::string> in_turn;
  for (const std::uint32_t body : bodies) {
    const auto step = translate_on(file, body, 1);
    ASSERT_TRUE(step) << body << ": " << step.error().message();
    in_turn.push_back(step->text);
  }
  for (const std::size_t threads : {1, 2, 3, 8}) {
    std::vector<std::string> texts(bodies.size());
    const std::vector<char> done = translate_side_by_side(file, nodes, threads, [&](std::size_t i) {
      const auto step = translate_on(file, bodies[i], 1);
      texts[i] = step ? step->text : step.error().message();
    });
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      const bool taken = threads > 1 && i != 2;
      EXPECT_EQ(done[i] != 0, taken) << "body " << i << " on " << threads;
      EXPECT_EQ(texts[i], taken ? in_turn[i] : "") << "body " << i << " on " << threads;
    }
  }
  const std::vector<const Node*> lone = {nodes[0], nodes[2]};
  EXPECT_EQ(translate_side_by_side(file, lone, 4, [](std::size_t) {}), std::vector<char>(2, 0));
}

// A body whose translation throws ends only its thread's share: the others still go side by side,
// and the thrown one is left to the caller.
TEST(Threads, AThrowLeavesItsBodyToTheCaller) {
  NodeBuilder nodes;
  BrepBuilder s{nodes};
  std::vector<std::uint32_t> bodies;
  for (int i = 0; i < 6; ++i) bodies.push_back(s.body(1, {s.region({s.shell(s.box({0, 0, 10.0 * i}, {5, 5, 10.0 * i + 5}))})}));
  const TransmitFile file = parse_built(nodes);
  std::vector<const Node*> list;
  for (const std::uint32_t body : bodies) list.push_back(node_by_index(file, body));
  const std::vector<char> done = translate_side_by_side(file, list, 3, [](std::size_t i) {
    if (i == 1) throw std::runtime_error("unexpected");
  });
  // The thread that threw took nothing more; the others took every body left.
  EXPECT_EQ(done, (std::vector<char>{1, 0, 1, 1, 1, 1}));
}

// Every intersection left without its chart: each edge's work fails, on whichever thread, and the
// body fails with the first failure the writer meets, as on one thread.
TEST(Threads, AFailedEdgeFailsTheBodyAsOnOneThread) {
  for (FixtureBody fixture : {blend_on_a_blend_sheet(), oblique_cut_closed_chart(6)}) {
    for (const Node& node : parse_built(fixture.nodes).nodes) {
      if (node.type_name() == "INTERSECTION") fixture.nodes.set(node.index, "chart", pointer(0));
    }
    const TransmitFile file = parse_built(fixture.nodes);
    const auto alone = translate_on(file, fixture.body, 1);
    ASSERT_FALSE(alone) << fixture.name;
    for (const std::size_t threads : {2, 4}) {
      const auto shared = translate_on(file, fixture.body, threads);
      ASSERT_FALSE(shared) << fixture.name << " on " << threads;
      EXPECT_EQ(shared.error().message(), alone.error().message()) << fixture.name << " on " << threads;
    }
  }
}

// A prism over a 12-gon, its sides first: 14 faces (keys 100 on), each checked against its edges,
// the sides on flat nets of degree 1, whose checks project and so go on threads. Sides are lifted
// off their edges along their normals, or put on a surface no reader builds.
struct Prism {
  static constexpr int kSides = 12;
  NodeBuilder nodes;
  BrepBuilder s{nodes};
  std::vector<std::uint32_t> faces;
  std::uint32_t body = 0;

  Prism() {
    std::vector<Vec3> points;
    for (const double z : {0.0, 5.0}) {
      for (int i = 0; i < kSides; ++i) points.push_back({10 * std::cos(angle(i)), 10 * std::sin(angle(i)), z});
    }
    std::vector<std::vector<int>> loops;
    for (int i = 0; i < kSides; ++i) loops.push_back({i, (i + 1) % kSides, kSides + (i + 1) % kSides, kSides + i});
    loops.emplace_back();
    loops.emplace_back();
    for (int i = 0; i < kSides; ++i) {
      loops[kSides].push_back(kSides - 1 - i);
      loops[kSides + 1].push_back(kSides + i);
    }
    faces = s.polyhedron(points, loops);
    for (std::size_t k = 0; k < faces.size(); ++k) nodes.set(faces[k], "node_id", integer(100 + static_cast<std::int64_t>(k)));
    body = s.body(1, {s.region({s.shell(faces)})});
    for (int k = 0; k < kSides; ++k) lift(k, 0);
  }
  static double angle(int i) { return 2 * std::numbers::pi * i / kSides; }
  // Side k's outward normal and a point of it.
  static std::pair<Vec3, Vec3> side(int k) {
    const double a = (angle(k) + angle(k + 1)) / 2, r = 10 * std::cos(std::numbers::pi / kSides);
    return {Vec3{std::cos(a), std::sin(a), 0}, Vec3{r * std::cos(a), r * std::sin(a), 2.5}};
  }
  void lift(int k, double mm) {
    const auto [normal, point] = side(k);
    const Vec3 along = kZ.cross(normal);
    BsplineData u{.degree = 1, .knots = {0, 1}, .multiplicities = {2, 2}};
    for (const double across : {-5.0, 5.0}) {
      for (const double z : {-5.0, 5.0}) {
        const Vec3 p = point + mm * normal + across * along + z * kZ;
        u.vertices.insert(u.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
      }
    }
    const BsplineData v{.degree = 1, .knots = {0, 1}, .multiplicities = {2, 2}};
    nodes.set(faces[k], "surface", pointer(nodes.b_surface(u, v, 2, 2)));
  }
  // On the offset by 1 mm of a net of degree 1 folded along the side's middle, 1 mm inside it,
  // which no reader offsets: a fault of the face's surface, found as it is written.
  void unsound_surface(int k) {
    const auto [normal, point] = side(k);
    const Vec3 along = kZ.cross(normal);
    BsplineData u{.degree = 1, .knots = {0, 0.5, 1}, .multiplicities = {2, 1, 2}};
    for (const Vec3& column : {point - 10 * along - normal, point - normal, point + 10 * along + 9 * normal}) {
      for (const double z : {-5.0, 10.0}) {
        const Vec3 p = column + z * kZ;
        u.vertices.insert(u.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
      }
    }
    const BsplineData v{.degree = 1, .knots = {0, 1}, .multiplicities = {2, 2}};
    nodes.set(faces[k], "surface", pointer(s.offset(nodes.b_surface(u, v, 3, 2), 1)));
  }
};

// The first fault in the order the faces are written fails the body, whichever thread checked
// which face first: an edge check's fault comes before a fault of a face written after it, and
// after one written before it. Lifted within what the body allows, the widest gap measured is the
// same on every number of threads.
TEST(Threads, FaceEdgeChecksOnThreadsFailAndMeasureAsOnOne) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, double>> lifted;  // side, mm
    std::optional<int> unsound;                  // side
    std::optional<std::string> fault;            // how the refusal begins; none when written
  };
  const std::string soundly = "the body cannot be written soundly: ";
  const Case cases[] = {
      {"faces lifted within the bound", {{2, 0.01}, {5, 0.03}, {9, 0.02}}, std::nullopt, std::nullopt},
      {"two faces lifted", {{3, 0.5}, {8, 0.9}}, std::nullopt, soundly + "edge "},
      {"a lifted face, then an unsound one", {{3, 0.5}}, 8, soundly + "edge "},
      {"an unsound face, then a lifted one", {{8, 0.5}}, 3, soundly + "an offset surface's base in u has a kink"},
      {"the last side lifted, an unsound one before", {{11, 0.5}}, 10, soundly + "an offset surface's base in u has a kink"},
  };
  for (const Case& c : cases) {
    Prism prism;
    for (const auto& [k, mm] : c.lifted) prism.lift(k, mm);
    if (c.unsound) prism.unsound_surface(*c.unsound);
    const TransmitFile file = parse_built(prism.nodes);
    const auto alone = translate_on(file, prism.body, 1);
    if (!c.fault) {
      ASSERT_TRUE(alone) << c.what << ": " << alone.error().message();
    } else {
      ASSERT_FALSE(alone) << c.what;
      const std::string& message = alone.error().message();
      EXPECT_TRUE(message.starts_with(*c.fault)) << c.what << ": " << message;
      if (message.find(" mm off the surface of face ") != std::string::npos) {
        const std::string face = std::to_string(100 + c.lifted.front().first);
        EXPECT_NE(message.find("off the surface of face " + face + " at"), std::string::npos) << c.what << ": " << message;
      }
    }
    for (const std::size_t threads : {2, 3, 8}) {
      const auto shared = translate_on(file, prism.body, threads);
      ASSERT_EQ(shared.ok(), alone.ok()) << c.what << " on " << threads;
      if (alone) {
        EXPECT_EQ(shared->text, alone->text) << c.what << " on " << threads;
      } else {
        EXPECT_EQ(shared.error().message(), alone.error().message()) << c.what << " on " << threads;
      }
    }
  }
}

}  // namespace
}  // namespace tessora::xt
