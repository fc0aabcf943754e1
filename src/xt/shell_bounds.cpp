/*
 * Measures how far each shell reaches and uses the boxes to pick the outer one. An edge's two
 * vertices and the sense of its curve select a stretch of the curve's parameter; points sampled
 * along it, the vertices themselves and cubes around edgeless spheres and tori grow the shell's
 * box. The boxes are then compared by containment, and by size when none contains the rest.
 * Missing geometry leaves points out instead of failing, so a box can stay empty.
 */
#include "xt/shell_bounds.hpp"

#include <cmath>
#include <numbers>

#include "geometry/curve_projection.hpp"
#include "xt/body_writer.hpp"
#include "xt/curve_parameters.hpp"
#include "xt/decode.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

// The second value is the start angle plus a signed turn, so it may leave the first turn. From 350
// to 10 degrees, forward gives 350 to 370 and backward gives 350 to 10.
std::optional<std::pair<double, double>> arc_range(const Frame& frame, double a, double b, const PointPair& ends,
                                                   bool forward) {
  const double as = frame_angle(frame, a, b, ends.first);
  const double ae = frame_angle(frame, a, b, ends.second);
  double d;
  if (forward) {
    d = std::fmod(ae - as, kFullTurn);
    if (d < 0) d += kFullTurn;
  } else {
    double r = std::fmod(as - ae, kFullTurn);
    if (r < 0) r += kFullTurn;
    d = -r;
  }
  // Ends at the same angle belong to an edge that goes all the way round; without this its range
  // would be a single point.
  if (d == 0) d = kFullTurn;
  return std::make_pair(as, as + d);
}

}  // namespace

// An empty box has lo at +infinity and hi at -infinity, so the first value on an axis must set
// both.
void Box::extend(const Vec3& p) {
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const double v = p[axis];
    if (std::isnan(v)) continue;
    lo[axis] = std::min(lo[axis], v);
    hi[axis] = std::max(hi[axis], v);
  }
}

bool curve_sense(const TransmitFile& file, const Node& curve) {
  bool forward = !reversed_sense(curve);
  const Node* node = &curve;
  // Each basis reached flips the result if it is reversed: a reversed trimmed curve on a reversed
  // basis runs forward. The limit ends a chain that loops.
  for (int link = 0; link < kMaxTrimLinks && node->type_name() == "TRIMMED_CURVE"; ++link) {
    const Node* basis = field_node(file, *node, "basis_curve");
    if (!basis) break;
    node = basis;
    if (reversed_sense(*node)) forward = !forward;
  }
  return forward;
}

std::optional<PointPair> edge_end_points(const TransmitFile& file, const Node& edge) {
  const EdgeFins fins = edge_fins(file, edge);
  if (!fins.second) return std::nullopt;
  auto start = vertex_point(file, field_pointer(*fins.second, "vertex"));
  auto end = vertex_point(file, field_pointer(*fins.first, "vertex"));
  if (!start || !end) return std::nullopt;
  return PointPair{*start, *end};
}

std::optional<std::pair<double, double>> edge_curve_range(const Curve& curve, bool forward,
                                                          const std::optional<PointPair>& ends) {
  std::optional<std::pair<double, double>> range;
  if (std::holds_alternative<Curve::Line>(curve.form)) return std::nullopt;
  if (ends) {
    if (const auto* circle = std::get_if<Curve::Circle>(&curve.form)) {
      range = arc_range(circle->frame, 1, 1, *ends, forward);
    } else if (const auto* ellipse = std::get_if<Curve::Ellipse>(&curve.form)) {
      range = arc_range(ellipse->frame, ellipse->major, ellipse->minor, *ends, forward);
    } else if (const auto* nurbs = std::get_if<Curve::Nurbs>(&curve.form)) {
      // `forward` plays no part here: the order of the two feet gives the direction. Equal feet,
      // as on a closed edge, fall through to the whole domain.
      auto t0 = geometry::project_point_to_curve(*nurbs, ends->first);
      auto t1 = geometry::project_point_to_curve(*nurbs, ends->second);
      if (t0 && t1 && t0->t != t1->t) range = std::make_pair(t0->t, t1->t);
    }
  }
  if (!range) range = curve.domain();
  return range;
}

