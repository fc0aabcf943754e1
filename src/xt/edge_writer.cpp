#include "xt/edge_writer.hpp"

#include <algorithm>
#include <cmath>

#include "xt/curve_writer.hpp"
#include "xt/edge_pcurves.hpp"
#include "xt/loop_seams.hpp"
#include "xt/special_faces.hpp"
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

std::uint64_t emit_edge_curve(BodyWriter& writer, std::uint64_t start, std::uint64_t end, const EdgeCurve& curve) {
  return writer.emit("EDGE_CURVE(''," + entity_ref(start) + "," + entity_ref(end) + "," + entity_ref(curve.entity) + "," +
                     (curve.same_sense ? ".T." : ".F.") + ")");
}

// The edge as EDGE_CURVEs along it, split where the seams of its faces cross its curve; each
// split is recorded for its face and crossing. Cuts of two faces at one point (two faces cut per
// turn on one surface meet along the edge) share their vertex. A seam whose crossing cannot be
// found on the curve, or falls on a vertex, is dropped from its face, which is then written
// without it.
std::vector<std::uint64_t> split_at_seams(BodyWriter& writer, std::uint32_t edge, const std::vector<SeamCut>& cuts,
                                          std::pair<std::uint64_t, std::uint64_t> vertices, const EdgeCurve& curve,
                                          const WrittenEdge& written) {
  struct Placed {
    double along;  // from the edge's start, in the curve's parameter
    std::uint32_t face;
    std::size_t crossing;
    Vec3 point;
  };
  std::vector<Placed> placed;
  const auto geometry = writer.curve_geometry.find(curve.entity);
  std::optional<double> start;
  for (const SeamCut& cut : cuts) {
    std::optional<Vec3> point;
    std::optional<double> t;
    if (geometry != writer.curve_geometry.end()) t = seam_crossing_parameter(geometry->second, cut.distance, cut.estimate);
    if (t) {
      if (auto p = geometry->second.point_extended(*t)) point = *p;
    }
    const double clearance = 1e-6;
    if (!point || (*point - written.ends.first).length() <= clearance ||
        (*point - written.ends.second).length() <= clearance) {
      writer.face_seams[cut.face].reset();
      writer.turn_plans[cut.face].reset();
      continue;
    }
    double along = 0;
    if (cuts.size() > 1) {
      const Curve& c = geometry->second;
      if (!start) start = c.closest_parameter(false, false, PointDistance{written.ends.first});
      along = (*t - start.value_or(*t)) * (curve.same_sense ? 1 : -1);
      if (const auto period = c.period()) along = wrap_parameter(along, 0, period->second - period->first);
    }
    placed.push_back({along, cut.face, cut.crossing, *point});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.along < b.along; });
  std::vector<std::uint64_t> pieces;
  std::uint64_t from = vertices.first;
  Vec3 from_point = written.ends.first;
  for (const Placed& p : placed) {
    if (!pieces.empty() && (p.point - from_point).length() <= 1e-5) {
      writer.seam_splits[{edge, p.face, p.crossing}] = SeamSplit{from, from_point, pieces.size() - 1};
      continue;
    }
    const auto vertex = writer.emit("VERTEX_POINT(''," + entity_ref(write_cartesian_point(writer, p.point)) + ")");
    pieces.push_back(emit_edge_curve(writer, from, vertex, curve));
    writer.written_edges.emplace(pieces.back(), WrittenEdge{written.curve, {from_point, p.point}, written.same_sense,
                                                           written.key, written.tolerance});
    writer.seam_splits[{edge, p.face, p.crossing}] = SeamSplit{vertex, p.point, pieces.size() - 1};
    from = vertex;
    from_point = p.point;
  }
  pieces.push_back(emit_edge_curve(writer, from, vertices.second, curve));
  writer.written_edges.emplace(pieces.back(), WrittenEdge{written.curve, {from_point, written.ends.second},
                                                         written.same_sense, written.key, written.tolerance});
  return pieces;
}

}  // namespace

