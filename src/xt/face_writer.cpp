#include "xt/face_writer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <unordered_set>

#include "base/number_format.hpp"

#include "xt/curve_writer.hpp"
#include "xt/decode.hpp"
#include "xt/edge_writer.hpp"
#include "xt/revolution_surfaces.hpp"
#include "xt/shell_bounds.hpp"
#include "xt/special_faces.hpp"
#include "xt/step_soundness.hpp"
#include "xt/styles.hpp"
#include "xt/surface_writer.hpp"
#include "xt/topology.hpp"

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

// Every loop of the face in ring order: each loop once, ending at 0 or a missing node. The
// EDGE_CURVEs of the loops go to `edges`.
Result<std::vector<std::string>> write_bounds(BodyWriter& writer, const Node& face, std::vector<std::uint64_t>& edges) {
  std::vector<std::string> bounds;
  for (const Node* loop : node_chain(*writer.file, field_pointer(face, "loop"), "next")) {
    const LoopFins ring = loop_fins(*writer.file, *loop);
    if (ring.broken) return xt_error("loop " + std::to_string(loop->index) + " is not a closed ring of fins");
    // A STEP edge loop needs at least one edge, and readers crash on an empty one.
    if (ring.fins.empty()) return xt_error("loop " + std::to_string(loop->index) + " has no fins");
    std::uint64_t loop_number = 0;
    if (ring.fins.size() == 1 && field_pointer(*ring.fins[0], "edge") == 0) {
      auto vertex = write_vertex(writer, field_pointer(*ring.fins[0], "vertex"));
      if (!vertex) return std::move(vertex).error();
      loop_number = writer.emit("VERTEX_LOOP(''," + entity_ref(*vertex) + ")");
    } else {
      std::vector<std::string> refs;
      refs.reserve(ring.fins.size());
      for (const Node* fin : ring.fins) {
        auto edge = write_edge(writer, field_pointer(*fin, "edge"));
        if (!edge) return std::move(edge).error();
        edges.push_back(*edge);
        const OrientedEdge oriented{*edge, !reversed_sense(*fin)};
        refs.push_back(oriented_edge_refs(writer, std::span(&oriented, 1)).front());
      }
      loop_number = writer.emit("EDGE_LOOP('',(" + join_texts(refs) + "))");
    }
    bounds.push_back(entity_ref(writer.emit("FACE_BOUND(''," + entity_ref(loop_number) + ",.T.)")));
  }
  return bounds;
}

// Notes as the body's fault the first edge of a face whose curve a reader would not find on the
// face's surface: it builds the edge's curve on the surface by projection, and an edge away from
// the surface leaves it no curve there, or a wrong one. The bound takes in what the body itself
// allows: the deviation of fitted curves and the tolerances of the edge and its vertices.
void check_edges_on_surface(BodyWriter& writer, std::span<const std::uint64_t> edges, std::uint64_t surface,
                            std::int64_t face_key) {
  if (writer.fault) return;
  const auto geometry = writer.surface_geometry.find(surface);
  if (geometry == writer.surface_geometry.end()) return;
  std::unordered_set<std::uint64_t> checked;
  for (const std::uint64_t number : edges) {
    if (!checked.insert(number).second) continue;
    const auto edge = writer.written_edges.find(number);
    if (edge == writer.written_edges.end()) continue;
    const auto curve = writer.curve_geometry.find(edge->second.curve);
    if (curve == writer.curve_geometry.end()) continue;
    const PointPair& ends = edge->second.ends;
    const auto stray = edge_stray(curve->second, edge->second.same_sense ? ends : PointPair{ends.second, ends.first},
                                  geometry->second);
    if (!stray) continue;
    const double bound = edge_surface_bound(writer.fit_tolerance, edge->second.tolerance);
    if (stray->distance <= bound) continue;
    writer.note_fault("edge " + std::to_string(edge->second.key) + " passes " + format_plain(stray->distance) +
                      " mm off the surface of face " + std::to_string(face_key) + " at " + stray->point.debug_text() +
                      ", beyond the " + format_plain(bound) + " mm it may keep");
    return;
  }
}

