/*
 * Builds the polyline of an intersection curve from its node and reshapes it for one edge.
 * read_chart turns the stored vectors into millimetres and adds the limit points; the later
 * functions work on plain point lists and share no state. Positions travel between them as
 * polyline parameters: a nearest-point search finds them, and the cut or restart picks vertices by
 * them. trim_chart and thin_polyline_ends hand back closed polylines as they are, while
 * open_closed_polyline hands back open ones, and all three judge closure by the same gap.
 */
#include "xt/charts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "xt/curve_writer.hpp"
#include "xt/decode.hpp"
#include "xt/token_source.hpp"

namespace tessora::xt {
namespace {

constexpr double kClosedGap = 1e-6;     // ends of a closed chart
constexpr double kSamePoint = 1e-9;     // points a cut or a restart treats as one
constexpr double kTrimReach = 1.0;      // mm an edge end may lie off the chart it cuts

Vec3 millimetres(const Triple& v) { return {v[0] * 1000, v[1] * 1000, v[2] * 1000}; }

double distance(const Vec3& a, const Vec3& b) { return (a - b).length(); }

// The fraction of the nearest point of segment a→b to q, clamped to [0, 1], and its distance.
std::pair<double, double> segment_foot(const Vec3& a, const Vec3& b, const Vec3& q) {
  const Vec3 d = b - a;
  // The floor of 1e-300 keeps a zero-length segment from dividing 0 by 0: t becomes 0 and the
  // distance is that to a. For a = (0,0,0), b = (10,0,0), q = (4,3,0), t is 40 / 100 = 0.4 and the
  // distance 3.
  const double t = std::clamp((q - a).dot(d) / std::max(d.length_squared(), 1e-300), 0.0, 1.0);
  return {t, distance(q, a + t * d)};
}

// The vertex an integral parameter names on a loop of m vertices.
std::size_t wrapped_vertex(double parameter, std::size_t m) {
  // fmod keeps the sign of its first argument, so a negative remainder is lifted by m: with m = 4,
  // parameter 5 names vertex 1 and −1 names vertex 3. m must not be 0.
  const double r = std::fmod(parameter, static_cast<double>(m));
  return static_cast<std::size_t>(r < 0 ? r + static_cast<double>(m) : r);
}

// The point at polyline parameter u on the closed loop of m vertices.
Vec3 closed_polyline_point(std::size_t m, std::span<const Vec3> points, double u) {
  const double whole = std::floor(u);
  const double fraction = u - whole;
  const std::size_t i = wrapped_vertex(whole, m);
  const Vec3& a = points[i];
  const Vec3& b = points[(i + 1) % m];
  return a + fraction * (b - a);
}

}  // namespace

Result<std::vector<Vec3>> chart_points(std::span<const std::optional<Triple>> hvec) {
  std::vector<Vec3> points;
  points.reserve(hvec.size());
  for (const auto& element : hvec) {
    if (!element) return xt_error("an intersection chart has an unset point");
    points.push_back(millimetres(*element));
  }
  return points;
}

std::optional<Vec3> chart_end_point(const TransmitFile& file, const Node& intersection, std::string_view field) {
  const Node* limit = field_node(file, intersection, field);
  if (!limit || field_char(*limit, "type") != std::optional<std::uint8_t>('T')) return std::nullopt;
  const auto hvec = field_vector_array(*limit, "hvec");
  if (hvec.empty() || !hvec.front()) return std::nullopt;
  return millimetres(*hvec.front());
}

Result<std::vector<Vec3>> read_chart(const TransmitFile& file, const Node& intersection) {
  const Node* chart = field_node(file, intersection, "chart");
  if (!chart) return xt_error("an intersection curve has no chart");
  auto points = chart_points(field_vector_array(*chart, "hvec"));
  if (!points) return points;
  // Counted before the limits are added, so a limit point cannot make up for a chart that is too
  // short.
  if (points->size() < 2) return xt_error("an intersection chart has fewer than two points");
  // The test is exact, without a tolerance: a limit a hair away from the chart's end still becomes
  // a point of its own, which leaves a very short first segment.
  if (const auto s = chart_end_point(file, intersection, "start"); s && (*s - points->front()).length_squared() > 0) {
    points->insert(points->begin(), *s);
  }
  if (const auto e = chart_end_point(file, intersection, "end"); e && (*e - points->back()).length_squared() > 0) {
    points->push_back(*e);
  }
  return points;
}

std::optional<std::pair<Surface, Surface>> decoded_surface_pair(const TransmitFile& file, const Node& intersection) {
  const auto indices = field_pointer_array(intersection, "surface");
  auto surfaces = decoded_surfaces(file, indices);
  auto first = surfaces.next();
  if (!first) return std::nullopt;
  auto second = surfaces.next();
  // The third call must come back empty; a further surface that decodes makes the pair ambiguous
  // and yields none.
  if (!second || surfaces.next()) return std::nullopt;
  return std::make_pair(std::move(*first), std::move(*second));
}

Error intersection_error(const Node& intersection, Error error) {
  return Error(error.kind(), "intersection curve " + std::to_string(node_key(intersection)) + ": " + error.message());
}

PolylinePoint closest_on_polyline(std::span<const Vec3> points, const Vec3& query) {
  PolylinePoint best{std::numeric_limits<double>::infinity(), 0};
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const auto [t, d] = segment_foot(points[i], points[i + 1], query);
    if (d < best.distance) best = {d, static_cast<double>(i) + t};
  }
  return best;
}

