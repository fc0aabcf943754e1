// Projection cells: the parameter domain of a surface cut into small rectangles, each with an
// oriented box and a sphere that contain the surface over it, and a binary tree of spheres and
// boxes over the cells. Containment comes from a Bézier decomposition: once every cell boundary
// is a knot of full multiplicity, the patch over a cell lies in the hull of its own control
// points, and the box is taken around those points, widened by a rounding margin.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry {

class NurbsSurface;

// The points x with low[k] ≤ axis(k) · x ≤ high[k]; the axes are orthonormal, a3 = a1 × a2.
// Only a1 and a2 are kept: a3 is made from them, as box_frame makes it, which saves a fifth of
// every box.
struct CellBox {
  std::array<Vec3, 2> axes;
  std::array<double, 3> low{};
  std::array<double, 3> high{};

  Vec3 axis(std::size_t k) const { return k < 2 ? axes[k] : axes[0].cross(axes[1]); }
  std::array<Vec3, 3> frame() const { return {axes[0], axes[1], axes[0].cross(axes[1])}; }
  // The box without bounds along the coordinate axes.
  static CellBox unbounded();
  // Σ_k axis(k) · (low[k] or high[k]); bit k of `which` chooses high.
  Vec3 corner(unsigned which) const;
  // The six products axis(k) · low[k] and axis(k) · high[k], for all eight corners of one box.
  struct Corners {
    explicit Corners(const CellBox& box);
    Vec3 corner(unsigned which) const;
    std::array<std::array<Vec3, 2>, 3> terms;
  };
  std::string debug_text() const;
};

inline constexpr std::uint32_t kInnerNode = 0xFFFFFFFF;

// 48 bytes: an inner node is told by its cell, so its children need no flag of their own.
struct CellTreeNode {
  Vec3 centre;
  double radius = 0;
  std::uint32_t first = kInnerNode;   // an inner node's children; kInnerNode in a leaf
  std::uint32_t second = kInnerNode;
  std::uint32_t cell = kInnerNode;    // a leaf's cell; kInnerNode in an inner node
  std::uint32_t box = kInnerNode;     // an inner node's entry in node_boxes; a leaf's box is its cell's

  bool is_leaf() const { return cell != kInnerNode; }
  std::string debug_text() const;
};

// Limits on one surface's cells, checked before anything is allocated: past either, the surface
// gets no cells (and so no global search; the local result stands). They keep the structure and
// its build to a few hundred megabytes: about 0.4 kB per cell kept and 32 bytes per control
// point refined along u while building (the refinement along v goes a strip at a time).
inline constexpr std::size_t kMaxProjectionCells = std::size_t{1} << 18;
inline constexpr std::size_t kMaxRefinedControlPoints = std::size_t{1} << 21;
// The bytes of the net refined both ways held at once while the cells are built.
inline constexpr std::size_t kCellStripBytes = std::size_t{256} << 10;

struct ProjectionCells {
  std::vector<double> us;  // cell boundaries in u, from the domain's start to its end
  std::vector<double> vs;
  std::vector<Vec3> nodes;        // the surface point at (us[i], vs[j]) at i · len(vs) + j
  std::vector<CellBox> boxes;     // cell (i, j) at i · (len(vs) − 1) + j
  std::vector<CellTreeNode> tree; // children before their parents; the root last
  std::vector<CellBox> node_boxes;  // the inner nodes' boxes, or empty when node_margin is not positive
  double node_margin = 0;           // 1e-9 · scale
  double scale = 0;                 // the largest |x|, |y|, |z| of a control point
  double resolution = 0;            // (degree_u + 1)(degree_v + 1) · 2^-52 · scale

  // None when the surface gets no cells: fewer than two boundaries in a direction, an empty
  // refined net, a cell box with a bound that is not finite, or past the limits above. The net
  // refined both ways is held `strip_bytes` at a time (at least one row of cells); the cells
  // do not depend on it.
  static Result<std::optional<ProjectionCells>> build(const NurbsSurface& surface,
                                                      std::size_t strip_bytes = kCellStripBytes);

