#include "xt/slit_loops.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "xt/edge_writer.hpp"
#include "xt/loop_seams.hpp"
#include "xt/step_soundness.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

// The fins of a loop of two fins on two different edges between two different vertices.
std::optional<std::pair<const Node*, const Node*>> two_edge_loop(const TransmitFile& file, const Node& loop) {
  const LoopFins ring = loop_fins(file, loop);
  if (ring.broken || ring.fins.size() != 2) return std::nullopt;
  const Node& a = *ring.fins[0];
  const Node& b = *ring.fins[1];
  const std::uint32_t ea = field_pointer(a, "edge"), eb = field_pointer(b, "edge");
  const std::uint32_t va = field_pointer(a, "vertex"), vb = field_pointer(b, "vertex");
  if (ea == 0 || eb == 0 || ea == eb || va == 0 || vb == 0 || va == vb) return std::nullopt;
  return std::make_pair(&a, &b);
}

// The loop of the fin on the other side of the fin's edge.
std::uint32_t loop_across(const TransmitFile& file, const Node& fin) {
  const Node* other = field_node(file, fin, "other");
  return other && other != &fin ? field_pointer(*other, "loop") : 0;
}

std::size_t face_loop_count(const TransmitFile& file, const Node& loop) {
  const Node* face = field_node(file, loop, "face");
  return face ? node_chain(file, field_pointer(*face, "loop"), "next").size() : 0;
}

// True when the two edges, written as a reader sees them, lie on one another: every sample of
// each within the tolerance of the pair (the larger edge's, its vertices' included, and at least
// the deviation a fit keeps) of the other's curve between the other's ends. They are written
// apart from the body, which only reads what is found here.
bool edges_coincide(const BodyWriter& writer, std::uint32_t a, std::uint32_t b) {
  BodyWriter scratch(*writer.file, std::nullopt);
  scratch.fit_tolerance = writer.fit_tolerance;
  const auto first = write_edge(scratch, a);
  const auto second = write_edge(scratch, b);
  if (!first || !second) return false;
  // An edge written in pieces (cut for its bends) is measured whole: from its first piece's start
  // to its last piece's end.
  const auto whole = [&](std::uint32_t edge, std::uint64_t number) {
    WrittenEdge e = scratch.written_edges.at(number);
    if (const auto pieces = scratch.edge_pieces.find(edge); pieces != scratch.edge_pieces.end()) {
      e.ends.second = scratch.written_edges.at(pieces->second.back()).ends.second;
    }
    return e;
  };
  const WrittenEdge ea = whole(a, *first);
  const WrittenEdge eb = whole(b, *second);
  const auto along = [](const WrittenEdge& e) {
    return e.same_sense ? e.ends : PointPair{e.ends.second, e.ends.first};
  };
  const double bound = std::max({ea.tolerance, eb.tolerance, kAcceptedFitDeviation});
  const Curve& ca = scratch.curve_geometry.at(ea.curve);
  const Curve& cb = scratch.curve_geometry.at(eb.curve);
  const auto ab = edge_stray(ca, along(ea), cb, along(eb));
  const auto ba = edge_stray(cb, along(eb), ca, along(ea));
  return ab && ba && ab->distance <= bound && ba->distance <= bound;
}

// The VERTEX an edge starts at, as the edge writer orders its ends.
std::uint32_t start_vertex(const TransmitFile& file, std::uint32_t edge) {
  const Node* node = node_by_index(file, edge);
  if (!node) return 0;
  const EdgeFins fins = edge_fins(file, *node);
  return fins.second ? field_pointer(*fins.second, "vertex") : 0;
}

// True when a seam of a face of the edge splits it: a merged edge is written whole.
bool split_by_seams(BodyWriter& writer, std::uint32_t edge) {
  const Node* node = node_by_index(*writer.file, edge);
  return !node || !seam_cuts(writer, *node).empty();
}

// Decides the LOOP node: the loop across a slit, or the loop itself when it is the one loop of
// a face of no area between two faces (its second edge then merged into its first); 0 otherwise.
std::uint32_t decide(BodyWriter& writer, const Node& loop) {
  const TransmitFile& file = *writer.file;
  const auto fins = two_edge_loop(file, loop);
  if (!fins) return 0;
  const std::uint32_t across = loop_across(file, *fins->first), across_second = loop_across(file, *fins->second);
  if (across == 0 || across_second == 0 || across == loop.index || across_second == loop.index) return 0;
  const std::uint32_t kept = field_pointer(*fins->first, "edge"), merged = field_pointer(*fins->second, "edge");
  if (across == across_second) {
    // Both edges lead to one other loop, itself of just these two edges. The two faces of a
    // slit: one bounded by that loop alone, the other with the loop inside it. The loops of a
    // hole of two half circles in a wall are passed over before their edges are written: each of
    // the two faces there has other loops too.
    const Node* other = node_by_index(file, across);
    if (!other || !two_edge_loop(file, *other)) return 0;
    if (face_loop_count(file, loop) != 1 && face_loop_count(file, *other) != 1) return 0;
    return edges_coincide(writer, kept, merged) ? across : 0;
  }
  // A face of no area between two faces: its one loop, neither edge merged already (a chain of
  // such faces keeps the rest), nor split by a seam of the faces across.
  if (face_loop_count(file, loop) != 1 || writer.merged_edges.contains(kept) || writer.merged_edges.contains(merged)) {
    return 0;
  }
  if (!edges_coincide(writer, kept, merged) || split_by_seams(writer, kept) || split_by_seams(writer, merged)) return 0;
  writer.merged_edges[merged] = MergedEdge{kept, start_vertex(file, kept) != start_vertex(file, merged)};
  return loop.index;
}

}  // namespace

bool loop_bounds_nothing(BodyWriter& writer, std::uint32_t loop) {
  if (const auto known = writer.loops_bounding_nothing.find(loop); known != writer.loops_bounding_nothing.end()) {
    return known->second;
  }
  writer.loops_bounding_nothing[loop] = false;  // while it is decided
  const Node* node = node_by_index(*writer.file, loop);
  const std::uint32_t found = node ? decide(writer, *node) : 0;
  writer.loops_bounding_nothing[loop] = found != 0;
  if (found != 0) writer.loops_bounding_nothing[found] = true;
  return found != 0;
}

bool face_without_area(BodyWriter& writer, const Node& face) {
  const auto loops = node_chain(*writer.file, field_pointer(face, "loop"), "next");
  return !loops.empty() && std::all_of(loops.begin(), loops.end(),
                                       [&](const Node* loop) { return loop_bounds_nothing(writer, loop->index); });
}

std::optional<MergedEdge> merged_edge(BodyWriter& writer, std::uint32_t edge) {
  const TransmitFile& file = *writer.file;
  if (const Node* node = node_by_index(file, edge)) {
    const EdgeFins fins = edge_fins(file, *node);
    for (const Node* fin : {fins.first, fins.second}) {
      if (fin) (void)loop_bounds_nothing(writer, field_pointer(*fin, "loop"));
    }
  }
  const auto found = writer.merged_edges.find(edge);
  if (found == writer.merged_edges.end()) return std::nullopt;
  return found->second;
}

}  // namespace tessora::xt
