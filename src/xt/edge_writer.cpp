#include "xt/edge_writer.hpp"

#include <algorithm>
#include <cmath>

#include "xt/curve_writer.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

// Clears the per-edge context of the curve writers whichever way the curve translation ends.
struct EdgeContext {
  BodyWriter& writer;
  ~EdgeContext() {
    writer.edge_ends.reset();
    writer.curve_ends.reset();
    writer.edge_vertex_points.clear();
  }
};

}  // namespace

Result<std::uint64_t> write_vertex(BodyWriter& writer, std::uint32_t vertex) {
  if (const auto it = writer.vertex_entities.find(vertex); it != writer.vertex_entities.end()) return it->second;
  auto point = vertex_point(*writer.file, vertex);
  if (!point) return std::move(point).error();
  const auto number = writer.emit("VERTEX_POINT(''," + entity_ref(write_cartesian_point(writer, *point)) + ")");
  writer.vertex_entities.emplace(vertex, number);
  return number;
}

Result<std::uint64_t> write_edge(BodyWriter& writer, std::uint32_t edge_index) {
  if (const auto it = writer.edge_entities.find(edge_index); it != writer.edge_entities.end()) return it->second;
  const TransmitFile& file = *writer.file;
  const Node* edge = node_by_index(file, edge_index);
  if (!edge) return xt_error("edge " + std::to_string(edge_index) + " is missing");
  const std::int64_t key = node_key(*edge);
  const EdgeFins fins = edge_fins(file, *edge);
  if (!fins.first) return xt_error("edge " + std::to_string(key) + " has no fin");
  if (!fins.second) return xt_error("edge " + std::to_string(key) + " has one fin");
  const Node& first = *fins.first;
  const Node& second = *fins.second;
  const std::uint32_t v_start = field_pointer(second, "vertex");
  const std::uint32_t v_end = field_pointer(first, "vertex");

  Result<EdgeCurve> curve = Error(ErrorKind::Other, "");
  double tolerance = 0;
  if (const auto own = field_real(*edge, "tolerance"); own && std::isfinite(*own) && *own > 0) tolerance = *own * 1000;
  {
    EdgeContext context{writer};
    auto start = vertex_point(file, v_start);
    auto end = vertex_point(file, v_end);
    if (start && end) writer.edge_ends = PointPair{*start, *end};
    const std::uint32_t ends[] = {v_start, v_end};
    writer.edge_vertex_points = vertex_points_and_tolerances(file, ends);
    for (const VertexEntry& v : writer.edge_vertex_points) tolerance = std::max(tolerance, v.tolerance);
    curve = write_edge_curve(writer, *edge, first.index);
  }
  if (!curve) return xt_error("edge " + std::to_string(key) + ": " + curve.error().message());

  std::uint64_t start_vertex = 0;
  std::uint64_t end_vertex = 0;
  WrittenEdge written{curve->entity, {}, curve->same_sense, key, tolerance};
  if (v_start != 0 && v_end != 0) {
    auto s = write_vertex(writer, v_start);
    if (!s) return s;
    auto e = write_vertex(writer, v_end);
    if (!e) return e;
    start_vertex = *s;
    end_vertex = *e;
    auto start = vertex_point(file, v_start);
    auto end = vertex_point(file, v_end);
    if (!start) return std::move(start).error();
    if (!end) return std::move(end).error();
    written.ends = {*start, *end};
  } else {
    if (!curve->closing_point) return xt_error("ring edge " + std::to_string(key) + "'s curve has no closing point");
    start_vertex = end_vertex =
        writer.emit("VERTEX_POINT(''," + entity_ref(write_cartesian_point(writer, *curve->closing_point)) + ")");
    written.ends = {*curve->closing_point, *curve->closing_point};
  }
  const auto number = writer.emit("EDGE_CURVE(''," + entity_ref(start_vertex) + "," + entity_ref(end_vertex) + "," +
                                  entity_ref(curve->entity) + "," + (curve->same_sense ? ".T." : ".F.") + ")");
  writer.edge_entities.emplace(edge_index, number);
  writer.written_edges.emplace(number, written);
  return number;
}

}  // namespace tessora::xt