  std::size_t cell_count() const { return boxes.size(); }
  // The box of tree node k: an inner node's own, a leaf's cell box (not stored twice).
  const CellBox& tree_box(std::uint32_t k) const {
    const CellTreeNode& node = tree[k];
    return node.is_leaf() ? boxes[node.cell] : node_boxes[node.box];
  }
  // The cell holding (u, v): the last boundary at or below each parameter, within the grid.
  std::size_t cell_index_of(double u, double v) const;

  std::string debug_text() const;
};

// The cell boundaries of one direction: every span between distinct knots cut into
// max(4·degree, 8) pieces when closed, max(degree + 1, 3) when open; breakpoints kept exactly.
std::vector<double> cell_parameters(const std::vector<double>& knots, std::size_t degree, bool closed);

// std::fmin and std::fmax without a library call, with the same values: a NaN argument gives
// the other one (two give the first), and of two equal arguments (−0 and +0) the second is
// returned, as glibc's call does (GCC's folding of the call at -Og may return the first).
inline double fmin_inline(double a, double b) { return b <= a || (a != a && b == b) ? b : a; }
inline double fmax_inline(double a, double b) { return b >= a || (a != a && b == b) ? b : a; }

// The knot insertions that make every parameter a knot of multiplicity at least `degree`, in
// the order of the parameters.
std::vector<double> knots_to_insert(const std::vector<double>& knots, std::size_t degree,
                                    const std::vector<double>& parameters);

// A net of homogeneous control points in one block: `rows` rows of `width` entries, row i at
// [i · width, (i + 1) · width). One block rather than a vector a row: a surface's refinement
// copies and blends whole rows many times over.
struct FlatNet {
  std::vector<Vec4> entries;
  std::size_t rows = 0;
  std::size_t width = 0;

  // The surface's control points, a row for each u index.
  static FlatNet of_rows(const std::vector<std::vector<Vec4>>& rows, std::size_t first_row, std::size_t last_row,
                         std::size_t first_column, std::size_t last_column);
  Vec4* row(std::size_t i) { return entries.data() + i * width; }
  const Vec4* row(std::size_t i) const { return entries.data() + i * width; }
  // Rows and columns swapped.
  FlatNet transposed() const;
  // Only rows [first, last] kept.
  void keep_rows(std::size_t first, std::size_t last);
};

// Knot refinement along the row index: every parameter becomes a knot of multiplicity at least
// `degree`; each row is one control point of the refinement. The knots are replaced.
void refine_control_net(FlatNet& net, std::vector<double>& knots, std::size_t degree,
                        const std::vector<double>& parameters);

// (first, last): the control points that act on [t0, t1].
std::pair<std::size_t, std::size_t> span_control_range(const std::vector<double>& knots, std::size_t degree,
                                                       std::size_t count, double t0, double t1);

// The axes of a box from the sums of its opposite edges along u (du) and v (dv): a1 along du,
// a2 the part of dv perpendicular to it, a3 = a1 × a2. Fails only as Vec3::any_perpendicular does.
Result<std::array<Vec3, 3>> box_frame(const Vec3& du, const Vec3& dv);

// The distance from Q to the box; 0 inside; a NaN term of an axis is passed over.
double box_distance(const CellBox& box, const Vec3& query);

// The Bézier control points of the patch over [u0, u1] × [v0, v1] (a cell of the surface's own),
// whose hull holds it: blossomed from the span's control points where the cell lies in one span
// each way, else by knot insertion on the window of control points that act there. Point (k, l),
// k along u, is at k · (points along v) + l.
Result<std::vector<Vec3>> patch_hull(const NurbsSurface& surface, double u0, double u1, double v0, double v1);

// Whether a plane puts every point at least `threshold` beyond Q, and so their hull too: the
// plane across the direction from Q to a point of the hull, moved towards the hull's nearest
// point by Gilbert's steps from the nearest point. False when the hull comes nearer than the
// threshold or the steps run out. The caller allows for rounding in the threshold.
bool hull_beyond(const std::vector<Vec3>& points, const Vec3& query, double threshold);

// The surface's cells, built on first use. An error leaves the cell empty (the next search
// tries again); an absent structure is kept like a present one. Null when absent.
Result<const ProjectionCells*> projection_cells(const NurbsSurface& surface);

}  // namespace tessora::geometry
