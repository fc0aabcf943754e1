// An edge's curves on its faces, written with the edge where a reader cannot be relied on to
// compute them: a closed edge whose vertex lies on the boundary of a B-spline face it bounds
// alone. Open CASCADE projected such an edge past the boundary (to v = 1.0011 of [0, 1]) and
// granted it a tolerance of 2 mm. The edge's geometry then becomes a SURFACE_CURVE of its 3D curve
// with a PCURVE on such a face: a cubic B-spline through the face parameters of points of the 3D
// curve, at the 3D curve's own parameters, so that a reader needs no reparametrisation.
#pragma once

#include <cstdint>
#include <optional>

#include "xt/body_writer.hpp"
#include "xt/curve_writer.hpp"

namespace tessora::xt {

// The SURFACE_CURVE's number, or none when no face of the edge asks for a curve on it or none
// could be found within the deviation the edge may keep. May write the surface of the edge's
// other face before that face is written.
std::optional<std::uint64_t> write_surface_curve(BodyWriter& writer, const Node& edge, const EdgeCurve& curve,
                                                 const WrittenEdge& written);

}  // namespace tessora::xt
