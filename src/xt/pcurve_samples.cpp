#include "xt/pcurve_samples.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "geometry/curve_projection.hpp"
#include "geometry/knots.hpp"
#include "xt/curve_fit.hpp"

namespace tessora::xt {
namespace {

constexpr double kSnapDistance = 0.1;  // mm

using Period = Surface::Period;

// A pcurve on a periodic surface crosses the seam with parameters past the stored range, where
// the clamped net would run on along its end spans: those are taken into the one period.
PcurveTarget on_surface(const Surface& surface) {
  const auto [u_period, v_period] = surface.periods();
  if (!u_period && !v_period) return [&surface](double u, double v) { return surface.point_at(u, v); };
  return [&surface, u_period, v_period](double u, double v) {
    if (u_period && (u < u_period->first || u > u_period->second)) {
      u = wrap_parameter(u, u_period->first, u_period->second);
    }
    if (v_period && (v < v_period->first || v > v_period->second)) {
      v = wrap_parameter(v, v_period->first, v_period->second);
    }
    return surface.point_at(u, v);
  };
}

// True when moving the end poles onto A and B would turn an end leg of the control polygon
// back on itself: the curve runs past a vertex by more than its end leg, and the moved pole makes
// a hook, which readers take for a loop crossing itself.
bool turns_back(const std::vector<Vec4>& points, const Vec3& a, const Vec3& b) {
  const auto p0 = points[0].to_point(), p1 = points[1].to_point();
  const auto q0 = points[points.size() - 1].to_point(), q1 = points[points.size() - 2].to_point();
  if (!p0 || !p1 || !q0 || !q1) return false;
  return (*p1 - a).dot(*p1 - *p0) <= 0 || (b - *q1).dot(*q0 - *q1) <= 0;
}

// The curve cut at the points nearest A and B, in its own direction; none when they fall the
// other way round or a cut fails.
std::optional<NurbsCurve> cut_at(const NurbsCurve& curve, const Vec3& a, const Vec3& b) {
  const auto at_a = geometry::project_point_to_curve(curve, a);
  const auto at_b = geometry::project_point_to_curve(curve, b);
  if (!at_a || !at_b || !(at_a->t < at_b->t)) return std::nullopt;
  auto cut = curve.trimmed(at_a->t, at_b->t);
  if (!cut) return std::nullopt;
  return std::move(*cut);
}

}  // namespace

Result<Vec3> pcurve_point(const NurbsCurve& pcurve, const PcurveTarget& target, double t) {
  auto h = pcurve.homogeneous_point(t);
  if (!h) return std::move(h).error();
  auto uv = h->to_point();
  if (!uv) return uv;
  return target(uv->x, uv->y);
}

Result<Vec3> pcurve_point(const NurbsCurve& pcurve, const Surface& surface, double t) {
  return pcurve_point(pcurve, on_surface(surface), t);
}

Result<std::vector<Vec3>> pcurve_span_samples(const NurbsCurve& pcurve, const PcurveTarget& target,
                                              std::span<const double> s, std::size_t i, std::size_t n,
                                              std::size_t k0, std::size_t k1) {
  std::vector<Vec3> points;
  if (k1 > k0) points.reserve(k1 - k0);
  const double step = (s[i + 1] - s[i]) / static_cast<double>(n);
  for (std::size_t k = k0; k < k1; ++k) {
    auto p = pcurve_point(pcurve, target, static_cast<double>(k) * step + s[i]);
    if (!p) return std::move(p).error();
    points.push_back(*p);
  }
  return points;
}

Result<std::vector<Vec3>> span_samples_on_surface(const NurbsCurve& pcurve, const Surface& surface,
                                                  std::span<const double> s, std::size_t i, std::size_t n,
                                                  std::size_t k0, std::size_t k1) {
  return pcurve_span_samples(pcurve, on_surface(surface), s, i, n, k0, k1);
}

PcurveSpans::PcurveSpans(const NurbsCurve& pcurve, const PcurveTarget& target, double t0, double t1,
                         std::span<const double> extra, ExtraBreaks breaks)
    : pcurve_(pcurve), target_(target), breakpoints_(fit_breakpoints(pcurve, t0, t1)), t1_(t1) {
  joints_.assign(breakpoints_.size(), 0);
  if (extra.empty() || breakpoints_.size() < 2) return;
  // A split closer to a breakpoint than this would leave a span of rounding length.
  const double near = 1e-9 * std::fabs(t1 - t0);
  const char joint = breaks == ExtraBreaks::Joints ? 1 : 0;
  for (const double t : extra) {
    if (!(t0 + near < t && t < t1 - near)) continue;
    const auto at = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), t);
    const auto index = at - breakpoints_.begin();
    if (at != breakpoints_.end() && *at - t <= near) {
      joints_[index] |= joint;
    } else if (at != breakpoints_.begin() && t - *(at - 1) <= near) {
      joints_[index - 1] |= joint;
    } else {
      breakpoints_.insert(at, t);
      joints_.insert(joints_.begin() + index, joint);
    }
  }
}

