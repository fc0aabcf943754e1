// Intersection charts: reading the chart with its limits and the two surfaces, and the polyline
// operations that cut, open and thin a chart for one edge.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "body_fixtures.hpp"
#include "shared_helpers.hpp"
#include "xt/charts.hpp"
#include "xt/reader.hpp"

namespace tessora::xt {
namespace {

using namespace testing;

// Compares two polylines point by point, by the straight distance between partners rather than per
// coordinate. The size check must come first and be fatal: it leaves this helper before the loop
// could index past the shorter list. Being fatal only here, it lets the calling test carry on with
// its next case.
void expect_points(const std::vector<Vec3>& got, const std::vector<Vec3>& want, double eps = 1e-12) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_LE((got[i] - want[i]).length(), eps) << "point " << i << ": " << got[i].debug_text();
  }
}

FieldValue hvec(std::initializer_list<FieldValue> elements) { return FieldValue::array(elements); }

// Each case builds a small file in memory, parses it and reads the chart back, so the limits go
// through the same node lookup as the chart. A start limit can only add a point in front and an
// end limit one behind; the chart's own points stay as they are.
TEST(Charts, ReadChartWithLimits) {
  struct Case {
    const char* name;
    FieldValue chart;
    std::optional<Fields> start, end;  // LIMIT fields
    std::vector<Vec3> want;
    // Null when the read must succeed and `want` is compared; otherwise the exact message
    // expected, with `want` left empty.
    const char* error;
  };
  // Stored coordinates come back multiplied by 1000: 0.001 is read as 1, so the expected points
  // below are in millimetres.
  const FieldValue two = hvec({vec(0.001, 0, 0), vec(0.002, 0, 0)});
  // A limit counts only if its type is T and its first point is set, and only that first point is
  // used: the (9, 9, 9) behind the end point is ignored. A limit equal to the chart's end adds
  // nothing, but the match is exact: 1e-15 aside in the file is 1e-12 mm after scaling and still
  // gives a separate point.
  const Case cases[] = {
      {"plain", two, {}, {}, {{1, 0, 0}, {2, 0, 0}}, nullptr},
      {"start equal to the first point", two, Fields{{"type", character('T')}, {"hvec", hvec({vec(0.001, 0, 0)})}}, {},
       {{1, 0, 0}, {2, 0, 0}}, nullptr},
      {"start off by a hair", two, Fields{{"type", character('T')}, {"hvec", hvec({vec(0.001, 1e-15, 0)})}}, {},
       {{1, 1e-12, 0}, {1, 0, 0}, {2, 0, 0}}, nullptr},
      {"end appended", two, {}, Fields{{"type", character('T')}, {"hvec", hvec({vec(0.003, 0, 0), vec(9, 9, 9)})}},
       {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, nullptr},
      {"limit not of type T", two, Fields{{"type", character('H')}, {"hvec", hvec({vec(0, 0, 0)})}}, {},
       {{1, 0, 0}, {2, 0, 0}}, nullptr},
      {"limit without points", two, Fields{{"type", character('T')}}, {}, {{1, 0, 0}, {2, 0, 0}}, nullptr},
      {"limit with an unset first point", two, Fields{{"type", character('T')}, {"hvec", hvec({unset_vector()})}}, {},
       {{1, 0, 0}, {2, 0, 0}}, nullptr},
      {"unset third point", hvec({vec(0, 0, 0), vec(1, 0, 0), unset_vector(), vec(2, 0, 0)}), {}, {}, {},
       "an intersection chart has an unset point"},
      {"one point", hvec({vec(0, 0, 0)}), {}, {}, {}, "an intersection chart has fewer than two points"},
  };
  for (const auto& c : cases) {
    NodeBuilder b;
    const auto chart = b.add(code::kChart, {{"hvec", c.chart}});
    Fields fields = {{"chart", pointer(chart)}};
    // The limit node and the field pointing to it are added only where the case has one, so the
    // plain cases also cover an intersection with neither field.
    if (c.start) fields.push_back({"start", pointer(b.add(code::kLimit, *c.start))});
    if (c.end) fields.push_back({"end", pointer(b.add(code::kLimit, *c.end))});
    const auto node = b.add(code::kIntersection, fields);
    const TransmitFile file = parse_built(b);
    auto read = read_chart(file, *node_by_index(file, node));
    if (c.error) {
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_EQ(read.error().message(), c.error) << c.name;
    } else {
      ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().message();
      SCOPED_TRACE(c.name);
      // Tighter than the helper's default, which would let the start point that is 1e-12 mm aside
      // pass for the chart's own first point.
      expect_points(*read, c.want, 1e-15);
    }
  }
  // An intersection without a chart field must give an error of its own, distinct from that of a
  // chart with too few points.
  NodeBuilder b;
  const auto bare = b.add(code::kIntersection, {});
  const TransmitFile file = parse_built(b);
  EXPECT_EQ(read_chart(file, *node_by_index(file, bare)).error().message(), "an intersection curve has no chart");
}

// The pair keeps the order in which the node lists its surfaces, and is absent unless two of them
// decode. The second half checks how an error names its curve.
TEST(Charts, DecodedSurfacePairAndErrorContext) {
  NodeBuilder b;
  BrepBuilder s(b);
  const auto plane = s.plane({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
  const auto cylinder = s.cylinder({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 5);
  const auto line = s.line({0, 0, 0}, {1, 0, 0});  // not a surface: skipped
  struct Case {
    std::int64_t first, second;
    bool pair, swapped;
  };
  // Elements that are 0, name no node or do not decode are passed over: then fewer than two remain.
  const Case cases[] = {{plane, cylinder, true, false}, {cylinder, plane, true, true}, {0, plane, false, false},
                        {plane, line, false, false},    {plane, 9999, false, false}};
  // All the nodes go into one builder before the single parse, so `nodes[i]` has to stay in step
  // with `cases[i]`.
  std::vector<std::uint32_t> nodes;
  for (const auto& c : cases) nodes.push_back(b.add(code::kIntersection, {{"surface", pointers({c.first, c.second})}}));
  const auto keyed = b.add(code::kIntersection, {{"node_id", integer(77)}});
  const auto unkeyed = b.add(code::kIntersection, {{"node_id", unset_integer()}});
  const TransmitFile file = parse_built(b);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto pair = decoded_surface_pair(file, *node_by_index(file, nodes[i]));
    EXPECT_EQ(pair.has_value(), cases[i].pair) << "case " << i;
    if (pair) {
      // Listed plane first, the pair holds the plane first and the cylinder second; listed the
      // other way round, both checks must turn false.
      EXPECT_EQ(std::holds_alternative<Surface::Plane>(pair->first.form), !cases[i].swapped);
      EXPECT_EQ(std::holds_alternative<Surface::Cylinder>(pair->second.form), !cases[i].swapped);
    }
  }
  // This node has no surface field at all, which gives no pair rather than a failure.
  EXPECT_FALSE(decoded_surface_pair(file, *node_by_index(file, keyed)));
  EXPECT_EQ(intersection_error(*node_by_index(file, keyed), Error::msg("the fit failed")).message(),
            "intersection curve 77: the fit failed");
  // With `node_id` unset the message falls back to the node's index in the file, so the curve can
  // still be found.
  EXPECT_EQ(intersection_error(*node_by_index(file, unkeyed), Error::msg("x")).message(),
            "intersection curve " + std::to_string(unkeyed) + ": x");
}

// A parameter is the segment's index plus the fraction along it: (12, 5, 0) lies beside the middle
// of segment 1, hence 1.5. Feet are clamped to the polyline, so (-4, 3, 0) measures 5 to the start
// point, at parameter 0.
TEST(Polylines, ClosestPoints) {
  const std::vector<Vec3> path = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};
  struct Case {
    Vec3 query;
    double distance, parameter;
  };
  const Case cases[] = {
      {{5, 3, 0}, 3, 0.5},      {{12, 5, 0}, 2, 1.5},  {{-4, 3, 0}, 5, 0},
      {{10, -1, 0}, 1, 1},      // the corner: both segments tie, the earlier wins
      {{11, 11, 0}, std::sqrt(2.0), 2},
  };
  for (const auto& c : cases) {
    const auto got = closest_on_polyline(path, c.query);
    EXPECT_NEAR(got.distance, c.distance, 1e-12) << c.query.debug_text();
    EXPECT_NEAR(got.parameter, c.parameter, 1e-12) << c.query.debug_text();
  }
  // A single point has no segment to measure, so the distance stays infinite and the parameter 0;
  // a caller comparing distances will then never prefer it.
  const std::vector<Vec3> one = {{1, 2, 3}};
  EXPECT_EQ(closest_on_polyline(one, {0, 0, 0}).distance, std::numeric_limits<double>::infinity());
  EXPECT_EQ(closest_on_polyline(one, {0, 0, 0}).parameter, 0);
  // A segment of length 0 has no direction to project on; it must act as its first point, giving
  // distance 4 and parameter 0 instead of a NaN.
  const std::vector<Vec3> doubled = {{1, 0, 0}, {1, 0, 0}};
  EXPECT_EQ(closest_on_polyline(doubled, {1, 4, 0}).distance, 4);
  EXPECT_EQ(closest_on_polyline(doubled, {1, 4, 0}).parameter, 0);

  // The first argument counts the distinct vertices, 4 here although the list repeats the first
  // one at its end. Side 3 runs from (0, 10) back to (0, 0), so (-1, 5, 0) falls at 3.5. A count
  // of 0 gives parameter 0.
  const std::vector<Vec3> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  EXPECT_NEAR(closest_on_closed_polyline(4, square, {-1, 5, 0}), 3.5, 1e-12);  // the closing segment
  EXPECT_NEAR(closest_on_closed_polyline(4, square, {5, 11, 0}), 2.5, 1e-12);
  EXPECT_EQ(closest_on_closed_polyline(0, square, {5, 11, 0}), 0);
  EXPECT_EQ(longest_segment(path), 10);
  EXPECT_EQ(longest_segment(one), 0);
  // Both segments touch the NaN point, so neither length may win the maximum; the 3 mm between the
  // outer points is not a segment and must not be reported.
  EXPECT_EQ(longest_segment(std::vector<Vec3>{{0, 0, 0}, {std::nan(""), 0, 0}, {0, 0, 3}}), 0);
}

TEST(Polylines, RestartTrimAndThin) {
  // Here the square does not repeat its first vertex. The last argument of the restart is the
  // vertex that follows the new start: from (5, 0, 0) the walk takes vertices 1, 2, 3, 0 and
  // returns to the start. Where the new start equals vertex 1, that vertex is not doubled.
  const std::vector<Vec3> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  expect_points(restart_closed_polyline(4, square, {5, 0, 0}, 1),
                {{5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {5, 0, 0}});
  expect_points(restart_closed_polyline(4, square, {10, 0, 0}, 1),
                {{10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {10, 0, 0}});
  // With no vertices the result is the given point twice, still a polyline with a start and an
  // end.
  expect_points(restart_closed_polyline(0, square, {1, 1, 1}, 0), {{1, 1, 1}, {1, 1, 1}});

  const std::vector<Vec3> chart = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}};
  struct Case {
    const char* name;
    std::vector<Vec3> chart;
    Vec3 s, e;
    std::vector<Vec3> want;
  };
  // The ends are located by their parameters, and the vertices strictly between are kept: 0.5 and
  // 2.5 keep vertices 1 and 2. The given ends themselves go in, not their feet on the chart, so
  // (5, 0.5, 0) stays off the line. Ends given in reverse are put in chart order. The chart comes
  // back whole when an end is too far off (1 mm still cuts, 1.5 mm does not), when both ends share
  // a parameter, or when it is closed.
  const Case cases[] = {
      {"in chart order", chart, {5, 0.5, 0}, {25, 0, 0}, {{5, 0.5, 0}, {10, 0, 0}, {20, 0, 0}, {25, 0, 0}}},
      {"given in reverse", chart, {25, 0, 0}, {5, 0, 0}, {{5, 0, 0}, {10, 0, 0}, {20, 0, 0}, {25, 0, 0}}},
      {"ends on vertices", chart, {10, 0, 0}, {20, 0, 0}, {{10, 0, 0}, {20, 0, 0}}},
      {"an end 1.5 mm off", chart, {5, 1.5, 0}, {25, 0, 0}, chart},
      {"an end 1 mm off cuts", chart, {5, 1, 0}, {15, 0, 0}, {{5, 1, 0}, {10, 0, 0}, {15, 0, 0}}},
      {"both ends at one parameter", chart, {5, 0, 0}, {5, 0.5, 0}, chart},
      {"closed", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 0, 0}}, {5, 0, 0}, {10, 5, 0},
       {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 0, 0}}},
      {"one point", {{1, 1, 1}}, {0, 0, 0}, {2, 2, 2}, {{1, 1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_points(trim_chart(c.chart, c.s, c.e), c.want);
  }

  // The two lengths are the reach from the start and from the end, and a point exactly at the
  // reach goes too. With 0.01 at both ends, the points at 0.01 and 9.995 are dropped; with 0.03
  // and 1e-5, those at 0.01 and 0.02 go and 9.995 stays. The end points themselves are kept.
  const std::vector<Vec3> line = {{0, 0, 0}, {0.01, 0, 0}, {0.02, 0, 0}, {5, 0, 0}, {9.995, 0, 0}, {10, 0, 0}};
  expect_points(thin_polyline_ends(line, 0.01, 0.01), {{0, 0, 0}, {0.02, 0, 0}, {5, 0, 0}, {10, 0, 0}});
  expect_points(thin_polyline_ends(line, 0.03, 1e-5), {{0, 0, 0}, {5, 0, 0}, {9.995, 0, 0}, {10, 0, 0}});
  // Two points are returned as they are, however close, since both are ends.
  const std::vector<Vec3> two = {{0, 0, 0}, {1e-7, 0, 0}};
  expect_points(thin_polyline_ends(two, 1, 1), two);
  // The ends lie 5e-7 apart, and this loop is left alone although its second point is well within
  // the reach of 1.
  const std::vector<Vec3> loop = {{0, 0, 0}, {0.001, 0, 0}, {5, 5, 0}, {5e-7, 0, 0}};
  expect_points(thin_polyline_ends(loop, 1, 1), loop);
}

// Moves the seam of a closed chart out of the way of an edge that runs from `a` forward to `b`, so
// that the edge no longer crosses it. The order of `a` and `b` matters, as it picks which of the
// two stretches is free for the seam.
TEST(Polylines, OpenClosedPolyline) {
  const std::vector<Vec3> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    Vec3 a, b;
    std::vector<Vec3> want;
  };
  // In parameters, the second case has its edge from 1.5 to 3.5, leaving 3.5 to 5.5 free with its
  // middle at 4.5; vertices 0 (at 4) and 1 (at 5) tie, and the earlier wins. In the third, 0.2 to
  // 0.8 is free, so a new point is made at 0.5. Fewer than four points, or ends that do not meet,
  // leave the list unchanged.
  const Case cases[] = {
      {"one point for both ends", square, {5, 0, 0}, {5, 0, 0},
       {{5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {5, 0, 0}}},
      // The edge runs from (10, 5) forward to (0, 5); the seam goes to the vertex nearest the middle
      // of the stretch from (0, 5) forward to (10, 5), which holds vertices 0 and 1: 0.
      {"seam at a vertex", square, {10, 5, 0}, {0, 5, 0},
       {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}},
      // The stretch from (2, 0) forward to (8, 0) holds no vertex: the seam lies at (5, 0).
      {"seam between vertices", square, {8, 0, 0}, {2, 0, 0},
       {{5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {5, 0, 0}}},
      {"three points stay", {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}}, {5, 0, 0}, {5, 0, 0},
       {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}}},
      {"open stays", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, {5, 0, 0}, {5, 0, 0},
       {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}},
      {"four points, three vertices", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 0}}, {5, 0, 0}, {5, 0, 0},
       {{5, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 0}, {5, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_points(open_closed_polyline(c.points, c.a, c.b), c.want);
  }
}

}  // namespace
}  // namespace tessora::xt
