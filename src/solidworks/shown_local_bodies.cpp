#include "solidworks/shown_local_bodies.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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

// What tells whether a candidate lies on the bodies it touches: a point inside each of its faces,
// or its vertices or its edges' quarter points where no face can be judged; and for each point,
// whether a partition body holds it and which other candidates do.
struct Evidence {
  std::vector<char> on_partition;
  std::vector<std::vector<std::size_t>> on_candidates;
};

// Whether more than half of the points lie on candidates `counts` or, with `partition`, on the
// partition's bodies.
bool mostly_on(const Evidence& evidence, bool partition, const std::function<bool(std::size_t)>& counts) {
  std::size_t on = 0;
  for (std::size_t i = 0; i < evidence.on_partition.size(); ++i) {
    on += (partition && evidence.on_partition[i]) ||
          std::any_of(evidence.on_candidates[i].begin(), evidence.on_candidates[i].end(), counts);
  }
  return 2 * on > evidence.on_partition.size();
}

// Which candidates are earlier states or copies of the partition's bodies or of each other, from
// their evidence (none: judged by nothing, kept) and the diagonals of their boxes. All are judged
// against each other at once, so that the order of the blocks does not matter: one that lies on
// another which does not lie on it is a piece or an earlier state of that one; of those that lie
// on each other, the largest (the first among equals, copies alike) stands for them.
std::vector<bool> copies(std::span<const std::optional<Evidence>> evidence, std::span<const double> sizes) {
  const auto copies_partition = [&](std::size_t c) {
    return evidence[c] && mostly_on(*evidence[c], true, [](std::size_t) { return false; });
  };
  const auto lies_on = [&](std::size_t c, std::size_t d) {
    return evidence[c] && mostly_on(*evidence[c], false, [&](std::size_t other) { return other == d; });
  };
  const auto stands_before = [&](std::size_t d, std::size_t c) {
    if (!lies_on(d, c)) return true;
    return lies_on(c, d) && (sizes[d] > sizes[c] || (sizes[d] == sizes[c] && d < c));
  };
  std::vector<bool> out(evidence.size(), false);
  for (std::size_t c = 0; c < evidence.size(); ++c) {
    out[c] = evidence[c] && (copies_partition(c) || mostly_on(*evidence[c], true, [&](std::size_t d) {
                               return !copies_partition(d) && stands_before(d, c);
                             }));
  }
  return out;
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
            if (auto point = xt::vertex_point(file, vertex, xt::VertexPlace::recorded)) points.push_back(*point);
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
  const std::size_t listed = candidates.size();  // the edges' indices count them before the display's judgement
  std::erase_if(candidates, [&](const Candidate& candidate) {
    if (candidate.points.empty()) return !candidate_edges.shown(candidate.first);
    const auto first = on_display.begin() + static_cast<std::ptrdiff_t>(candidate.first);
    return std::count(first, first + static_cast<std::ptrdiff_t>(candidate.points.size()), 0) > 0;
  });
  if (candidates.empty()) return {};

  // A candidate that shares a vertex or an edge with the partition's bodies or another candidate
  // is an earlier state or a copy of theirs when most of its faces lie in theirs, seen from the
  // same side; a welded neighbour shares its joints with them, but of its faces only those at its
  // ends, which it touches from the other side.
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

  // The candidate each vertex or closed edge now belongs to.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> vertex_owner(point_count, kNone), edge_owner(listed, kNone);
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const Candidate& candidate = candidates[c];
    if (candidate.points.empty()) edge_owner[candidate.first] = c;
    for (std::size_t i = 0; i < candidate.points.size(); ++i) vertex_owner[candidate.first + i] = c;
  }
  // The other candidates at a point of candidate `c`, ascending; `partition` whether a partition body is there.
  const auto touching = [&](std::size_t c, const Vec3& p, char& partition) {
    std::vector<std::size_t> others;
    if (candidates[c].points.empty()) {
      partition = held_edges.holds(p, nearness(p));
      for (const std::size_t index : candidate_edges.holders(p, nearness(p))) others.push_back(edge_owner[index]);
    } else {
      partition = held.contains(p);
      candidate_points.visit_near(p, [&](std::size_t index) { others.push_back(vertex_owner[index]); });
    }
    std::erase_if(others, [&](std::size_t other) { return other == kNone || other == c; });
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    return others;
  };
  std::vector<std::optional<Evidence>> evidence(candidates.size());  // none for a body that touches none
  std::vector<BodyOutline> held_outlines, candidate_outlines;  // read only once a candidate touches a body
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const Candidate& candidate = candidates[c];
    const std::vector<Vec3> points =
        candidate.points.empty() ? candidate_edges.quarter_points(candidate.first) : candidate.points;
    Evidence by_points;
    for (const Vec3& p : points) {
      char partition = 0;
      by_points.on_candidates.push_back(touching(c, p, partition));
      by_points.on_partition.push_back(partition);
    }
    const bool touches = std::any_of(by_points.on_partition.begin(), by_points.on_partition.end(), [](char on) { return on; }) ||
                         std::any_of(by_points.on_candidates.begin(), by_points.on_candidates.end(),
                                     [](const auto& others) { return !others.empty(); });
    if (!touches) continue;
    if (candidate_outlines.empty()) {
      for (const auto& [file, body] : held_bodies) held_outlines.emplace_back(*file, *body);
      for (const Candidate& each : candidates) {
        const xt::TransmitFile& file = *files[each.block];
        candidate_outlines.emplace_back(file, *xt::node_by_index(file, each.body));
      }
    }
    const BodyOutline& outline = candidate_outlines[c];
    // A held body's box bounds its faces but for the bulge of a curved face past its edges, which
    // stays within half its diagonal.
    const auto holds = [&](const BodyOutline& other, const BodyOutline::FacePoint& point) {
      const xt::Box& box = other.box();
      const double near = nearness(point.point);
      return within(box, point.point, near + 0.5 * (box.hi - box.lo).length()) &&
             other.holds(point, outline.solid() && other.solid(), near);
    };
    const auto face_points = outline.inner_points();
    if (face_points.empty()) {
      // A body whose faces cannot be judged goes by its vertices or edges.
      evidence[c] = std::move(by_points);
      continue;
    }
    Evidence& by_faces = evidence[c].emplace();
    for (const auto& point : face_points) {
      by_faces.on_partition.push_back(std::any_of(held_outlines.begin(), held_outlines.end(),
                                                  [&](const BodyOutline& other) { return holds(other, point); }));
      auto& others = by_faces.on_candidates.emplace_back();
      for (std::size_t d = 0; d < candidates.size(); ++d) {
        if (d != c && holds(candidate_outlines[d], point)) others.push_back(d);
      }
    }
  }

  std::vector<double> sizes(candidates.size(), 0);
  for (std::size_t c = 0; c < candidate_outlines.size(); ++c) {
    const xt::Box& box = candidate_outlines[c].box();
    sizes[c] = (box.hi - box.lo).length();
  }
  const std::vector<bool> copy = copies(evidence, sizes);
  std::vector<std::set<std::uint32_t>> taken(files.size());
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (!copy[c]) taken[candidates[c].block].insert(candidates[c].body);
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