std::size_t PcurveSpans::span_count() const { return breakpoints_.empty() ? 0 : breakpoints_.size() - 1; }

bool PcurveSpans::joint_at_start(std::size_t span) const { return span < joints_.size() && joints_[span]; }

Result<std::vector<Vec3>> PcurveSpans::span_samples(std::size_t span, std::size_t n) {
  return pcurve_span_samples(pcurve_, target_, breakpoints_, span, n, 0, n);
}

Result<Vec3> PcurveSpans::end_point() { return pcurve_point(pcurve_, target_, t1_); }

Result<NurbsCurve> fit_pcurve(const NurbsCurve& pcurve, const PcurveTarget& target, double t0, double t1,
                              std::vector<Vec3>* interpolated, std::span<const double> extra, Corners corners,
                              ExtraBreaks breaks) {
  PcurveSpans sampler(pcurve, target, t0, t1, extra, breaks);
  return fit_sampled_curve(sampler, interpolated, kAcceptedFitDeviation, corners);
}

namespace {

// The interior knots of a B-spline direction repeated at least its degree times, a run of knots
// within the knot tolerance of its first counted as one: the run's last value, where the span
// after it starts. A run that reaches an end of the domain is no crease.
std::vector<double> crease_knots(const std::vector<double>& knots, std::size_t degree) {
  std::vector<double> out;
  if (degree == 0 || knots.size() < 2 * (degree + 1)) return out;
  const double lo = knots[degree], hi = knots[knots.size() - degree - 1];
  for (std::size_t i = 0; i < knots.size();) {
    std::size_t j = i + 1;
    while (j < knots.size() && knots[j] - knots[i] <= geometry::kKnotTolerance) ++j;
    const double last = knots[j - 1];
    if (knots[i] - lo > geometry::kKnotTolerance && hi - last > geometry::kKnotTolerance && j - i >= degree) {
      out.push_back(last);
    }
    i = j;
  }
  return out;
}

}  // namespace

