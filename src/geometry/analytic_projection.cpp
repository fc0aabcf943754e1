// Closest points on recognised analytic forms: the parameters of the foot in closed form (one
// or two generatrix projections for a general revolution), then the NURBS surface itself
// evaluated there.
#include <cmath>
#include <numbers>

#include "geometry/analytic_surface.hpp"
#include "geometry/constants.hpp"
#include "geometry/curve_projection.hpp"
#include "geometry/knots.hpp"
#include "geometry/saturate.hpp"
#include "geometry/surface.hpp"

namespace tessora::geometry {
namespace {

using Parameters = std::optional<std::pair<double, double>>;

// u around the axis of a form made of four quarter arcs; 0 on the axis.
double angular_u(const CylindricalCoordinates& c) {
  return c.has_angle ? revolution_angle_parameter(4, kFullTurn, c.theta) : 0.0;
}

// The plane's foot; when it falls outside the patch, the nearest of the four edges' feet: with
// sides that are not perpendicular, clamping the two oblique coordinates apart misses it.
Parameters plane_parameters(const AnalyticSurface::Plane& p, const Vec3& q) {
  const double uu = p.u_dir.length_squared();
  const double vv = p.v_dir.length_squared();
  const double uv = p.u_dir.dot(p.v_dir);
  const double det = uu * vv - uv * uv;
  if (std::fabs(det) <= std::fmax(uu * vv, 1.0) * 1e-16) return std::nullopt;
  const Vec3 d = q - p.origin;
  const double a = d.dot(p.u_dir);
  const double b = d.dot(p.v_dir);
  const double s = (vv * a - uv * b) / det;
  const double t = (uu * b - uv * a) / det;
  const auto [ua, ub] = p.u_domain;
  const auto [va, vb] = p.v_domain;
  const double su = ub - ua;
  const double tv = vb - va;
  if (s >= 0 && s <= su && t >= 0 && t <= tv) {
    return std::pair{clamp_parameter(ua + s, ua, ub), clamp_parameter(va + t, va, vb)};
  }
  struct Edge {
    double s, t;
  };
  const Edge edges[4] = {
      {0, clamp_parameter(b / vv, 0, tv)},
      {su, clamp_parameter((b - su * uv) / vv, 0, tv)},
      {clamp_parameter(a / uu, 0, su), 0},
      {clamp_parameter((a - tv * uv) / uu, 0, su), tv},
  };
  const Edge* nearest = nullptr;
  double nearest_d2 = 0;
  for (const Edge& e : edges) {
    const double d2 = (d - (e.s * p.u_dir + e.t * p.v_dir)).length_squared();
    if (!nearest || d2 < nearest_d2) {
      nearest = &e;
      nearest_d2 = d2;
    }
  }
  return std::pair{clamp_parameter(ua + nearest->s, ua, ub), clamp_parameter(va + nearest->t, va, vb)};
}

Parameters ruled_parameters(const AnalyticSurface::RuledRevolution& r, const Vec3& q) {
  const CylindricalCoordinates c = cylindrical_coordinates(r.frame, q);
  const double dr = r.rho1 - r.rho0;
  const double v = ((c.rho - r.rho0) * dr + c.h * r.height) / (dr * dr + r.height * r.height);
  return std::pair{angular_u(c), clamp_parameter(v, 0, 1)};
}

Parameters sphere_parameters(const AnalyticSurface::Sphere& s, const Vec3& q) {
  const CylindricalCoordinates c = cylindrical_coordinates(s.frame, q);
  const double alpha = clamp_parameter(std::atan2(c.rho, -c.h), 0, std::numbers::pi);
  return std::pair{angular_u(c), revolution_angle_parameter(2, std::numbers::pi, alpha)};
}

Parameters torus_parameters(const AnalyticSurface::Torus& t, const Vec3& q) {
  const CylindricalCoordinates c = cylindrical_coordinates(t.frame, q);
  double beta = std::atan2(c.h, c.rho - t.major_radius);
  if (beta < 0) beta += kFullTurn;
  beta = clamp_parameter(beta, 0, kFullTurn);
  return std::pair{angular_u(c), revolution_angle_parameter(4, kFullTurn, beta)};
}

// Q turned into the generatrix's half-plane; beyond a partial sweep, the nearer of the two edges.
Parameters revolution_parameters(const AnalyticSurface::Revolution& r, const Vec3& q) {
  if (!generatrix_in_half_plane(r.generatrix, r.frame)) return std::nullopt;
  const RevolutionFrame& f = r.frame;
  const CylindricalCoordinates c = cylindrical_coordinates(f, q);
  struct Candidate {
    double u;
    Vec3 point;
  };
  Candidate candidates[2];
  std::size_t count = 0;
  if (!c.has_angle) {
    candidates[count++] = {0, q};
  } else if (r.sweep >= 6.283185306179586 || c.theta <= r.sweep) {
    candidates[count++] = {revolution_angle_parameter(r.spans, r.sweep, c.theta),
                           f.origin + c.rho * f.x_axis + c.h * f.axis};
  } else {
    const double back = c.theta - r.sweep;
    candidates[count++] = {0, q};
    candidates[count++] = {1, f.origin + c.rho * (std::cos(back) * f.x_axis + std::sin(back) * f.y_axis) +
                                  c.h * f.axis};
  }
  Parameters best;
  double best_distance = 0;
  for (std::size_t i = 0; i < count; ++i) {
    auto projection = project_point_to_curve(r.generatrix, candidates[i].point);
    if (!projection) return std::nullopt;
    if (!best || projection->distance < best_distance) {
      best = std::pair{candidates[i].u, projection->t};
      best_distance = projection->distance;
    }
  }
  return best;
}

}  // namespace

double revolution_angle_parameter(std::size_t spans, double sweep, double angle) {
  const std::size_t n = spans > 0 ? spans : 1;
  angle = clamp_parameter(angle, 0, sweep);
  const double a = sweep / static_cast<double>(n);
  // A NaN angle (or sweep) saturates to the first arc.
  const std::size_t k = saturate_count(std::floor(angle / a), 0, n - 1);
  const double phi = angle - static_cast<double>(k) * a;
  const double tangent = std::tan(phi / 2);
  const double s = clamp_parameter(tangent / ((1 - std::cos(a / 2)) * tangent + std::sin(a / 2)), 0, 1);
  return (static_cast<double>(k) + s) / static_cast<double>(n);
}

std::optional<SurfaceProjection> AnalyticSurface::project_point(const NurbsSurface& surface, const Vec3& q) const {
  struct Foot {
    const Vec3& q;
    Parameters operator()(const Plane& p) const { return plane_parameters(p, q); }
    Parameters operator()(const RuledRevolution& r) const { return ruled_parameters(r, q); }
    Parameters operator()(const Sphere& s) const { return sphere_parameters(s, q); }
    Parameters operator()(const Torus& t) const { return torus_parameters(t, q); }
    Parameters operator()(const Revolution& r) const { return revolution_parameters(r, q); }
  };
  const Parameters uv = std::visit(Foot{q}, form);
  // A degenerate form (or a point that is not finite) gives parameters that are not numbers.
  if (!uv || !std::isfinite(uv->first) || !std::isfinite(uv->second)) return std::nullopt;
  auto h = surface.homogeneous_point(uv->first, uv->second);
  if (!h || std::fabs(h->w) <= 1e-12) return std::nullopt;
  const Vec3 point{h->x / h->w, h->y / h->w, h->z / h->w};
  return SurfaceProjection{uv->first, uv->second, point, (point - q).length()};
}

}  // namespace tessora::geometry
