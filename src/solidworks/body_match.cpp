#include "solidworks/body_match.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <variant>
#include <unordered_set>

#include "base/grid_cell.hpp"
#include "solidworks/closed_edges.hpp"
#include "xt/decode.hpp"
#include "xt/topology.hpp"

namespace tessora::solidworks {

namespace {

using xt::Vec3;

// Display vertices are single-precision metres: their rounding grows with the distance from the
// origin.
constexpr double kPointTolerance = 0.005;     // mm
constexpr double kRelativeTolerance = 2e-6;   // of the largest coordinate
constexpr double kBoxShare = 0.01;            // of the display body's diagonal, for chords
constexpr double kLeastBoxTolerance = 0.1;    // mm
constexpr std::size_t kPointsPerFace = 6;     // tried against the surfaces
constexpr double kBoundaryShare = 0.02;       // of a face's box diagonal, for sampled arcs
constexpr double kUncoveredShare = 0.01;      // points on no body, for stale or missing faces
constexpr double kChordShare = 0.02;          // of a display face's box diagonal: its facets' sag

bool inside(const xt::Box& inner, const xt::Box& outer, double tolerance) {
  for (std::size_t axis = 0; axis < 3; ++axis) {
    if (!(inner.lo[axis] >= outer.lo[axis] - tolerance && inner.hi[axis] <= outer.hi[axis] + tolerance)) return false;
  }
  return true;
}

double diagonal(const xt::Box& box) { return (box.hi - box.lo).length(); }

// The display body's vertices in cells of a grid, for finding the one nearest a point.
class VertexGrid {
 public:
  VertexGrid(std::vector<Vec3> points, double cell) : points_(std::move(points)), cell_(cell) {
    cells_.reserve(points_.size());
    for (std::size_t i = 0; i < points_.size(); ++i) cells_[key(cell_of(points_[i]))].push_back(i);
  }

  bool near(const Vec3& p, double tolerance) const {
    const auto c = cell_of(p);
    const std::int64_t reach = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(tolerance / cell_)), 1, 3);
    for (std::int64_t dx = -reach; dx <= reach; ++dx) {
      for (std::int64_t dy = -reach; dy <= reach; ++dy) {
        for (std::int64_t dz = -reach; dz <= reach; ++dz) {
          const auto found = cells_.find(key({c[0] + dx, c[1] + dy, c[2] + dz}));
          if (found == cells_.end()) continue;
          for (const std::size_t i : found->second) {
            if ((points_[i] - p).length() <= tolerance) return true;
          }
        }
      }
    }
    return false;
  }

 private:
  using Cell = std::array<std::int64_t, 3>;
  Cell cell_of(const Vec3& p) const {
    return {static_cast<std::int64_t>(std::floor(p.x / cell_)), static_cast<std::int64_t>(std::floor(p.y / cell_)),
            static_cast<std::int64_t>(std::floor(p.z / cell_))};
  }
  static std::uint64_t key(const Cell& c) { return grid_cell_key(c[0], c[1], c[2]); }

  std::vector<Vec3> points_;
  double cell_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> cells_;
};

constexpr int kProfileSamples = 64;

// The box of a whole revolution of a profile about its axis: each sampled profile point sweeps a
// circle, whose extent along an axis is its radius times the sine of that axis's angle to the
// spin axis.
void extend_by_revolution(const xt::Surface::Spun& spun, xt::Box& box) {
  const auto domain = spun.profile.domain();
  if (!domain) return;
  for (int i = 0; i <= kProfileSamples; ++i) {
    const double t = domain->first + (domain->second - domain->first) * i / kProfileSamples;
    const auto p = spun.profile.point_at(t);
    if (!p) continue;
    const auto [h, radial] = xt::split_along_axis(spun.axis_point, spun.axis, *p);
    const Vec3 centre = spun.axis_point + h * spun.axis;
    const double r = radial.length();
    Vec3 reach;
    for (std::size_t axis = 0; axis < 3; ++axis) reach[axis] = r * std::sqrt(std::max(0.0, 1 - spun.axis[axis] * spun.axis[axis]));
    box.extend(centre - reach);
    box.extend(centre + reach);
  }
}

// A box that nothing extended bounds nothing.
bool bounded(const xt::Box& box) { return box.lo.x <= box.hi.x; }

struct Sample {
  Vec3 point;
  std::optional<std::int64_t> face_id;
  double chord_sag;  // what the sample's display face allows, mm
};

bool same_box(const xt::Box& a, const xt::Box& b, double tolerance) {
  return bounded(a) && bounded(b) && inside(a, b, tolerance) && inside(b, a, tolerance);
}

xt::Box combined_box(std::span<const BodyOutline> outlines, std::span<const std::size_t> bodies) {
  xt::Box out;
  for (const std::size_t body : bodies) {
    if (!bounded(outlines[body].box())) continue;
    out.extend(outlines[body].box().lo);
    out.extend(outlines[body].box().hi);
  }
  return out;
}

}  // namespace

