#include "xt/edge_writer.hpp"

#include <algorithm>
#include <cmath>

#include "xt/curve_writer.hpp"
#include "xt/edge_bends.hpp"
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

// Whether a fin of the edge bounds a face: only a face's integral needs its bends cut.
bool bounds_a_face(const TransmitFile& file, const Node& edge) {
  const EdgeFins fins = edge_fins(file, edge);
  for (const Node* fin : {fins.first, fins.second}) {
    const Node* loop = fin ? field_node(file, *fin, "loop") : nullptr;
    if (loop && field_node(file, *loop, "face")) return true;
  }
  return false;
}

// The parameters of the edge's curve at which it is cut for its bends (edge_bends.hpp), rising
// along the curve; none for an edge of no face or a curve that needs none.
std::vector<double> edge_bend_cuts(const BodyWriter& writer, const Node& edge, const WrittenEdge& written) {
  if (!bounds_a_face(*writer.file, edge)) return {};
  const auto geometry = writer.curve_geometry.find(written.curve);
  if (geometry == writer.curve_geometry.end()) return {};
  const PointPair along = written.same_sense ? written.ends : PointPair{written.ends.second, written.ends.first};
  const auto stretch = edge_stretch(geometry->second, along);
  if (!stretch) return {};
  return bend_cuts(geometry->second, *stretch);
}

// The edge as EDGE_CURVEs along it (`geometry` their curve), split where the seams of its faces
// cross its curve and at the parameters `bends` of its curve; each seam's split is recorded for
// its face and crossing. Cuts of two faces at one point (two faces cut per turn on one surface
// meet along the edge) share their vertex. A seam whose crossing cannot be found on the curve, or
// falls on a vertex, is dropped from its face, which is then written without it.
std::vector<std::uint64_t> split_edge(BodyWriter& writer, std::uint32_t edge, const std::vector<SeamCut>& cuts,
                                      const std::vector<double>& bends, std::pair<std::uint64_t, std::uint64_t> vertices,
                                      const EdgeCurve& geometry, const WrittenEdge& written) {
  struct Placed {
    double along;  // from the edge's start, in the curve's parameter
    std::optional<std::pair<std::uint32_t, std::size_t>> seam;  // its face and crossing; none for a bend's cut
    Vec3 point;
  };
  std::vector<Placed> placed;
  const auto curve = writer.curve_geometry.find(written.curve);
  const double sense = written.same_sense ? 1 : -1;
  double period = 0;  // of a closed curve
  if (curve != writer.curve_geometry.end()) {
    if (const auto closed = curve->second.period()) period = closed->second - closed->first;
  }
  std::optional<double> start;
  // From the edge's start along it to the curve's parameter t.
  const auto along = [&](double t) {
    const Curve& c = curve->second;
    if (!start) start = c.closest_parameter(false, false, PointDistance{written.ends.first});
    const double a = (t - start.value_or(t)) * sense;
    return period > 0 ? wrap_parameter(a, 0, period) : a;
  };
  const bool several = cuts.size() + bends.size() > 1;
  for (const SeamCut& cut : cuts) {
    std::optional<Vec3> point;
    std::optional<double> t;
    if (curve != writer.curve_geometry.end()) t = seam_crossing_parameter(curve->second, cut.distance, cut.estimate);
    if (t) {
      if (auto p = curve->second.point_extended(*t)) point = *p;
    }
    const double clearance = 1e-6;
    if (!point || (*point - written.ends.first).length() <= clearance ||
        (*point - written.ends.second).length() <= clearance) {
      writer.face_seams[cut.face].reset();
      writer.turn_plans[cut.face].reset();
      continue;
    }
    placed.push_back({several ? along(*t) : 0, std::pair{cut.face, cut.crossing}, *point});
  }
  // A cut for the bends keeps clear of the seams' cuts, as of the edge's ends (bend_cuts).
  const std::size_t seams = placed.size();
  for (const double t : bends) {
    const auto point = curve->second.point_extended(t);
    if (!point) continue;
    const auto near = [&](const Placed& seam) { return (seam.point - *point).length() < kShortestBendPiece; };
    if (std::any_of(placed.begin(), placed.begin() + static_cast<std::ptrdiff_t>(seams), near)) continue;
    placed.push_back({along(t), std::nullopt, *point});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.along < b.along; });
  std::vector<std::uint64_t> pieces;
  std::uint64_t from = vertices.first;
  Vec3 from_point = written.ends.first;
  const auto piece_to = [&](std::uint64_t vertex, const Vec3& point) {
    pieces.push_back(emit_edge_curve(writer, from, vertex, geometry));
    writer.written_edges.emplace(pieces.back(), WrittenEdge{written.curve, {from_point, point}, written.same_sense,
                                                           written.key, written.tolerance});
  };
  const double merged = 1e-5;  // mm: cuts this close share a vertex
  for (const Placed& p : placed) {
    const bool at_last = (p.point - from_point).length() <= merged;
    if (!p.seam && ((p.point - from_point).length() < kShortestBendPiece ||
                    (p.point - written.ends.second).length() < kShortestBendPiece)) {
      continue;
    }
    if (!pieces.empty() && at_last) {
      writer.seam_splits[{edge, p.seam->first, p.seam->second}] = SeamSplit{from, from_point, pieces.size() - 1};
      continue;
    }
    const auto vertex = writer.emit("VERTEX_POINT(''," + entity_ref(write_cartesian_point(writer, p.point)) + ")");
    piece_to(vertex, p.point);
    if (p.seam) writer.seam_splits[{edge, p.seam->first, p.seam->second}] = SeamSplit{vertex, p.point, pieces.size() - 1};
    from = vertex;
    from_point = p.point;
  }
  piece_to(vertices.second, written.ends.second);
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
  // Pieces split where seams cross the edge are written with its 3D curve alone.
  const auto cuts = seam_cuts(writer, edge);
  EdgeCurve geometry = curve;
  if (cuts.empty()) {
    if (const auto surface_curve = write_surface_curve(writer, edge, curve, written)) geometry.entity = *surface_curve;
  }
  if (const auto bends = edge_bend_cuts(writer, edge, written); !cuts.empty() || !bends.empty()) {
    auto pieces = split_edge(writer, edge_index, cuts, bends, {start_vertex, end_vertex}, geometry, written);
    writer.edge_entities.emplace(edge_index, pieces.front());
    if (pieces.size() > 1) writer.edge_pieces.emplace(edge_index, std::move(pieces));
    return writer.edge_entities.at(edge_index);
  }
  const auto number = emit_edge_curve(writer, start_vertex, end_vertex, geometry);
  writer.edge_entities.emplace(edge_index, number);
  writer.written_edges.emplace(number, written);
  return number;
}

}  // namespace tessora::xt
