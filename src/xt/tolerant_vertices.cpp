#include "xt/tolerant_vertices.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>
#include <variant>
#include <vector>

#include "xt/chart_fit.hpp"
#include "xt/charts.hpp"
#include "xt/curve_fit.hpp"
#include "xt/decode.hpp"
#include "xt/special_faces.hpp"

namespace tessora::xt {
namespace {

constexpr std::size_t kMostEdgesAtVertex = 64;
constexpr int kMostRounds = 32;
constexpr double kSettled = 1e-7;  // mm
// How far the recorded point may lie from an exact curve of its edges and stand: a reader closes
// such a gap by widening the vertex, and no loop turns on it. Moving vertices a few thousandths
// off their curves changed nothing a reader needs and only shifted how Open CASCADE meshed the
// faces beside them.
constexpr double kStandingGap = 0.01;  // mm

// An intersection curve: its chart, and its two surfaces where they decode, onto which a point of
// the chart's chords is moved (a chord strays from the curve by up to a few tenths of a millimetre).
struct Chart {
  std::vector<Vec3> points;
  std::optional<IntersectionSurfaces> surfaces;
};
// An exact edge's curve as far as the nearest point goes.
using ExactCurve = std::variant<Curve, Chart>;

std::optional<ExactCurve> exact_curve(const TransmitFile& file, const Node& edge) {
  const Node* trimmed = field_node(file, edge, "curve");
  if (!trimmed) return std::nullopt;
  const Node* curve = underlying_curve(file, *trimmed);
  if (curve->type_name() == "INTERSECTION") {
    auto points = read_chart(file, *curve);
    if (!points || points->size() < 2) return std::nullopt;
    Chart chart{std::move(*points), std::nullopt};
    if (auto pair = decoded_surface_pair(file, *curve)) {
      chart.surfaces = IntersectionSurfaces{IntersectionSurfaces::Two{std::move(pair->first), std::move(pair->second)}};
    }
    return ExactCurve{std::move(chart)};
  }
  auto decoded = read_curve(file, *curve);
  if (!decoded) return std::nullopt;
  return ExactCurve{std::move(*decoded)};
}

std::optional<Vec3> nearest_point(const ExactCurve& curve, const Vec3& p) {
  if (const auto* chart = std::get_if<Chart>(&curve)) {
    const std::vector<Vec3>& points = chart->points;
    const double parameter = closest_on_polyline(points, p).parameter;
    const std::size_t i = std::min(static_cast<std::size_t>(parameter), points.size() - 2);
    const double t = parameter - static_cast<double>(i);
    const Vec3 chord = points[i + 1] - points[i];
    const Vec3 on_chord = points[i] + t * chord;
    if (!chart->surfaces || chord.length() <= 1e-12) return on_chord;
    const auto on_curve = refine_chart_point(*chart->surfaces, points[i], chord, t, (1 / chord.length()) * chord);
    return on_curve ? *on_curve : on_chord;
  }
  const Curve& decoded = std::get<Curve>(curve);
  if (const auto* line = std::get_if<Curve::Line>(&decoded.form)) {
    return line->point + (p - line->point).dot(line->direction) * line->direction;
  }
  const auto t = decoded.closest_parameter(false, false, PointDistance{p});
  if (!t) return std::nullopt;
  auto point = decoded.point_at(*t);
  if (!point) return std::nullopt;
  return *point;
}

// The exact curves of the edges at the vertex, each edge once; none when an exact edge's curve
// cannot be measured.
std::optional<std::vector<ExactCurve>> exact_curves_at(const TransmitFile& file, const Node& vertex) {
  std::vector<ExactCurve> curves;
  std::unordered_set<std::uint32_t> fins, edges;
  for (const Node* fin = field_node(file, vertex, "halfedge"); fin && fins.insert(fin->index).second;
       fin = field_node(file, *fin, "next_at_vx")) {
    if (fins.size() > kMostEdgesAtVertex) return std::nullopt;
    const Node* edge = field_node(file, *fin, "edge");
    if (!edge || !edges.insert(edge->index).second) continue;
    // An edge whose own tolerance is wider than a written vertex is granted is fitted and pinned
    // to the vertex wherever it stands; it does not say where the corner is.
    if (const auto own = field_real(*edge, "tolerance"); own && std::isfinite(*own) && *own * 1000 > kAcceptedFitDeviation) {
      continue;
    }
    auto curve = exact_curve(file, *edge);
    if (!curve) return std::nullopt;
    curves.push_back(std::move(*curve));
  }
  return curves;
}

// The farthest of the curves from p and the mean of p's nearest points on them.
struct Feet {
  double farthest = 0;
  Vec3 mean;
};
std::optional<Feet> feet(const std::vector<ExactCurve>& curves, const Vec3& p) {
  Feet out;
  for (const ExactCurve& curve : curves) {
    const auto foot = nearest_point(curve, p);
    if (!foot) return std::nullopt;
    out.farthest = std::max(out.farthest, (*foot - p).length());
    out.mean += *foot;
  }
  out.mean = out.mean / static_cast<double>(curves.size());
  return out;
}

}  // namespace

std::optional<Vec3> tolerant_vertex_meeting(const TransmitFile& file, const Node& vertex, const Vec3& recorded,
                                            double tolerance) {
  if (!(tolerance > kStandingGap)) return std::nullopt;
  const auto curves = exact_curves_at(file, vertex);
  if (!curves || curves->size() < 2) return std::nullopt;
  const auto at_recorded = feet(*curves, recorded);
  if (!at_recorded || at_recorded->farthest <= kStandingGap) return std::nullopt;
  Vec3 p = recorded;
  auto step = at_recorded;
  for (int round = 0; round < kMostRounds; ++round) {
    const Vec3 next = step->mean;
    const double moved = (next - p).length();
    p = next;
    step = feet(*curves, p);
    if (!step) return std::nullopt;
    if (moved <= kSettled) break;
  }
  if ((p - recorded).length() > tolerance || step->farthest > at_recorded->farthest / 2) return std::nullopt;
  return p;
}

}  // namespace tessora::xt
