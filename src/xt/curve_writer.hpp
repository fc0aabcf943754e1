// Curves as STEP entities: a decoded curve written exactly (line, circle, ellipse, B-spline), and
// the curve of an edge: its curve node (or, without one, the curve of one of its fins) unwrapped
// through trimmed curves down to the curve that is written.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "xt/body_writer.hpp"

namespace tessora::xt {

// The number of the LINE, CIRCLE, ELLIPSE or B-spline curve entity.
std::uint64_t write_curve(BodyWriter& writer, const Curve& curve);

// The curve a linear extrusion or a surface of revolution is built on. A closed B-spline is
// marked closed: Open CASCADE then takes it, and the surface, as periodic. Left unmarked, it read
// the surface as closed but not periodic, and a face across the curve's start ran past its
// domain: a prism cut into faces along slanting edges lost 3 % of its volume in the mesh and
// gained 1 % in the integral, and a ring spun from a closed profile was invalid.
std::uint64_t write_surface_section(BodyWriter& writer, const Curve& curve);

// The exact curve of the edge being written. A whole circle whose edge starts and ends at one
// point gets its reference direction turned towards that point (its axis kept): readers run such
// an edge over [a, a + 2π] from the point's angle a, and some then find a face whose hole touches
// its outer loop at that vertex self-intersecting for some a and not for others. A closed
// B-spline edge is run from its vertex likewise: Open CASCADE grants a vertex away from a curve's
// start a tolerance as wide as the gap. An edge along part of a closed B-spline that runs across
// the curve's start gets the curve run from the edge's start: a reader's curve cannot run past its
// end, and Open CASCADE took the edge for the rest of the curve, the arc between the same
// vertices the other way (a coil spring's wire split round its section: loops self-intersecting).
std::uint64_t write_exact_edge_curve(BodyWriter& writer, Curve curve);

// The closed curve run from its point nearest `vertex` round to it again; none when the curve is
// not closed or already starts there.
std::optional<NurbsCurve> closed_curve_from(const NurbsCurve& curve, const Vec3& vertex);

// The closed curve run from its parameter t round to t again, a period on, with the same points
// at the same parameters (its domain moves to [t, t + period]); none when the curve is not closed
// or t lies at an end of its domain. `step`: how far the curve's end lies from its start, for a
// curve that closes only a step on (a pcurve round a closed direction of its surface, whose end
// is its start a period on): the head is moved on by it, so the curve runs on past its end.
std::optional<NurbsCurve> closed_curve_from_parameter(const NurbsCurve& curve, double t, const Vec3& step = {});

// The closed curve of the edge being written run from the edge's vertex (a closed edge) or, for
// an edge that runs across the curve's start, from the edge's start: a reader's curve cannot run
// past its end, and Open CASCADE takes such an edge for the rest of the curve. Unchanged
// otherwise.
void run_from_edge_start(const BodyWriter& writer, NurbsCurve& curve);

// A closed curve of the edge being written cut to the edge's own stretch when the edge runs
// between two distinct vertices: from its start along the curve's direction to its end, its ends
// snapped onto the vertices. Given whole, one vertex would stand at both ends of the curve, and
// which half the edge takes would be left to the reader. Run after run_from_edge_start, which has
// the curve start no later than the edge does. Unchanged otherwise.
void cut_to_edge_stretch(const BodyWriter& writer, NurbsCurve& curve);

struct EdgeCurve {
  std::uint64_t entity = 0;
  bool same_sense = true;              // the curve runs from the edge's start to its end
  std::optional<Vec3> closing_point;   // where a closed curve starts and ends (ring edges)
};

// The curve of an EDGE, `first_fin` being the fin that runs with it.
Result<EdgeCurve> write_edge_curve(BodyWriter& writer, const Node& edge, std::uint32_t first_fin);

struct CurveNodeResult {
  std::uint64_t entity = 0;
  std::optional<Vec3> closing_point;
};
// A curve node at a nesting depth of trimmed curves (0 from outside), with the parameter range of
// the innermost enclosing trimmed curve.
Result<CurveNodeResult> write_curve_node(BodyWriter& writer, const Node& curve, unsigned depth,
                                         std::optional<std::pair<double, double>> range);

// The key of a node in texts: its "node_id" when set, else its node index.
std::int64_t node_key(const Node& node);

}  // namespace tessora::xt
