#include "xt/slit_loops.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "xt/edge_writer.hpp"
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

// True when the two edges, written as a reader sees them, lie on one another: every sample of
// each within the distance an edge may keep from its faces' surfaces of the other's curve between
// the other's ends. They are written apart from the body, which only reads what is found here.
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
  const double bound = edge_surface_bound(writer.fit_tolerance, std::max(ea.tolerance, eb.tolerance));
  const Curve& ca = scratch.curve_geometry.at(ea.curve);
  const Curve& cb = scratch.curve_geometry.at(eb.curve);
  const auto ab = edge_stray(ca, along(ea), cb, along(eb));
  const auto ba = edge_stray(cb, along(eb), ca, along(ea));
  return ab && ba && ab->distance <= bound && ba->distance <= bound;
}

// The loop across a slit from the LOOP node, or 0 when the loop is no slit.
std::uint32_t slit_across(const BodyWriter& writer, const Node& loop) {
  const TransmitFile& file = *writer.file;
  const auto fins = two_edge_loop(file, loop);
  if (!fins) return 0;
  // Both edges lead to one other loop, itself of just these two edges.
  const std::uint32_t across = loop_across(file, *fins->first);
  if (across == 0 || across == loop.index || loop_across(file, *fins->second) != across) return 0;
  const Node* other = node_by_index(file, across);
  if (!other || !two_edge_loop(file, *other)) return 0;
  // The two faces of a slit: one bounded by that loop alone, the other with the loop inside it.
  // The loops of a hole of two half circles in a wall are passed over before their edges are
  // written: each of the two faces there has other loops too.
  const auto loop_count = [&](const Node& l) {
    const Node* face = field_node(file, l, "face");
    return face ? node_chain(file, field_pointer(*face, "loop"), "next").size() : 0;
  };
  if (loop_count(loop) != 1 && loop_count(*other) != 1) return 0;
  if (!edges_coincide(writer, field_pointer(*fins->first, "edge"), field_pointer(*fins->second, "edge"))) return 0;
  return across;
}

}  // namespace

bool is_slit_loop(BodyWriter& writer, std::uint32_t loop) {
  if (const auto known = writer.slit_loops.find(loop); known != writer.slit_loops.end()) return known->second;
  const Node* node = node_by_index(*writer.file, loop);
  const std::uint32_t across = node ? slit_across(writer, *node) : 0;
  writer.slit_loops[loop] = across != 0;
  if (across != 0) writer.slit_loops[across] = true;
  return across != 0;
}

bool face_without_area(BodyWriter& writer, const Node& face) {
  const auto loops = node_chain(*writer.file, field_pointer(face, "loop"), "next");
  return !loops.empty() &&
         std::all_of(loops.begin(), loops.end(), [&](const Node* loop) { return is_slit_loop(writer, loop->index); });
}

}  // namespace tessora::xt
