// Whether a surface is exactly a surface of revolution as makeRevolution builds it, for any
// sweep from a small arc to a full turn and any generatrix: the axis and sweep are derived from
// the control net, the surface rebuilt, and the answer is positive only when the nets agree.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "geometry/analytic_surface.hpp"
#include "geometry/curve.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry {

class NurbsSurface;

struct RecognizedRevolution {
  NurbsCurve generatrix;  // row 0 read as a curve in v
  RevolutionFrame frame;  // origin on the axis, x_axis towards the first off-axis generatrix point
  double sweep = 0;       // radians
};

// Never fails: anything unexpected means no answer.
std::optional<RecognizedRevolution> recognize_revolution(const NurbsSurface& surface);

// The centre of the circle through three points; none when they are collinear or coincide.
std::optional<Vec3> circumcenter(const Vec3& a, const Vec3& b, const Vec3& c);

// Control point j of every row, in row order (empty entries are never made: a row without a
// point j ends the column).
std::vector<Vec4> control_column(const NurbsSurface& surface, std::size_t j);

}  // namespace tessora::geometry