constexpr double kTurn = 2 * std::numbers::pi;

// Points around a loop in its order: each fin's edge samples, run towards the fin's vertex (where
// the fin ends), then that vertex.
std::vector<Vec3> loop_points(const TransmitFile& file, const LoopFins& ring) {
  std::vector<Vec3> points;
  for (const Node* fin : ring.fins) {
    std::vector<Vec3> samples;
    if (const Node* edge = node_by_index(file, field_pointer(*fin, "edge"))) samples = edge_sample_points(file, *edge);
    auto vertex = vertex_point(file, field_pointer(*fin, "vertex"));
    if (vertex && samples.size() > 1 &&
        (samples.front() - *vertex).length() < (samples.back() - *vertex).length()) {
      std::reverse(samples.begin(), samples.end());
    }
    points.insert(points.end(), samples.begin(), samples.end());
    if (vertex) points.push_back(*vertex);
  }
  return points;
}

// The stretch of angle about the frame's axis that a loop sweeps, unwrapped from its first point;
// none for a loop that goes round the axis (or has no points), which every seam must cross.
std::optional<std::pair<double, double>> loop_sweep(const Frame& frame, const std::vector<Vec3>& points) {
  if (points.empty()) return std::nullopt;
  const Vec3 y = frame.y();
  const auto angle = [&](const Vec3& p) {
    const Vec3 d = p - frame.origin;
    return std::atan2(d.dot(y), d.dot(frame.x));
  };
  double at = angle(points.front()), previous = at, lo = at, hi = at, start = at;
  for (std::size_t i = 1; i <= points.size(); ++i) {
    const double a = i < points.size() ? angle(points[i]) : start;
    at += std::remainder(a - previous, kTurn);
    previous = a;
    lo = std::min(lo, at);
    hi = std::max(hi, at);
  }
  if (!std::isfinite(at) || std::fabs(at - start) > std::numbers::pi) return std::nullopt;
  return std::make_pair(lo, hi);
}

