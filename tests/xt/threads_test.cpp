// One parsed file read from several threads at once: nothing in it changes on read. A body's
// edges worked out on several threads ahead of its writer: the same text and the same failure
// as on one.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "blend_fixtures.hpp"
#include "node_builder.hpp"
#include "shared_helpers.hpp"
#include "xt/attributes.hpp"
#include "xt/body_step.hpp"
#include "xt/decode.hpp"
#include "xt/edges_ahead.hpp"
#include "xt/reader.hpp"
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
// intersections themselves, and a closed chart refined before it is cut.
std::vector<FixtureBody> intersection_bodies() {
  std::vector<FixtureBody> bodies{blend_on_a_blend_sheet(), cliff_edge_boundary_sheet(), oblique_cut_closed_chart(6)};
  for (BlendFixture& fixture : blend_fixture_bodies()) bodies.push_back(std::move(fixture.body));
  return bodies;
}

Result<BodyStep> translate_on(const TransmitFile& file, std::uint32_t body, std::size_t threads) {
  return body_to_step(file, *node_by_index(file, body), body, file_tolerance(file), threads);
}

TEST(Threads, BodyTextIsTheSameOnAnyNumberOfThreads) {
  std::size_t prepared = 0;
  for (const FixtureBody& fixture : intersection_bodies()) {
    const TransmitFile file = parse_built(fixture.nodes);
    const auto alone = translate_on(file, fixture.body, 1);
    ASSERT_TRUE(alone) << fixture.name << ": " << alone.error().message();
    for (const std::size_t threads : {2, 4}) {
      const auto shared = translate_on(file, fixture.body, threads);
      ASSERT_TRUE(shared) << fixture.name << " on " << threads << ": " << shared.error().message();
      EXPECT_EQ(shared->text, alone->text) << fixture.name << " on " << threads;
      EXPECT_EQ(shared->chart_fit_count, alone->chart_fit_count) << fixture.name;
      EXPECT_EQ(shared->approximation_count, alone->approximation_count) << fixture.name;
    }
    const BodyWriter setup(file, std::nullopt);
    geometry::KeptStore kept(std::size_t{16} << 20);
    prepared += prepare_edge_fits(setup, *node_by_index(file, fixture.body), 4, kept).size();
  }
  // The writer had fits to take, not only its own to make.
  EXPECT_GT(prepared, 0u);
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

}  // namespace
}  // namespace tessora::xt
