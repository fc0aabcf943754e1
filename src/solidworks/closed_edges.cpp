/*
 * Finds which closed edges of precise bodies a point lies on, and records how far round each edge
 * such points reach. Adding a body cuts its closed edges into short parameter pieces with widened
 * boxes, which the first look-up afterwards files into a grid. Each look-up picks candidate pieces
 * from the grid and minimises the distance to the curve along them. Marking sets quarter bits on
 * the edges, and the final test of a body reads those bits, so bodies are added first, then points
 * marked, then bodies tested. Look-ups fill the grid even on a const object, so they belong on one
 * thread.
 */
#include "solidworks/closed_edges.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <variant>

#include "base/grid_cell.hpp"
#include "geometry/minimize.hpp"
#include "xt/decode.hpp"
#include "xt/topology.hpp"

namespace tessora::solidworks {

namespace {

using xt::Vec3;

constexpr double kEdgeCell = 1.0;            // mm, the least cell of the grid the pieces are filed in
constexpr double kPieceLength = 1.0;         // mm, at most, unless the edge needs too many
constexpr std::size_t kFewestPieces = 32;    // so that a piece bends little
constexpr std::size_t kMostPieces = 2048;
constexpr int kLengthSamples = 64;

// The vertex at which the edge both starts and ends (0: it has none); none for an edge between
// two vertices.
std::optional<std::uint32_t> shared_end(const xt::TransmitFile& file, const xt::Node& edge) {
  const xt::EdgeFins fins = xt::edge_fins(file, edge);
  if (!fins.first) return std::nullopt;
  const std::uint32_t end = xt::field_pointer(*fins.first, "vertex");
  // An edge without a vertex has 0 on both fins; that compares equal and comes back as 0, which
  // add tells apart from none.
  if (fins.second && xt::field_pointer(*fins.second, "vertex") != end) return std::nullopt;
  return end;
}

double edge_tolerance(const xt::Node& edge) {
  const auto value = xt::field_real(edge, "tolerance");
  // The factor 1000 turns metres into millimetres: 0.00001 becomes 0.01. A missing, negative or
  // non-finite value counts as 0, so it never narrows a reach.
  return value && *value > 0 && std::isfinite(*value) ? *value * 1000 : 0;
}

}  // namespace

bool within(const xt::Box& box, const Vec3& p, double reach) {
  for (std::size_t axis = 0; axis < 3; ++axis) {
    // Written as a negated "inside" test so that a NaN coordinate counts as outside.
    if (!(p[axis] >= box.lo[axis] - reach && p[axis] <= box.hi[axis] + reach)) return false;
  }
  return true;
}

bool within_reach(const xt::Vec3& point) {
  constexpr double kFarthest = 1e6;  // mm
  for (const double v : {point.x, point.y, point.z}) {
    if (!std::isfinite(v) || std::abs(v) > kFarthest) return false;
  }
  return true;
}

// Works in passes: the edges are gathered and sampled into locals first, and the members change
// only once every edge has passed. A return of 0 on the way therefore leaves the earlier bodies
// and the grid untouched.
std::size_t ClosedEdges::add(const xt::TransmitFile& file, const xt::Node& body, std::size_t index) {
  std::vector<Edge> found;
  std::unordered_set<std::uint32_t> seen;
  for (const xt::Node* face : xt::body_faces(file, body)) {
    for (const xt::Node* loop : xt::node_chain(file, xt::field_pointer(*face, "loop"), "next")) {
      for (const xt::Node* fin : xt::loop_fins(file, *loop).fins) {
        const xt::Node* edge = xt::field_node(file, *fin, "edge");
        // An edge is met again from the fin on its other side; without this it would be added
        // twice.
        if (!edge || !seen.insert(edge->index).second) continue;
        const auto ends = shared_end(file, *edge);
        if (!ends) continue;
        const xt::Node* curve_node = xt::field_node(file, *edge, "curve");
        if (!curve_node) return 0;
        auto curve = xt::read_curve(file, *curve_node);
        if (!curve) return 0;
        // An edge without vertices runs once round its curve, whatever closes it.
        const auto period = *ends == 0 ? curve->domain() : curve->period();
        if (!period) continue;
        found.push_back({std::move(*curve), period->first, period->second, edge_tolerance(*edge), index});
      }
    }
  }
  // How many pieces each edge is cut into, by its length; an edge that cannot be evaluated all
  // round leaves the body out.
  std::vector<std::size_t> counts;
  for (const Edge& edge : found) {
    std::optional<Vec3> last;
    double length = 0;
    for (int i = 0; i <= kLengthSamples; ++i) {
      const auto p = edge.curve.point_at(edge.lo + (edge.hi - edge.lo) * i / kLengthSamples);
      if (!p) return 0;
      // Far or non-finite points are refused here, before cell_of has to turn coordinates into
      // integers.
      if (!within_reach(*p)) return 0;
      if (last) length += (*p - *last).length();
      last = *p;
    }
    // The length is the sum of 64 chords. A circle of radius 2 mm measures about 12.6, gives 13
    // and is raised to 32 pieces; one of radius 100 mm gives 629; beyond 2048 mm the pieces grow
    // longer than kPieceLength instead.
    counts.push_back(std::clamp<std::size_t>(static_cast<std::size_t>(std::ceil(length / kPieceLength)),
                                             kFewestPieces, kMostPieces));
  }
  for (std::size_t e = 0; e < found.size(); ++e) {
    Edge& edge = found[e];
    const std::size_t count = counts[e];
    // The place the edge will take in edges_, which its pieces and by_body_ refer to. The edge is
    // moved there only after its pieces are cut, as its curve is still needed until then.
    const std::size_t number = edges_.size();
    by_body_[index].push_back(number);
    const double step = (edge.hi - edge.lo) / static_cast<double>(count);
    for (std::size_t k = 0; k < count; ++k) {
      Piece piece{number, edge.lo + step * static_cast<double>(k), edge.lo + step * static_cast<double>(k + 1), {}};
      for (const double t : {piece.lo, 0.5 * (piece.lo + piece.hi), piece.hi}) {
        if (auto p = edge.curve.point_at(t)) piece.box.extend(*p);
      }
      // A short piece bends off its three points' box by a small part of its chord.
      const double reach = 0.25 * (piece.box.hi - piece.box.lo).length() + edge.tolerance;
      piece.box.lo = piece.box.lo - Vec3{reach, reach, reach};
      piece.box.hi = piece.box.hi + Vec3{reach, reach, reach};
      // The total box takes in the widened corners, so the early exit in visit_on does not lose a
      // point that a piece would accept.
      box_.extend(piece.box.lo);
      box_.extend(piece.box.hi);
      pieces_.push_back(piece);
    }
    edges_.push_back(std::move(edge));
  }
  cells_.clear();  // filed again at the next look-up
  return found.size();
}

void ClosedEdges::file_pieces() const {
  // An empty grid is the sign that filing is due, which is why add clears it.
  if (!cells_.empty() || pieces_.empty()) return;
  // Cells no smaller than the largest piece, so that each piece lies in a few of them.
  cell_ = kEdgeCell;
  // With a cell at least as wide as the widest piece, a piece spans at most two cells along an
  // axis. At cell 1.5, a piece from 1.2 to 2.6 lies in cells 0 and 1.
  for (const Piece& piece : pieces_) {
    for (std::size_t axis = 0; axis < 3; ++axis) cell_ = std::max(cell_, piece.box.hi[axis] - piece.box.lo[axis]);
  }
  for (std::size_t index = 0; index < pieces_.size(); ++index) {
    const xt::Box& box = pieces_[index].box;
    for (std::int64_t x = cell_of(box.lo.x); x <= cell_of(box.hi.x); ++x) {
      for (std::int64_t y = cell_of(box.lo.y); y <= cell_of(box.hi.y); ++y) {
        for (std::int64_t z = cell_of(box.lo.z); z <= cell_of(box.hi.z); ++z) cells_[grid_cell_key(x, y, z)].push_back(index);
      }
    }
  }
}

// Floor, not truncation, so that -0.5 and 0.5 fall in different cells. The result depends on
// cell_, so file_pieces must have run first.
std::int64_t ClosedEdges::cell_of(double v) const { return static_cast<std::int64_t>(std::floor(v / cell_)); }

// The same edge can be reported more than once for one point: a piece is filed in several cells,
// and neighbouring pieces both reach a point at their joint. Callers must therefore bear repeats.
template <class On>
void ClosedEdges::visit_on(const Vec3& point, double tolerance, On&& on) const {
  if (edges_.empty() || !within(box_, point, tolerance)) return;
  file_pieces();
  // Only the point's tolerance widens the search; the edge's own is already in the boxes the
  // pieces were filed by.
  const Vec3 lo = point - Vec3{tolerance, tolerance, tolerance}, hi = point + Vec3{tolerance, tolerance, tolerance};
  for (std::int64_t x = cell_of(lo.x); x <= cell_of(hi.x); ++x) {
    for (std::int64_t y = cell_of(lo.y); y <= cell_of(hi.y); ++y) {
      for (std::int64_t z = cell_of(lo.z); z <= cell_of(hi.z); ++z) {
        const auto found = cells_.find(grid_cell_key(x, y, z));
        if (found == cells_.end()) continue;
        for (const std::size_t index : found->second) {
          const Piece& piece = pieces_[index];
          const Edge& edge = edges_[piece.edge];
          const double reach = tolerance + edge.tolerance;
          if (!within(piece.box, point, reach)) continue;
          // A curve point that cannot be evaluated is passed out as an error, and a minimisation
          // that fails just skips this piece.
          const auto distance = [&](double t) -> Result<double> {
            auto p = edge.curve.point_at(t);
            if (!p) return std::move(p).error();
            return (*p - point).length();
          };
          auto nearest = geometry::brent_minimize(distance, piece.lo, piece.hi, 0.5 * (piece.lo + piece.hi),
                                                  1e-9 * (piece.hi - piece.lo), 60);
          if (nearest && nearest->value <= reach && on(piece.edge, nearest->x)) return;
        }
      }
    }
  }
}

void ClosedEdges::mark(const Vec3& point, double tolerance) {
  visit_on(point, tolerance, [&](std::size_t index, double t) {
    Edge& edge = edges_[index];
    // For an edge from 0 to 6.283, t = 3.5 gives 2.23 and so quarter 2, bit 0b0100. At t = hi the
    // floor is 4, which the clamp puts back into the last quarter.
    const int quarter = std::clamp(static_cast<int>(std::floor(4 * (t - edge.lo) / (edge.hi - edge.lo))), 0, 3);
    // Bits are only added, so repeats do no harm and the marks of successive points count
    // together.
    edge.quarters |= static_cast<std::uint8_t>(1u << quarter);
    return false;
  });
}

bool ClosedEdges::holds(const Vec3& point, double tolerance) const {
  bool found = false;
  visit_on(point, tolerance, [&](std::size_t, double) { return found = true; });
  return found;
}

std::vector<std::size_t> ClosedEdges::holders(const Vec3& point, double tolerance) const {
  std::vector<std::size_t> out;
  visit_on(point, tolerance, [&](std::size_t edge, double) {
    out.push_back(edges_[edge].body);
    return false;
  });
  // Repeated reports of one edge, and several edges of one body, leave duplicates that unique
  // removes only once they are sorted.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool ClosedEdges::shown(std::size_t index) const {
  const auto found = by_body_.find(index);
  // Needed because all_of is true for an empty list, which would count a body without closed edges
  // as shown.
  if (found == by_body_.end() || found->second.empty()) return false;
  // One point in each quarter is enough, but points along one half of a circle leave, say, 0b0011
  // and fail.
  return std::all_of(found->second.begin(), found->second.end(),
                     [&](std::size_t edge) { return edges_[edge].quarters == 0b1111; });
}

std::vector<Vec3> ClosedEdges::quarter_points(std::size_t index) const {
  std::vector<Vec3> out;
  const auto found = by_body_.find(index);
  if (found == by_body_.end()) return out;
  for (const std::size_t number : found->second) {
    const Edge& edge = edges_[number];
    for (int k = 0; k < 4; ++k) {
      // The parameters lie at 1/8, 3/8, 5/8 and 7/8 of the range, away from the quarter limits. A
      // point that cannot be evaluated is left out, so an edge may give fewer than four.
      if (auto p = edge.curve.point_at(edge.lo + (edge.hi - edge.lo) * (k + 0.5) / 4)) out.push_back(*p);
    }
  }
  return out;
}

}  // namespace tessora::solidworks
