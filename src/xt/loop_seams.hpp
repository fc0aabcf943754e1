// The loops of a face as the face writer writes them, measured about a periodic direction of its
// surface: the points round a loop, the stretch of a periodic parameter it sweeps, the widest gap
// that the loops on a surface leave for its seam, and the seams written into faces whose loops go
// round a surface of revolution or a surface whose written form fixes its seam.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "xt/body_writer.hpp"

namespace tessora::xt {

// The loops of a face in ring order, each its fins in order; an error for a loop that is not a
// closed ring of fins or has none.
Result<std::vector<std::vector<const Node*>>> face_loops(const TransmitFile& file, const Node& face);

// Points around a loop in its order: each fin's edge samples, run towards the fin's vertex (where
// the fin ends), then that vertex. Traced, an edge whose curve gives no samples (an intersection,
// a trimmed curve, a curve held by its fins) is followed along its chart or basis curve too.
std::vector<Vec3> loop_points(const TransmitFile& file, std::span<const Node* const> fins, bool traced = false);
// loop_points traced, with every B-spline (an SP-curve's pcurve too) sampled four times per
// control point: close enough to count how often a loop that turns back and forth about an axis
// crosses a half-plane of it.
std::vector<Vec3> dense_loop_points(const TransmitFile& file, std::span<const Node* const> fins);
// The same points of one edge, without its vertices, in the direction of its curve where it is
// closed (a ring's chart, an SP-curve's pcurve, a closed B-spline's domain); none where its curve
// cannot be followed.
std::vector<Vec3> dense_edge_points(const TransmitFile& file, const Node& edge);

// The surface a seam is measured on: the face's surface, a spun line or circle taken for the
// cylinder, cone, sphere or torus it is written as. None for other surfaces, and for tori whose
// tube crosses the axis, which are written as B-spline surfaces with their seam fixed.
std::optional<Surface> revolved_surface(const TransmitFile& file, const Node& face);

// The faces on a surface node, found once for the whole body.
const std::vector<const Node*>& faces_on_surface(BodyWriter& writer, std::uint32_t surface_index);

// A loop's points measured by a parameter that repeats every `period` (an angle about an axis, a
// closed section's parameter), unwrapped from the first point round to it again: the stretch
// swept, and how far the unwrapped parameter turned on the way (about a period for a loop that
// goes round). None when a point has no parameter or there are no points.
struct LoopStretch {
  double lo = 0, hi = 0, turned = 0;
};

template <typename Parameter>
std::optional<LoopStretch> loop_stretch(std::span<const Vec3> points, double period, Parameter parameter) {
  if (points.empty()) return std::nullopt;
  const std::optional<double> first = parameter(points.front());
  if (!first) return std::nullopt;
  double at = *first, previous = *first, lo = at, hi = at;
  for (std::size_t i = 1; i <= points.size(); ++i) {
    const std::optional<double> t = i < points.size() ? parameter(points[i]) : first;
    if (!t) return std::nullopt;
    at += std::remainder(*t - previous, period);
    previous = *t;
    lo = std::min(lo, at);
    hi = std::max(hi, at);
  }
  return LoopStretch{lo, hi, at - *first};
}

// The stretch of angle about the frame's axis that a loop sweeps, unwrapped from its first point;
// none for a loop that goes round the axis (or has no points), which every seam must cross.
std::optional<std::pair<double, double>> loop_sweep(const Frame& frame, const std::vector<Vec3>& points);

// How often a loop crosses the half-plane at `angle` about an axis, `angles` being its points'
// angles about the axis in order: where the offset from the half-plane changes sign by less than
// half a turn between two points, round to the first point again (as loop_crossing counts).
int half_plane_crossings(const std::vector<double>& angles, double angle);

// An angle for the seam of a face whose loops, traced, have the points' angles `loop_angles` about
// the axis: one whose half-plane each loop round the axis (`round`) crosses once and no other
// loop crosses, so that the seam's line between the two loops round meets no loop. `preferred`
// when it is one; else the middle of the widest run of such angles among 720 steps round the axis
// from it, runs parted at the `vertices` too, as the widest gap is; none when there is none.
std::optional<double> clear_seam_angle(const std::vector<std::vector<double>>& loop_angles,
                                       const std::vector<bool>& round, const std::vector<double>& vertices,
                                       double preferred);

// The middle of the widest stretch of a circle of length `period` that no sweep covers (each
// [lo, hi] with lo in [0, period)); none when no gap wider than a millionth of a turn is left.
std::optional<double> widest_gap_middle(std::vector<std::pair<double, double>> sweeps, double period);

// Where two sweeps of a circle of length `period` meet with none across: of the sweeps' ends that
// lie inside no sweep, the one farthest from the other ends, in [0, period); none when every end
// lies inside a sweep.
std::optional<double> meeting_of_sweeps(const std::vector<std::pair<double, double>>& sweeps, double period);

// The seam written into a face on a cylinder, cone, sphere or torus (or a line or circle spun
// into one) that two loops bound, each going round the axis, when an edge of them runs along the
// axis. A reader puts its own seam through a vertex of such loops, and where that vertex starts
// an edge along the axis the seam lies on the edge: Open CASCADE then cut a notched band into two
// wires it found not closed. The seam runs in the middle of the widest gap between the vertices
// (clear of the face's other loops), the two edges it crosses are split there, and the seam is
// written as an edge joining them. On a surface whose written form fixes its seam
// (closed_surface), the loops round it that have no vertex on the seam are split there. None for
// every other face; the plan is made once per face.
const std::optional<FaceSeam>& face_seam(BodyWriter& writer, const Node& face);

// The direction, square to the axis, of the seams written into the faces on a surface of
// revolution (face_seam), when every face on it that has a seam edge puts it there; none when no
// face has one or two disagree. A reader measures a face's angle from its surface's reference
// direction, and Open CASCADE's mesher lost all but a twentieth of a cone band whose seam lay
// 70 degrees from it: written there, the band's angles run from 0 to a full turn.
std::optional<Vec3> face_seam_direction(BodyWriter& writer, std::uint32_t surface_index);

// The closed directions of a swept closed B-spline section or an offset's closed B-spline base,
// whose seams the written surface fixes (Open CASCADE reads them closed but not periodic), with
// each seam moved to where seam_start puts it: to the vertex of a one-edge rim round the surface,
// else to the middle of the widest gap between the loops when it runs through one. Empty for
// other surfaces; decided once per surface.
const ClosedSurface& closed_surface(BodyWriter& writer, std::uint32_t surface_index);

// The seam of an offset surface (one of closed_surface's) between two of its points: the curve of
// the surface along the seam's parameter, fitted; none when it cannot be fitted.
std::optional<Curve> offset_seam_curve(const Surface& surface, const ClosedSeam& seam, const Vec3& from, const Vec3& to);

// Where the seams of the edge's faces cross it: (face node index, the seam's distance, the point
// estimated from the edge's samples, the crossing's place among the face's seam crossings or turn
// crossings).
struct SeamCut {
  std::uint32_t face = 0;
  std::function<double(const Vec3&)> distance;
  Vec3 estimate;
  std::size_t crossing = 0;
};
std::vector<SeamCut> seam_cuts(BodyWriter& writer, const Node& edge);

// The parameter at which a curve meets a seam (its distance settles at 0), nearest the estimate;
// none when the curve cannot be searched.
std::optional<double> seam_crossing_parameter(const Curve& curve, const std::function<double(const Vec3&)>& distance,
                                              const Vec3& estimate);

}  // namespace tessora::xt
