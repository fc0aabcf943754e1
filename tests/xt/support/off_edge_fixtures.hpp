// Solids whose edges a reader cannot find on their faces as the modeller left them: edges that
// lie off the offset face between them, and faces of no area, two edges between the same two
// vertices along the ridge where their neighbours meet.
#pragma once

#include "body_fixtures.hpp"

namespace tessora::xt::testing {

// A block over x and y in [0, 20] from z = −5 up to a top face on the offset by `distance` of a
// bicubic B-spline: a profile in y that rises 3 mm between y = 4 and 16 and lies level at both
// ends, extruded along x. The side faces are planes and the top's edges come from them: along
// y = 0 and 20 lines, along x = 0 and 20 the curves of the offset by `distance` + `off` in those
// planes (B-curves through 41 of their points), so that the whole rim, vertices included, lies
// `off` along the normal from the top's surface. The base reaches from x = `short_by` to
// 20 − `short_by`: the edges along x = 0 and 20 then lie that far past the surface's boundary,
// on its continuation. The body declares a tolerance of 0.0113 mm (res_linear); its edges and
// vertices keep 1e-5 mm. The volume is that of the block under the offset.
FixtureBody offset_top_with_edges_off(double distance, double off, double short_by);

// A solid with a face of no area along the ridge where its front meets its top (z = 10): the
// face's two edges run between the same two vertices, one on the front and one on the top. The
// front is the plane y = 0 of a block of 20 × 10 × 10, its ridge a line, or, `curved_ridge`, the
// cylinder of radius 10 about z of a half disc behind y = 0, its ridge a half circle. The face
// lies on a plane (the 45° plane through the line, or the top's plane z = 10) or, `curved_face`,
// on a cylinder of radius 2 along the line or a torus of minor radius 2 round the half circle.
// The top's edge bows `gap` mm into the top at its middle from the front's (a cubic B-curve
// through 21 of its points; none bows when `gap` is 0, and the two edges are then one curve
// twice); both edges keep 2·`gap` mm (1e-5 mm with no gap). The volume is the block's or the
// half disc's.
FixtureBody ridge_with_face_of_no_area(bool curved_ridge, bool curved_face, double gap);

}  // namespace tessora::xt::testing