double closest_on_closed_polyline(std::size_t m, std::span<const Vec3> points, const Vec3& query) {
  double best_distance = std::numeric_limits<double>::infinity();
  double best = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const auto [t, d] = segment_foot(points[i], points[(i + 1) % m], query);
    if (d < best_distance) best_distance = d, best = static_cast<double>(i) + t;
  }
  return best;
}

std::vector<Vec3> restart_closed_polyline(std::size_t m, std::span<const Vec3> points, const Vec3& p, std::size_t a) {
  std::vector<Vec3> result{p};
  for (std::size_t k = 0; k < m; ++k) {
    const Vec3& q = points[(a + k) % m];
    // Vertices at p are left out because p already stands at both ends; keeping them would make
    // zero-length segments at the seam. With m = 4, a = 2 and p on vertex 2, the result is p, 3,
    // 0, 1, p.
    if (distance(q, p) > kSamePoint) result.push_back(q);
  }
  result.push_back(p);
  return result;
}

double longest_segment(std::span<const Vec3> points) {
  double longest = 0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) longest = std::fmax(longest, distance(points[i], points[i + 1]));
  return longest;
}

bool closed_polyline(std::span<const Vec3> points, std::size_t min_points) {
  return points.size() >= min_points && !points.empty() && distance(points.front(), points.back()) <= kClosedGap;
}

std::vector<Vec3> trim_chart(std::vector<Vec3> chart, const Vec3& s, const Vec3& e) {
  if (chart.size() <= 1 || closed_polyline(chart, 2)) return chart;
  const PolylinePoint at_s = closest_on_polyline(chart, s);
  const PolylinePoint at_e = closest_on_polyline(chart, e);
  if (at_s.distance > kTrimReach || at_e.distance > kTrimReach || std::fabs(at_s.parameter - at_e.parameter) < 1e-12) {
    return chart;
  }
  // The cut keeps the chart's direction even when e comes first. With s at 3.5 and e at 1.25 the
  // result is e, vertices 2 and 3, then s: the given points themselves form the ends, not their
  // feet on the chart.
  const bool forward = at_s.parameter <= at_e.parameter;
  const Vec3& a = forward ? s : e;
  const Vec3& b = forward ? e : s;
  const double lo = std::fmin(at_s.parameter, at_e.parameter);
  const double hi = std::fmax(at_s.parameter, at_e.parameter);
  std::vector<Vec3> cut{a};
  for (std::size_t j = 0; j < chart.size(); ++j) {
    const double p = static_cast<double>(j);
    if (p > lo && p < hi && distance(chart[j], a) > kSamePoint && distance(chart[j], b) > kSamePoint) {
      cut.push_back(chart[j]);
    }
  }
  cut.push_back(b);
  return cut;
}

std::vector<Vec3> thin_polyline_ends(std::vector<Vec3> points, double t_start, double t_end) {
  if (points.size() <= 2 || distance(points.front(), points.back()) <= kClosedGap) return points;
  const Vec3 first = points.front();
  const Vec3 last = points.back();
  std::vector<Vec3> kept{first};
  for (std::size_t i = 1; i + 1 < points.size(); ++i) {
    if (distance(points[i], first) > t_start && distance(points[i], last) > t_end) kept.push_back(points[i]);
  }
  kept.push_back(last);
  return kept;
}

std::vector<Vec3> open_closed_polyline(std::vector<Vec3> points, const Vec3& a, const Vec3& b) {
  if (points.size() <= 3 || distance(points.front(), points.back()) > kClosedGap) return points;
  // The last point repeats the first, so the loop has one vertex fewer than the list has points.
  const std::size_t m = points.size() - 1;
  const double md = static_cast<double>(m);
  const double c = closest_on_closed_polyline(m, points, a);
  const double e = closest_on_closed_polyline(m, points, b);
  // g is the way forward along the loop from b to a, the part the edge does not use. With m = 8, a
  // at 1 and b at 5, fmod gives −4 and g becomes 4: the free stretch runs from 5 to 9, which is
  // vertex 1 again.
  double g = std::fmod(c - e, md);
  if (g < 0) g += md;
  // With no free stretch the edge takes the whole loop, so the seam has to lie at a itself.
  if (distance(a, b) <= kSamePoint || g <= 1e-12) {
    return restart_closed_polyline(m, points, a, wrapped_vertex(std::floor(c) + 1, m));
  }
  const double u = e + g / 2;
  // A seam on an existing vertex adds no point to the chart, so the vertex nearest the middle of
  // the free stretch is preferred. In the example above u is 7 and vertex 7 is taken. Candidates
  // may pass m and are wrapped afterwards.
  std::optional<double> nearest;
  for (std::size_t k = 1; k <= m; ++k) {
    const double candidate = std::floor(e) + static_cast<double>(k);
    if (candidate <= e || candidate >= e + g) continue;
    if (!nearest || std::fabs(candidate - u) < std::fabs(*nearest - u)) nearest = candidate;
  }
  if (nearest) {
    const std::size_t vertex = wrapped_vertex(*nearest, m);
    return restart_closed_polyline(m, points, points[vertex], vertex);
  }
  // No vertex lies strictly inside the free stretch, as with b at 5.3 and a at 5.7: the seam
  // becomes the interpolated point at 5.5 and the loop goes on from vertex 6.
  return restart_closed_polyline(m, points, closed_polyline_point(m, points, u), wrapped_vertex(std::floor(u) + 1, m));
}

}  // namespace tessora::xt
