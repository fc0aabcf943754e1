// Solids whose corners are vertices with wide tolerances of their own, built node by node: the
// modeller left the vertex's point off the exact curves of its edges, and a reader must still find
// every face's loop closed and uncrossed, and the solid's volume.
#pragma once

#include "body_fixtures.hpp"

namespace tessora::xt::testing {

// A wedge on the extrusion along z of a cubic section y = 12 s (1 − s), x = 40 s (s in [0, 1]):
// the front face on the extrusion, its back the plane y = −10, floor z = 0, top z = 10, left end
// x = 0 and a slanting right end x = 15 + 2.5 z. The right end meets the front face along an
// intersection curve that leaves the top's front corner (40, 0, 10) low along the section edge.
// That corner's vertex is recorded `offset` away from it, with a tolerance of 1.41 mm.
FixtureBody extrusion_wedge_with_tolerant_corner(const Vec3& offset);

}  // namespace tessora::xt::testing
