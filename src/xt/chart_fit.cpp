#include "xt/chart_fit.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "geometry/curve_projection.hpp"
#include "xt/curve_fit.hpp"
#include "xt/token_source.hpp"

namespace tessora::xt {
namespace {

constexpr int kMaxNewtonSteps = 40;
constexpr double kStepSettled = 1e-11;   // mm
constexpr double kOnSurface = 1e-7;      // mm
constexpr double kSingularPlanes = 1e-9;
// How many times the steps at its chart points a bare chart's curve must miss by at a segment's
// middle before the segment is refined on surfaces that do not hold its chart points.
constexpr double kCoarseChartMargin = 2;
// A chart point's offset from the curve larger than a fit may keep fades out along its segment over
// this many times its size, but over no less than this part of the segment: a steeper fade is a
// hook the fit chases with hundreds of spans.
constexpr double kOffsetFadeSizes = 4;
constexpr double kOffsetFadeLeastPart = 0.25;
// How far from a blend boundary's chart point, in the blend's radii and at least in mm, the contact
// under it may lie for the point to count as measured on the blend.
constexpr double kContactReach = 0.05;
constexpr double kLeastContactReach = 0.01;

// From 1 at x = 0 to 0 at x = 1 and beyond, with slope and bend 0 at both ends (a quintic): the
// fit finds no kink to chase where the fade starts or ends.
double fade_out(double x) {
  if (!(x < 1)) return 0;
  if (!(x > 0)) return 1;
  return 1 - x * x * x * (10 + x * (6 * x - 15));
}

// Newton's step from x onto both surfaces (distances h1, h2 along normals n1, n2), in the plane
// square to d that lies `along` ahead of x (d·Δ = along); none where the three planes' determinant
// is below `singular` in size. Rows n1, n2, d; right-hand side −h1, −h2, along; by Cramer's rule:
// Δ = (−h1·(n2 × d) − h2·(d × n1) + along·(n1 × n2)) / det.
std::optional<Vec3> newton_step(const Vec3& n1, double h1, const Vec3& n2, double h2, const Vec3& d, double along,
                                double singular) {
  const double det = n1.dot(n2.cross(d));
  if (!(std::fabs(det) >= singular)) return std::nullopt;
  return (-h1 * n2.cross(d) - h2 * d.cross(n1) + along * n1.cross(n2)) / det;
}

// Newton's walk onto both surfaces, given by their signed distances, in the plane through x0
// square to d, from x0.
template <class First, class Second>
std::optional<Vec3> refine_on_two(const First& first_distance, const Second& second_distance, const Vec3& x0,
                                  double reach, const Vec3& d) {
  Vec3 x = x0;
  for (int step = 0; step < kMaxNewtonSteps; ++step) {
    if ((x - x0).length() > reach) return std::nullopt;
    const auto first = first_distance(x);
    const auto second = second_distance(x);
    if (!first || !second) return std::nullopt;
    const auto delta = newton_step(first->normal, first->distance, second->normal, second->distance, d,
                                   -d.dot(x - x0), kSingularPlanes);
    if (!delta) return std::nullopt;
    if (delta->length() < kStepSettled) {
      // The last step moves x by far less than the distances are judged by, so the distances
      // measured here judge the settled point: measuring both surfaces again would add a third
      // to a walk that settles in three steps. A point on a surface's continuation (past a
      // profile's end, off a B-surface's edge) is not on the curve, however well it solves: the
      // sample is left out.
      if (std::fabs(first->distance) < kOnSurface && std::fabs(second->distance) < kOnSurface && !first->beyond &&
          !second->beyond)
        return x + *delta;
      return std::nullopt;
    }
    x += *delta;
  }
  return std::nullopt;
}

// Where the blend's ball, centred at the spine point nearest x (or the centre there), touches the
// support; none where the centre stands off the support by more than a twentieth of the radius
// beside it.
std::optional<Vec3> blend_contact(const IntersectionSurfaces::BlendBoundary& boundary, const Vec3& x) {
  std::optional<double> t;
  if (const auto* nurbs = std::get_if<Curve::Nurbs>(&boundary.spine.form)) {
    if (auto projection = geometry::project_point_to_curve(*nurbs, x)) t = projection->t;
  } else {
    t = boundary.spine.closest_parameter(true, true, PointDistance{x});
  }
  if (!t) return std::nullopt;
  std::optional<Vec3> q;
  if (boundary.centre) {
    q = boundary.centre(*t);
  } else if (auto on_spine = boundary.spine.point_extended(*t)) {
    q = *on_spine;
  }
  if (!q) return std::nullopt;
  const auto distance = boundary.support(*q);
  if (!distance || distance->beyond) return std::nullopt;
  const double r = boundary.radius;
  if (std::fabs(std::fabs(distance->distance) - r) > 0.05 * r + 1e-6) return std::nullopt;
  return *q - distance->distance * distance->normal;
}

// The contact for x0. Where the spine is not square to the support it drifts along the chord d,
// off x0's plane: one outside the segment's stretch (0 .. reach from a along d) is left out, since
// out of order it would carry the fit of a segment shorter than the drift (an edge of a few
// tenths of a micrometre) past its vertex and back.
std::optional<Vec3> refine_on_blend_boundary(const IntersectionSurfaces::BlendBoundary& boundary, const Vec3& a,
                                             const Vec3& x0, double reach, const Vec3& d) {
  const auto y = blend_contact(boundary, x0);
  if (!y || (*y - x0).length() > reach) return std::nullopt;
  if (const double along = d.dot(*y - a); !(along > 0 && along < reach)) return std::nullopt;
  return y;
}

// f(first, second) with the signed distances of both surfaces of an intersection, decoded or
// measured; none for a blend boundary, which has one surface.
template <class F>
auto on_both_surfaces(const IntersectionSurfaces& data, F f, WalkStarts* starts = nullptr)
    -> decltype(f(std::declval<IntersectionSurfaces::Distance>(), std::declval<IntersectionSurfaces::Distance>())) {
  if (const auto* two = std::get_if<IntersectionSurfaces::Two>(&data.data)) {
    // The points f measures follow each other closely (a Newton walk): each foot is sought from
    // the last one, the first from the caller's last walk when it keeps one.
    WalkStarts own;
    WalkStarts& from = starts ? *starts : own;
    return f([&](const Vec3& x) { return two->first.signed_distance(x, &from.first); },
             [&](const Vec3& x) { return two->second.signed_distance(x, &from.second); });
  }
  if (const auto* measured = std::get_if<IntersectionSurfaces::Measured>(&data.data)) {
    return f(measured->first, measured->second);
  }
  return std::nullopt;
}

// The point of the curve for x: on a blend boundary the contact under it, else Newton's walk onto
// both surfaces in the plane through x square to d.
std::optional<Vec3> curve_point_for(const IntersectionSurfaces& data, const Vec3& x, double reach, const Vec3& d) {
  if (const auto* boundary = std::get_if<IntersectionSurfaces::BlendBoundary>(&data.data)) {
    return blend_contact(*boundary, x);
  }
  return on_both_surfaces(data, [&](const auto& first, const auto& second) {
    return refine_on_two(first, second, x, reach, d);
  });
}

// How far chart point j lies off the curve across the chord of its segment (a blend boundary's
// contact may also drift along it, which is no offset), worked out once per sampler: zero where
// it lies within a settled fit's deviation or cannot be refined.
Vec3 chart_point_offset(ChartSampler& sampler, std::size_t j) {
  const auto& points = sampler.points;
  if (sampler.offsets.size() != points.size()) sampler.offsets.assign(points.size(), std::nullopt);
  auto& offset = sampler.offsets[j];
  if (offset) return *offset;
  offset = Vec3{0, 0, 0};
  const std::size_t segment = j == 0 ? 0 : j - 1;
  const Vec3 chord = points[segment + 1] - points[segment];
  const double length = chord.length();
  if (!(length > 1e-12)) return *offset;
  const Vec3 d = chord / length;
  const auto on_curve = curve_point_for(*sampler.refinement, points[j], length, d);
  if (!on_curve) return *offset;
  const Vec3 off = points[j] - *on_curve;
  if (const Vec3 across = off - off.dot(d) * d; across.length() > kSettledFitDeviation) offset = across;
  return *offset;
}

}  // namespace

IntersectionSurfaces::Distance surface_signed_distance(Surface surface) {
  auto shared = std::make_shared<const Surface>(std::move(surface));
  return [shared](const Vec3& p) { return shared->signed_distance(p); };
}

std::size_t unmeasured_on_blend_boundary(const IntersectionSurfaces::BlendBoundary& boundary,
                                         std::span<const Vec3> points) {
  // A chart point lies on the boundary: the contact under it is the point itself, off it by no
  // more than the spine's fit strays from the ball's centres.
  const double reach = std::fmax(kContactReach * boundary.radius, kLeastContactReach);
  return static_cast<std::size_t>(std::count_if(points.begin(), points.end(), [&](const Vec3& p) {
    const auto contact = blend_contact(boundary, p);
    return !contact || !((*contact - p).length() <= reach);
  }));
}

std::optional<Vec3> refine_chart_point(const IntersectionSurfaces& data, const Vec3& a, const Vec3& c, double s,
                                       const Vec3& d, WalkStarts* starts) {
  const Vec3 x0 = c * s + a;
  if (const auto* boundary = std::get_if<IntersectionSurfaces::BlendBoundary>(&data.data)) {
    return refine_on_blend_boundary(*boundary, a, x0, c.length(), d);
  }
  return on_both_surfaces(
      data, [&](const auto& first, const auto& second) { return refine_on_two(first, second, x0, c.length(), d); },
      starts);
}

std::vector<Vec3> chart_segment_samples(ChartSampler& sampler, std::size_t segment, std::size_t n) {
  const Vec3& a = sampler.points[segment];
  std::vector<Vec3> samples{a};
  const Vec3 chord = sampler.points[segment + 1] - a;
  const double length = chord.length();
  if (!sampler.refinement || !(length > 1e-12) || n <= 1) return samples;
  if (!sampler.refined_segments.empty() && !sampler.refined_segments[segment]) return samples;
  const Vec3 d = chord / length;
  // A chart point off the curve (a vertex within its tolerance, not on the surfaces' curve) would
  // leave a hook between it and the refined points beside it, which no number of spans takes
  // out: the refined points near it carry its offset, fading out along the segment, so the fit
  // runs smoothly from it onto the curve. Spread over the whole segment, an offset larger than
  // the gap to an edge beside it (a sliver face) would carry the curve across that edge.
  const Vec3 start_offset = chart_point_offset(sampler, segment), end_offset = chart_point_offset(sampler, segment + 1);
  // The weight of an offset `away` from its chart point (a fraction of the segment): `even`, its
  // fraction of the segment to the other end, within what a fit may keep off the curve.
  const auto weight = [&](const Vec3& offset, double away, double even) {
    const double size = offset.length();
    if (!(size > kAcceptedFitDeviation)) return even;
    return fade_out(away * length / std::fmin(length, std::fmax(kOffsetFadeSizes * size, kOffsetFadeLeastPart * length)));
  };
  const auto offset_at = [&](double s) {
    return weight(start_offset, s, 1 - s) * start_offset + weight(end_offset, 1 - s, s) * end_offset;
  };
  // The segment's points are walked in order, each from where the feet of the one before it
  // landed, in this round or the one before.
  WalkStarts starts;
  for (std::size_t j = 1; j < n; ++j) {
    const double s = static_cast<double>(j) / static_cast<double>(n);
    std::optional<Vec3> q;
    const ChartPointKey key{segment, std::bit_cast<std::uint64_t>(s)};
    if (sampler.cache) {
      if (const auto it = sampler.cache->find(key); it != sampler.cache->end()) {
        if (it->second.point) samples.push_back(*it->second.point + offset_at(s));
        starts = it->second.feet;
        continue;
      }
    }
    q = refine_chart_point(*sampler.refinement, a, chord, s, d, &starts);
    if (sampler.cache) sampler.cache->emplace(key, RefinedChartPoint{q, starts});
    if (q) samples.push_back(*q + offset_at(s));
  }
  return samples;
}

std::vector<Vec3> densify_chart(ChartSampler& sampler, std::size_t n) {
  if (!sampler.refinement) return sampler.points;
  std::vector<Vec3> dense;
  for (std::size_t i = 0; i + 1 < sampler.points.size(); ++i) {
    auto samples = chart_segment_samples(sampler, i, n);
    dense.insert(dense.end(), samples.begin(), samples.end());
  }
  if (!sampler.points.empty()) dense.push_back(sampler.points.back());
  return dense;
}

std::size_t ChartSpans::span_count() const { return sampler_.points.empty() ? 0 : sampler_.points.size() - 1; }

Result<std::vector<Vec3>> ChartSpans::span_samples(std::size_t span, std::size_t n) {
  return chart_segment_samples(sampler_, span, n);
}

Result<Vec3> ChartSpans::end_point() {
  if (sampler_.points.empty()) return xt_error("the curve has no points");
  return sampler_.points.back();
}

std::size_t ChartSpans::first_samples() const {
  return sampler_.refined_segments.empty() ? SpanSampler::first_samples() : kFirstRefinedSamples;
}

bool ChartSpans::left_to_its_first_point(std::size_t span) const {
  return sampler_.refinement && span < sampler_.refined_segments.size() && !sampler_.refined_segments[span];
}

namespace {

// The cubic through the bare chart points and, for each segment, where it starts on that curve and
// its length (the bare fit passes through each chart point at its chord-length parameter, see
// fit_points); a segment of at most 1e-12 gets length 0. None when the bare fit fails.
struct BareChartFit {
  Curve curve;
  std::vector<std::pair<double, double>> segments;  // (start, length), mm
};
std::optional<BareChartFit> bare_chart_fit(const std::vector<Vec3>& points) {
  ChartSampler bare{points, nullptr, std::nullopt};
  auto fit = fit_chart(bare);
  if (!fit) return std::nullopt;
  BareChartFit out{Curve{std::move(*fit)}, {}};
  double at = 0;
  Vec3 kept = points.front();
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const double length = (points[i + 1] - kept).length();
    if (!(length > 1e-12)) {
      out.segments.emplace_back(at, 0.0);
      continue;
    }
    out.segments.emplace_back(at, length);
    at += length;
    kept = points[i + 1];
  }
  return out;
}

}  // namespace