BodyOutline::BodyOutline(const xt::TransmitFile& file, const xt::Node& body) : file_(&file), body_(&body) {
  std::unordered_set<std::uint32_t> listed;
  for (const xt::Node* face : xt::body_faces(file, body)) {
    const auto id = xt::field_int(*face, "node_id");
    Face& entry = faces_.emplace_back(Face{face, id ? std::optional<std::int64_t>(*id) : std::nullopt, {}});
    if (id) face_ids_.push_back({0, *id});
    for (const xt::Node* loop : xt::node_chain(file, xt::field_pointer(*face, "loop"), "next")) {
      for (const xt::Node* fin : xt::loop_fins(file, *loop).fins) {
        if (const xt::Node* edge = xt::field_node(file, *fin, "edge")) {
          for (const Vec3& p : xt::edge_sample_points(file, *edge)) entry.box.extend(p);
        }
        const std::uint32_t vertex = xt::field_pointer(*fin, "vertex");
        const auto point = vertex == 0 ? std::nullopt : xt::vertex_point_and_tolerance(file, vertex);
        if (!point) continue;
        entry.box.extend(point->point);
        if (!listed.insert(vertex).second) continue;
        vertices_.push_back(point->point);
        vertex_tolerances_.push_back(point->tolerance);
      }
    }
  }
  for (const xt::Node* region : xt::node_chain(file, xt::field_pointer(body, "region"), "next")) {
    for (const xt::Node* shell : xt::node_chain(file, xt::field_pointer(*region, "shell"), "next")) {
      const xt::Box shell_box = xt::shell_bounds(file, *shell);
      if (bounded(shell_box)) {
        box_.extend(shell_box.lo);
        box_.extend(shell_box.hi);
      }
    }
  }
  for (const Vec3& p : vertices_) box_.extend(p);
  surfaces_.resize(faces_.size());
  // A face without loops, such as a ring SolidWorks revolves, is its whole surface.
  for (std::size_t i = 0; i < faces_.size(); ++i) {
    if (xt::field_pointer(*faces_[i].node, "loop") != 0) continue;
    if (const xt::Surface* s = surface(i)) {
      if (const auto* spun = std::get_if<xt::Surface::Spun>(&s->form)) extend_by_revolution(*spun, box_);
    }
  }
}

const xt::Surface* BodyOutline::surface(std::size_t face) const {
  auto& slot = surfaces_[face];
  if (!slot) {
    slot.emplace();
    if (const xt::Node* node = xt::field_node(*file_, *faces_[face].node, "surface")) {
      if (auto decoded = xt::read_surface(*file_, *node)) slot->emplace(std::move(*decoded));
    }
  }
  return *slot ? &**slot : nullptr;
}

bool BodyOutline::on_face(const Vec3& point, std::optional<std::int64_t> face_id, double tolerance) const {
  const auto on = [&](std::size_t face) {
    const xt::Surface* s = surface(face);
    if (!s) return false;
    // A plane, cylinder or cone reaches no further than its face's boundary; its surface runs on
    // past it, through the faces of copies and neighbours.
    const xt::Box& box = faces_[face].box;
    if (bounded(box) && (std::holds_alternative<xt::Surface::Plane>(s->form) ||
                         std::holds_alternative<xt::Surface::Cylinder>(s->form) ||
                         std::holds_alternative<xt::Surface::Cone>(s->form))) {
      const double reach = tolerance + kBoundaryShare * diagonal(box);
      for (std::size_t axis = 0; axis < 3; ++axis) {
        if (point[axis] < box.lo[axis] - reach || point[axis] > box.hi[axis] + reach) return false;
      }
    }
    const auto distance = s->signed_distance(point);
    return distance && std::abs(distance->distance) <= tolerance;
  };
  if (face_id) {
    for (std::size_t i = 0; i < faces_.size(); ++i) {
      if (faces_[i].id == face_id && on(i)) return true;
    }
  }
  for (std::size_t i = 0; i < faces_.size(); ++i) {
    if ((!face_id || faces_[i].id != face_id) && on(i)) return true;
  }
  return false;
}

