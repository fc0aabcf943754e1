// Interpolation: the non-rational B-spline curve through given points at given parameters.
#pragma once

#include <cstddef>
#include <vector>

#include "base/error.hpp"
#include "geometry/curve.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry {

// The curve of degree min(degree, n − 1) with one control point (weight 1) per point, passing
// through points[i] at parameters[i], over knots averaged from the parameters. The three
// coordinate systems share one elimination when VOREL_INTERPOLANT_AXIS_REUSE is "1" or "on"
// (bit for bit the separate result); "check" runs both ways and compares.
Result<NurbsCurve> interpolate_curve(const std::vector<Vec3>& points, std::size_t degree,
                                     const std::vector<double>& parameters);

namespace detail {
// Checking mode's verdict on the separate and the shared result of one interpolation: on a
// match writes the census line to standard error and returns the first; on a difference writes
// what differs to standard error and throws std::logic_error with the same text (the server's
// blocking job then fails with "task panicked" instead of the process ending).
Result<NurbsCurve> check_interpolants(Result<NurbsCurve> separate, const Result<NurbsCurve>& shared,
                                      std::size_t stations);
}  // namespace detail

}  // namespace tessora::geometry
