// One parsed file read from several threads at once: nothing in it changes on read.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "node_builder.hpp"
#include "xt/attributes.hpp"
#include "xt/decode.hpp"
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

}  // namespace
}  // namespace tessora::xt
