// What other writers need of a blend's spine: the stretch of spine parameters that a set of
// points covers, the boundary where a rolling-ball blend meets a support, and the exact circle of
// an edge that is one whole cross-section of a blend.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "xt/body_writer.hpp"
#include "xt/chart_fit.hpp"
#include "xt/curve_writer.hpp"
#include "xt/decoded.hpp"

namespace tessora::xt {

// A loop of a face along a closed spine: its points in order round it, and the point the face's
// seam must pass through where the loop goes round the spine: the loop's vertex, or the one the
// writer gives a ring that has none (which is also the last point); none while the writer may
// still choose it.
struct SpineLoop {
  std::vector<Vec3> points;
  std::optional<Vec3> vertex;
};

// A stretch of spine parameters; where it is a whole period from a loop's vertex, that vertex,
// whose section the stretch should start at.
struct SpineStretch {
  double first = 0, second = 0;
  std::optional<Vec3> through;
};

// The spine parameters the points reach, widened by `margin` times their spread. When one of
// `loops` (a face's loops) goes round a closed spine, the stretch is a whole period from the first
// such loop that has a vertex, through that vertex, else from the last point of the first such
// loop: the surface's seam then passes through it, and a reader needs no seam of its own (a seam
// through no vertex of a band between two rings made Open CASCADE cut a ring 1e-5 mm from its
// vertex and lose the shell). Otherwise, around a closed spine the stretch starts after the widest
// gap between the points (and may run past the end of the period), or is the whole period where
// that gap is narrow. On an open B-spline spine it stays within the domain unless `extend` lets
// points beyond the ends contribute their extrapolated parameters.
std::optional<SpineStretch> spine_range(const Curve& spine, std::span<const Vec3> points, double margin, bool extend,
                                        std::span<const SpineLoop> loops = {});

// Whether a loop goes round the closed spine: its points' spine parameters, unwrapped, turn by
// more than half a period. False on an open spine.
bool goes_round_spine(const Curve& spine, std::span<const Vec3> loop);

// An INTERSECTION of a support with the BLEND_BOUND of a blend that rests on it (a rolling-ball
// blend on a surface or on a supporting blend's tube, a cliff-edge blend on its surface): the
// blend's spine, that support and the radius. The support may be a twin of the intersection's
// surface, another node of the same surface bit for bit, where the other support is not. Where
// the BLEND_BOUND names a blend that a face beside the edge has as another node of the same blend
// (the same type, range and supports, by node or twin, in order), that face's blend and spine are
// taken: the named node may be one stretch of it with a short open spine. None for anything else.
std::optional<IntersectionSurfaces> blend_boundary_surfaces(BodyWriter& writer, const Node& intersection);

// An SP-curve on a blend whose 2D control points keep one spine parameter and run across the
// blend (v from 0 to 1 or back), between the edge's vertices (the writer's edge_ends): written as
// the CIRCLE of radius r about the spine point at r from both vertices, from the start vertex
// towards the end. None when the curve is no such cross-section.
Result<std::optional<EdgeCurve>> cross_section_edge(BodyWriter& writer, const Node& blend,
                                                    std::span<const Vec4> control_points);

// hypot(|P0 − X| − r, |P1 − X| − r): how far X is from standing at r from both points.
double vertex_misfit(const Vec3& p0, const Vec3& p1, double r, const Vec3& x);

}  // namespace tessora::xt
