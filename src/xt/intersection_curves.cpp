#include "xt/intersection_curves.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "base/number_format.hpp"
#include "xt/blend_boundaries.hpp"
#include "xt/blend_model.hpp"
#include "xt/charts.hpp"
#include "xt/decode.hpp"
#include "xt/prepared_fits.hpp"
#include "xt/repeated_fits.hpp"
#include "xt/token_source.hpp"

namespace tessora::xt {
namespace {

constexpr double kDefaultEndTolerance = 1e-5;  // mm
constexpr std::size_t kClosedRefinement = 16;  // samples per segment of a closed chart cut short

// The tolerance of the edge vertex at a chart end, at least 1e-5 mm.
double end_tolerance(const BodyWriter& writer, const Vec3& end) {
  for (const VertexEntry& entry : writer.edge_vertex_points) {
    if ((entry.point - end).length() <= 1e-9) return std::fmax(entry.tolerance, kDefaultEndTolerance);
  }
  return kDefaultEndTolerance;
}

// The chart fit shared by edge curves and spines, `thinned` for an edge's curve; it rests on the
// chart when the fit fell back, or no chart point could be refined.
PreparedFit fit_chart_points(const BodyWriter& writer, std::vector<Vec3> chart,
                             const std::optional<IntersectionSurfaces>& surfaces, bool thinned) {
  ChartSampler sampler{std::move(chart), surfaces ? &*surfaces : nullptr, ChartRefinementCache{}};
  // Points on a blend's tube are dear to find: only the segments where the bare chart's fit
  // misses the body's tolerance (or what a fit settles at, when that is wider) are refined.
  const double tolerance = std::fmax(writer.tolerance, kSettledFitDeviation);
  if (surfaces && !std::holds_alternative<IntersectionSurfaces::Two>(surfaces->data)) {
    // A blend boundary's bare chart is held to what a fit settles at: the edge bounds the blend
    // face, whose lofted surface follows the contacts that closely, and a chart left bare within
    // the body's tolerance makes a reader widen the edge's tolerance to reach it.
    const bool boundary = std::holds_alternative<IntersectionSurfaces::BlendBoundary>(surfaces->data);
    sampler.refined_segments =
        segments_off_the_curve(sampler.points, *surfaces, boundary ? kSettledFitDeviation : tolerance);
    // Refined points that the chart's own points disagree with by more than that leave a step at
    // every chart point, which the fit chases with span after span.
    const auto held = segments_held_by_the_surfaces(sampler.points, *surfaces, tolerance);
    for (std::size_t i = 0; i < sampler.refined_segments.size(); ++i) sampler.refined_segments[i] &= held[i];
  }
  // An edge's curve keeps to its points as closely as a fit settles: the edge's vertices and
  // faces, and the tolerances a reader grants it, stay as they were. A spine is left dense, since
  // its blend's sections are built on it.
  auto fit = fit_chart_with_fallback(sampler, writer.fit_tolerance, thinned ? kSettledFitDeviation : 0, Corners::Jointed);
  if (!fit) return PreparedFit{std::move(fit).error()};
  const bool rests_on_chart = fit->fell_back || densify_chart(sampler, 2).size() == sampler.points.size();
  return PreparedFit{std::move(fit->curve), rests_on_chart};
}

// The fit of fit_chart_points, taken from the file's earlier fits when a body made the same fit
// between the same two decoded surfaces, and kept there otherwise.
PreparedFit repeated_chart_fit(BodyWriter& writer, const Node& intersection, std::vector<Vec3> chart,
                               const std::optional<IntersectionSurfaces>& surfaces, bool thinned) {
  const auto* two = surfaces ? std::get_if<IntersectionSurfaces::Two>(&surfaces->data) : nullptr;
  if (!writer.repeated_fits || !two) return fit_chart_points(writer, std::move(chart), surfaces, thinned);
  if (auto kept = writer.repeated_fits->find(chart, thinned, writer.fit_tolerance, *two)) return std::move(*kept);
  std::vector<Vec3> key = chart;
  PreparedFit fit = fit_chart_points(writer, std::move(chart), surfaces, thinned);
  writer.repeated_fits->add(intersection.index, std::move(key), thinned, writer.fit_tolerance, fit);
  return fit;
}

// The fit of fit_chart_points, taken from the fits worked out ahead when they hold it, kept for
// the body's writer when this writer works out fits ahead; raises chart_fit_count when the curve
// rests on the chart.
Result<NurbsCurve> fit_intersection_chart(BodyWriter& writer, const Node& intersection, std::vector<Vec3> chart,
                                          const std::optional<IntersectionSurfaces>& surfaces, bool thinned) {
  if (writer.prepared_fits && !writer.spine_cycle) {
    if (const PreparedFit* prepared = writer.prepared_fits->find(intersection.index, thinned, chart)) {
      if (prepared->rests_on_chart) ++writer.chart_fit_count;
      return prepared->curve;
    }
  }
  std::vector<Vec3> key;
  if (writer.recorded_fits) key = chart;
  PreparedFit fit = repeated_chart_fit(writer, intersection, std::move(chart), surfaces, thinned);
  if (fit.rests_on_chart) ++writer.chart_fit_count;
  if (writer.recorded_fits && !writer.spine_cycle) {
    writer.recorded_fits->add(intersection.index, thinned, std::move(key), fit);
  }
  return std::move(fit.curve);
}

Result<Curve> decode_curve_geometry(BodyWriter& writer, const Node& first) {
  const Node* node = &first;
  for (int links = 0; links < kMaxTrimLinks && node->type_name() == "TRIMMED_CURVE"; ++links) {
    node = field_node(*writer.file, *node, "basis_curve");
    if (!node) return xt_error("a trimmed curve has no basis curve");
  }
  if (node->type_name() != "INTERSECTION") return read_curve(*writer.file, *node);
  auto chart = read_chart(*writer.file, *node);
  if (!chart) return std::move(chart).error();
  const auto surfaces = intersection_surfaces(writer, *node);
  auto fit = fit_intersection_chart(writer, *node, thin_polyline_ends(std::move(*chart), 1e-5, 1e-5), surfaces, false);
  if (!fit) return std::move(fit).error();
  return Curve{std::move(*fit)};
}

}  // namespace

std::optional<IntersectionSurfaces::Distance> surface_distance(BodyWriter& writer, const Node& surface,
                                                               const Node& intersection) {
  if (surface.type_name() != "BLENDED_EDGE") {
    auto decoded = read_surface(*writer.file, surface);
    if (!decoded) return std::nullopt;
    return surface_signed_distance(std::move(*decoded));
  }
  auto tube = read_blend_tube(writer, surface, 0, "intersection curve " + std::to_string(node_key(intersection)));
  if (!tube) return std::nullopt;
  auto shared = std::make_shared<const BlendSupport>(std::move(*tube));
  auto budget = std::make_shared<SectionBudget>(SectionBudget{writer.section_budget});
  // An edge's points lie close together along the tube: the spine's foot of each is solved from
  // the foot of one searched for nearby, within the blend's radius.
  const double radius = std::get<BlendSupport::Blend>(shared->form).radius;
  auto feet = std::make_shared<SpineFootCache>(SpineFootCache{radius, std::nullopt});
  return [shared, budget, feet](const Vec3& p) -> std::optional<SurfaceDistance> {
    const auto d = support_distance(*shared, p, budget.get(), feet.get());
    if (!d) return std::nullopt;
    return SurfaceDistance{d->distance, d->direction};
  };
}

namespace {

// An intersection of two surfaces one of which is a blend face's surface: chart points are
// refined onto the blend itself, not left where the chart's chords cut its curvature.
std::optional<IntersectionSurfaces> measured_surfaces(BodyWriter& writer, const Node& intersection) {
  const auto surfaces = resolve_node_indices(*writer.file, field_pointer_array(intersection, "surface"));
  if (surfaces.size() != 2) return std::nullopt;
  if (surfaces[0]->type_name() != "BLENDED_EDGE" && surfaces[1]->type_name() != "BLENDED_EDGE") return std::nullopt;
  auto first = surface_distance(writer, *surfaces[0], intersection);
  if (!first) return std::nullopt;
  auto second = surface_distance(writer, *surfaces[1], intersection);
  if (!second) return std::nullopt;
  return IntersectionSurfaces{IntersectionSurfaces::Measured{std::move(*first), std::move(*second)}};
}

}  // namespace

std::optional<IntersectionSurfaces> intersection_surfaces(BodyWriter& writer, const Node& intersection) {
  if (auto pair = decoded_surface_pair(*writer.file, intersection)) {
    return IntersectionSurfaces{IntersectionSurfaces::Two{std::move(pair->first), std::move(pair->second)}};
  }
  if (auto boundary = blend_boundary_surfaces(writer, intersection)) return boundary;
  return measured_surfaces(writer, intersection);
}

Result<Curve> curve_geometry(BodyWriter& writer, const Node& curve) {
  if (const auto it = writer.spine_cache.find(curve.index); it != writer.spine_cache.end()) {
    if (writer.spines_decoding.contains(curve.index)) writer.spine_cycle = true;
    return it->second;
  }
  // Held while the curve is decoded: a spine reached again through its own blend's boundaries
  // finds this instead of recursing.
  writer.spine_cache.emplace(curve.index, xt_error("curve " + std::to_string(curve.index) + " is defined through itself"));
  writer.spines_decoding.insert(curve.index);
  auto result = decode_curve_geometry(writer, curve);
  writer.spines_decoding.erase(curve.index);
  writer.spine_cache.insert_or_assign(curve.index, result);
  return result;
}

Result<SpineParameterMap> intersection_parameter_map(BodyWriter& writer, const Node& intersection, const Curve& fitted) {
  const Node* chart = field_node(*writer.file, intersection, "chart");
  if (!chart) return xt_error("an intersection curve has no chart");
  const auto base = field_real(*chart, "base_parameter");
  const auto scale = field_real(*chart, "base_scale");
  if (!base || !scale || !(*scale > 0)) return xt_error("an intersection chart has no parameters");
  auto read = chart_points(field_vector_array(*chart, "hvec"));
  if (!read) return std::move(read).error();
  std::vector<Vec3> points = std::move(*read);
  if (points.size() < 2) return xt_error("an intersection chart has fewer than two points");
  // The parameter at each chart point; the chart is in mm, the scale per metre.
  std::vector<double> at{*base};
  for (std::size_t i = 1; i < points.size(); ++i) {
    at.push_back(at.back() + *scale * (points[i] - points[i - 1]).length() / 1000);
  }
  auto surfaces = std::make_shared<const std::optional<IntersectionSurfaces>>(intersection_surfaces(writer, intersection));
  return SpineParameterMap([points = std::move(points), at = std::move(at), surfaces,
                            &fitted](double t) -> Result<double> {
    // The segment holding t: the last that starts at or before it, the first before the chart.
    std::size_t i = 0;
    while (i + 2 < at.size() && !(t < at[i + 1])) ++i;
    const double span = at[i + 1] - at[i];
    const double f = span > 0 ? (t - at[i]) / span : 0;
    const Vec3 chord = points[i + 1] - points[i];
    Vec3 p = points[i] + f * chord;
    if (*surfaces && f > 0 && f < 1 && chord.length() > 1e-12) {
      if (auto refined = refine_chart_point(**surfaces, points[i], chord, f, chord / chord.length())) p = *refined;
    }
    const auto foot = project_to_curve(fitted, p);
    if (!foot) return xt_error("no point of the intersection curve lies at parameter " + format_plain(t));
    return foot->first;
  });
}

namespace {

// A closed chart refined on its surfaces, taken from the work done ahead when it holds it, kept
// for the body's writer when this writer works ahead.
std::vector<Vec3> refined_closed_chart(BodyWriter& writer, const Node& intersection, std::vector<Vec3> chart,
                                       const IntersectionSurfaces& surfaces) {
  if (writer.prepared_fits && !writer.spine_cycle) {
    if (const auto* refined = writer.prepared_fits->find_refined_chart(intersection.index, chart)) return *refined;
  }
  std::vector<Vec3> key;
  if (writer.recorded_fits) key = chart;
  ChartSampler sampler{std::move(chart), &surfaces, ChartRefinementCache{}};
  std::vector<Vec3> refined = densify_chart(sampler, kClosedRefinement);
  if (writer.recorded_fits && !writer.spine_cycle) {
    writer.recorded_fits->add_refined_chart(intersection.index, std::move(key), refined);
  }
  return refined;
}

}  // namespace

Result<CurveNodeResult> write_intersection_curve(BodyWriter& writer, const Node& intersection) {
  auto read = read_chart(*writer.file, intersection);
  if (!read) return std::move(read).error();
  std::vector<Vec3> chart = std::move(*read);
  const std::optional<PointPair> ends = std::exchange(writer.curve_ends, std::nullopt);
  const auto surfaces = intersection_surfaces(writer, intersection);
  if (ends) {
    const auto& [s, e] = *ends;
    // A closed chart coarser than the edge: refine it first, so that the seam and the cut fall
    // between points on the true curve. A ring's vertex that the writer placed (no vertex of the
    // file's) lies on the true curve already, and the chart opens there.
    if (closed_polyline(chart, 4) && longest_segment(chart) > (s - e).length() && !writer.edge_vertex_points.empty()) {
      if (surfaces) {
        // Refined, a chart this long would give more spans than a fit takes.
        if ((chart.size() - 1) * kClosedRefinement > kMaxFitSpans) {
          return intersection_error(intersection, too_many_fit_spans());
        }
        chart = refined_closed_chart(writer, intersection, std::move(chart), *surfaces);
      }
    }
    chart = trim_chart(open_closed_polyline(std::move(chart), s, e), s, e);
  }
  double t0 = kDefaultEndTolerance;
  double t1 = kDefaultEndTolerance;
  if (!chart.empty()) t0 = end_tolerance(writer, chart.front()), t1 = end_tolerance(writer, chart.back());
  chart = thin_polyline_ends(std::move(chart), t0, t1);
  if (const auto* boundary = surfaces ? std::get_if<IntersectionSurfaces::BlendBoundary>(&surfaces->data) : nullptr) {
    // A curve fitted where most of its points cannot be refined would follow the chart's chords,
    // or contacts under another stretch of the blend.
    if (const std::size_t unmeasured = unmeasured_on_blend_boundary(*boundary, chart); 2 * unmeasured > chart.size()) {
      return intersection_error(intersection, xt_error(std::to_string(unmeasured) + " of its " +
                                                       std::to_string(chart.size()) +
                                                       " chart points have no contact of its blend's ball near them"));
    }
  }
  std::optional<Vec3> closing;
  if (!chart.empty()) closing = chart.front();

  auto fit = fit_intersection_chart(writer, intersection, std::move(chart), surfaces, true);
  if (!fit) return intersection_error(intersection, std::move(fit).error());
  ++writer.approximation_count;
  return CurveNodeResult{write_curve(writer, Curve{std::move(*fit)}), closing};
}

}  // namespace tessora::xt
