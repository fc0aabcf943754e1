// Intersection curves in a body: the INTERSECTION edge curve, cut to the stretch its edge uses
// and fitted from its chart, and the decoded geometry of curves that are needed as geometry
// rather than written (blend spines), memoised per body.
#pragma once

#include <optional>

#include "base/error.hpp"
#include "xt/blend_model.hpp"
#include "xt/body_writer.hpp"
#include "xt/chart_fit.hpp"
#include "xt/curve_writer.hpp"

namespace tessora::xt {

// The INTERSECTION branch of write_curve_node: the fitted B-spline's entity and the chart's
// first point as closing point. Takes the writer's curve_ends.
Result<CurveNodeResult> write_intersection_curve(BodyWriter& writer, const Node& intersection);

// The decoded curve of a curve node, through trimmed curves to their basis; an intersection is
// fitted from its chart. Decoded once per body: results and errors are kept in spine_cache.
Result<Curve> curve_geometry(BodyWriter& writer, const Node& curve);

// An intersection curve's own parameter runs along its chart: the chart's first point stands at
// the CHART's base_parameter, and it grows by base_scale per metre of chart, point to point. The
// map takes such a parameter to the point of the true curve there (in the plane square to the
// chart segment, when the curve's surfaces are known) and on to the parameter of the decoded
// curve `fitted` (borrowed) nearest it. Beyond the chart the end segments are extended.
Result<SpineParameterMap> intersection_parameter_map(BodyWriter& writer, const Node& intersection, const Curve& fitted);

// The signed distance to one surface of an intersection: a decoded surface's own, or for a
// BLENDED_EDGE the distance from the tube its ball sweeps, within a section budget of its own.
// None when the surface cannot be read.
std::optional<IntersectionSurfaces::Distance> surface_distance(BodyWriter& writer, const Node& surface,
                                                               const Node& intersection);

// What an intersection's chart points are refined on, for edge curves and spines alike: its two
// surfaces when both decode; else the boundary of a blend on the other surface (a support, or a
// supporting blend's tube); else, where a surface is a BLENDED_EDGE (a blend face's own surface,
// or the offset of a supporting blend that the spine of a blend resting on it runs along), both
// surfaces measured; none otherwise.
std::optional<IntersectionSurfaces> intersection_surfaces(BodyWriter& writer, const Node& intersection);

}  // namespace tessora::xt
