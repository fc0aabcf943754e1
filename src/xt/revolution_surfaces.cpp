/*
 * Turns a profile about an axis in two ways: as an exact rational B-spline, or as an analytic
 * surface where a line or circle lies suitably. The first sweeps each control point into a row of
 * nine points round the axis. The second measures how the profile lies to the axis and picks the
 * surface from that, with an empty result where no case fits.
 */
#include "xt/revolution_surfaces.hpp"

#include <cmath>
#include <numbers>
#include <type_traits>

#include "geometry/kernel_error.hpp"

namespace tessora::xt {
namespace {

// `axis` must be a unit vector: one of length 2 would put the foot four times too far along.
Vec3 foot_on_axis(const Vec3& axis_point, const Vec3& axis, const Vec3& x) {
  return axis_point + (x - axis_point).dot(axis) * axis;
}

// The unit vector from the frame's axis to the point.
Result<Vec3> radial_unit(const Frame& frame, const Vec3& point) {
  const Vec3 d = point - frame.origin;
  return (d - d.dot(frame.z) * frame.z).normalized();
}

}  // namespace

Result<NurbsSurface> revolve_profile(const NurbsCurve& profile, const Vec3& axis_point, const Vec3& axis) {
  auto unit = axis.normalized();
  if (!unit) return std::move(unit).error();
  const Vec3 a = *unit;
  std::vector<std::vector<Vec4>> rows;
  rows.reserve(profile.control_points.size());
  // The weight is divided out to place the point and put back on its row, so it must not be zero.
  // r and b are perpendicular and equally long, which makes the row a circle; a point on the axis
  // gives nine points at one place.
  for (const Vec4& h : profile.control_points) {
    const double w = h.w;
    const Vec3 p{h.x / w, h.y / w, h.z / w};
    const Vec3 f = foot_on_axis(axis_point, a, p);
    const Vec3 r = p - f;
    const Vec3 b = a.cross(r);
    rows.push_back(full_turn_points(f, r, b, 0, w));
  }
  return NurbsSurface::create(profile.degree, 2, profile.knots, full_turn_knots(), std::move(rows));
}

std::vector<Vec4> full_turn_points(const Vec3& centre, const Vec3& u, const Vec3& v, double start, double weight) {
  std::vector<Vec4> points;
  points.reserve(9);
  for (int k = 0; k <= 8; ++k) {
    // Odd points are corners of the square round the circle. With u and v the unit x and y, centre
    // 0 and start 0, k = 1 lies at (1, 1) with 0.7071 times the weight.
    const bool odd = k % 2 == 1;
    const double c = odd ? std::numbers::sqrt2 : 1.0;
    const double s = odd ? 0.7071067811865476 : 1.0;
    // k = 8 repeats the first point exactly.
    const double theta = start + (k % 8) * std::numbers::pi / 4;
    const Vec3 x = centre + (c * std::cos(theta)) * u + (c * std::sin(theta)) * v;
    const double w = s * weight;
    points.push_back({w * x.x, w * x.y, w * x.z, w});
  }
  return points;
}

// Nine points of degree 2 need 9 + 2 + 1 = 12 knots; each doubled inner knot makes the curve pass
// through an even-numbered point.
std::vector<double> full_turn_knots() { return {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1}; }

const Frame* revolved_frame(const Surface& surface) {
  return std::visit(
      [](const auto& s) -> const Frame* {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Surface::Cylinder> || std::is_same_v<S, Surface::Cone> ||
                      std::is_same_v<S, Surface::Sphere> || std::is_same_v<S, Surface::Torus>) {
          return &s.frame;
        } else {
          return nullptr;
        }
      },
      surface.form);
}

Frame* revolved_frame(Surface& surface) {
  return const_cast<Frame*>(revolved_frame(static_cast<const Surface&>(surface)));
}

Result<Vec3> analytic_normal(const Surface& surface, const Vec3& point) {
  using S = Surface;
  if (const auto* plane = std::get_if<S::Plane>(&surface.form)) return plane->frame.z;
  if (const auto* cylinder = std::get_if<S::Cylinder>(&surface.form)) return radial_unit(cylinder->frame, point);
  if (const auto* cone = std::get_if<S::Cone>(&surface.form)) {
    auto r = radial_unit(cone->frame, point);
    if (!r) return r;
    // The cone widens along its z, so the normal leans back: at 45 degrees it is 0.7071 outwards
    // and 0.7071 against z.
    return cone->cos * *r - cone->sin * cone->frame.z;
  }
  if (const auto* sphere = std::get_if<S::Sphere>(&surface.form)) return (point - sphere->frame.origin).normalized();
  if (const auto* torus = std::get_if<S::Torus>(&surface.form)) {
    auto r = radial_unit(torus->frame, point);
    if (!r) return r;
    return (point - (torus->frame.origin + torus->major * *r)).normalized();
  }
  return Error(ErrorKind::InvalidData, "not an analytic surface");
}

