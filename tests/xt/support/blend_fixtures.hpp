// Bodies with blend faces for the translator's tests: prisms along x whose profile corners are
// rounded by rolling-ball or cliff-edge blends on line spines, and a cylinder whose top edge is
// rounded by a blend on a circle spine. Each comes with the true fillet, the cylinder or torus
// about its spine that the written blend surfaces must follow.
#pragma once

#include <cstdint>
#include <vector>

#include "body_fixtures.hpp"

namespace tessora::xt::testing {

// The tube of `radius` about a line (spine_radius 0: a cylinder) or about a circle of
// spine_radius about the axis through `centre` (a torus).
struct TrueFillet {
  Vec3 centre;
  Vec3 axis;  // unit
  double spine_radius = 0;
  double radius = 0;

  // How far p lies from the tube.
  double distance(const Vec3& p) const;
};

struct BlendFixture {
  FixtureBody body;
  TrueFillet fillet;
  std::vector<TrueFillet> more_fillets;  // the body's other blends: a point lies on one of them
  std::uint64_t approximations = 1;  // lofted surfaces and fitted curves
};

std::vector<BlendFixture> blend_fixture_bodies();

}  // namespace tessora::xt::testing
