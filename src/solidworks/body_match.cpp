#include "solidworks/body_match.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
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
constexpr std::size_t kInnerPointsPerFace = 3;  // facet centroids, which lie off the faces' boundaries
constexpr double kLeastAhead = 0.01;          // of a face's box diagonal: the boundary it steps in from
constexpr double kFreeStep = 0.1;             // of a face's box diagonal, with no boundary ahead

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
  // A facet's centroid: it tells which body shows a flat or straight face whose vertices lie only
  // on the joints it shares with its neighbours, but a coarse facet's centroid may sink further
  // than its face allows, so one on no body does not count against the match.
  bool inner = false;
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

// The points of a fin's edge in the fin's direction: from the edge's start vertex along its samples
// to its end vertex, or round its curve for an edge that ends where it starts.
std::vector<Vec3> fin_points(const xt::TransmitFile& file, const xt::Node& fin) {
  const xt::Node* edge = xt::field_node(file, fin, "edge");
  if (!edge) return {};
  std::vector<Vec3> points = xt::edge_sample_points(file, *edge);
  const auto ends = xt::edge_end_points(file, *edge);
  if (!ends || ends->first == ends->second) {
    // Sampled along the curve's parameter: the edge runs that way unless its curve is reversed.
    const xt::Node* curve = xt::field_node(file, *edge, "curve");
    if (curve && !xt::curve_sense(file, *curve)) std::reverse(points.begin(), points.end());
  } else {
    if (!points.empty() && (points.front() - ends->first).length() > (points.front() - ends->second).length()) {
      std::reverse(points.begin(), points.end());
    }
    points.insert(points.begin(), ends->first);
    points.push_back(ends->second);
  }
  if (xt::reversed_sense(fin)) std::reverse(points.begin(), points.end());
  return points;
}

double polyline_length(const std::vector<Vec3>& points) {
  double length = 0;
  for (std::size_t i = 1; i < points.size(); ++i) length += (points[i] - points[i - 1]).length();
  return length;
}

// See BodyOutline::inner_points; `outward` is 1 where the face's outer side is the surface's
// normal side, else -1.
std::optional<std::pair<Vec3, Vec3>> inner_point(const xt::Surface& surface, double outward,
                                                  const std::vector<std::vector<Vec3>>& fins, double size) {
  const auto longest = std::max_element(fins.begin(), fins.end(), [](const auto& a, const auto& b) {
    return polyline_length(a) < polyline_length(b);
  });
  double half = 0.5 * polyline_length(*longest);
  std::optional<Vec3> start, along;
  for (std::size_t i = 1; i < longest->size() && !start; ++i) {
    const Vec3 a = (*longest)[i - 1], b = (*longest)[i];
    const double length = (b - a).length();
    if (length < half || length == 0) {
      half -= length;
      continue;
    }
    start = a + (half / length) * (b - a);
    along = (b - a) * (1 / length);
  }
  if (!start) return std::nullopt;
  const auto foot = surface.signed_distance(*start);
  if (!foot) return std::nullopt;
  const auto across = (outward * foot->normal).cross(*along).normalized();
  if (!across) return std::nullopt;
  // The nearest crossing of the face's boundary ahead, in the tangent plane.
  double ahead = std::numeric_limits<double>::infinity();
  for (const auto& fin : fins) {
    for (std::size_t i = 1; i < fin.size(); ++i) {
      const double ax = (fin[i - 1] - *start).dot(*along), bx = (fin[i] - *start).dot(*along);
      if ((ax > 0) == (bx > 0) || ax == bx) continue;
      const double ay = (fin[i - 1] - *start).dot(*across), by = (fin[i] - *start).dot(*across);
      const double y = ay + (by - ay) * ax / (ax - bx);
      if (y > kLeastAhead * size) ahead = std::min(ahead, y);
    }
  }
  Vec3 point = *start + (std::isfinite(ahead) ? 0.5 * ahead : kFreeStep * size) * *across;
  Vec3 normal;
  for (int pass = 0; pass < 3; ++pass) {
    const auto distance = surface.signed_distance(point);
    if (!distance || !std::isfinite(distance->distance)) return std::nullopt;
    point = point - distance->distance * distance->normal;
    normal = outward * distance->normal;
  }
  return std::pair{point, normal};
}

