// Exact rational surfaces of revolution: a generatrix curve swept about an axis, and spheres.
// u runs around the axis in one to four rational quadratic segments over [0, 1]; v is the
// generatrix's parameter.
#pragma once

#include <optional>
#include <vector>

#include "base/error.hpp"
#include "geometry/curve.hpp"
#include "geometry/surface.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry {

// [0, 0, 0, 1/n, 1/n, ..., (n − 1)/n, (n − 1)/n, 1, 1, 1]: n rational quadratic arc segments
// (for n < 2, [0, 0, 0, 1, 1, 1]).
std::vector<double> circle_knots(std::size_t segments);

// The generatrix turned right-handedly about the axis through `center` by theta in (0, 2π].
// Control points on the axis (within 1e-8 of the generatrix's radial extent) are poles; one
// between that and 1e-4 of the extent is refused as a fuzzy pole.
Result<NurbsSurface> makeRevolution(const Vec3& center, const Vec3& axis, const NurbsCurve& generatrix, double theta);

// The sphere as the revolution of a half circle: v = 0 the pole at center − radius·axis, v = 1
// the opposite pole, u = 0 the meridian through center + radius·x, x the reference direction
// made perpendicular to the axis (any perpendicular when there is none).
Result<NurbsSurface> makeSphere(const Vec3& center, double radius, const Vec3& axis,
                                const std::optional<Vec3>& reference);

}  // namespace tessora::geometry
