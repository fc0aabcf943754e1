#include "xt/pcurve_samples.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "base/number_format.hpp"
#include "geometry/curve.hpp"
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

using geometry::KnotRun;

// Where a pcurve crosses a crease: at t it reaches the run's last knot, a period on or back on a
// closed direction, the run there spanning [first, last] of its u (direction 0) or v (1).
struct CreaseCrossing {
  double t;
  int direction;
  double first, last;
  bool rising;  // whether that coordinate grows along the pcurve there
};

// The crossings in increasing t.
std::vector<CreaseCrossing> crease_crossings(const NurbsCurve& pcurve, const Surface& surface, double t0, double t1) {
  const Surface* base = &surface;
  while (const auto* offset = std::get_if<Surface::Offset>(&base->form)) base = &*offset->base;
  std::vector<CreaseCrossing> out;
  if (!(t0 < t1)) return out;
  // A B-spline net's creases run both ways; a swept or spun surface's where its section has one.
  std::vector<KnotRun> lines[2];
  if (const auto* nurbs = std::get_if<Surface::Nurbs>(&base->form)) {
    lines[0] = geometry::crease_runs(nurbs->knots_u, nurbs->degree_u);
    lines[1] = geometry::crease_runs(nurbs->knots_v, nurbs->degree_v);
  } else {
    const Curve* section = base->section();
    const auto* curve = section ? std::get_if<Curve::Nurbs>(&section->form) : nullptr;
    if (!curve) return out;
    lines[0] = geometry::crease_runs(curve->knots, curve->degree);
  }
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
        for (const KnotRun& run : lines[d]) {
          // On a closed direction the line repeats a period away, where a pcurve past the stored
          // range meets it.
          double first = run.last, step = 0;
          if (periods[d]) {
            step = periods[d]->second - periods[d]->first;
            // One step of the pcurve across many periods is no curve to split.
            if (!(step > 0) || hi - lo > 64 * step) continue;
            first = run.last + std::floor((lo - run.last) / step) * step;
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
              out.push_back({0.5 * (x + y), d, c - (run.last - run.first), c, rising});
            }
            if (step == 0) break;
          }
        }
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const CreaseCrossing& a, const CreaseCrossing& b) { return a.t < b.t; });
  return out;
}

// The parameters (u, v) moved just past the crossing's run on one side, when they lie within it:
// the side the pcurve comes from, or the side it goes on to. The surface there is the limit of
// its points from that side.
Vec3 beside(const CreaseCrossing& crossing, Vec3 uv, bool after) {
  double& c = crossing.direction == 0 ? uv.x : uv.y;
  const double past = 1e-12 * (1 + std::fabs(crossing.last));
  if (c >= crossing.first - past && c <= crossing.last + past) {
    c = after == crossing.rising ? crossing.last + past : crossing.first - past;
  }
  return uv;
}

// The target with the crossings a stretch of the pcurve starts and ends at (either may be none)
// seen from within the stretch.
PcurveTarget stretch_target(const PcurveTarget& target, const CreaseCrossing* from, const CreaseCrossing* to) {
  return [&target, from, to](double u, double v) {
    Vec3 uv{u, v, 0};
    if (from) uv = beside(*from, uv, true);
    if (to) uv = beside(*to, uv, false);
    return target(uv.x, uv.y);
  };
}

// What an offset turns about where its base has a crease: the base's point there (the base is
// continuous across it), and the offset's whole distance (offsets of offsets add up). None for a
// surface that is no offset.
struct Turn {
  Vec3 centre;
  double radius;
};
std::optional<Turn> offset_turn(const Surface& surface, const Vec3& uv) {
  const Surface* base = &surface;
  double distance = 0;
  while (const auto* offset = std::get_if<Surface::Offset>(&base->form)) {
    distance += (offset->base_sense ? 1.0 : -1.0) * offset->distance;
    base = &*offset->base;
  }
  if (base == &surface) return std::nullopt;
  auto centre = on_surface(*base)(uv.x, uv.y);
  if (!centre) return std::nullopt;
  return Turn{*centre, std::fabs(distance)};
}

// The arc of the turn from a to b, the short way, as a rational cubic over [0, its length]; none
// where a and b stand off the turn's radius by more than `within` or it would turn half a circle.
std::optional<NurbsCurve> turn_arc(const Turn& turn, const Vec3& a, const Vec3& b, double within) {
  // Turns this near half a circle have no short way round.
  constexpr double kLeastRoomToTurnBack = 1e-2;
  const Vec3 x = a - turn.centre, y = b - turn.centre;
  if (!(std::fabs(x.length() - turn.radius) <= within && std::fabs(y.length() - turn.radius) <= within)) {
    return std::nullopt;
  }
  const double angle = std::atan2(x.cross(y).length(), x.dot(y));
  if (!(angle > 0 && angle < std::numbers::pi - kLeastRoomToTurnBack)) return std::nullopt;
  const auto across = (y - x * (x.dot(y) / x.dot(x))).normalized();
  if (!across) return std::nullopt;
  auto arc = geometry::makeArc(turn.centre, x, *across, turn.radius, 0, angle);
  if (!arc) return std::nullopt;
  // Each quadratic piece of the arc raised to a cubic, its ends put on a and b exactly.
  const double length = turn.radius * angle;
  const auto& q = arc->control_points;
  std::vector<double> knots{0, 0, 0, 0};
  std::vector<Vec4> points{q.front()};
  for (std::size_t k = 0; k + 2 < q.size(); k += 2) {
    points.push_back((1.0 / 3) * (q[k] + 2.0 * q[k + 1]));
    points.push_back((1.0 / 3) * (2.0 * q[k + 1] + q[k + 2]));
    points.push_back(q[k + 2]);
    const double end = length * arc->knots[k + 3];
    knots.insert(knots.end(), {end, end, end});
  }
  knots.push_back(length);
  points.front() = {a.x, a.y, a.z, 1};
  points.back() = {b.x, b.y, b.z, 1};
  auto cubic = NurbsCurve::create(3, std::move(knots), std::move(points));
  if (!cubic) return std::nullopt;
  return std::move(*cubic);
}