// One ring of points per loop, its fins joined end to end, without repeated points.
std::vector<std::vector<Vec3>> loop_rings(const std::vector<std::vector<std::vector<Vec3>>>& loops) {
  std::vector<std::vector<Vec3>> rings;
  for (const auto& loop : loops) {
    std::vector<Vec3> ring;
    for (const auto& fin : loop) {
      for (const Vec3& p : fin) {
        if (ring.empty() || (p - ring.back()).length() > 1e-9) ring.push_back(p);
      }
    }
    while (ring.size() > 1 && (ring.back() - ring.front()).length() <= 1e-9) ring.pop_back();
    if (ring.size() >= 2) rings.push_back(std::move(ring));
  }
  return rings;
}

// Whether a point on a face's surface lies inside the face, told by the side of the boundary
// nearest to it: the face lies to the left of its fins seen from its outer side. At a corner of
// the boundary the point is inside where it is inside both sides of a corner that turns towards
// the face, or either side of one that turns away. None when the surface's normal is unknown there.
std::optional<bool> inside_face(const xt::Surface& surface, double outward, const std::vector<std::vector<Vec3>>& rings,
                                const Vec3& point) {
  const std::vector<Vec3>* nearest_ring = nullptr;
  std::size_t nearest_index = 0;
  double nearest_share = 0, nearest_distance = std::numeric_limits<double>::infinity();
  for (const auto& ring : rings) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const Vec3 a = ring[i], b = ring[(i + 1) % ring.size()];
      const double length2 = (b - a).dot(b - a);
      const double share = length2 > 0 ? std::clamp((point - a).dot(b - a) / length2, 0.0, 1.0) : 0.0;
      const double distance = (point - (a + share * (b - a))).length();
      if (distance < nearest_distance) {
        nearest_distance = distance;
        nearest_ring = &ring;
        nearest_index = i;
        nearest_share = share;
      }
    }
  }
  if (!nearest_ring) return true;  // no boundary: the whole surface
  const auto& ring = *nearest_ring;
  const auto at = [&](std::size_t i) { return ring[i % ring.size()]; };
  const Vec3 a = at(nearest_index), b = at(nearest_index + 1);
  const Vec3 foot = a + nearest_share * (b - a);
  const auto distance = surface.signed_distance(foot);
  if (!distance) return std::nullopt;
  const Vec3 normal = outward * distance->normal;
  // Inside the side from `from` to `to`: to its left, seen from the outer side.
  const auto left_of = [&](const Vec3& from, const Vec3& to) { return (point - foot).dot(normal.cross(to - from)) > 0; };
  if (nearest_share > 0 && nearest_share < 1) return left_of(a, b);
  // At a corner: the side into it and the side out of it.
  const std::size_t corner = nearest_share <= 0 ? nearest_index + ring.size() : nearest_index + 1;
  const Vec3 before = at(corner - 1), here = at(corner), after = at(corner + 1);
  const bool in_before = left_of(before, here), in_after = left_of(here, after);
  const bool turns_in = (here - before).cross(after - here).dot(normal) > 0;
  return turns_in ? in_before && in_after : in_before || in_after;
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
        const auto point = vertex == 0 ? std::nullopt : xt::vertex_point_and_tolerance(file, vertex, xt::VertexPlace::recorded);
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
  solid_ = xt::field_int(body, "body_type") == 1;
  surfaces_.resize(faces_.size());
  loops_.resize(faces_.size());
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

const std::vector<std::vector<std::vector<Vec3>>>& BodyOutline::loops(std::size_t face) const {
  auto& slot = loops_[face];
  if (!slot) {
    slot.emplace();
    for (const xt::Node* loop : xt::node_chain(*file_, xt::field_pointer(*faces_[face].node, "loop"), "next")) {
      auto& fins = slot->emplace_back();
      for (const xt::Node* fin : xt::loop_fins(*file_, *loop).fins) {
        if (auto points = fin_points(*file_, *fin); points.size() >= 2) fins.push_back(std::move(points));
      }
    }
  }
  return *slot;
}

