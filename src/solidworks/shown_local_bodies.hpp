// Bodies a part keeps beside its partition. A part whose partition holds bodies may keep others
// only in its "FeatureBodies/LocalBodies" streams (imported bodies, for one), where earlier states
// and moved seeds of the partition's own bodies lie too. The stored display tells them apart: its
// tessellation runs through every precise vertex of a body it shows, and a body the partition
// already holds shares its vertices and its faces with the partition's bodies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "geometry/vec.hpp"
#include "saved_display/bytes.hpp"
#include "solidworks/block_conversion.hpp"
#include "solidworks/precise_blocks.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::solidworks {

// Points in millimetres, each under an index, found again within a small distance: a
// micrometre, or the rounding of single-precision metres far from the origin.
class PointSet {
 public:
  // Points with a coordinate that is not finite or beyond a kilometre are left out.
  void add(const geometry::Vec3& point, std::size_t index = 0);
  bool contains(const geometry::Vec3& point) const;
  // The indices of the points near `point`.
  void visit_near(const geometry::Vec3& point, const std::function<void(std::size_t index)>& visit) const;
  bool empty() const { return cells_.empty(); }

 private:
  struct Cell {
    std::int64_t x = 0, y = 0, z = 0;
    bool operator==(const Cell&) const = default;
  };
  struct CellHash {
    std::size_t operator()(const Cell& cell) const;
  };
  std::unordered_map<Cell, std::vector<std::pair<geometry::Vec3, std::size_t>>, CellHash> cells_;
};

// Visits the vertices of the face tessellations of a "Contents/DisplayLists" stream, in
// millimetres; false when the stream cannot be read.
bool visit_display_vertices(saved_display::Bytes display_lists,
                            const std::function<void(const geometry::Vec3&)>& visit);

// Each vertex of the body's face loops once, in millimetres.
std::vector<geometry::Vec3> body_vertex_points(const xt::TransmitFile& file, const xt::Node& body);

// A LocalBodies block and the indices of the BODY nodes taken from it.
struct ShownLocalBodies {
  xt::TransmitFile file;
  std::set<std::uint32_t> bodies;
};

// The bodies of the LocalBodies blocks `local` that the stored display `display_lists` shows
// (every vertex of the body on a vertex of the display; for a body without vertices, vertices of
// the display on each of its closed edges all round it) and that neither the partition blocks the
// part's bodies came from nor another of those bodies holds. One that shares a vertex, or a quarter
// point of its closed edges, with the partition's bodies or another shown body is an earlier state
// or a copy of theirs when a point inside each of more than half of its faces lies inside their
// faces, which two solids must see from the same side (by its vertices or edges, more than half
// of them on theirs, when no face can be judged). Welded neighbours and a body that sits on
// another share their joints, and touch at most a few faces, from the other side. The shown bodies
// are judged against each other at once, not in block order: one that lies on another that does
// not lie on it is dropped, and of bodies that lie on each other the one with the largest box
// stands for them (the first in block order among copies alike).
// Blocks that do not parse, and a display that cannot be read, give none: the partition's
// bodies stand alone, as they did before these were looked for.
std::vector<ShownLocalBodies> select_shown_local_bodies(std::span<const Block> local,
                                                        saved_display::Bytes display_lists,
                                                        std::span<const Block> partition);

// Converts the bodies `select_shown_local_bodies` took and appends them to `out`.
Status append_shown_local_bodies(const std::filesystem::path& path, std::span<const ShownLocalBodies> shown,
                                 const BodyFilter& filter, const ConversionSettings& settings,
                                 std::vector<PreciseBody>& out);

}  // namespace tessora::solidworks