std::vector<Vec3> curve_sample_points(const Curve& curve, bool forward, const std::optional<PointPair>& ends,
                                      int steps) {
  const auto range = edge_curve_range(curve, forward, ends);
  if (!range) return {};
  return sample_curve(curve, range->first, range->second, steps);
}

std::vector<Vec3> edge_sample_points(const TransmitFile& file, const Node& edge) {
  const Node* curve_node = field_node(file, edge, "curve");
  if (!curve_node) return {};
  auto curve = read_curve(file, *curve_node);
  if (!curve) return {};
  return curve_sample_points(*curve, curve_sense(file, *curve_node), edge_end_points(file, edge));
}

Box shell_bounds(const TransmitFile& file, const Node& shell) {
  Box box;
  for (const Node* face : node_chain(file, field_pointer(shell, "face"), "next")) {
    const auto loops = node_chain(file, field_pointer(*face, "loop"), "next");
    std::vector<LoopFins> rings;
    rings.reserve(loops.size());
    bool has_edges = false;
    for (const Node* loop : loops) {
      rings.push_back(loop_fins(file, *loop));
      for (const Node* fin : rings.back().fins) has_edges = has_edges || field_pointer(*fin, "edge") != 0;
    }
    // Without edges there may be no vertex or sample to show the face's extent.
    if (!has_edges) {
      if (const Node* surface_node = field_node(file, *face, "surface")) {
        if (auto surface = read_surface(file, *surface_node, 0)) {
          std::optional<std::pair<Vec3, double>> cube;
          if (const auto* s = std::get_if<Surface::Sphere>(&surface->form)) cube.emplace(s->frame.origin, s->radius);
          if (const auto* t = std::get_if<Surface::Torus>(&surface->form)) {
            // The outer radius covers any tilt of the axis: major 5 and minor 2 give a cube from
            // -7 to 7 about the centre.
            cube.emplace(t->frame.origin, t->major + t->minor);
          }
          if (cube) {
            const auto& [c, r] = *cube;
            box.extend(c - Vec3{r, r, r});
            box.extend(c + Vec3{r, r, r});
          }
        }
      }
    }
    for (const LoopFins& ring : rings) {
      for (const Node* fin : ring.fins) {
        // Needed even beside the samples, since a line yields none. An edge met again through its
        // other fin changes nothing.
        if (auto p = vertex_point(file, field_pointer(*fin, "vertex"))) box.extend(*p);
        if (const Node* edge = field_node(file, *fin, "edge")) {
          for (const Vec3& p : edge_sample_points(file, *edge)) box.extend(p);
        }
      }
    }
  }
  return box;
}

// Equal boxes enclose each other and are both listed, and a lone box is listed too. An empty box
// is enclosed by every other.
std::vector<std::size_t> enclosing_shells(std::span<const Box> boxes) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    bool encloses = true;
    for (std::size_t j = 0; j < boxes.size() && encloses; ++j) {
      if (j == i) continue;
      for (std::size_t axis = 0; axis < 3; ++axis) {
        if (!(boxes[i].lo[axis] <= boxes[j].lo[axis] + 1e-6 && boxes[j].hi[axis] <= boxes[i].hi[axis] + 1e-6)) {
          encloses = false;
          break;
        }
      }
    }
    if (encloses) out.push_back(i);
  }
  return out;
}

std::size_t outer_shell_index(std::span<const Box> boxes) {
  const auto enclosing = enclosing_shells(boxes);
  if (!enclosing.empty()) return enclosing.front();
  std::size_t best = 0;
  double best_diagonal = -1;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    double diagonal = 0;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const double extent = boxes[i].hi[axis] - boxes[i].lo[axis];
      // An empty box has extents of -infinity, whose squares would make it the largest.
      if (extent > 0) diagonal += extent * extent;
    }
    if (diagonal >= best_diagonal) {
      best_diagonal = diagonal;
      best = i;
    }
  }
  return best;
}

}  // namespace tessora::xt