// An SP-curve whose image jumps where it crosses creases of its surface (an offset's does where
// its base turns a corner: its normal turns at once) fitted stretch by stretch between them, each
// stretch's ends taken just past the creases on its own side, and joined across each jump by the
// offset's turn about the base's corner: the arc of the offset's radius that the offset's points
// within a knot run a hair wide follow. A jump that is no such arc (a surface torn at a knot of
// full multiplicity) is refused, naming the crease. None where the image jumps at no crease: the
// stretches would be fitted as the fit broken at the creases fits them.
std::optional<Result<NurbsCurve>> fit_across_jumps(const NurbsCurve& curve2d, const Surface& surface,
                                                   const PcurveTarget& target, double t0, double t1,
                                                   std::span<const CreaseCrossing> all, std::vector<Vec3>* interpolated,
                                                   Corners corners) {
  // A crossing closer than this to an end or another crossing leaves a stretch of rounding length.
  const double near = 1e-9 * std::fabs(t1 - t0);
  std::vector<CreaseCrossing> crossings;
  for (const CreaseCrossing& crossing : all) {
    if (!(t0 + near < crossing.t && crossing.t < t1 - near)) continue;
    if (!crossings.empty() && crossing.t - crossings.back().t <= near) return std::nullopt;
    crossings.push_back(crossing);
  }
  // How each jump is crossed: nothing where the two sides meet within the settled deviation.
  std::vector<std::optional<NurbsCurve>> joins;
  bool jumps = false;
  for (const CreaseCrossing& crossing : crossings) {
    auto h = curve2d.homogeneous_point(crossing.t);
    if (!h) return Result<NurbsCurve>(std::move(h).error());
    auto uv = h->to_point();
    if (!uv) return Result<NurbsCurve>(std::move(uv).error());
    const Vec3 from = beside(crossing, *uv, false), to = beside(crossing, *uv, true);
    auto before = target(from.x, from.y);
    if (!before) return Result<NurbsCurve>(std::move(before).error());
    auto after = target(to.x, to.y);
    if (!after) return Result<NurbsCurve>(std::move(after).error());
    const double gap = (*after - *before).length();
    joins.emplace_back();
    if (!(gap > kSettledFitDeviation)) continue;
    jumps = true;
    const auto turn = offset_turn(surface, *uv);
    if (auto arc = turn ? turn_arc(*turn, *before, *after, kSettledFitDeviation) : std::nullopt) {
      joins.back() = std::move(*arc);
    } else {
      return Result<NurbsCurve>(xt_error(
          "its image jumps " + format_exponent(gap, 3) + " mm where it crosses its surface's crease at " +
          (crossing.direction == 0 ? "u " : "v ") + format_plain(crossing.last) +
          (turn ? ", and no arc about the offset's base there joins the two sides" : ", and its surface is no offset")));
    }
  }
  if (!jumps) return std::nullopt;
  std::vector<NurbsCurve> pieces;
  std::vector<Vec3> points, stretch_points;
  for (std::size_t k = 0; k <= crossings.size(); ++k) {
    const CreaseCrossing* from = k > 0 ? &crossings[k - 1] : nullptr;
    const CreaseCrossing* to = k < crossings.size() ? &crossings[k] : nullptr;
    const PcurveTarget stretch = stretch_target(target, from, to);
    auto fit = fit_pcurve(curve2d, stretch, from ? from->t : t0, to ? to->t : t1,
                          interpolated ? &stretch_points : nullptr, {}, corners);
    if (!fit) return fit;
    pieces.push_back(std::move(*fit));
    points.insert(points.end(), stretch_points.begin(), stretch_points.end());
    if (to && joins[k]) pieces.push_back(std::move(*joins[k]));
  }
  auto joined = joined_end_to_end(std::move(pieces));
  if (joined && interpolated) *interpolated = std::move(points);
  return joined;
}

}  // namespace

std::vector<double> pcurve_crease_crossings(const NurbsCurve& pcurve, const Surface& surface, double t0, double t1) {
  std::vector<double> out;
  for (const CreaseCrossing& crossing : crease_crossings(pcurve, surface, t0, t1)) out.push_back(crossing.t);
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
  const std::vector<CreaseCrossing> crossings = crease_crossings(curve2d, surface, t0, t1);
  std::vector<double> creases;
  for (const CreaseCrossing& crossing : crossings) creases.push_back(crossing.t);
  if (creases.empty() && corners == Corners::Smooth) return fit;
  auto split = fit_pcurve(curve2d, target, t0, t1, interpolated, creases, corners);
  if (split || creases.empty()) return split ? split : fit;
  // Across a crease the curve's bend may change at once (an offset's, by the base's curvature
  // either side), which a cubic spline through the crease follows no better as its samples
  // double: the fit is broken there, each stretch a spline of its own.
  auto broken = fit_pcurve(curve2d, target, t0, t1, interpolated, creases, corners, ExtraBreaks::Joints);
  if (broken) return broken;
  // Where the image jumps across a crease, no curve through the samples either side settles.
  if (auto across = fit_across_jumps(curve2d, surface, target, t0, t1, crossings, interpolated, corners)) {
    return std::move(*across);
  }
  return fit;
}

}  // namespace tessora::xt
