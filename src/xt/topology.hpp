// Walks over a body's topology graph: chains of nodes through a link field, lists of node
// indices, and the points and tolerances of vertices. They read nodes only through the node
// table and fields by name, and never fail: missing data shortens the result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "xt/decoded.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::xt {

// The start node and the nodes its link field leads to, each once: the chain ends at 0, at an
// index without a node, at a link that is not a set positive integer, or where it meets itself.
std::vector<const Node*> node_chain(const TransmitFile& file, std::uint32_t start, std::string_view link_field);

// The FACE nodes of a body, each once: for each region and each of its shells, the shell's face
// chain along "next", then its front-face chain along "next_front".
std::vector<const Node*> body_faces(const TransmitFile& file, const Node& body);

// The fins (HALFEDGE nodes) of a loop, from its "halfedge" along each fin's "forward" until the
// ring returns to its first fin. A link to 0 or to a missing node ends the list; a link back to a
// fin other than the first ends it too and marks the ring as broken (the fins before the repeat
// are kept). At most 1,000,001 fins.
struct LoopFins {
  std::vector<const Node*> fins;
  bool broken = false;
};
LoopFins loop_fins(const TransmitFile& file, const Node& loop);

// True when the node's "sense" is the char '-'; any other value, or none, is forward.
bool reversed_sense(const Node& node);

// The two fins of an edge: the one that runs with the edge (its "halfedge", unless that fin is
// '-' and the other is not) and the other one. `first` is null without a "halfedge" fin,
// `second` when that fin has no "other".
struct EdgeFins {
  const Node* first = nullptr;
  const Node* second = nullptr;
};
EdgeFins edge_fins(const TransmitFile& file, const Node& edge);

// The curve an edge runs along: its own, else the first of its fins' (`fin` then names that fin,
// whose sense relates the edge to the curve). A null curve where neither has one.
struct EdgeCurveNode {
  const Node* curve = nullptr;
  const Node* fin = nullptr;
};
EdgeCurveNode edge_curve_node(const TransmitFile& file, const Node& edge);

// The nodes of the values that are node indices (1 to 2^32 − 1) of existing nodes, in order;
// duplicates kept.
std::vector<const Node*> resolve_node_indices(const TransmitFile& file, std::span<const std::int64_t> values);

// Where a vertex stands: as the file records it, which the part's display and its other bodies
// share and are matched by, or as it is written, which for a vertex with a tolerance of its own
// is where its edges' exact curves meet, when that differs (tolerant_vertices.hpp). Every edge
// bounded by the vertex, every fit pinned to it and every loop measured through it takes the
// written point.
enum class VertexPlace { written, recorded };

// The position of a VERTEX in millimetres, through its POINT's "pvec".
Result<Vec3> vertex_point(const TransmitFile& file, std::uint32_t vertex, VertexPlace place = VertexPlace::written);

struct VertexEntry {
  Vec3 point;        // mm
  double tolerance;  // mm; 0 when the vertex has none
};

// The vertex's point and tolerance; none when its point cannot be read.
std::optional<VertexEntry> vertex_point_and_tolerance(const TransmitFile& file, std::uint32_t vertex,
                                                      VertexPlace place = VertexPlace::written);

// The entries of the vertices whose point can be read, in order.
std::vector<VertexEntry> vertex_points_and_tolerances(const TransmitFile& file, std::span<const std::uint32_t> vertices);

}  // namespace tessora::xt
