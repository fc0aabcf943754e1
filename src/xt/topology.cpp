/*
 * Follows the links between nodes to gather chains, faces, loop fins, edge curves and vertex
 * positions. Links come from file data and may run in circles, so the open-ended walks remember
 * the indices they have visited, and index 0 ends them. body_faces nests node_chain over regions,
 * shells and faces, edge_curve_node takes its order from edge_fins, and the functions returning
 * vertex entries go through vertex_point, so they agree with it on where a tolerant vertex stands.
 */
#include "xt/topology.hpp"

#include <cmath>
#include <limits>
#include <unordered_set>

#include "xt/tolerant_vertices.hpp"

namespace tessora::xt {

std::vector<const Node*> node_chain(const TransmitFile& file, std::uint32_t start, std::string_view link_field) {
  std::vector<const Node*> chain;
  std::unordered_set<std::uint32_t> visited;
  // The insert both records the index and stops a repeat: links 5, 8, 5 give the nodes 5 and 8.
  for (std::uint32_t index = start; index != 0 && visited.insert(index).second;) {
    const Node* node = node_by_index(file, index);
    if (!node) break;
    chain.push_back(node);
    index = field_pointer(*node, link_field);
  }
  return chain;
}

std::vector<const Node*> body_faces(const TransmitFile& file, const Node& body) {
  std::vector<const Node*> faces;
  std::unordered_set<std::uint32_t> listed;
  const auto take = [&](std::uint32_t start, std::string_view link) {
    for (const Node* face : node_chain(file, start, link)) {
      // A face reached by both chains, or from two shells, keeps its first place in the list.
      if (listed.insert(face->index).second) faces.push_back(face);
    }
  };
  for (const Node* region : node_chain(file, field_pointer(body, "region"), "next")) {
    for (const Node* shell : node_chain(file, field_pointer(*region, "shell"), "next")) {
      take(field_pointer(*shell, "face"), "next");
      take(field_pointer(*shell, "front_face"), "next_front");
    }
  }
  return faces;
}

LoopFins loop_fins(const TransmitFile& file, const Node& loop) {
  constexpr std::size_t kMaxFins = 1'000'001;
  LoopFins out;
  std::unordered_set<std::uint32_t> taken;
  const std::uint32_t first = field_pointer(loop, "halfedge");
  for (std::uint32_t index = first; index != 0;) {
    const Node* fin = node_by_index(file, index);
    if (!fin) break;
    if (!taken.insert(index).second) {
      out.broken = true;
      break;
    }
    out.fins.push_back(fin);
    const std::uint32_t forward = field_pointer(*fin, "forward");
    // A sound ring 4, 7, 9, 4 ends here, before the repeat test above can see 4 again. In 4, 7, 9,
    // 7 the link misses the first fin, so the next pass finds 7 taken and marks the ring broken
    // with three fins kept.
    if (forward == first || out.fins.size() >= kMaxFins) break;
    index = forward;
  }
  return out;
}

bool reversed_sense(const Node& node) { return field_char(node, "sense") == std::uint8_t{'-'}; }

EdgeFins edge_fins(const TransmitFile& file, const Node& edge) {
  const Node* h = field_node(file, edge, "halfedge");
  if (!h) return {};
  const Node* o = field_node(file, *h, "other");
  if (!o) return {h, nullptr};
  // The swap happens only when h alone is reversed; two fins of equal sense keep the file's order.
  if (reversed_sense(*h) && !reversed_sense(*o)) return {o, h};
  return {h, o};
}

EdgeCurveNode edge_curve_node(const TransmitFile& file, const Node& edge) {
  if (const Node* own = field_node(file, edge, "curve")) return {own, nullptr};
  const EdgeFins fins = edge_fins(file, edge);
  // The fin that runs with the edge is asked first, so its curve wins when both fins have one.
  for (const Node* fin : {fins.first, fins.second}) {
    if (!fin) continue;
    if (const Node* curve = field_node(file, *fin, "curve")) return {curve, fin};
  }
  return {};
}

std::vector<const Node*> resolve_node_indices(const TransmitFile& file, std::span<const std::int64_t> values) {
  std::vector<const Node*> nodes;
  for (std::int64_t value : values) {
    // The range test has to precede the cast: 2^32 + 5 would be cut to 5 and find an unrelated
    // node.
    if (value <= 0 || value > std::numeric_limits<std::uint32_t>::max()) continue;
    if (const Node* node = node_by_index(file, static_cast<std::uint32_t>(value))) nodes.push_back(node);
  }
  return nodes;
}

Result<Vec3> vertex_point(const TransmitFile& file, std::uint32_t vertex, VertexPlace place) {
  const Node* node = node_by_index(file, vertex);
  if (!node) return xt_error("vertex " + std::to_string(vertex) + " is missing");
  const Node* point = field_node(file, *node, "point");
  if (!point) return xt_error("vertex " + std::to_string(vertex) + " has no point");
  const auto pvec = field_vector(*point, "pvec");
  if (!pvec) return xt_error("vertex " + std::to_string(vertex) + "'s point has no position");
  // Stored lengths are scaled by 1000 to millimetres: 0.025 becomes 25. The tolerance below needs
  // the same factor to be comparable.
  const Vec3 recorded{(*pvec)[0] * 1000, (*pvec)[1] * 1000, (*pvec)[2] * 1000};
  if (place == VertexPlace::recorded) return recorded;
  if (const auto tolerance = field_real(*node, "tolerance"); tolerance && std::isfinite(*tolerance) && *tolerance > 0) {
    if (const auto meeting = tolerant_vertex_meeting(file, *node, recorded, *tolerance * 1000)) return *meeting;
  }
  return recorded;
}

std::optional<VertexEntry> vertex_point_and_tolerance(const TransmitFile& file, std::uint32_t vertex,
                                                      VertexPlace place) {
  auto point = vertex_point(file, vertex, place);
  if (!point) return std::nullopt;
  double tolerance = 0;
  if (const Node* node = node_by_index(file, vertex)) {
    const auto value = field_real(*node, "tolerance");
    // The tolerance is the vertex's own, unchanged even when the written point has been moved off
    // the recorded one.
    if (value && *value > 0 && std::isfinite(*value)) tolerance = *value * 1000;
  }
  return VertexEntry{*point, tolerance};
}

std::vector<VertexEntry> vertex_points_and_tolerances(const TransmitFile& file, std::span<const std::uint32_t> vertices) {
  std::vector<VertexEntry> entries;
  for (std::uint32_t vertex : vertices) {
    // Unreadable vertices are dropped, so an entry's position need not match its vertex's position
    // in the input.
    if (auto entry = vertex_point_and_tolerance(file, vertex)) entries.push_back(*entry);
  }
  return entries;
}

}  // namespace tessora::xt
