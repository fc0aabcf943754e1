// Signed distance of a point from a decoded surface: closed forms for the analytic kinds, the
// kernel's projection for NURBS, recursion for offsets, and a profile or section search for
// spun and swept surfaces. Every failure is an empty answer; the caller decides what it means.
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <variant>

#include "geometry/surface_projection.hpp"
#include "xt/decoded.hpp"

namespace tessora::xt {
namespace {

using Answer = std::optional<SurfaceDistance>;

constexpr double kTiny = 1e-12;  // below this a length cannot be normalised
constexpr double kOnAxis = 1e-6;  // mm: a profile end this close to the axis does not extend
// A foot this far past a curve's end, as a fraction of its domain, or this far off the normal at
// a B-surface's edge (mm), lies on the continuation; nearer, it is the end or edge itself.
constexpr double kBeyondEnd = 1e-6;
constexpr double kOffNormal = 1e-5;

std::optional<Vec3> unit(const Vec3& v) {
  auto n = v.normalized();
  if (!n) return std::nullopt;
  return *n;
}

// The radial unit vector of P about the frame's axis and P's axial height; none on the axis.
struct Radial {
  double h;
  double rho;
  Vec3 e;
};
std::optional<Radial> radial_of(const Frame& frame, const Vec3& p) {
  const auto [h, r] = split_along_axis(frame.origin, frame.z, p);
  const double rho = r.length();
  if (!(rho > kTiny)) return std::nullopt;
  return Radial{h, rho, r / rho};
}

// Distance in the half-plane through the axis between a profile point and the query point
// turned into that half-plane.
struct MeridianDistance {
  Vec3 axis_point;
  Vec3 axis;
  double h;
  double rho;
  double operator()(const Vec3& c) const {
    const auto [hc, rc] = split_along_axis(axis_point, axis, c);
    return std::hypot(hc - h, rc.length() - rho);
  }
};

// Whether a profile or section parameter lies past an end of an open NURBS curve, where the
// search continued the curve along its end chords. Closed curves wrap, and lines and conics are
// searched within their own range.
bool past_end(const Curve& curve, double t, const std::optional<std::pair<double, double>>& closed) {
  if (!std::holds_alternative<Curve::Nurbs>(curve.form)) return false;
  const auto domain = curve.domain();
  if (!domain) return false;
  const double slack = kBeyondEnd * (domain->second - domain->first);
  return (t < domain->first - slack || t > domain->second + slack) && !closed;
}
bool past_end(const Curve& curve, double t) { return past_end(curve, t, curve.closed_domain()); }

// Whether the profile is continued beyond each end: only where that end lies off the axis.
std::pair<bool, bool> profile_extension(const Curve& profile, const Vec3& axis_point, const Vec3& axis) {
  std::optional<std::pair<double, double>> ends;
  if (std::holds_alternative<Curve::Circle>(profile.form) || std::holds_alternative<Curve::Ellipse>(profile.form) ||
      std::holds_alternative<Curve::Nurbs>(profile.form))
    ends = profile.domain();
  if (!ends) return {true, true};
  const auto off_axis = [&](double t) {
    auto c = profile.point_at(t);
    if (!c) return false;
    return split_along_axis(axis_point, axis, *c).second.length() > kOnAxis;
  };
  return {off_axis(ends->first), off_axis(ends->second)};
}

// The parameters at which the continuations of an open NURBS profile beyond its ends come
// nearest the axis. Past there a continuation runs on into the other half of the meridian plane,
// where, turned about the axis, it would pass near points far from the profile.
std::optional<std::pair<double, double>> extension_bounds(const Curve& profile, bool extend_start, bool extend_end,
                                                          const Vec3& axis_point, const Vec3& axis) {
  if (!std::holds_alternative<Curve::Nurbs>(profile.form) || profile.closed_domain()) return std::nullopt;
  const auto domain = profile.domain();
  if (!domain) return std::nullopt;
  const double length = domain->second - domain->first;
  // The continuation is straight: the end's radial offset and its radial velocity per unit of
  // parameter, outwards from the end, place its nearest approach to the axis.
  const auto nearest_approach = [&](double end, double outwards) -> double {
    const auto e = profile.point_extended(end);
    const auto further = profile.point_extended(end + outwards * length);
    if (!e || !further) return outwards * kInfinity;
    const Vec3 r = split_along_axis(axis_point, axis, *e).second;
    const Vec3 v = split_along_axis(axis_point, axis, *further).second - r;
    const double speed = v.dot(v);
    if (!(speed > kTiny)) return outwards * kInfinity;
    const double s = -r.dot(v) / speed;  // in domain lengths past the end
    return s > 0 ? end + outwards * s * length : outwards * kInfinity;
  };
  return std::pair{extend_start ? nearest_approach(domain->first, -1) : domain->first,
                   extend_end ? nearest_approach(domain->second, 1) : domain->second};
}

DistanceStart::SpunRange spun_range(const Surface::Spun& s, const Vec3& axis) {
  DistanceStart::SpunRange range;
  std::tie(range.extend_start, range.extend_end) = profile_extension(s.profile, s.axis_point, axis);
  range.bounds = extension_bounds(s.profile, range.extend_start, range.extend_end, s.axis_point, axis);
  range.closed = s.profile.closed_domain();
  return range;
}

Answer spun_distance(const Surface::Spun& s, const Vec3& p, DistanceStart* start) {
  const auto a = unit(s.axis);
  if (!a) return std::nullopt;
  const auto [hp, rp] = split_along_axis(s.axis_point, *a, p);
  const double rho_p = rp.length();
  if (!(rho_p > kTiny)) return std::nullopt;
  const Vec3 ep = rp / rho_p;
  std::optional<DistanceStart::SpunRange> computed;
  if (!start || !start->spun) computed = spun_range(s, *a);
  if (start && !start->spun) start->spun = computed;
  const DistanceStart::SpunRange& range = start ? *start->spun : *computed;
  const MeridianDistance meridian{s.axis_point, *a, hp, rho_p};
  auto t = s.profile.closest_parameter(range.extend_start, range.extend_end, meridian, range.bounds,
                                       start ? &start->curve : nullptr);
  if (!t) return std::nullopt;
  // A search that settled on the continuation may have missed a nearer basin of the profile itself.
  if (past_end(s.profile, *t, range.closed)) {
    const auto bounded = s.profile.closest_parameter(false, false, meridian);
    const auto at = [&](double u) {
      const auto c = s.profile.point_extended(u);
      return c ? meridian(*c) : kInfinity;
    };
    if (bounded && at(*bounded) < at(*t)) t = bounded;
  }
  const auto c = s.profile.point_extended(*t, range.closed);
  if (!c) return std::nullopt;
  const auto [hc, rc] = split_along_axis(s.axis_point, *a, *c);
  const auto tangent = s.profile.tangent(*t);
  if (!tangent) return std::nullopt;
  // The profile's tangent turned into P's half-plane; its radial part vanishes when C is on the axis.
  Vec3 turned = tangent->dot(*a) * *a;
  if (const auto ec = unit(rc)) turned = turned + tangent->dot(*ec) * ep;
  const auto normal = unit(turned.cross(a->cross(ep)));
  if (!normal) return std::nullopt;
  const Vec3 foot = s.axis_point + hc * *a + rc.length() * ep;
  return SurfaceDistance{(p - foot).dot(*normal), *normal, past_end(s.profile, *t, range.closed)};
}

Answer swept_distance(const Surface::Swept& s, const Vec3& p, Curve::ScanStart* start) {
  const auto d = unit(s.direction);
  if (!d) return std::nullopt;
  const auto t = s.section.closest_parameter(true, true, LineDistance{p, *d}, std::nullopt, start);
  if (!t) return std::nullopt;
  const auto c = s.section.point_extended(*t);
  if (!c) return std::nullopt;
  const auto tangent = s.section.tangent(*t);
  if (!tangent) return std::nullopt;
  const auto normal = unit(tangent->cross(*d));
  if (!normal) return std::nullopt;
  const Vec3 foot = *c + (p - *c).dot(*d) * *d;
  return SurfaceDistance{(p - foot).dot(*normal), *normal, past_end(s.section, *t)};
}

Answer nurbs_distance(const NurbsSurface& s, const Vec3& p, geometry::ProjectionStart* start) {
  const auto foot = start ? geometry::project_point_to_surface(s, p, *start) : geometry::project_point_to_surface(s, p);
  if (!foot) return std::nullopt;
  const auto normal = s.normal(foot->u, foot->v);
  if (!normal) return std::nullopt;
  // The projection stays inside the parameter box: a point past an edge lands on the edge, off
  // the normal there, and its distance then measures to the edge's tangent plane.
  const Vec3 offset = p - foot->point;
  const double distance = offset.dot(*normal);
  return SurfaceDistance{distance, *normal, (offset - distance * *normal).length() > kOffNormal};
}

}  // namespace

std::optional<SurfaceDistance> Surface::signed_distance(const Vec3& p, DistanceStart* start) const {
  auto answer = std::visit(
      Overloaded{
          [&](const Plane& s) -> Answer { return SurfaceDistance{(p - s.frame.origin).dot(s.frame.z), s.frame.z}; },
          [&](const Cylinder& s) -> Answer {
            const auto r = radial_of(s.frame, p);
            if (!r) return std::nullopt;
            return SurfaceDistance{r->rho - s.radius, r->e};
          },
          [&](const Cone& s) -> Answer {
            const auto r = radial_of(s.frame, p);
            if (!r) return std::nullopt;
            return SurfaceDistance{(r->rho - s.radius) * s.cos - r->h * s.sin, s.cos * r->e - s.sin * s.frame.z};
          },
          [&](const Sphere& s) -> Answer {
            const Vec3 r = p - s.frame.origin;
            const double rho = r.length();
            if (!(rho > kTiny)) return std::nullopt;
            return SurfaceDistance{rho - s.radius, r / rho};
          },
          [&](const Torus& s) -> Answer {
            const auto r = radial_of(s.frame, p);
            if (!r) return std::nullopt;
            const Vec3 w = p - (s.frame.origin + s.major * r->e);
            const double length = w.length();
            if (!(length > kTiny)) return std::nullopt;
            return SurfaceDistance{length - s.minor, w / length};
          },
          [&](const Nurbs& s) -> Answer { return nurbs_distance(s, p, start ? &start->nurbs : nullptr); },
          [&](const Offset& s) -> Answer {
            auto base = s.base->signed_distance(p, start);
            if (!base) return std::nullopt;
            base->distance -= (s.base_sense ? 1.0 : -1.0) * s.distance;
            return base;
          },
          [&](const Spun& s) -> Answer { return spun_distance(s, p, start); },
          [&](const Swept& s) -> Answer { return swept_distance(s, p, start ? &start->curve : nullptr); },
      },
      form);
  // A query or a surface that is not finite has no foot point to report.
  if (answer && !(std::isfinite(answer->distance) && std::isfinite(answer->normal.length()))) return std::nullopt;
  return answer;
}

std::optional<double> Surface::distance_as_bounded(const Vec3& p, DistanceStart* start) const {
  const auto distance = signed_distance(p, start);
  if (!distance) return std::nullopt;
  const auto* offset = std::get_if<Offset>(&form);
  const auto* base = offset ? std::get_if<Nurbs>(&offset->base->form) : nullptr;
  if (!distance->beyond || !base) return std::fabs(distance->distance);
  // Past the edge of the base's box: the offset's nearest point is that of the base's edge.
  const auto foot = start ? geometry::project_point_to_surface(*base, p, start->nurbs)
                          : geometry::project_point_to_surface(*base, p);
  if (!foot) return std::fabs(distance->distance);
  const auto normal = base->normal(foot->u, foot->v);
  if (!normal) return std::fabs(distance->distance);
  return (p - (foot->point + (offset->base_sense ? offset->distance : -offset->distance) * *normal)).length();
}

}  // namespace tessora::xt