std::vector<char> segments_off_the_curve(const std::vector<Vec3>& points, const IntersectionSurfaces& surfaces,
                                         double tolerance) {
  const std::size_t segments = points.empty() ? 0 : points.size() - 1;
  std::vector<char> off(segments, 1);
  const auto* boundary = std::get_if<IntersectionSurfaces::BlendBoundary>(&surfaces.data);
  // Whether x lies within the tolerance of the curve: of both surfaces, the second (often a blend's
  // tube, dear to measure) not measured where the first already rules x out; on a blend boundary,
  // of the contact under it.
  const auto near_curve = [&](const Vec3& x) {
    if (boundary) {
      const auto contact = blend_contact(*boundary, x);
      return contact && (*contact - x).length() <= tolerance;
    }
    return on_both_surfaces(surfaces, [&](const auto& first_distance, const auto& second_distance) -> std::optional<bool> {
      const auto first = first_distance(x);
      if (!first || !(std::fabs(first->distance) <= tolerance)) return false;
      const auto second = second_distance(x);
      return second && std::fabs(second->distance) <= tolerance;
    }).value_or(false);
  };
  if (segments == 0) return off;
  const auto bare = bare_chart_fit(points);
  if (!bare) return off;
  for (std::size_t i = 0; i < segments; ++i) {
    const auto [at, length] = bare->segments[i];
    if (length == 0) {
      off[i] = 0;
      continue;
    }
    bool within = true;
    for (const double f : {0.25, 0.5, 0.75}) {
      const auto point = bare->curve.point_at(at + f * length);
      if (!point || !near_curve(*point)) {
        within = false;
        break;
      }
    }
    off[i] = within ? 0 : 1;
  }
  return off;
}

