// Surfaces of revolution for the surface writer: a profile turned once about an axis as an exact
// rational B-spline surface, the outward normal of an analytic surface at a point, and the
// recognition of spun lines and circles as planes, cylinders, cones, spheres and tori.
#pragma once

#include <optional>
#include <utility>

#include "base/error.hpp"
#include "xt/decoded.hpp"

namespace tessora::xt {

// u follows the profile (its degree and knots); v is a rational quadratic full circle of nine
// points per row, turning right-handedly about the axis.
Result<NurbsSurface> revolve_profile(const NurbsCurve& profile, const Vec3& axis_point, const Vec3& axis);

// The unit normal of a plane, cylinder, cone, sphere or torus at a point; "not an analytic
// surface" for the other kinds.
Result<Vec3> analytic_normal(const Surface& surface, const Vec3& point);

// The analytic surface that a line or circle spun about an axis is, with the profile parameter of
// a reference point at which the caller compares normals. None when the profile is not in a
// recognisable position (or is another kind of curve); an error for a circle that meets its axis.
struct SpunAnalytic {
  Surface surface;
  double parameter = 0;
};
Result<std::optional<SpunAnalytic>> spun_as_analytic(const Curve& profile, const Vec3& axis_point, const Vec3& axis);

}  // namespace tessora::xt
