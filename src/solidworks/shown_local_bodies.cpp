#include "solidworks/shown_local_bodies.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_set>

#include "base/grid_cell.hpp"
#include "saved_display/part_display.hpp"
#include "solidworks/body_match.hpp"
#include "solidworks/closed_edges.hpp"
#include "xt/reader.hpp"
#include "xt/topology.hpp"

namespace tessora::solidworks {

namespace fs = std::filesystem;
using geometry::Vec3;

namespace {

// The grid's cell, which bounds the distance within which a point is found again.
constexpr double kCell = 0.05;  // mm

// A micrometre, widened by the rounding of single-precision metres (some 6e-8 of the value).
double nearness(const Vec3& point) {
  const double size = std::max({std::abs(point.x), std::abs(point.y), std::abs(point.z)});
  return std::min(kCell, 1e-3 + 1e-6 * size);
}

std::int64_t cell_of(double v) { return static_cast<std::int64_t>(std::floor(v / kCell)); }

// Whether more than half of the faces of `body` lie on faces of the `held` bodies, judged by a point
// inside each; none when no face can be judged. A held body's box bounds its faces but for the
// bulge of a curved face past its edges, which stays within half its diagonal.
std::optional<bool> faces_on(const BodyOutline& body, std::span<const BodyOutline> held) {
  const auto points = body.inner_points();
  if (points.empty()) return std::nullopt;
  std::size_t on = 0, off = 0;
  for (const auto& [point, face_id] : points) {
    const double near = nearness(point);
    const bool found = std::any_of(held.begin(), held.end(), [&](const BodyOutline& outline) {
      const xt::Box& box = outline.box();
      return within(box, point, near + 0.5 * (box.hi - box.lo).length()) && outline.on_face(point, face_id, near);
    });
    ++(found ? on : off);
    if (2 * off >= points.size()) return false;  // settled
  }
  return 2 * on > points.size();
}

}  // namespace

std::size_t PointSet::CellHash::operator()(const Cell& cell) const {
  return static_cast<std::size_t>(grid_cell_key(cell.x, cell.y, cell.z));
}

void PointSet::add(const Vec3& point, std::size_t index) {
  if (!within_reach(point)) return;
  cells_[{cell_of(point.x), cell_of(point.y), cell_of(point.z)}].emplace_back(point, index);
}

void PointSet::visit_near(const Vec3& point, const std::function<void(std::size_t)>& visit) const {
  if (!within_reach(point) || cells_.empty()) return;
  const double near = nearness(point);
  const Cell home{cell_of(point.x), cell_of(point.y), cell_of(point.z)};
  for (std::int64_t dx = -1; dx <= 1; ++dx) {
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      for (std::int64_t dz = -1; dz <= 1; ++dz) {
        const auto found = cells_.find({home.x + dx, home.y + dy, home.z + dz});
        if (found == cells_.end()) continue;
        for (const auto& [other, index] : found->second) {
          if ((other - point).length() <= near) visit(index);
        }
      }
    }
  }
}

bool PointSet::contains(const Vec3& point) const {
  bool found = false;
  visit_near(point, [&](std::size_t) { found = true; });
  return found;
}

bool visit_display_vertices(saved_display::Bytes display_lists, const std::function<void(const Vec3&)>& visit) {
  const auto faces = saved_display::parse_face_tessellations(display_lists);
  if (!faces) return false;
  for (const auto& face : *faces) {
    if (!saved_display::within(display_lists, face.vertices_offset, 12 * std::uint64_t{face.vertex_count})) continue;
    const std::uint8_t* at = display_lists.data() + face.vertices_offset;
    for (std::uint32_t v = 0; v < face.vertex_count; ++v, at += 12) {
      float xyz[3];
      std::memcpy(xyz, at, sizeof xyz);
      visit(Vec3{xyz[0] * 1000.0, xyz[1] * 1000.0, xyz[2] * 1000.0});  // metres
    }
  }
  return true;
}

std::vector<Vec3> body_vertex_points(const xt::TransmitFile& file, const xt::Node& body) {
  std::vector<Vec3> points;
  std::unordered_set<std::uint32_t> seen;
  for (const xt::Node* region : xt::node_chain(file, xt::field_pointer(body, "region"), "next")) {
    for (const xt::Node* shell : xt::node_chain(file, xt::field_pointer(*region, "shell"), "next")) {
      for (const xt::Node* face : xt::node_chain(file, xt::field_pointer(*shell, "face"), "next")) {
        for (const xt::Node* loop : xt::node_chain(file, xt::field_pointer(*face, "loop"), "next")) {
          for (const xt::Node* fin : xt::loop_fins(file, *loop).fins) {
            const std::uint32_t vertex = xt::field_pointer(*fin, "vertex");
            if (vertex == 0 || !seen.insert(vertex).second) continue;
            if (auto point = xt::vertex_point(file, vertex)) points.push_back(*point);
          }
        }
      }
    }
  }
  return points;
}