// The angle at which to put the seam of a surface about its axis: the middle of the widest gap
// between the loops of the faces on it that do not go round the axis, when the present seam
// (angle 0) runs through such a loop of a band, a face with two or more loops round the axis.
// A reader cuts a band open along a seam of its own, and Open CASCADE then found the band's
// loops not closed (a printed cone with windows and 18 holes, at every seam but one clear of
// them all). None when the seam crosses no loop of a band or no gap is left.
std::optional<double> seam_angle(BodyWriter& writer, std::uint32_t surface_index, const Frame& frame) {
  const TransmitFile& file = *writer.file;
  if (!writer.faces_by_surface) {
    auto& faces = writer.faces_by_surface.emplace();
    for (const Node& node : file.nodes) {
      if (node.type_name() == "FACE") faces[field_pointer(node, "surface")].push_back(&node);
    }
  }
  const auto on_surface = writer.faces_by_surface->find(surface_index);
  if (on_surface == writer.faces_by_surface->end()) return std::nullopt;
  std::vector<std::pair<double, double>> sweeps;
  bool crossed = false;
  for (const Node* face : on_surface->second) {
    const Node& node = *face;
    int round = 0;
    bool crossed_here = false;
    for (const Node* loop : node_chain(file, field_pointer(node, "loop"), "next")) {
      const auto sweep = loop_sweep(frame, loop_points(file, loop_fins(file, *loop)));
      if (!sweep) {
        ++round;
        continue;
      }
      if (sweep->second - sweep->first >= kTurn) return std::nullopt;
      const double k = std::ceil(sweep->first / kTurn);
      if (sweep->first < k * kTurn - 1e-9 && k * kTurn + 1e-9 < sweep->second) crossed_here = true;
      const double lo = sweep->first - std::floor(sweep->first / kTurn) * kTurn;
      sweeps.emplace_back(lo, lo + (sweep->second - sweep->first));
    }
    crossed = crossed || (crossed_here && round >= 2);
  }
  if (!crossed) return std::nullopt;
  std::sort(sweeps.begin(), sweeps.end());
  // The widest stretch between the end of the sweeps covered so far and the next one's start,
  // once round (the first sweep again, a turn on, closes the circle); a sweep past a whole turn
  // covers the start of the circle as well.
  double reach = sweeps.front().second, widest = 0, best = 0;
  for (const auto& sweep : sweeps) reach = std::max(reach, sweep.second - kTurn);
  for (std::size_t i = 1; i <= sweeps.size(); ++i) {
    const double next = i < sweeps.size() ? sweeps[i].first : sweeps.front().first + kTurn;
    if (next - reach > widest) {
      widest = next - reach;
      best = reach + widest / 2;
    }
    if (i < sweeps.size()) reach = std::max(reach, sweeps[i].second);
  }
  if (!(widest > 1e-6)) return std::nullopt;
  return best;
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

Result<std::uint64_t> write_face(BodyWriter& writer, const Node& face) {
  const TransmitFile& file = *writer.file;
  const std::int64_t key = node_key(face);
  const std::uint32_t surface_index = field_pointer(face, "surface");
  const Node* surface_node = node_by_index(file, surface_index);
  if (!surface_node) {
    return face_error(key, xt_error("the surface of a face " + std::to_string(surface_index) + " is missing"));
  }

  WrittenSurface surface;
  if (surface_node->type_name() == "BLENDED_EDGE") {
    // Written anew for every face: its loft covers only the face's stretch of the blend.
    auto blend = write_blend_face_surface(writer, face, *surface_node);
    if (!blend) return face_error(key, blend.error());
    surface = *blend;
    writer.surfaces.push_back(surface);
  } else if (const auto slot = writer.surface_slots.find(surface_index); slot != writer.surface_slots.end()) {
    surface = writer.surfaces[slot->second];
  } else {
    auto decoded = read_surface(file, *surface_node, 0);
    if (!decoded) return face_error(key, decoded.error());
    if (Frame* frame = revolved_frame(*decoded)) {
      if (const auto angle = seam_angle(writer, surface_index, *frame)) {
        frame->x = std::cos(*angle) * frame->x + std::sin(*angle) * frame->y();
      }
    }
    if (auto special = special_spun_surface(file, *surface_node, *decoded)) {
      if (!*special) return face_error(key, special->error());
      surface = {write_bspline_surface(writer, **special), false};
    } else {
      auto written = write_surface(writer, *decoded);
      if (!written) return face_error(key, written.error());
      surface = *written;
    }
    writer.surfaces.push_back(surface);
    writer.surface_slots.emplace(surface_index, writer.surfaces.size() - 1);
  }

  const bool face_forward = !reversed_sense(face);
  const bool surface_forward = !reversed_sense(*surface_node);
  const bool same_sense = !(face_forward ^ surface_forward ^ surface.reversed);

  std::vector<std::uint64_t> edges;
  auto bounds = write_bounds(writer, face, edges);
  if (!bounds) return face_error(key, bounds.error());
  check_edges_on_surface(writer, edges, surface.entity, key);
  if (bounds->empty()) {
    auto decoded = read_surface(file, *surface_node, 0);
    if (!decoded) return face_error(key, decoded.error());
    // A whole spun circle is written as the torus or sphere it is, and bounded as one.
    if (const auto* spun = std::get_if<Surface::Spun>(&decoded->form)) {
      auto analytic = spun_as_analytic(spun->profile, spun->axis_point, spun->axis);
      if (analytic && *analytic) decoded = std::move((*analytic)->surface);
    }
    auto loop = write_closed_surface_loop(writer, *decoded, same_sense);
    if (!loop) return face_error(key, loop.error());
    bounds->push_back(entity_ref(writer.emit("FACE_OUTER_BOUND(''," + entity_ref(*loop) + ",.T.)")));
  }
  const auto number = writer.emit("ADVANCED_FACE('',(" + join_texts(*bounds) + ")," + entity_ref(surface.entity) + "," +
                                  (same_sense ? ".T." : ".F.") + ")");
  writer.faces.push_back({number, key});
  if (const auto colour = attribute_colour(file, face, "SDL/TYSA_COLOUR")) write_styled_item(writer, number, *colour);
  return number;
}

}  // namespace tessora::xt