std::vector<double> pcurve_crease_crossings(const NurbsCurve& pcurve, const Surface& surface, double t0, double t1) {
  const Surface* base = &surface;
  while (const auto* offset = std::get_if<Surface::Offset>(&base->form)) base = &*offset->base;
  const auto* nurbs = std::get_if<Surface::Nurbs>(&base->form);
  std::vector<double> out;
  if (!nurbs || !(t0 < t1)) return out;
  const std::vector<double> lines[2] = {crease_knots(nurbs->knots_u, nurbs->degree_u),
                                        crease_knots(nurbs->knots_v, nurbs->degree_v)};
  if (lines[0].empty() && lines[1].empty()) return out;
  const auto [u_period, v_period] = surface.periods();
  const Period periods[2] = {u_period, v_period};
  const auto uv_at = [&](double t) -> std::optional<Vec3> {
    auto h = pcurve.homogeneous_point(t);
    if (!h) return std::nullopt;
    auto uv = h->to_point();
    if (!uv) return std::nullopt;
    return *uv;
  };
  // The pcurve is sampled finely within each of its spans; a crossing is where a sampled step
  // passes a line, found by bisection. A pcurve that only touches a line crosses nothing there.
  constexpr int kStepsPerSpan = 32;
  const std::vector<double> spans = fit_breakpoints(pcurve, t0, t1);
  for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
    for (int k = 0; k < kStepsPerSpan; ++k) {
      const double ta = spans[i] + (spans[i + 1] - spans[i]) * k / kStepsPerSpan;
      const double tb = spans[i] + (spans[i + 1] - spans[i]) * (k + 1) / kStepsPerSpan;
      const auto a = uv_at(ta), b = uv_at(tb);
      if (!a || !b) return {};
      for (int d = 0; d < 2; ++d) {
        const double ca = d == 0 ? a->x : a->y, cb = d == 0 ? b->x : b->y;
        const double lo = std::fmin(ca, cb), hi = std::fmax(ca, cb);
        for (const double line : lines[d]) {
          // On a closed direction the line repeats a period away, where a pcurve past the stored
          // range meets it.
          double first = line, step = 0;
          if (periods[d]) {
            step = periods[d]->second - periods[d]->first;
            // One step of the pcurve across many periods is no curve to split.
            if (!(step > 0) || hi - lo > 64 * step) continue;
            first = line + std::floor((lo - line) / step) * step;
          }
          for (double c = first; c <= hi; c += step) {
            if (c > lo && c <= hi) {
              double x = ta, y = tb;
              const bool rising = cb > ca;
              for (int it = 0; it < 60; ++it) {
                const double m = 0.5 * (x + y);
                const auto uv = uv_at(m);
                if (!uv) return {};
                const double cm = d == 0 ? uv->x : uv->y;
                ((cm < c) == rising ? x : y) = m;
              }
              out.push_back(0.5 * (x + y));
            }
            if (step == 0) break;
          }
        }
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::vector<Vec3>> pcurve_points_at(const NurbsCurve& pcurve, const Surface& surface,
                                           std::span<const double> parameters) {
  std::vector<Vec3> points;
  points.reserve(parameters.size());
  const PcurveTarget target = on_surface(surface);
  for (const double t : parameters) {
    auto p = pcurve_point(pcurve, target, t);
    if (!p) return std::move(p).error();
    points.push_back(*p);
  }
  return points;
}

Result<std::vector<Vec3>> pcurve_knot_points(const NurbsCurve& pcurve, const Surface& surface, double lo, double hi) {
  // The fit's breakpoints are the same list; of a range that runs backwards only hi is kept.
  const std::vector<double> breakpoints = fit_breakpoints(pcurve, lo, hi);
  std::vector<double> parameters;
  for (std::size_t k = 0; k + 1 < breakpoints.size(); ++k) {
    if (breakpoints[k] < breakpoints[k + 1]) parameters.push_back(breakpoints[k]);
  }
  parameters.push_back(hi);
  return pcurve_points_at(pcurve, surface, parameters);
}

NurbsCurve snap_curve_ends(NurbsCurve curve, const PointPair& ends) {
  auto& points = curve.control_points;
  if (points.size() < 2) return curve;
  const auto first = points.front().to_point();
  const auto last = points.back().to_point();
  if (!first || !last) return curve;
  const auto& [a, b] = ends;
  const double direct = (*first - a).length() + (*last - b).length();
  const double crossed = (*first - b).length() + (*last - a).length();
  const Vec3& first_partner = direct <= crossed ? a : b;
  const Vec3& last_partner = direct <= crossed ? b : a;
  if (!((*first - first_partner).length() <= kSnapDistance && (*last - last_partner).length() <= kSnapDistance)) {
    return curve;
  }
  if (turns_back(points, first_partner, last_partner)) {
    if (auto cut = cut_at(curve, first_partner, last_partner)) curve = std::move(*cut);
  }
  const auto place = [](Vec4& point, const Vec3& at) {
    point = Vec4{at.x * point.w, at.y * point.w, at.z * point.w, point.w};
  };
  place(curve.control_points.front(), first_partner);
  place(curve.control_points.back(), last_partner);
  return curve;
}

Result<NurbsCurve> fit_sp_curve(const Surface& surface, const NurbsCurve& curve2d, double t0, double t1,
                                std::vector<Vec3>* interpolated, Corners corners) {
  const PcurveTarget target = on_surface(surface);
  auto fit = fit_pcurve(curve2d, target, t0, t1, interpolated);
  if (fit) return fit;
  // Only a fit that failed is tried again split at the surface's creases, so that every curve
  // that fits without them keeps its spans; and only one that fails split turns corners.
  const std::vector<double> creases = pcurve_crease_crossings(curve2d, surface, t0, t1);
  if (creases.empty() && corners == Corners::Smooth) return fit;
  auto split = fit_pcurve(curve2d, target, t0, t1, interpolated, creases, corners);
  if (split || creases.empty()) return split ? split : fit;
  // Across a crease the curve's bend may change at once (an offset's, by the base's curvature
  // either side), which a cubic spline through the crease follows no better as its samples
  // double: the fit is broken there, each stretch a spline of its own.
  auto broken = fit_pcurve(curve2d, target, t0, t1, interpolated, creases, corners, ExtraBreaks::Joints);
  return broken ? broken : fit;
}

}  // namespace tessora::xt