std::vector<ShownLocalBodies> select_shown_local_bodies(std::span<const Block> local,
                                                        saved_display::Bytes display_lists,
                                                        std::span<const Block> partition) {
  struct Candidate {
    std::size_t block;
    std::uint32_t body;
    std::vector<Vec3> points;  // its vertices; none for a body told by its closed edges
    std::size_t first = 0;     // the index of its first point among every candidate's, or its index among the edges'
  };
  std::vector<std::optional<xt::TransmitFile>> files;
  std::vector<Candidate> candidates;
  PointSet candidate_points;  // the display can hold millions of vertices; the bodies far fewer
  ClosedEdges candidate_edges;
  std::size_t point_count = 0;
  for (const Block& block : local) {
    auto parsed = xt::parse_transmit_file(block);
    files.emplace_back();
    if (!parsed) continue;
    for (const xt::Node& node : parsed->nodes) {
      if (node.type_name() != "BODY") continue;
      auto points = body_vertex_points(*parsed, node);
      if (points.empty()) {
        if (candidate_edges.add(*parsed, node, candidates.size()) > 0) {
          candidates.push_back({files.size() - 1, node.index, {}, candidates.size()});
        }
        continue;
      }
      for (std::size_t i = 0; i < points.size(); ++i) candidate_points.add(points[i], point_count + i);
      candidates.push_back({files.size() - 1, node.index, std::move(points), point_count});
      point_count += candidates.back().points.size();
    }
    files.back().emplace(std::move(*parsed));
  }
  if (candidates.empty()) return {};
  std::vector<char> on_display(point_count, 0);
  const bool read = visit_display_vertices(display_lists, [&](const Vec3& vertex) {
    candidate_points.visit_near(vertex, [&](std::size_t index) { on_display[index] = 1; });
    candidate_edges.mark(vertex, nearness(vertex));
  });
  if (!read) return {};
  std::erase_if(candidates, [&](const Candidate& candidate) {
    if (candidate.points.empty()) return !candidate_edges.shown(candidate.first);
    const auto first = on_display.begin() + static_cast<std::ptrdiff_t>(candidate.first);
    return std::count(first, first + static_cast<std::ptrdiff_t>(candidate.points.size()), 0) > 0;
  });
  if (candidates.empty()) return {};

  // Held: the partition's bodies and those taken before. A candidate that shares a vertex or an
  // edge with them is an earlier state or a copy of theirs when most of its faces lie on theirs;
  // a welded neighbour shares its joints with them, but of its faces only those at its ends.
  std::vector<xt::TransmitFile> partition_files;
  partition_files.reserve(partition.size());  // the held bodies point into them
  std::vector<std::pair<const xt::TransmitFile*, const xt::Node*>> held_bodies;
  PointSet held;
  ClosedEdges held_edges;  // filled only for bodies told by their edges
  const bool by_edges = std::any_of(candidates.begin(), candidates.end(),
                                    [](const Candidate& candidate) { return candidate.points.empty(); });
  for (const Block& block : partition) {
    auto parsed = xt::parse_transmit_file(block);
    if (!parsed) continue;
    const xt::TransmitFile& file = partition_files.emplace_back(std::move(*parsed));
    for (const xt::Node& node : file.nodes) {
      if (node.type_name() != "BODY") continue;
      held_bodies.emplace_back(&file, &node);
      for (const Vec3& p : body_vertex_points(file, node)) held.add(p);
      if (by_edges) held_edges.add(file, node, 0);
    }
  }
  std::vector<BodyOutline> held_outlines;  // read only once a candidate touches a held body
  const auto outlines = [&]() -> std::span<const BodyOutline> {
    for (std::size_t i = held_outlines.size(); i < held_bodies.size(); ++i) {
      held_outlines.emplace_back(*held_bodies[i].first, *held_bodies[i].second);
    }
    return held_outlines;
  };
  std::vector<std::set<std::uint32_t>> taken(files.size());
  for (const Candidate& candidate : candidates) {
    const xt::TransmitFile& file = *files[candidate.block];
    const xt::Node& body = *xt::node_by_index(file, candidate.body);
    // A body without vertices is told by its edges' quarter points.
    const bool edges_only = candidate.points.empty();
    const std::vector<Vec3> quarters = edges_only ? candidate_edges.quarter_points(candidate.first) : std::vector<Vec3>{};
    const std::vector<Vec3>& points = edges_only ? quarters : candidate.points;
    const auto on_held = edges_only
        ? std::count_if(points.begin(), points.end(), [&](const Vec3& p) { return held_edges.holds(p, nearness(p)); })
        : std::count_if(points.begin(), points.end(), [&](const Vec3& p) { return held.contains(p); });
    if (on_held > 0) {
      const auto faces_held = faces_on(BodyOutline(file, body), outlines());
      // A body whose faces cannot be judged goes by its vertices or edges.
      if (faces_held.value_or(2 * static_cast<std::size_t>(on_held) > points.size())) continue;
    }
    if (edges_only) held_edges.add(file, body, 0);
    for (const Vec3& p : candidate.points) held.add(p);
    held_bodies.emplace_back(&file, &body);
    taken[candidate.block].insert(candidate.body);
  }
  std::vector<ShownLocalBodies> shown;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!taken[i].empty()) shown.push_back({std::move(*files[i]), std::move(taken[i])});
  }
  return shown;
}

Status append_shown_local_bodies(const fs::path& path, std::span<const ShownLocalBodies> shown,
                                 const BodyFilter& filter, const ConversionSettings& settings,
                                 std::vector<PreciseBody>& out) {
  for (const ShownLocalBodies& each : shown) {
    auto converted = convert_transmit_bodies(path, each.file, filter, settings,
                                             [&](const xt::Node& body) { return each.bodies.contains(body.index); });
    if (!converted) return std::move(converted).error();
    std::move(converted->bodies.begin(), converted->bodies.end(), std::back_inserter(out));
  }
  return {};
}

}  // namespace tessora::solidworks
