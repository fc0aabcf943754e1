/*
 * Converts between points on a curve, curve parameters and control-point forms, with no state kept
 * between calls. Points come from sampling a curve, and parameters come from closed formulas for
 * lines and circles or from closest-point searches for other forms. The periodic helpers bring
 * values into one period, and the control-point helpers move a weight into or out of the
 * coordinates. The three turn_samples overloads form a chain: the frame one supplies an angle as
 * the position, the curve one supplies an evaluator and knots, and the last does the subdivision.
 */
#include "xt/curve_parameters.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "geometry/curve_projection.hpp"

namespace tessora::xt {

// steps must be positive, since zero would divide 0 by 0. With t0 = 2, t1 = 6 and 4 steps the
// parameters are 2, 3, 4, 5, 6; a failed sample leaves no gap, so an index does not tell the
// parameter.
std::vector<Vec3> sample_curve(const Curve& curve, double t0, double t1, int steps) {
  std::vector<Vec3> points;
  points.reserve(static_cast<std::size_t>(steps) + 1);
  for (int i = 0; i <= steps; ++i) {
    if (auto p = curve.point_at(t0 + i * (t1 - t0) / steps)) points.push_back(*p);
  }
  return points;
}

std::vector<Vec3> curve_samples_16(const Curve& curve) {
  const auto domain = curve.domain();
  if (!domain) return {};
  return sample_curve(curve, domain->first, domain->second);
}

// Gives one value per point, so indices match the input. The result is a length only if the
// direction is a unit vector: a point 2500 mm along it gives 2.5.
std::vector<double> line_parameters(const Curve::Line& line, std::span<const Vec3> points) {
  std::vector<double> out;
  out.reserve(points.size());
  for (const Vec3& p : points) out.push_back((p - line.point).dot(line.direction) / 1000);
  return out;
}

// A point that fails to project shortens the result, so pair it with the points by index only when
// the sizes agree.
std::vector<double> nurbs_parameters(const NurbsCurve& curve, std::span<const Vec3> points) {
  std::vector<double> out;
  for (const Vec3& p : points) {
    if (auto projection = geometry::project_point_to_curve(curve, p)) out.push_back(projection->t);
  }
  return out;
}

bool projects_onto(const NurbsCurve& curve, const Vec3& point) {
  return geometry::project_point_to_curve(curve, point).ok();
}

std::vector<double> angle_parameters(const Curve& curve, std::span<const Vec3> points) {
  std::vector<double> out;
  for (const Vec3& p : points) {
    double angle = NAN;
    if (const auto* circle = std::get_if<Curve::Circle>(&curve.form)) {
      const Vec3 d = p - circle->frame.origin;
      angle = std::atan2(d.dot(circle->frame.y()), d.dot(circle->frame.x));
    } else if (std::holds_alternative<Curve::Ellipse>(curve.form)) {
      // No closest parameter becomes NaN, which the finiteness test below drops.
      angle = curve.closest_parameter(false, false, PointDistance{p}).value_or(NAN);
    } else {
      continue;
    }
    // fmod keeps the sign of the angle, so −π/2 stays negative and becomes 3π/2 after the added
    // turn.
    double r = std::fmod(angle, kFullTurn);
    if (r < 0) r += kFullTurn;
    if (std::isfinite(r)) out.push_back(r);
  }
  return out;
}

std::vector<double> refine_outside_parameters(const Curve& curve, std::span<const Vec3> points,
                                              std::span<const double> parameters, double lo, double hi) {
  std::vector<double> out(parameters.begin(), parameters.end());
  for (std::size_t i = 0; i < out.size() && i < points.size(); ++i) {
    // Values equal to lo or hi, and NaN, fail this test and are searched again. points[i] must
    // belong to parameters[i]; where the search finds nothing the old value stays.
    if (lo < out[i] && out[i] < hi) continue;
    if (auto t = curve.closest_parameter(true, true, PointDistance{points[i]})) out[i] = *t;
  }
  return out;
}

// a and b must not be zero. With a = 2 and b = 1, a point at (1, 0.5) in the frame gives
// atan2(0.5, 0.5), an eighth of a turn. Height above the frame's plane has no effect.
double frame_angle(const Frame& frame, double a, double b, const Vec3& p) {
  const Vec3 d = p - frame.origin;
  return std::atan2(d.dot(frame.y()) / b, d.dot(frame.x) / a);
}

// wrap_period(−1, 0, 4) takes the remainder −1, adds 4 and returns 3. The sign of p does not
// matter, but p = 0 gives NaN.
double wrap_period(double x, double a, double p) {
  double r = std::fmod(x - a, p);
  if (r < 0) r += std::fabs(p);
  return a + r;
}

double wrap_angle(double x, double a) { return wrap_period(x, a, kFullTurn); }

std::vector<Vec4> with_unit_weights(std::span<const Vec3> points) {
  std::vector<Vec4> out;
  out.reserve(points.size());
  for (const Vec3& p : points) out.push_back({p.x, p.y, p.z, 1});
  return out;
}

// Expects coordinates not yet multiplied by their weight; applying it twice would scale them by w
// squared.
std::vector<Vec4> homogenize(std::span<const Vec4> points) {
  std::vector<Vec4> out;
  out.reserve(points.size());
  for (const Vec4& p : points) out.push_back({p.x * p.w, p.y * p.w, p.z * p.w, p.w});
  return out;
}

// Every weight must be nonzero, as it is divided out.
std::vector<std::pair<double, double>> planar_coordinates(std::span<const Vec4> points) {
  std::vector<std::pair<double, double>> out;
  out.reserve(points.size());
  for (const Vec4& p : points) out.emplace_back(p.x / p.w, p.y / p.w);
  return out;
}

std::vector<Vec4> plane_to_space(const Frame& plane, std::span<const Vec4> points) {
  const Vec3 y = plane.y();
  std::vector<Vec4> out;
  out.reserve(points.size());
  for (const Vec4& p : points) {
    // x and y already carry the weight, so the origin must be scaled by it too. With w = 2 and x =
    // 1, dividing the result by 2 gives the origin plus 500 mm along the plane's x.
    const Vec3 q = p.w * plane.origin + (1000 * p.x) * plane.x + (1000 * p.y) * y;
    out.push_back({q.x, q.y, q.z, p.w});
  }
  return out;
}

namespace {
constexpr double kMostTurnStep = std::numbers::pi / 8;
constexpr int kMostHalvings = 20;
}  // namespace

std::vector<CurveSample> turn_samples(const Curve& curve, double t0, double t1, const Frame& frame) {
  return turn_samples(curve, t0, t1, [&frame](const Vec3& p) { return frame_angle(frame, 1, 1, p); }, kFullTurn);
}

std::vector<CurveSample> turn_samples(const Curve& curve, double t0, double t1,
                                      const std::function<double(const Vec3&)>& position, double period) {
  const auto* nurbs = std::get_if<Curve::Nurbs>(&curve.form);
  return turn_samples([&](double t) -> std::optional<Vec3> {
    auto p = curve.point_extended(t);
    if (!p) return std::nullopt;
    return *p;
  }, nurbs ? nurbs->knots : std::vector<double>{}, t0, t1, position, period);
}

// All or nothing: one failed evaluation returns an empty list, so a caller never gets a curve with
// a hole in it. t1 may lie below t0, and the samples then run downwards.
std::vector<CurveSample> turn_samples(const std::function<std::optional<Vec3>(double)>& point,
                                      const std::vector<double>& knots, double t0, double t1,
                                      const std::function<double(const Vec3&)>& position, double period) {
  std::vector<CurveSample> out;
  const auto at = [&](double t) -> std::optional<CurveSample> {
    auto p = point(t);
    if (!p) return std::nullopt;
    return CurveSample{t, *p};
  };
  const auto first = at(t0);
  if (!first) return {};
  out.push_back(*first);
  // Steps that cannot turn a whole turn unseen: each sixteenth of the stretch, and a spline's
  // every knot span in four, as its control polygon turns less than half a turn a span.
  std::vector<double> steps;
  for (int i = 1; i <= 16; ++i) steps.push_back(t0 + (t1 - t0) * i / 16);
  if (!knots.empty()) {
    const double lo = std::min(t0, t1), hi = std::max(t0, t1);
    std::vector<double> breaks{lo};
    for (const double k : knots) {
      // Requiring growth skips repeated knots, which would give spans of zero length.
      if (lo < k && k < hi && k > breaks.back()) breaks.push_back(k);
    }
    breaks.push_back(hi);
    for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
      for (int j = 1; j <= 4; ++j) steps.push_back(breaks[i] + (breaks[i + 1] - breaks[i]) * j / 4);
    }
    // The sixteenths and the knot quarters are two interleaved lists; they must be in travel
    // order, because each step is measured from the sample accepted before it.
    std::sort(steps.begin(), steps.end());
    if (t1 < t0) std::reverse(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
  }
  // Each step halved until it turns little enough.
  for (const double step : steps) {
    // A stack whose top is the next point to reach from out.back(). Midpoints go above the point
    // they lead to, so samples are accepted in order. For a step turning evenly by 80° against a
    // limit of 22.5°, the accepted points lie at 20°, 40°, 60° and 80°.
    std::vector<std::pair<CurveSample, int>> pending;
    const auto end = at(step);
    if (!end) return {};
    pending.push_back({*end, 0});
    while (!pending.empty()) {
      // Copied, not referenced, because the push below may move the stack's storage.
      const auto [b, depth] = pending.back();
      const CurveSample& a = out.back();
      // remainder gives the shorter way round: from 350° to 10° counts as 20°, not −340°.
      const double turned = std::remainder(position(b.point) - position(a.point), period);
      // A point at the depth limit is accepted however far it turns, which stops the descent where
      // the position jumps. A NaN turn also compares false and is accepted.
      if (depth < kMostHalvings && std::fabs(turned) > kMostTurnStep * period / kFullTurn) {
        const auto middle = at((a.t + b.t) / 2);
        if (!middle) return {};
        pending.push_back({*middle, depth + 1});
        continue;
      }
      out.push_back(b);
      pending.pop_back();
    }
  }
  return out;
}

}  // namespace tessora::xt
