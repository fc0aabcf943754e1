#include "xt/face_writer.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>

#include "geometry/surface_projection.hpp"

#include "xt/curve_parameters.hpp"
#include "xt/curve_writer.hpp"
#include "xt/decode.hpp"
#include "xt/edge_checks.hpp"
#include "xt/edge_writer.hpp"
#include "xt/loop_seams.hpp"
#include "xt/offset_sections.hpp"
#include "xt/revolution_surfaces.hpp"
#include "xt/shell_bounds.hpp"
#include "xt/slit_loops.hpp"
#include "xt/special_faces.hpp"
#include "xt/sphere_axes.hpp"
#include "xt/step_soundness.hpp"
#include "xt/styles.hpp"
#include "xt/surface_writer.hpp"
#include "xt/topology.hpp"
#include "xt/turn_splits.hpp"

namespace tessora::xt {
namespace {

Error face_error(std::int64_t key, const Error& inner) {
  return Error(inner.kind(), "face " + std::to_string(key) + ": " + inner.message());
}

std::uint64_t vertex_at(BodyWriter& writer, const Vec3& p) {
  return writer.emit("VERTEX_POINT(''," + entity_ref(write_cartesian_point(writer, p)) + ")");
}

std::uint64_t closed_edge(BodyWriter& writer, std::uint64_t from, std::uint64_t to, std::uint64_t curve) {
  return writer.emit("EDGE_CURVE(''," + entity_ref(from) + "," + entity_ref(to) + "," + entity_ref(curve) + ",.T.)");
}

// The oriented edges of a fin: its edge's EDGE_CURVEs in the fin's direction (one, unless seams
// split the edge), or those of the edge merged with it. They go to `edges` too.
Result<std::vector<OrientedEdge>> fin_run(BodyWriter& writer, const Node& fin, std::vector<std::uint64_t>& edges) {
  std::uint32_t index = field_pointer(fin, "edge");
  bool forward = !reversed_sense(fin);
  if (const auto merged = merged_edge(writer, index)) {
    index = merged->edge;
    forward = forward != merged->reversed;
  }
  auto edge = write_edge(writer, index);
  if (!edge) return std::move(edge).error();
  std::vector<OrientedEdge> run;
  if (const auto pieces = writer.edge_pieces.find(index); pieces != writer.edge_pieces.end()) {
    for (const std::uint64_t piece : pieces->second) run.push_back({piece, forward});
    if (!forward) std::reverse(run.begin(), run.end());
  } else {
    run.push_back({*edge, forward});
  }
  for (const OrientedEdge& e : run) edges.push_back(e.edge_curve);
  return run;
}

// The oriented edges of a loop round the axis, run from the seam's split of its crossed edge
// round to there again.
Result<std::vector<OrientedEdge>> loop_from_seam(BodyWriter& writer, const std::vector<const Node*>& fins,
                                                 const SeamCrossing& crossing, const SeamSplit& split,
                                                 std::vector<std::uint64_t>& edges) {
  std::vector<std::vector<OrientedEdge>> runs;
  for (const Node* fin : fins) {
    auto run = fin_run(writer, *fin, edges);
    if (!run) return std::move(run).error();
    runs.push_back(std::move(*run));
  }
  const std::vector<OrientedEdge>& crossed = runs[crossing.fin];
  const std::size_t at = crossing.at_vertex                  ? 0
                         : reversed_sense(*fins[crossing.fin]) ? crossed.size() - 1 - split.after_piece
                                                               : split.after_piece + 1;
  std::vector<OrientedEdge> out(crossed.begin() + static_cast<std::ptrdiff_t>(at), crossed.end());
  for (std::size_t k = 1; k < runs.size(); ++k) {
    const auto& run = runs[(crossing.fin + k) % runs.size()];
    out.insert(out.end(), run.begin(), run.end());
  }
  out.insert(out.end(), crossed.begin(), crossed.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

// Where a face's seam meets one of its loops: the vertex it passes through, or the split of the
// edge it crosses, once that edge is written; none when the edge was not split there.
Result<std::optional<SeamSplit>> seam_split(BodyWriter& writer, const Node& face, const std::vector<const Node*>& fins,
                                            const SeamCrossing& crossing, std::size_t index) {
  if (crossing.at_vertex) {
    const std::uint32_t index = field_pointer(*fins[(crossing.fin + fins.size() - 1) % fins.size()], "vertex");
    auto vertex = write_vertex(writer, index);
    if (!vertex) return std::move(vertex).error();
    return std::optional(SeamSplit{*vertex, crossing.estimate, 0});
  }
  auto written = write_edge(writer, crossing.edge);
  if (!written) return std::move(written).error();
  const auto split = writer.seam_splits.find({crossing.edge, face.index, index});
  if (split == writer.seam_splits.end()) return std::optional<SeamSplit>();
  return std::optional(split->second);
}

// The seam's EDGE_CURVE from its crossing of the first loop to that of the second: a line along a
// cylinder or cone, else the arc of the meridian circle that runs into the face from the first
// loop, on the side to its left.
std::uint64_t write_seam_edge(BodyWriter& writer, const SeamEdge& seam, int first_turn, const SeamSplit& from,
                              const SeamSplit& to, bool same_sense) {
  Curve curve;
  bool sense = true;
  if (seam.meridian) {
    const auto& [centre, radius] = *seam.meridian;
    curve.form = Curve::Circle{Frame{centre, seam.frame.x.cross(seam.frame.z), seam.frame.x}, radius};
    // The circle runs with the second parameter (up from the outer equator); a face lies on that
    // side of a loop that goes round with the angle and runs with its surface's normal.
    sense = (first_turn > 0) == same_sense;
  } else if (auto along = seam.curve ? seam.curve(from.point, to.point) : std::nullopt) {
    curve = std::move(*along);
  } else {
    curve.form = Curve::Line{from.point, (1 / (to.point - from.point).length()) * (to.point - from.point)};
  }
  const auto number = write_curve(writer, curve);
  return writer.emit("EDGE_CURVE(''," + entity_ref(from.vertex) + "," + entity_ref(to.vertex) + "," + entity_ref(number) +
                     "," + (sense ? ".T." : ".F.") + ")");
}

// The seam line written into a face on a cylinder or cone, between its splits, noted as the body's
// fault where an edge of the face crosses it (seam_line_crossing).
void note_crossed_seam(BodyWriter& writer, const Node& face, const FaceSeam& seam,
                       std::pair<const SeamSplit*, const SeamSplit*> splits, const std::vector<std::uint64_t>& edges) {
  const Frame& frame = seam.edge->frame;
  const double a = (splits.first->point - frame.origin).dot(frame.z);
  const double b = (splits.second->point - frame.origin).dot(frame.z);
  for (const std::uint64_t number : edges) {
    const auto edge = writer.written_edges.find(number);
    if (edge == writer.written_edges.end()) continue;
    const auto curve = writer.curve_geometry.find(edge->second.curve);
    if (curve == writer.curve_geometry.end()) continue;
    const auto& [start, end] = edge->second.ends;
    const auto stretch = edge_stretch(curve->second, edge->second.same_sense ? PointPair{start, end} : PointPair{end, start});
    if (!stretch) continue;
    if (const auto at = seam_line_crossing(curve->second, *stretch, frame, std::min(a, b), std::max(a, b))) {
      writer.note_fault("the seam written into face " + std::to_string(node_key(face)) + " is crossed by edge " +
                        std::to_string(edge->second.key) + " near " + at->debug_text());
      return;
    }
  }
}

// Every loop of the face (face_loops), one bound each, but for the two loops round the axis of a
// face with a seam edge: one bound of both, joined by the seam run both ways. The EDGE_CURVEs of the
// loops go to `edges`.
Result<std::vector<std::string>> write_bounds(BodyWriter& writer, const Node& face, bool same_sense,
                                              std::vector<std::uint64_t>& edges,
                                              std::vector<std::vector<OrientedEdge>>& edge_loops) {
  auto loops = face_loops(*writer.file, face);
  if (!loops) return std::move(loops).error();
  // The seam's edges are split as they are written, unless the crossing cannot be placed on
  // them; the face then goes without its seam. A copy: dropping the seam destroys the writer's.
  const std::optional<FaceSeam> planned = face_seam(writer, face);
  const FaceSeam* seam = nullptr;
  std::pair<const SeamSplit*, const SeamSplit*> splits{nullptr, nullptr};
  std::pair<std::optional<SeamSplit>, std::optional<SeamSplit>> found;
  if (planned && planned->edge && planned->crossings.size() == 2) {
    auto first = seam_split(writer, face, (*loops)[planned->crossings[0].loop], planned->crossings[0], 0);
    if (!first) return std::move(first).error();
    auto second = seam_split(writer, face, (*loops)[planned->crossings[1].loop], planned->crossings[1], 1);
    if (!second) return std::move(second).error();
    found = {std::move(*first), std::move(*second)};
    if (found.first && found.second) {
      seam = &*planned;
      splits = {&*found.first, &*found.second};
    }
  }
  std::vector<std::string> bounds;
  std::vector<OrientedEdge> held;  // the first loop of the seam, run from it
  for (std::size_t i = 0; i < loops->size(); ++i) {
    const auto& fins = (*loops)[i];
    if (loop_bounds_nothing(writer, field_pointer(*fins[0], "loop"))) continue;
    std::uint64_t loop_number = 0;
    if (fins.size() == 1 && field_pointer(*fins[0], "edge") == 0) {
      auto vertex = write_vertex(writer, field_pointer(*fins[0], "vertex"));
      if (!vertex) return std::move(vertex).error();
      loop_number = writer.emit("VERTEX_LOOP(''," + entity_ref(*vertex) + ")");
    } else {
      std::vector<std::string> refs;
      if (seam && i == seam->crossings[0].loop) {
        auto run = loop_from_seam(writer, fins, seam->crossings[0], *splits.first, edges);
        if (!run) return std::move(run).error();
        held = std::move(*run);
        continue;
      }
      if (seam && i == seam->crossings[1].loop) {
        auto run = loop_from_seam(writer, fins, seam->crossings[1], *splits.second, edges);
        if (!run) return std::move(run).error();
        const auto seam_edge =
            write_seam_edge(writer, *seam->edge, seam->crossings[0].turn, *splits.first, *splits.second, same_sense);
        std::vector<OrientedEdge> oriented = std::move(held);
        oriented.push_back({seam_edge, true});
        oriented.insert(oriented.end(), run->begin(), run->end());
        oriented.push_back({seam_edge, false});
        refs = oriented_edge_refs(writer, oriented);
        edge_loops.push_back(std::move(oriented));
      } else {
        std::vector<OrientedEdge> oriented;
        for (const Node* fin : fins) {
          auto run = fin_run(writer, *fin, edges);
          if (!run) return std::move(run).error();
          for (auto& ref : oriented_edge_refs(writer, *run)) refs.push_back(std::move(ref));
          oriented.insert(oriented.end(), run->begin(), run->end());
        }
        edge_loops.push_back(std::move(oriented));
      }
      loop_number = writer.emit("EDGE_LOOP('',(" + join_texts(refs) + "))");
    }
    bounds.push_back(entity_ref(writer.emit("FACE_BOUND(''," + entity_ref(loop_number) + ",.T.)")));
  }
  if (seam && !seam->edge->meridian && !seam->edge->curve) note_crossed_seam(writer, face, *seam, splits, edges);
  return bounds;
}

// One ADVANCED_FACE's bounds, with its EDGE_CURVEs (each once) and edge loops for the check of
// its edges.
struct FaceBounds {
  std::vector<std::string> bounds;
  std::vector<std::uint64_t> edges;
  std::vector<std::vector<OrientedEdge>> loops;
};

// The faces a face cut per turn is written as (turn_splits.hpp). Its edges are written first,
// which splits them at the crossings; none when a crossing could not be split on its edge (the
// plan was dropped then) and the face is written whole.
Result<std::optional<std::vector<FaceBounds>>> write_turn_pieces(BodyWriter& writer, const Node& face,
                                                                 const TurnPlan& plan) {
  auto loops = face_loops(*writer.file, face);
  if (!loops) return std::move(loops).error();
  std::vector<std::vector<OrientedEdge>> runs(loops->size());  // each loop's edges in its order
  std::vector<std::vector<std::size_t>> offsets(loops->size());  // where each fin's edges start there
  std::vector<std::uint64_t> unused;
  for (std::size_t i = 0; i < loops->size(); ++i) {
    for (const Node* fin : (*loops)[i]) {
      offsets[i].push_back(runs[i].size());
      auto run = fin_run(writer, *fin, unused);
      if (!run) return std::move(run).error();
      runs[i].insert(runs[i].end(), run->begin(), run->end());
    }
    offsets[i].push_back(runs[i].size());
  }
  if (const auto kept = writer.turn_plans.find(face.index); kept == writer.turn_plans.end() || !kept->second) {
    return std::optional<std::vector<FaceBounds>>();
  }
  // Each crossing's place in its loop's edges: that of the first edge after it.
  const std::size_t n = plan.crossings.size();
  std::vector<std::size_t> place(n);
  std::vector<SeamSplit> splits;
  for (std::size_t c = 0; c < n; ++c) {
    const TurnCrossing& x = plan.crossings[c];
    const auto split = writer.seam_splits.find({x.edge, face.index, c});
    if (split == writer.seam_splits.end()) return std::optional<std::vector<FaceBounds>>();
    splits.push_back(split->second);
    const std::size_t from = offsets[x.loop][x.fin], count = offsets[x.loop][x.fin + 1] - from;
    const std::size_t after = split->second.after_piece;
    place[c] = (from + (reversed_sense(*(*loops)[x.loop][x.fin]) ? count - 1 - after : after + 1)) % runs[x.loop].size();
  }
  // The seam between two paired crossings, written once, up its line.
  std::map<std::size_t, std::uint64_t> seams;
  const auto seam = [&](std::size_t from, std::size_t to) {
    const bool up = plan.crossings[from].along < plan.crossings[to].along;
    const std::size_t low = up ? from : to, high = up ? to : from;
    auto it = seams.find(low);
    if (it == seams.end()) {
      const SeamSplit& a = splits[low];
      const SeamSplit& b = splits[high];
      auto along = plan.seam_curve ? plan.seam_curve(a.point, b.point) : std::nullopt;
      if (!along) along = Curve{Curve::Line{a.point, (1 / (b.point - a.point).length()) * (b.point - a.point)}};
      const auto curve = write_curve(writer, *along);
      const auto edge = writer.emit("EDGE_CURVE(''," + entity_ref(a.vertex) + "," + entity_ref(b.vertex) + "," +
                                    entity_ref(curve) + ",.T.)");
      writer.written_edges.emplace(edge, WrittenEdge{curve, {a.point, b.point}, true, 0, 0});
      it = seams.emplace(low, edge).first;
    }
    return OrientedEdge{it->second, up};
  };
  std::vector<FaceBounds> out;
  for (const TurnPlan::Piece& piece : plan.pieces) {
    FaceBounds written;
    std::vector<OrientedEdge> cut;
    for (const std::size_t c : piece.starts) {
      const std::size_t to = plan.next[c];
      const auto& run = runs[plan.crossings[c].loop];
      const std::size_t m = run.size();
      std::size_t count = (place[to] + m - place[c]) % m;
      if (count == 0 && to == c) count = m;
      for (std::size_t k = 0; k < count; ++k) {
        cut.push_back(run[(place[c] + k) % m]);
        written.edges.push_back(cut.back().edge_curve);
      }
      cut.push_back(seam(to, plan.partner[to]));
    }
    std::vector<std::vector<OrientedEdge>> bounds{std::move(cut)};
    for (const std::size_t i : piece.loops) {
      bounds.push_back(runs[i]);
      for (const OrientedEdge& e : runs[i]) written.edges.push_back(e.edge_curve);
    }
    for (auto& bound : bounds) {
      const auto loop = writer.emit("EDGE_LOOP('',(" + join_texts(oriented_edge_refs(writer, bound)) + "))");
      written.bounds.push_back(entity_ref(writer.emit("FACE_BOUND(''," + entity_ref(loop) + ",.T.)")));
      written.loops.push_back(std::move(bound));
    }
    out.push_back(std::move(written));
  }
  return std::optional(std::move(out));
}

// The B-spline profile of a spun surface that is no analytic one, turned about the axis to the
// vertex of a rim that goes round it: the written surface's seam then runs through the rim's
// vertex, where the rim's circle starts. Open CASCADE granted a dome's rim that crossed the seam
// of its B-spline surface 0.02 mm. Unchanged when no face on the surface has such a rim.
void turn_spun_seam(BodyWriter& writer, std::uint32_t surface_index, Surface::Spun& spun) {
  auto* profile = std::get_if<Curve::Nurbs>(&spun.profile.form);
  if (!profile || profile->control_points.empty()) return;
  const auto analytic = spun_as_analytic(spun.profile, spun.axis_point, spun.axis);
  if (!analytic || *analytic) return;
  const auto start = profile->control_points.front().to_point();
  if (!start) return;
  const Vec3 out = *start - spun.axis_point;
  const Vec3 radial = out - out.dot(spun.axis) * spun.axis;
  if (!(radial.length() > 1e-9)) return;
  const Frame frame{spun.axis_point, spun.axis, (1 / radial.length()) * radial};
  const TransmitFile& file = *writer.file;
  for (const Node* face : faces_on_surface(writer, surface_index)) {
    for (const Node* loop : node_chain(file, field_pointer(*face, "loop"), "next")) {
      const LoopFins ring = loop_fins(file, *loop);
      if (ring.broken || ring.fins.size() != 1) continue;
      auto vertex = vertex_point(file, field_pointer(*ring.fins[0], "vertex"));
      if (!vertex || loop_sweep(frame, loop_points(file, ring.fins))) continue;
      const double angle = frame_angle(frame, 1, 1, *vertex);
      if (!std::isfinite(angle) || std::fabs(angle) < 1e-12) return;
      const double c = std::cos(angle), sn = std::sin(angle);
      for (Vec4& h : profile->control_points) {
        const Vec3 q = Vec3{h.x / h.w, h.y / h.w, h.z / h.w} - frame.origin;
        const Vec3 along = q.dot(frame.z) * frame.z;
        const Vec3 turned = frame.origin + along + c * (q - along) + sn * frame.z.cross(q);
        h = Vec4{turned.x * h.w, turned.y * h.w, turned.z * h.w, h.w};
      }
      return;
    }
  }
}

// The angle at which to put the seam of a surface about its axis: the middle of the widest gap
// between the loops of the faces on it that do not go round the axis, when the present seam
// (angle 0) runs through such a loop of a band, a face with two or more loops round the axis.
// A reader cuts a band open along a seam of its own, and Open CASCADE then found the band's
// loops not closed (a printed cone with windows and 18 holes, at every seam but one clear of
// them all). None when the seam crosses no loop of a band or no gap is left.
std::optional<double> seam_angle(BodyWriter& writer, std::uint32_t surface_index, const Frame& frame) {
  const TransmitFile& file = *writer.file;
  std::vector<std::pair<double, double>> sweeps;
  bool crossed = false;
  for (const Node* face : faces_on_surface(writer, surface_index)) {
    const Node& node = *face;
    int round = 0;
    bool crossed_here = false;
    for (const Node* loop : node_chain(file, field_pointer(node, "loop"), "next")) {
      const auto sweep = loop_sweep(frame, loop_points(file, loop_fins(file, *loop).fins));
      if (!sweep) {
        ++round;
        continue;
      }
      if (sweep->second - sweep->first >= kFullTurn) return std::nullopt;
      const double k = std::ceil(sweep->first / kFullTurn);
      if (sweep->first < k * kFullTurn - 1e-9 && k * kFullTurn + 1e-9 < sweep->second) crossed_here = true;
      const double lo = sweep->first - std::floor(sweep->first / kFullTurn) * kFullTurn;
      sweeps.emplace_back(lo, lo + (sweep->second - sweep->first));
    }
    crossed = crossed || (crossed_here && round >= 2);
  }
  if (!crossed) return std::nullopt;
  return widest_gap_middle(std::move(sweeps), kFullTurn);
}

// The angle at which to put the seam of a surface about its axis when the present seam (angle 0)
// crosses a loop of a face on it that goes round the axis more than once (a tennis ball's seam
// turns back and forth about the axis through its faces): one whose half-plane each loop round
// the axis crosses once and no other loop crosses. Open CASCADE runs a seam of its own from such
// a loop to the pole or the other loop, and split a face whose loop met it three times into the
// face and two slivers. None when no loop is crossed so, or no angle is clear.
std::optional<double> single_crossing_seam_angle(BodyWriter& writer, std::uint32_t surface_index, const Frame& frame) {
  const TransmitFile& file = *writer.file;
  // Each loop's points' angles about the axis, traced densely for a loop round the axis.
  std::vector<std::vector<double>> angles;
  std::vector<bool> round;
  bool crossed = false;
  for (const Node* face : faces_on_surface(writer, surface_index)) {
    for (const Node* loop : node_chain(file, field_pointer(*face, "loop"), "next")) {
      const auto fins = loop_fins(file, *loop).fins;
      auto points = loop_points(file, fins);
      round.push_back(!loop_sweep(frame, points));
      if (round.back()) points = dense_loop_points(file, fins);
      angles.emplace_back();
      for (const Vec3& p : points) {
        const double a = frame_angle(frame, 1, 1, p);
        if (!std::isfinite(a)) return std::nullopt;
        angles.back().push_back(a);
      }
      crossed = crossed || (round.back() && half_plane_crossings(angles.back(), 0) > 1);
    }
  }
  if (!crossed) return std::nullopt;
  return clear_seam_angle(angles, round, {}, 0);
}

// True when a vertex of a face on the surface lies on the axis of the frame.
bool reaches_axis(BodyWriter& writer, std::uint32_t surface_index, const Frame& frame) {
  const TransmitFile& file = *writer.file;
  for (const Node* face : faces_on_surface(writer, surface_index)) {
    for (const Node* loop : node_chain(file, field_pointer(*face, "loop"), "next")) {
      for (const Node* fin : loop_fins(file, *loop).fins) {
        const auto vertex = vertex_point(file, field_pointer(*fin, "vertex"));
        if (!vertex) continue;
        const Vec3 d = *vertex - frame.origin;
        if ((d - d.dot(frame.z) * frame.z).length() <= 1e-6) return true;
      }
    }
  }
  return false;
}

}  // namespace

Result<std::uint64_t> write_closed_surface_loop(BodyWriter& writer, const Surface& surface, bool same_sense) {
  std::vector<OrientedEdge> edges;
  if (const auto* sphere = std::get_if<Surface::Sphere>(&surface.form)) {
    const Frame& f = sphere->frame;
    const double r = sphere->radius;
    const auto south = vertex_at(writer, f.origin - r * f.z);
    const auto north = vertex_at(writer, f.origin + r * f.z);
    const auto meridian = write_curve(writer, Curve{Curve::Circle{Frame{f.origin, f.x.cross(f.z), f.x}, r}});
    const auto seam = closed_edge(writer, south, north, meridian);
    edges = {{seam, true}, {seam, false}};
  } else if (const auto* torus = std::get_if<Surface::Torus>(&surface.form)) {
    if (torus->major < 0) return xt_error("a whole lemon torus face (no edges) is not read yet");
    const Frame& f = torus->frame;
    const auto v = vertex_at(writer, f.origin + (torus->major + torus->minor) * f.x);
    const auto equator_curve = write_curve(writer, Curve{Curve::Circle{f, torus->major + torus->minor}});
    const auto equator = closed_edge(writer, v, v, equator_curve);
    const auto meridian_curve =
        write_curve(writer, Curve{Curve::Circle{Frame{f.origin + torus->major * f.x, f.x.cross(f.z), f.x}, torus->minor}});
    const auto meridian = closed_edge(writer, v, v, meridian_curve);
    edges = {{equator, true}, {meridian, true}, {equator, false}, {meridian, false}};
  } else {
    return xt_error("a face with no loop is not a whole sphere or torus, which is not read yet");
  }
  if (!same_sense) {
    std::reverse(edges.begin(), edges.end());
    for (OrientedEdge& e : edges) e.sense = !e.sense;
  }
  return writer.emit("EDGE_LOOP('',(" + join_texts(oriented_edge_refs(writer, edges)) + "))");
}

Result<WrittenSurface> write_face_surface(BodyWriter& writer, const Node& face) {
  const TransmitFile& file = *writer.file;
  const std::uint32_t surface_index = field_pointer(face, "surface");
  const Node* surface_node = node_by_index(file, surface_index);
  if (!surface_node) return xt_error("the surface of a face " + std::to_string(surface_index) + " is missing");
  if (surface_node->type_name() == "BLENDED_EDGE") {
    // Written anew for every face: its loft covers only the face's stretch of the blend.
    auto blend = write_blend_face_surface(writer, face, *surface_node);
    if (blend) writer.surfaces.push_back(*blend);
    return blend;
  }
  if (const auto slot = writer.surface_slots.find(surface_index); slot != writer.surface_slots.end()) {
    return writer.surfaces[slot->second];
  }
  WrittenSurface surface;
  {
    auto decoded = read_surface(file, *surface_node, 0);
    if (!decoded) return std::move(decoded).error();
    place_sphere_axis(writer, surface_index, *decoded);
    if (Frame* frame = revolved_frame(*decoded)) {
      // Faces cut per turn have their seams where the surface has its own; other faces agree
      // on a seam direction or leave the seam to seam_angle.
      std::optional<double> angle = turn_seam_angle(writer, surface_index);
      if (!angle) {
        const auto seam = face_seam_direction(writer, surface_index);
        if (seam) frame->x = *seam;
        angle = seam_angle(writer, surface_index, *frame);
        // Seams written into faces stay where they were placed clear of their loops.
        if (!angle && !seam) angle = single_crossing_seam_angle(writer, surface_index, *frame);
      }
      if (angle) {
        frame->x = std::cos(*angle) * frame->x + std::sin(*angle) * frame->y();
      }
    }
    if (const ClosedSurface& closed = closed_surface(writer, surface_index); closed.turned) decoded = *closed.surface;
    if (auto* offset = std::get_if<Surface::Offset>(&decoded->form)) {
      cut_offset_section(writer, surface_index, *offset);
      reach_faces(writer, faces_on_surface(writer, surface_index), *offset);
    }
    if (auto* spun = std::get_if<Surface::Spun>(&decoded->form)) turn_spun_seam(writer, surface_index, *spun);
    if (const auto* torus = std::get_if<Surface::Torus>(&decoded->form);
        torus && torus->major > 0 && torus->major < torus->minor && reaches_axis(writer, surface_index, torus->frame)) {
      // An apple whose faces reach the axis: a TOROIDAL_SURFACE puts the points on the axis at
      // an inner parameter, where readers make no pole, and Open CASCADE lost a vertex loop at
      // the apex. Written as the spin of its outer arc, the apex is where the profile ends.
      auto spun = crossing_torus_as_spun(torus->frame, torus->major, torus->minor);
      if (!spun) return std::move(spun).error();
      decoded = std::move(spun);
    }
    if (auto special = special_spun_surface(file, *surface_node, *decoded)) {
      if (!*special) return std::move(*special).error();
      surface = write_bspline_surface(writer, **special);
    } else {
      auto written = write_surface(writer, *decoded);
      if (!written) return written;
      surface = *written;
    }
  }
  writer.surfaces.push_back(surface);
  writer.surface_slots.emplace(surface_index, writer.surfaces.size() - 1);
  return surface;
}

Result<std::vector<std::uint64_t>> write_face(BodyWriter& writer, const Node& face) {
  const TransmitFile& file = *writer.file;
  const std::int64_t key = node_key(face);
  auto written_surface = write_face_surface(writer, face);
  if (!written_surface) return face_error(key, written_surface.error());
  const WrittenSurface surface = *written_surface;
  const Node* surface_node = node_by_index(file, field_pointer(face, "surface"));

  const bool face_forward = !reversed_sense(face);
  const bool surface_forward = !reversed_sense(*surface_node);
  const bool same_sense = !(face_forward ^ surface_forward ^ surface.reversed);

  std::vector<FaceBounds> pieces;
  // A copy: writing the edges may drop the kept plan.
  if (const std::optional<TurnPlan> plan = turn_plan(writer, face)) {
    auto cut = write_turn_pieces(writer, face, *plan);
    if (!cut) return face_error(key, cut.error());
    if (*cut) pieces = std::move(**cut);
  }
  if (pieces.empty()) {
    FaceBounds whole;
    auto bounds = write_bounds(writer, face, same_sense, whole.edges, whole.loops);
    if (!bounds) return face_error(key, bounds.error());
    whole.bounds = std::move(*bounds);
    pieces.push_back(std::move(whole));
  }
  std::vector<std::uint64_t> numbers;
  for (FaceBounds& piece : pieces) {
    check_edges_on_surface(writer, piece.edges, surface.entity, key, std::move(piece.loops), same_sense);
    if (piece.bounds.empty()) {
      auto decoded = read_surface(file, *surface_node, 0);
      if (!decoded) return face_error(key, decoded.error());
      // A whole spun circle is written as the torus or sphere it is, and bounded as one.
      if (const auto* spun = std::get_if<Surface::Spun>(&decoded->form)) {
        auto analytic = spun_as_analytic(spun->profile, spun->axis_point, spun->axis);
        if (analytic && *analytic) decoded = std::move((*analytic)->surface);
      }
      auto loop = write_closed_surface_loop(writer, *decoded, same_sense);
      if (!loop) return face_error(key, loop.error());
      piece.bounds.push_back(entity_ref(writer.emit("FACE_OUTER_BOUND(''," + entity_ref(*loop) + ",.T.)")));
    }
    const auto number = writer.emit("ADVANCED_FACE('',(" + join_texts(piece.bounds) + ")," + entity_ref(surface.entity) +
                                    "," + (same_sense ? ".T." : ".F.") + ")");
    writer.faces.push_back({number, key});
    if (const auto colour = attribute_colour(file, face, "SDL/TYSA_COLOUR")) write_styled_item(writer, number, *colour);
    numbers.push_back(number);
  }
  return numbers;
}

}  // namespace tessora::xt
