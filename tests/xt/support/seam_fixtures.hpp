// Solids whose faces cross the seam of a surface that STEP readers take as closed but not
// periodic, built node by node: the figures a reader must find are the solids' volumes, which its
// integral over the faces gives only when every face lies within its surface's domain.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "body_fixtures.hpp"

namespace tessora::xt::testing {

// The surfaces of a prism's side: a closed section (a periodic cubic B-spline ring round z, radius
// 5 at even and 5.8 at odd knots of eight, u over [0, 8]) swept from z = 0 to 10, as a B-spline
// surface stored periodic in u, as the offsets of that surface by 0.8 out or in, or as a swept
// surface of the ring.
enum class PrismSide { bsurface, offset_out, offset_in, swept };
std::string prism_side_name(PrismSide side);

// The prism on that side between the planes z = 0 and 10, its side cut into faces along the
// lines of constant u at `cuts` (rising, within one period of the first): each face spans u from
// one cut to the next, the last one round to the first again, its bottom and top SP-curves on the
// side. A cut past 8 puts the seam inside a face. A `slant` makes each cut an SP-curve that runs
// on in u by that much from the bottom to the top, so that neighbouring faces overlap in u.
FixtureBody closed_section_prism(PrismSide side, const std::vector<double>& cuts, double slant = 0);

// A solid ring spun about z: the ring's section turned into the plane y = 0 with its centre at
// x = 20 (radius 5 at even and 5.8 at odd knots, u over [0, 8]), its surface cut into two bands
// along the closed curves at profile parameters `from` and `to` round the axis (`to` past 8 puts
// the profile's seam inside a band). A `slant` makes each cut an SP-curve whose profile parameter
// runs `slant` sin θ off its own at angle θ about the axis, so that the bands overlap in profile
// parameter. An `offset` puts the bands on the offset of the spun surface by that much along its
// normal, which points into the ring.
FixtureBody closed_profile_ring(double from, double to, double slant = 0, double offset = 0);

// A ball of radius 62 about the origin cut into two faces by one closed edge, an SP-curve
// through the points `direction` gives (their directions from the centre) at s in [0, 2π): a
// periodic cubic pcurve of `spans` spans on the sphere of that axis and reference direction.
struct BallCut {
  std::string name;
  std::function<Vec3(double)> direction;
  Vec3 axis{0, 0, 1}, x_axis{1, 0, 0};
  int spans = 48;
};
FixtureBody ball_cut_by_closed_edge(const BallCut& cut);

// A block under the offset by 2 of a linear extrusion along y: the section, in y = 0, is a
// B-spline of the degree (2 or 3) whose stretch [0, 1] rises 8 to x = 40 (level at both ends) and
// which runs on back along its tangent over [−0.01, 0], joined there by a double knot. The block spans the
// section's stretch [0, 1] (x from its start to 40), y from 0 to 20 and z from −5 up to the
// offset.
FixtureBody block_under_extended_offset(int degree);

}  // namespace tessora::xt::testing
