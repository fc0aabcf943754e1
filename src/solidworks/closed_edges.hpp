// The closed edges of precise bodies, found again along a stored display's points. A display runs
// through every precise vertex of a body it shows; a body without vertices, such as a bent tube
// whose faces are bounded by circles alone, is told by its edges instead: the facets of its faces
// end on each edge, so the display's points lie on the edge all round it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "xt/decoded.hpp"
#include "xt/shell_bounds.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::solidworks {

// Whether a point of a body or of a display can be filed in a grid: finite, and within 1e6 mm of
// the origin on every axis (a coordinate beyond belongs to no part).
bool within_reach(const xt::Vec3& point);
// Whether p lies in the box widened by `reach` (mm) on every side.
bool within(const xt::Box& box, const xt::Vec3& p, double reach);

class ClosedEdges {
 public:
  // Adds the closed edges of `body` (each ends where it starts, at one vertex or at none, on a
  // closed curve) under `index`; how many. A body with an edge among them whose curve cannot be
  // read adds none.
  std::size_t add(const xt::TransmitFile& file, const xt::Node& body, std::size_t index);

  // Notes, on every edge the point lies on within `tolerance` and the edge's own tolerance (mm),
  // which quarter of the edge it lies in.
  void mark(const xt::Vec3& point, double tolerance);
  // Whether the point lies on one of the edges so.
  bool holds(const xt::Vec3& point, double tolerance) const;
  // The indices of the bodies with an edge the point lies on so, ascending.
  std::vector<std::size_t> holders(const xt::Vec3& point, double tolerance) const;
  // Whether body `index` has edges here and the points marked lie in every quarter of each.
  bool shown(std::size_t index) const;
  // The middle of each quarter of the edges of body `index`.
  std::vector<xt::Vec3> quarter_points(std::size_t index) const;

 private:
  struct Edge {
    xt::Curve curve;
    double lo, hi;     // its parameters, the curve's whole period
    double tolerance;  // mm
    std::size_t body;  // its index
    std::uint8_t quarters = 0;  // marked, one bit each
  };
  // A piece of an edge short enough for its box to bound it closely.
  struct Piece {
    std::size_t edge;
    double lo, hi;
    xt::Box box;
  };
  // Calls `on(edge, parameter)` for each edge the point lies on within the tolerance; stops when
  // it returns true.
  template <class On>
  void visit_on(const xt::Vec3& point, double tolerance, On&& on) const;

  std::vector<Edge> edges_;
  std::vector<Piece> pieces_;
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_body_;  // index -> its edges
  void file_pieces() const;
  std::int64_t cell_of(double v) const;
  // The pieces by grid cell, filed at the first look-up after an addition.
  mutable double cell_ = 1;  // mm
  mutable std::unordered_map<std::uint64_t, std::vector<std::size_t>> cells_;
  xt::Box box_;
};

}  // namespace tessora::solidworks
