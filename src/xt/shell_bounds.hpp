// Which shell of a solid region is the outer one: an axis-aligned box per shell from its
// vertices, 17 samples along each edge and the cubes of edgeless spheres and tori; the outer
// shell's box encloses all others, else it is the largest. Also the orientation of a curve node
// through its trimmed curves, and the sample points of an edge, which other writers share.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <utility>
#include <span>
#include <vector>

#include "xt/decoded.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::xt {

struct Box {
  Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::infinity()};
  Vec3 hi{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()};

  // Per axis; a NaN coordinate leaves its axis unchanged.
  void extend(const Vec3& p);
};

// Up to 17 points along the edge between its vertices (none for a line, whose vertices bound it);
// missing data only removes points.
std::vector<Vec3> edge_sample_points(const TransmitFile& file, const Node& edge);
// The same along a decoded curve between the points (start, end) of an edge: `forward` when the
// edge runs with the curve, which picks the arc of a circle or ellipse; in `steps` even steps of
// its parameter.
std::vector<Vec3> curve_sample_points(const Curve& curve, bool forward, const std::optional<std::pair<Vec3, Vec3>>& ends,
                                      int steps = 16);
// The stretch of the curve's parameter the same edge runs along, from its start to its end (so
// descending where the edge runs against the curve): a circle's or ellipse's arc, a NURBS curve's
// between the feet of the ends; the curve's domain when the ends are unknown or meet. None for a
// line.
std::optional<std::pair<double, double>> edge_curve_range(const Curve& curve, bool forward,
                                                          const std::optional<std::pair<Vec3, Vec3>>& ends);
// The start (second fin's vertex) and end (first fin's vertex) of an edge, when both exist.
std::optional<std::pair<Vec3, Vec3>> edge_end_points(const TransmitFile& file, const Node& edge);

// True when the curve runs in its own parameter direction: its "sense", flipped by the senses of
// at most 8 basis curves of trimmed curves.
bool curve_sense(const TransmitFile& file, const Node& curve);

Box shell_bounds(const TransmitFile& file, const Node& shell);

// The boxes that enclose every other box within 1e-6, in increasing order.
std::vector<std::size_t> enclosing_shells(std::span<const Box> boxes);
// The first enclosing box, else the largest diagonal (the later one on a tie).
std::size_t outer_shell_index(std::span<const Box> boxes);

}  // namespace tessora::xt