std::vector<char> segments_held_by_the_surfaces(const std::vector<Vec3>& points, const IntersectionSurfaces& surfaces,
                                                double bound) {
  const std::size_t segments = points.empty() ? 0 : points.size() - 1;
  const auto* boundary = std::get_if<IntersectionSurfaces::BlendBoundary>(&surfaces.data);
  // How far the surfaces as measured move x onto the curve: on a blend boundary to the contact
  // under it, else by the first Newton step in the plane square to d. None where x cannot be
  // measured.
  const auto step = [&](const Vec3& x, const Vec3& d) -> std::optional<double> {
    if (boundary) {
      const auto contact = blend_contact(*boundary, x);
      if (!contact) return std::nullopt;
      return (*contact - x).length();
    }
    return on_both_surfaces(surfaces, [&](const auto& first_distance, const auto& second_distance) -> std::optional<double> {
      const auto first = first_distance(x), second = second_distance(x);
      if (!first || !second) return std::nullopt;
      const auto delta = newton_step(first->normal, first->distance, second->normal, second->distance, d, 0,
                                     std::numeric_limits<double>::denorm_min());
      return delta ? delta->length() : INFINITY;
    });
  };
  // The step at each chart point, square to the segment that ends there (the first: that it
  // starts); none where that segment is at most 1e-12 long.
  std::vector<double> steps(points.size(), 0.0);
  for (std::size_t j = 0; j < points.size() && segments > 0; ++j) {
    const std::size_t segment = j == 0 ? 0 : j - 1;
    const Vec3 chord = points[segment + 1] - points[segment];
    const double length = chord.length();
    if (length > 1e-12) steps[j] = step(points[j], chord / length).value_or(0.0);
  }
  std::vector<char> out(segments, 1);
  bool all_held = true;
  for (std::size_t i = 0; i < segments; ++i) {
    out[i] = steps[i] <= bound && steps[i + 1] <= bound;
    all_held = all_held && out[i];
  }
  if (all_held) return out;
  // Refined points scatter about the true curve by about the steps at the chart points. Where the
  // bare chart's curve misses by clearly more than that at a segment's middle, the chart is too
  // coarse to stand alone (a blend boundary charted by its two ends), and the refined points are
  // the nearer.
  const auto bare = bare_chart_fit(points);
  if (!bare) return out;
  for (std::size_t i = 0; i < segments; ++i) {
    const auto [at, length] = bare->segments[i];
    const Vec3 chord = points[i + 1] - points[i];
    if (out[i] || length == 0 || !(chord.length() > 1e-12)) continue;
    const auto middle = bare->curve.point_at(at + 0.5 * length);
    const auto off = middle ? step(*middle, chord / chord.length()) : std::nullopt;
    out[i] = off && *off > kCoarseChartMargin * std::fmax(steps[i], steps[i + 1]);
  }
  return out;
}