ShownBodies bodies_shown(std::span<const saved_display::DisplayFacePoints> display,
                         std::span<const BodyOutline> outlines) {
  std::vector<Vec3> vertices;
  std::vector<Sample> samples;
  xt::Box box;
  for (const auto& face : display) {
    const std::size_t step = std::max<std::size_t>(face.points.size() / kPointsPerFace, 1);
    xt::Box face_box;
    const std::size_t first = samples.size();
    for (std::size_t i = 0; i < face.points.size(); ++i) {
      const Vec3 p{face.points[i][0], face.points[i][1], face.points[i][2]};
      vertices.push_back(p);
      box.extend(p);
      face_box.extend(p);
      if (i % step == 0 && i / step < kPointsPerFace) samples.push_back({p, face.face_id, 0});
    }
    const double sag = kChordShare * diagonal(face_box);
    for (std::size_t i = first; i < samples.size(); ++i) samples[i].chord_sag = std::isfinite(sag) ? sag : 0;
  }
  ShownBodies out;
  if (samples.empty()) return out;
  double scale = 0;
  for (std::size_t axis = 0; axis < 3; ++axis) scale = std::max({scale, std::abs(box.lo[axis]), std::abs(box.hi[axis])});
  const double tolerance = kPointTolerance + kRelativeTolerance * scale;
  const double box_tolerance = std::max(kLeastBoxTolerance, kBoxShare * diagonal(box));
  out.box = box;
  out.box_tolerance = box_tolerance;
  // Bodies inside the display body whose every vertex is one of its vertices; a body without
  // vertices, whose closed edges hold its vertices all round. One without either, such as a
  // sphere, is tried by its box.
  std::vector<std::size_t> candidates;
  ClosedEdges edges;
  std::vector<std::size_t> by_edges;
  {
    const VertexGrid grid(std::move(vertices), 2 * tolerance);
    for (std::size_t b = 0; b < outlines.size(); ++b) {
      const BodyOutline& body = outlines[b];
      bool all = !bounded(body.box()) || inside(body.box(), box, box_tolerance);
      if (all && body.vertices().empty() && edges.add(body.file(), body.body(), b) > 0) {
        by_edges.push_back(b);
        continue;
      }
      for (std::size_t v = 0; v < body.vertices().size() && all; ++v) {
        all = grid.near(body.vertices()[v], tolerance + body.vertex_tolerances()[v]);
      }
      if (all) candidates.push_back(b);
    }
  }
  if (!by_edges.empty()) {
    for (const auto& face : display) {
      for (const auto& p : face.points) edges.mark({p[0], p[1], p[2]}, tolerance);
    }
    for (const std::size_t b : by_edges) {
      if (edges.shown(b)) candidates.push_back(b);
    }
    std::sort(candidates.begin(), candidates.end());
  }

  // Which points lie on which of them. The surfaces reach beyond their faces, so a point may lie
  // on several bodies: the fewest bodies that hold every point are the ones shown.
  std::vector<std::vector<bool>> on(candidates.size(), std::vector<bool>(samples.size(), false));
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      on[c][i] = outlines[candidates[c]].on_face(samples[i].point, samples[i].face_id,
                                                 std::max(tolerance, samples[i].chord_sag));
    }
  }
  std::vector<bool> covered(samples.size(), false);
  std::size_t uncovered = samples.size();
  for (;;) {
    std::size_t best = candidates.size(), best_gain = 0;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      std::size_t gain = 0;
      for (std::size_t i = 0; i < samples.size(); ++i) gain += on[c][i] && !covered[i];
      if (gain > best_gain) {
        best = c;
        best_gain = gain;
      }
    }
    if (best == candidates.size()) break;
    out.bodies.push_back(best);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (on[best][i] && !covered[i]) {
        covered[i] = true;
        --uncovered;
      }
    }
  }
  if (static_cast<double>(uncovered) > kUncoveredShare * static_cast<double>(samples.size())) {
    out.bodies.clear();
    if (candidates.size() == 1 && same_box(outlines[candidates[0]].box(), box, box_tolerance)) out.bodies = candidates;
    return out;
  }

  // A body in the same place holding the same points is a copy that the display could show as well.
  const double same_place = 10 * tolerance;
  for (const std::size_t chosen : out.bodies) {
    for (std::size_t c = 0; c < candidates.size() && !out.tied; ++c) {
      if (c == chosen) continue;
      const xt::Box& a = outlines[candidates[chosen]].box();
      const xt::Box& b = outlines[candidates[c]].box();
      bool holds = inside(a, b, same_place) && inside(b, a, same_place);
      for (std::size_t i = 0; i < samples.size() && holds; ++i) holds = !on[chosen][i] || on[c][i];
      out.tied = holds;
    }
  }
  for (std::size_t& chosen : out.bodies) chosen = candidates[chosen];
  std::sort(out.bodies.begin(), out.bodies.end());
  return out;
}

bool smaller_than_shown(const ShownBodies& shown, std::span<const BodyOutline> outlines,
                        std::span<const std::size_t> bodies) {
  const xt::Box body = combined_box(outlines, bodies);
  if (!bounded(shown.box) || !bounded(body)) return false;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const double span = body.hi[axis] - body.lo[axis], shown_span = shown.box.hi[axis] - shown.box.lo[axis];
    if (span < shown_span - shown.box_tolerance) return true;
  }
  return false;
}

}  // namespace tessora::solidworks