double BodyOutline::outward(std::size_t face) const {
  const xt::Node& node = *faces_[face].node;
  const xt::Node* surface_node = xt::field_node(*file_, node, "surface");
  return !surface_node || xt::reversed_sense(node) == xt::reversed_sense(*surface_node) ? 1 : -1;
}

std::optional<xt::SurfaceDistance> BodyOutline::foot_on(std::size_t face, const Vec3& point, double tolerance) const {
  const xt::Surface* s = surface(face);
  if (!s) return std::nullopt;
  // A plane, cylinder or cone reaches no further than its face's boundary; its surface runs on
  // past it, through the faces of copies and neighbours.
  const xt::Box& box = faces_[face].box;
  if (bounded(box) && (std::holds_alternative<xt::Surface::Plane>(s->form) ||
                       std::holds_alternative<xt::Surface::Cylinder>(s->form) ||
                       std::holds_alternative<xt::Surface::Cone>(s->form))) {
    const double reach = tolerance + kBoundaryShare * diagonal(box);
    for (std::size_t axis = 0; axis < 3; ++axis) {
      if (point[axis] < box.lo[axis] - reach || point[axis] > box.hi[axis] + reach) return std::nullopt;
    }
  }
  const auto distance = s->signed_distance(point);
  if (!distance || !(std::abs(distance->distance) <= tolerance)) return std::nullopt;
  return distance;
}

template <class On>
bool BodyOutline::any_face(std::optional<std::int64_t> face_id, On&& on) const {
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

bool BodyOutline::on_face(const Vec3& point, std::optional<std::int64_t> face_id, double tolerance) const {
  return any_face(face_id, [&](std::size_t face) { return foot_on(face, point, tolerance).has_value(); });
}

bool BodyOutline::holds(const FacePoint& point, bool same_side, double tolerance) const {
  return any_face(point.face_id, [&](std::size_t face) {
    const auto foot = foot_on(face, point.point, tolerance);
    if (!foot) return false;
    if (same_side && !(outward(face) * foot->normal.dot(point.outward) > 0)) return false;
    // Where the boundary cannot be measured, the surface alone.
    return inside_face(*surface(face), outward(face), loop_rings(loops(face)), point.point).value_or(true);
  });
}

std::vector<BodyOutline::FacePoint> BodyOutline::inner_points() const {
  std::vector<FacePoint> out;
  for (std::size_t i = 0; i < faces_.size(); ++i) {
    const xt::Surface* s = surface(i);
    const double size = diagonal(faces_[i].box);
    if (!s || !std::isfinite(size) || !(size > 0)) continue;
    std::vector<std::vector<Vec3>> fins;
    for (const auto& loop : loops(i)) fins.insert(fins.end(), loop.begin(), loop.end());
    if (fins.empty()) continue;
    if (const auto point = inner_point(*s, outward(i), fins, size)) out.push_back({point->first, faces_[i].id, point->second});
  }
  return out;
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
    const std::size_t inner_step = std::max<std::size_t>(face.centroids.size() / kInnerPointsPerFace, 1);
    for (std::size_t i = 0; i < face.centroids.size() && i / inner_step < kInnerPointsPerFace; i += inner_step) {
      samples.push_back({{face.centroids[i][0], face.centroids[i][1], face.centroids[i][2]}, face.face_id, 0, true});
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
  const std::size_t vertex_samples =
      static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), [](const Sample& s) { return !s.inner; }));
  std::size_t uncovered = vertex_samples;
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
        uncovered -= !samples[i].inner;
      }
    }
  }
  // The points at a joint lie on the faces of every body that meets there, so a body may be taken
  // early for points that those taken after it hold as well: leave out, latest first, any whose
  // points the others hold.
  for (std::size_t k = out.bodies.size(); k-- > 0;) {
    bool spare = true;
    for (std::size_t i = 0; i < samples.size() && spare; ++i) {
      if (!on[out.bodies[k]][i]) continue;
      spare = std::any_of(out.bodies.begin(), out.bodies.end(),
                          [&](std::size_t other) { return other != out.bodies[k] && on[other][i]; });
    }
    if (spare) out.bodies.erase(out.bodies.begin() + static_cast<std::ptrdiff_t>(k));
  }
  if (static_cast<double>(uncovered) > kUncoveredShare * static_cast<double>(vertex_samples)) {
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