namespace {

using SpunResult = Result<std::optional<SpunAnalytic>>;

SpunResult spun_line(const Curve::Line& line, const Vec3& A, const Vec3& a) {
  const Vec3& P = line.point;
  const Vec3& d = line.direction;
  // The triple product vanishes when line and axis share a plane. A skew line would sweep a
  // hyperboloid, for which there is no case here.
  if (std::fabs(d.cross(a).dot(P - A)) > 1e-9) return std::optional<SpunAnalytic>();
  Vec3 reference = P;
  double parameter = 0;
  if ((P - foot_on_axis(A, a, P)).length() <= 1e-9) {
    reference = P + 1000 * d;
    parameter = 1;
  }
  const Vec3 F = foot_on_axis(A, a, reference);
  const Vec3 r = reference - F;
  const double R = r.length();
  if (R <= 1e-9) return std::optional<SpunAnalytic>();
  const Vec3 u = (1 / R) * r;
  Surface surface;
  if (std::fabs(d.dot(u)) <= 1e-9) {
    surface.form = Surface::Cylinder{Frame{F, a, u}, R};
  } else if (std::fabs(d.dot(a)) <= 1e-9) {
    surface.form = Surface::Plane{Frame{F, a, u}};
  } else {
    // z points the way the radius grows. With a = (0, 0, 1) and u = (1, 0, 0), direction (0.6, 0,
    // 0.8) keeps a, while (-0.6, 0, 0.8) turns it round.
    const Vec3 z = d.dot(a) * d.dot(u) > 0 ? a : -1.0 * a;
    surface.form = Surface::Cone{Frame{F, z, u}, R, std::fabs(d.dot(u)), std::fabs(d.dot(a))};
  }
  return std::optional<SpunAnalytic>(SpunAnalytic{std::move(surface), parameter});
}

SpunResult spun_circle(const Curve::Circle& circle, const Vec3& A, const Vec3& a) {
  const Frame& frame = circle.frame;
  const Vec3& C = frame.origin;
  const Vec3& z = frame.z;
  const double r = circle.radius;
  if (std::fabs(z.dot(a)) > 1e-9) return std::optional<SpunAnalytic>();
  if (std::fabs((A - C).dot(z)) > (1 + r) * 1e-9) return std::optional<SpunAnalytic>();
  const Vec3 F = foot_on_axis(A, a, C);
  const double rho = (C - F).length();
  Vec3 u;
  if (rho > 1e-9) {
    u = (1 / rho) * (C - F);
  } else {
    // A circle centred on the axis has no direction out to it, so the one across the axis within
    // the circle's plane is taken.
    auto n = z.cross(a).normalized();
    if (!n) return std::move(n).error();
    u = *n;
  }
  auto flat = (u - u.dot(z) * z).normalized();
  if (!flat) return std::move(flat).error();
  const Vec3 u1 = *flat;
  // The circle's own angle at its point along u1: with x = (1, 0, 0), z = (0, 0, 1) and u1 = (0,
  // 1, 0) it is atan2(1, 0) = π/2.
  const double theta = std::atan2(z.cross(frame.x).dot(u1), frame.x.dot(u1));
  Surface surface;
  if (rho <= 1e-9) {
    auto x = a.any_perpendicular();
    if (!x) return std::move(x).error();
    surface.form = Surface::Sphere{Frame{F, a, *x}, r};
  } else if (rho <= r) {
    return Error(ErrorKind::InvalidData,
                 "a spun circle that crosses its axis (a lemon or apple torus) has no STEP surface");
  } else {
    surface.form = Surface::Torus{Frame{F, a, u1}, rho, r};
  }
  return std::optional<SpunAnalytic>(SpunAnalytic{std::move(surface), theta});
}

}  // namespace

// `axis` is not normalized on the way, so it must come in as a unit vector.
SpunResult spun_as_analytic(const Curve& profile, const Vec3& axis_point, const Vec3& axis) {
  if (const auto* line = std::get_if<Curve::Line>(&profile.form)) return spun_line(*line, axis_point, axis);
  if (const auto* circle = std::get_if<Curve::Circle>(&profile.form)) return spun_circle(*circle, axis_point, axis);
  return std::optional<SpunAnalytic>();
}

}  // namespace tessora::xt
