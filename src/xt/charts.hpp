// Intersection charts: the polyline of points (mm) near the curve where two surfaces meet, which
// an INTERSECTION node stores in its CHART, with the LIMIT points that may pin its ends; the two
// surfaces it names; and the polyline operations that cut, open and thin a chart for one edge.
//
// Polyline parameter: p = i + t for the point at fraction t of segment i (from point i to point
// i + 1, on a closed loop of m vertices to point (i + 1) mod m); vertex j has parameter j.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "xt/decoded.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::xt {

// The chart's "hvec" vectors × 1000; the first unset element fails with "an intersection chart
// has an unset point".
Result<std::vector<Vec3>> chart_points(std::span<const std::optional<Triple>> hvec);

// The first vector × 1000 of the INTERSECTION's LIMIT of that field ("start" or "end") when the
// limit's type is 'T'; none otherwise.
std::optional<Vec3> chart_end_point(const TransmitFile& file, const Node& intersection, std::string_view field);

// The chart of an INTERSECTION, at least two points, with the start and end limit points put
// before and after it where they differ from its ends.
Result<std::vector<Vec3>> read_chart(const TransmitFile& file, const Node& intersection);

// The two surfaces of an INTERSECTION that decode, in the node's order; none unless exactly two.
std::optional<std::pair<Surface, Surface>> decoded_surface_pair(const TransmitFile& file, const Node& intersection);

// "intersection curve {node key}: {text}".
Error intersection_error(const Node& intersection, Error error);

struct PolylinePoint {
  double distance;
  double parameter;
};
// The nearest point of the open polyline (the earlier segment on ties); (∞, 0) for one point.
// At least one point.
PolylinePoint closest_on_polyline(std::span<const Vec3> points, const Vec3& query);
// The parameter of the nearest point of the closed loop of the first m points; 0 for m = 0.
double closest_on_closed_polyline(std::size_t m, std::span<const Vec3> points, const Vec3& query);
// P, the loop's vertices (a + k) mod m for k = 0 … m − 1 that lie more than 1e-9 from P, then P.
std::vector<Vec3> restart_closed_polyline(std::size_t m, std::span<const Vec3> points, const Vec3& p, std::size_t a);
// The largest distance between consecutive points (NaN ignored); 0 below two points.
double longest_segment(std::span<const Vec3> points);

// True when the polyline has at least `min_points` points and its ends lie within 1e-6.
bool closed_polyline(std::span<const Vec3> points, std::size_t min_points);

// The stretch of an open chart between the points nearest S and E, in chart direction, from
// whichever comes first. Unchanged when closed, of at most one point, when either end lies more
// than 1 mm off the chart, or both fall on the same parameter.
std::vector<Vec3> trim_chart(std::vector<Vec3> chart, const Vec3& s, const Vec3& e);

// An open polyline of more than two points without the interior points within t_start of its
// first point or within t_end of its last; any other polyline unchanged.
std::vector<Vec3> thin_polyline_ends(std::vector<Vec3> points, double t_start, double t_end);

// A closed polyline (more than three points) re-started at a seam outside the stretch from a to
// b, so that the edge from a to b runs without crossing it; any other polyline unchanged.
std::vector<Vec3> open_closed_polyline(std::vector<Vec3> points, const Vec3& a, const Vec3& b);

}  // namespace tessora::xt