Result<std::uint64_t> write_vertex(BodyWriter& writer, std::uint32_t vertex) {
  if (const auto it = writer.vertex_entities.find(vertex); it != writer.vertex_entities.end()) return it->second;
  auto point = vertex_point(*writer.file, vertex);
  if (!point) return std::move(point).error();
  const auto number = writer.emit("VERTEX_POINT(''," + entity_ref(write_cartesian_point(writer, *point)) + ")");
  writer.vertex_entities.emplace(vertex, number);
  return number;
}

Result<EdgeCurveStep> write_edge_curve_step(BodyWriter& writer, std::uint32_t edge_index) {
  const TransmitFile& file = *writer.file;
  const Node* edge = node_by_index(file, edge_index);
  if (!edge) return xt_error("edge " + std::to_string(edge_index) + " is missing");
  EdgeCurveStep step{*edge, node_key(*edge)};
  const EdgeFins fins = edge_fins(file, *edge);
  if (!fins.first) return xt_error("edge " + std::to_string(step.key) + " has no fin");
  if (!fins.second) return xt_error("edge " + std::to_string(step.key) + " has one fin");
  step.v_start = field_pointer(*fins.second, "vertex");
  step.v_end = field_pointer(*fins.first, "vertex");

  Result<EdgeCurve> curve = Error(ErrorKind::Other, "");
  if (const auto own = field_real(*edge, "tolerance"); own && std::isfinite(*own) && *own > 0) {
    step.tolerance = *own * 1000;
  }
  // A writer working edges out ahead leaves the rings' vertices to the body's writer: placing one
  // takes its face's loft.
  if (step.v_start == 0 && step.v_end == 0 && !writer.recorded_fits) {
    step.ring_vertex = ring_vertex_on_seam(writer, *edge);
  }
  {
    EdgeContext context{writer};
    auto start = vertex_point(file, step.v_start);
    auto end = vertex_point(file, step.v_end);
    if (start && end) writer.edge_ends = PointPair{*start, *end};
    if (step.ring_vertex) writer.edge_ends = PointPair{*step.ring_vertex, *step.ring_vertex};
    const std::uint32_t ends[] = {step.v_start, step.v_end};
    writer.edge_vertex_points = vertex_points_and_tolerances(file, ends);
    for (const VertexEntry& v : writer.edge_vertex_points) step.tolerance = std::max(step.tolerance, v.tolerance);
    curve = write_edge_curve(writer, *edge, fins.first->index);
  }
  if (!curve) return xt_error("edge " + std::to_string(step.key) + ": " + curve.error().message());
  step.curve = *curve;
  return step;
}

Result<std::uint64_t> write_edge(BodyWriter& writer, std::uint32_t edge_index) {
  if (const auto it = writer.edge_entities.find(edge_index); it != writer.edge_entities.end()) return it->second;
  const TransmitFile& file = *writer.file;
  auto step = write_edge_curve_step(writer, edge_index);
  if (!step) return std::move(step).error();
  const auto& [edge, key, v_start, v_end, tolerance, curve, ring_vertex] = *step;

  std::uint64_t start_vertex = 0;
  std::uint64_t end_vertex = 0;
  WrittenEdge written{curve.entity, {}, curve.same_sense, key, tolerance};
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
    const std::optional<Vec3> at = ring_vertex ? ring_vertex : curve.closing_point;
    if (!at) return xt_error("ring edge " + std::to_string(key) + "'s curve has no closing point");
    start_vertex = end_vertex = writer.emit("VERTEX_POINT(''," + entity_ref(write_cartesian_point(writer, *at)) + ")");
    written.ends = {*at, *at};
  }
  if (const auto cuts = seam_cuts(writer, edge); !cuts.empty()) {
    auto pieces = split_at_seams(writer, edge_index, cuts, {start_vertex, end_vertex}, curve, written);
    writer.edge_entities.emplace(edge_index, pieces.front());
    if (pieces.size() > 1) writer.edge_pieces.emplace(edge_index, std::move(pieces));
    return writer.edge_entities.at(edge_index);
  }
  EdgeCurve geometry = curve;
  if (const auto surface_curve = write_surface_curve(writer, edge, curve, written)) geometry.entity = *surface_curve;
  const auto number = emit_edge_curve(writer, start_vertex, end_vertex, geometry);
  writer.edge_entities.emplace(edge_index, number);
  writer.written_edges.emplace(number, written);
  return number;
}

}  // namespace tessora::xt
