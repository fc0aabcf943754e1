// Surfaces of revolution for the surface writer: a profile turned once about an axis as an exact
// rational B-spline surface, the outward normal of an analytic surface at a point, and the
// recognition of spun lines and circles as planes, cylinders, cones, spheres and tori.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "xt/decoded.hpp"

namespace tessora::xt {

// The nine homogeneous points (each times `weight`) of a rational quadratic B-spline over
// full_turn_knots that runs once round centre + cos θ·u + sin θ·v from θ = start: a circle when
// u and v are perpendicular and of one length, an ellipse when they are perpendicular.
std::vector<Vec4> full_turn_points(const Vec3& centre, const Vec3& u, const Vec3& v, double start, double weight);
std::vector<double> full_turn_knots();

// u follows the profile (its degree and knots); v is a rational quadratic full circle of nine
// points per row, turning right-handedly about the axis.
Result<NurbsSurface> revolve_profile(const NurbsCurve& profile, const Vec3& axis_point, const Vec3& axis);

// The frame of a cylinder, cone, sphere or torus, whose first parameter is the angle about the
// frame's axis from its x axis, where the seam lies; none for other surfaces.
const Frame* revolved_frame(const Surface& surface);
Frame* revolved_frame(Surface& surface);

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
