// Points, tangents, domains and normals of decoded curves and surfaces.
#include <cmath>
#include <numbers>

#include "geometry/kernel_error.hpp"
#include "geometry/knots.hpp"
#include "xt/curve_parameters.hpp"
#include "xt/decoded.hpp"

namespace tessora::xt {
namespace {

constexpr double kNormalStep = 1e-7;

Vec3 radial(const Frame& f, double angle) { return std::cos(angle) * f.x + std::sin(angle) * f.y(); }

std::pair<double, double> nurbs_domain(const NurbsCurve& c) {
  return {c.knots[c.degree], c.knots[c.knots.size() - 1 - c.degree]};
}

// The Euclidean point at t (clamped into the domain); the weight must be above 1e-12.
Result<Vec3> nurbs_point(const NurbsCurve& c, double t) { return c.point_at(t); }

// d · chord / h, multiplied before it is divided.
Vec3 chord_step(double d, const Vec3& chord, double h) {
  const Vec3 scaled = d * chord;
  return {scaled.x / h, scaled.y / h, scaled.z / h};
}

// The crease within `reach` of t along u (along v when `along_u` is false) of the surface, or of
// the surface its offsets are built on: of a B-spline net, or of the section of a swept or spun
// surface along u. None elsewhere.
std::optional<geometry::KnotRun> crease_near(const Surface& surface, bool along_u, double t, double reach) {
  const Surface* base = &surface;
  while (const auto* offset = std::get_if<Surface::Offset>(&base->form)) base = &*offset->base;
  if (const auto* nurbs = std::get_if<Surface::Nurbs>(&base->form)) {
    return along_u ? geometry::crease_near(nurbs->knots_u, nurbs->degree_u, t, reach)
                   : geometry::crease_near(nurbs->knots_v, nurbs->degree_v, t, reach);
  }
  const Curve* section = base->section();
  const auto* nurbs = section && along_u ? std::get_if<Curve::Nurbs>(&section->form) : nullptr;
  if (!nurbs) return std::nullopt;
  return geometry::crease_near(nurbs->knots, nurbs->degree, t, reach);
}

}  // namespace

Result<Vec3> Curve::point_at(double t) const {
  return std::visit(Overloaded{
                        [&](const Line& c) -> Result<Vec3> { return c.point + (kMetre * t) * c.direction; },
                        [&](const Circle& c) -> Result<Vec3> { return c.frame.origin + c.radius * radial(c.frame, t); },
                        [&](const Ellipse& c) -> Result<Vec3> {
                          return c.frame.origin + (c.major * std::cos(t)) * c.frame.x +
                                 (c.minor * std::sin(t)) * c.frame.y();
                        },
                        [&](const Nurbs& c) -> Result<Vec3> { return nurbs_point(c, t); },
                    },
                    form);
}

std::optional<Vec3> Curve::tangent(double t) const {
  const auto unit = [](const Vec3& v) -> std::optional<Vec3> {
    auto n = v.normalized();
    if (!n) return std::nullopt;
    return *n;
  };
  return std::visit(Overloaded{
                        [&](const Line& c) { return unit(c.direction); },
                        [&](const Circle& c) { return unit(-std::sin(t) * c.frame.x + std::cos(t) * c.frame.y()); },
                        [&](const Ellipse& c) {
                          return unit((-c.major * std::sin(t)) * c.frame.x + (c.minor * std::cos(t)) * c.frame.y());
                        },
                        [&](const Nurbs& c) -> std::optional<Vec3> {
                          if (!c.validate()) return std::nullopt;
                          const auto [lo, hi] = nurbs_domain(c);
                          // Past the ends of a closed curve its point is taken a period back
                          // (point_extended), and so is its direction: the kernel's own test of
                          // closed ends is far tighter and would continue the end's tangent.
                          double at = t;
                          if (t < lo || t > hi) {
                            if (const auto closed = closed_domain()) at = wrap_parameter(t, closed->first, closed->second);
                          }
                          auto tangent = c.tangent(at, lo, hi);
                          if (!tangent) return std::nullopt;
                          return tangent->second;
                        },
                    },
                    form);
}

std::optional<std::pair<double, double>> Curve::domain() const {
  return std::visit(Overloaded{
                        [](const Line&) -> std::optional<std::pair<double, double>> { return std::nullopt; },
                        [](const Circle&) -> std::optional<std::pair<double, double>> {
                          return std::pair{0.0, 2 * std::numbers::pi};
                        },
                        [](const Ellipse&) -> std::optional<std::pair<double, double>> {
                          return std::pair{0.0, 2 * std::numbers::pi};
                        },
                        [](const Nurbs& c) -> std::optional<std::pair<double, double>> {
                          if (!c.validate()) return std::nullopt;
                          return nurbs_domain(c);
                        },
                    },
                    form);
}

std::optional<std::pair<double, double>> Curve::period() const {
  return std::holds_alternative<Nurbs>(form) ? closed_domain() : domain();
}

std::optional<std::pair<double, double>> Curve::closed_domain() const {
  const auto* c = std::get_if<Nurbs>(&form);
  if (!c || !c->validate()) return std::nullopt;
  const auto [lo, hi] = nurbs_domain(*c);
  if (!(lo < hi)) return std::nullopt;
  auto a = c->point_at(lo);
  auto b = c->point_at(hi);
  if (!a || !b) return std::nullopt;
  const double gap = (*a - *b).length();
  if (!(gap <= 1e-6)) return std::nullopt;
  return std::pair{lo, hi};
}

double wrap_parameter(double t, double lo, double hi) { return wrap_period(t, lo, hi - lo); }

Result<Vec3> Curve::point_extended(double t) const { return point_extended(t, closed_domain()); }

Result<Vec3> Curve::point_extended(double t, const std::optional<std::pair<double, double>>& closed) const {
  const auto* c = std::get_if<Nurbs>(&form);
  if (!c) return point_at(t);
  if (closed) return c->point_at(wrap_parameter(t, closed->first, closed->second));
  TESSORA_TRY(c->validate());
  const auto [lo, hi] = nurbs_domain(*c);
  const double h = (hi - lo) * 1e-6;
  if (t < lo) {
    auto p0 = c->point_at(lo);
    if (!p0) return p0;
    auto p1 = c->point_at(lo + h);
    if (!p1) return p1;
    return *p0 + chord_step(t - lo, *p1 - *p0, h);
  }
  if (t > hi) {
    auto p0 = c->point_at(hi);
    if (!p0) return p0;
    auto p1 = c->point_at(hi - h);
    if (!p1) return p1;
    return *p0 + chord_step(t - hi, *p0 - *p1, h);
  }
  return c->point_at(t);
}

Result<Vec3> Surface::point_at(double u, double v) const {
  return std::visit(
      Overloaded{
          [&](const Plane& s) -> Result<Vec3> {
            return s.frame.origin + (kMetre * u) * s.frame.x + (kMetre * v) * s.frame.y();
          },
          [&](const Cylinder& s) -> Result<Vec3> {
            return s.frame.origin + s.radius * radial(s.frame, u) + (kMetre * v) * s.frame.z;
          },
          [&](const Cone& s) -> Result<Vec3> {
            const double h = kMetre * v;
            const double rho = s.radius + h * s.sin / s.cos;
            return s.frame.origin + h * s.frame.z + rho * radial(s.frame, u);
          },
          [&](const Sphere& s) -> Result<Vec3> {
            return s.frame.origin + (s.radius * std::cos(v)) * radial(s.frame, u) + (s.radius * std::sin(v)) * s.frame.z;
          },
          [&](const Torus& s) -> Result<Vec3> {
            return s.frame.origin + (s.major + s.minor * std::cos(v)) * radial(s.frame, u) +
                   (s.minor * std::sin(v)) * s.frame.z;
          },
          [&](const Nurbs& s) -> Result<Vec3> { return s.point_at(u, v); },
          [&](const Offset& s) -> Result<Vec3> {
            // Past the end of a closed B-spline base's range its clamped net stops, and the
            // offset would stay at the end's point; it goes on round from the start instead.
            double bu = u, bv = v;
            const auto outside = [](double t, const Period& range) {
              return range && (t < range->first || t > range->second);
            };
            if (const auto* nurbs = std::get_if<Nurbs>(&s.base->form)) {
              const auto us = nurbs->u_domain(), vs = nurbs->v_domain();
              if (us && vs && (outside(u, *us) || outside(v, *vs))) {
                const auto [u_period, v_period] = s.base->periods();
                if (outside(u, u_period)) bu = wrap_parameter(u, u_period->first, u_period->second);
                if (outside(v, v_period)) bv = wrap_parameter(v, v_period->first, v_period->second);
              }
            }
            auto n = s.base->normal(bu, bv);
            if (!n) return n;
            auto p = s.base->point_at(bu, bv);
            if (!p) return p;
            return *p + ((s.base_sense ? 1.0 : -1.0) * s.distance) * *n;
          },
          [&](const Spun& s) -> Result<Vec3> {
            auto c = s.profile.point_at(u);
            if (!c) return c;
            const Vec3 q = s.axis_point + (*c - s.axis_point).dot(s.axis) * s.axis;
            const Vec3 r = *c - q;
            return q + std::cos(v) * r + std::sin(v) * s.axis.cross(r);
          },
          [&](const Swept& s) -> Result<Vec3> {
            auto c = s.section.point_at(u);
            if (!c) return c;
            return *c + (kMetre * v) * s.direction;
          },
      },
      form);
}

std::pair<Surface::Period, Surface::Period> Surface::periods() const {
  if (const auto* nurbs = std::get_if<Nurbs>(&form)) {
    const auto closed = nurbs->closed_flags();
    const auto u = nurbs->u_domain();
    const auto v = nurbs->v_domain();
    if (!closed || !u || !v) return {};
    return {closed->first ? Period(*u) : std::nullopt, closed->second ? Period(*v) : std::nullopt};
  }
  if (const auto* swept = std::get_if<Swept>(&form)) return {swept->section.closed_domain(), {}};
  if (const auto* spun = std::get_if<Spun>(&form)) return {spun->profile.closed_domain(), {}};
  if (const auto* offset = std::get_if<Offset>(&form)) return offset->base->periods();
  return {};
}

Result<Vec3> Surface::normal(double u, double v) const {
  if (const auto* nurbs = std::get_if<Nurbs>(&form)) return nurbs->normal(u, v);
  // Central differences with one step for every kind and unit: only their directions count. Within
  // a step of a crease of the surface an offset is built on, or of its own, the difference in that
  // direction stays on the side that the knot's spans give the point (from the knot on, after it),
  // as a B-spline's own normal does: taken across the crease it would bisect the corner, and an
  // offset would stand off both sides of it.
  const double h = kNormalStep;
  Vec3 p[4];
  double at[4][2] = {{u + h, v}, {u - h, v}, {u, v + h}, {u, v - h}};
  for (const int d : {0, 1}) {
    const double t = d == 0 ? u : v;
    if (const auto crease = crease_near(*this, d == 0, t, h)) at[t >= crease->first ? 2 * d + 1 : 2 * d][d] = t;
  }
  for (int i = 0; i < 4; ++i) {
    auto point = point_at(at[i][0], at[i][1]);
    if (!point) return point;
    p[i] = *point;
  }
  auto du = (p[0] - p[1]).normalized();
  if (!du) return du;
  auto dv = (p[2] - p[3]).normalized();
  if (!dv) return dv;
  return du->cross(*dv).normalized();
}

}  // namespace tessora::xt