Result<NurbsCurve> fit_chart(ChartSampler& sampler, std::vector<Vec3>* interpolated, double accepted,
                             Corners corners) {
  ChartSpans spans(sampler);
  return fit_sampled_curve(spans, interpolated, accepted, corners);
}

namespace {

Result<ChartFit> fit_chart_smooth_or_bare(ChartSampler& sampler, double accepted, double thinned) {
  const bool thin = sampler.refinement && thinned > 0;
  std::vector<Vec3> interpolated;
  auto fit = fit_chart(sampler, thin ? &interpolated : nullptr, accepted);
  if (fit && thin) {
    auto fewer = thin_interpolation(interpolated, *fit, thinned);
    if (!fewer) return std::move(fewer).error();
    return ChartFit{std::move(*fewer), false};
  }
  if (fit) return ChartFit{std::move(*fit), false};
  if (!sampler.refinement || std::holds_alternative<IntersectionSurfaces::Two>(sampler.refinement->data)) {
    return std::move(fit).error();
  }
  ChartSampler bare{sampler.points, nullptr, std::nullopt};
  auto plain = fit_chart(bare, nullptr, accepted);
  if (!plain) return std::move(plain).error();
  return ChartFit{std::move(*plain), true};
}

}  // namespace

Result<ChartFit> fit_chart_with_fallback(ChartSampler& sampler, double accepted, double thinned, Corners corners) {
  auto fit = fit_chart_smooth_or_bare(sampler, accepted, thinned);
  if (fit || corners == Corners::Smooth) return fit;
  // Only a curve that no smooth fit follows turns corners; its joints are not thinned away.
  auto jointed = fit_chart(sampler, nullptr, accepted, Corners::Jointed);
  if (!jointed) return fit;
  return ChartFit{std::move(*jointed), false};
}

}  // namespace tessora::xt
