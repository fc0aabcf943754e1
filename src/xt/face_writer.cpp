#include "xt/face_writer.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <span>
#include <unordered_set>

#include "base/number_format.hpp"
#include "geometry/surface_projection.hpp"

#include "xt/curve_parameters.hpp"
#include "xt/curve_writer.hpp"
#include "xt/decode.hpp"
#include "xt/edge_writer.hpp"
#include "xt/loop_seams.hpp"
#include "xt/revolution_surfaces.hpp"
#include "xt/shell_bounds.hpp"
#include "xt/slit_loops.hpp"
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

// The oriented edges of a fin: its edge's EDGE_CURVEs in the fin's direction (one, unless seams
// split the edge). They go to `edges` too.
Result<std::vector<OrientedEdge>> fin_run(BodyWriter& writer, const Node& fin, std::vector<std::uint64_t>& edges) {
  const std::uint32_t index = field_pointer(fin, "edge");
  auto edge = write_edge(writer, index);
  if (!edge) return std::move(edge).error();
  const bool forward = !reversed_sense(fin);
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
  const std::size_t at =
      reversed_sense(*fins[crossing.fin]) ? crossed.size() - 1 - split.after_piece : split.after_piece + 1;
  std::vector<OrientedEdge> out(crossed.begin() + static_cast<std::ptrdiff_t>(at), crossed.end());
  for (std::size_t k = 1; k < runs.size(); ++k) {
    const auto& run = runs[(crossing.fin + k) % runs.size()];
    out.insert(out.end(), run.begin(), run.end());
  }
  out.insert(out.end(), crossed.begin(), crossed.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

// The seam's EDGE_CURVE from its crossing of the first loop to that of the second: a line along a
// cylinder or cone, else the arc of the meridian circle that runs into the face from the first
// loop, on the side to its left.
std::uint64_t write_seam_edge(BodyWriter& writer, const FaceSeam& seam, const SeamSplit& from, const SeamSplit& to,
                              bool same_sense) {
  Curve curve;
  bool sense = true;
  if (seam.meridian) {
    const auto& [centre, radius] = *seam.meridian;
    curve.form = Curve::Circle{Frame{centre, seam.frame.x.cross(seam.frame.z), seam.frame.x}, radius};
    // The circle runs with the second parameter (up from the outer equator); a face lies on that
    // side of a loop that goes round with the angle and runs with its surface's normal.
    sense = (seam.crossings.first.turn > 0) == same_sense;
  } else {
    curve.form = Curve::Line{from.point, (1 / (to.point - from.point).length()) * (to.point - from.point)};
  }
  const auto number = write_curve(writer, curve);
  return writer.emit("EDGE_CURVE(''," + entity_ref(from.vertex) + "," + entity_ref(to.vertex) + "," + entity_ref(number) +
                     "," + (sense ? ".T." : ".F.") + ")");
}

// Every loop of the face (face_loops), one bound each, but for the two loops round the axis of a
// face with a seam: one bound of both, joined by the seam run both ways. The EDGE_CURVEs of the
// loops go to `edges`.
Result<std::vector<std::string>> write_bounds(BodyWriter& writer, const Node& face, bool same_sense,
                                              std::vector<std::uint64_t>& edges) {
  auto loops = face_loops(*writer.file, face);
  if (!loops) return std::move(loops).error();
  // The seam's edges are split as they are written, unless the crossing cannot be placed on
  // them; the face then goes without its seam.
  const std::optional<FaceSeam>& planned = face_seam(writer, face);
  const FaceSeam* seam = nullptr;
  std::pair<const SeamSplit*, const SeamSplit*> splits{nullptr, nullptr};
  if (planned) {
    for (const std::uint32_t edge : {planned->crossings.first.edge, planned->crossings.second.edge}) {
      auto written = write_edge(writer, edge);
      if (!written) return std::move(written).error();
    }
    const auto first = writer.seam_splits.find({planned->crossings.first.edge, face.index});
    const auto second = writer.seam_splits.find({planned->crossings.second.edge, face.index});
    if (planned && first != writer.seam_splits.end() && second != writer.seam_splits.end()) {
      seam = &*planned;
      splits = {&first->second, &second->second};
    }
  }
  std::vector<std::string> bounds;
  std::vector<OrientedEdge> held;  // the first loop of the seam, run from it
  for (std::size_t i = 0; i < loops->size(); ++i) {
    const auto& fins = (*loops)[i];
    if (is_slit_loop(writer, field_pointer(*fins[0], "loop"))) continue;
    std::uint64_t loop_number = 0;
    if (fins.size() == 1 && field_pointer(*fins[0], "edge") == 0) {
      auto vertex = write_vertex(writer, field_pointer(*fins[0], "vertex"));
      if (!vertex) return std::move(vertex).error();
      loop_number = writer.emit("VERTEX_LOOP(''," + entity_ref(*vertex) + ")");
    } else {
      std::vector<std::string> refs;
      if (seam && i == seam->crossings.first.loop) {
        auto run = loop_from_seam(writer, fins, seam->crossings.first, *splits.first, edges);
        if (!run) return std::move(run).error();
        held = std::move(*run);
        continue;
      }
      if (seam && i == seam->crossings.second.loop) {
        auto run = loop_from_seam(writer, fins, seam->crossings.second, *splits.second, edges);
        if (!run) return std::move(run).error();
        const auto seam_edge = write_seam_edge(writer, *seam, *splits.first, *splits.second, same_sense);
        std::vector<OrientedEdge> oriented = std::move(held);
        oriented.push_back({seam_edge, true});
        oriented.insert(oriented.end(), run->begin(), run->end());
        oriented.push_back({seam_edge, false});
        refs = oriented_edge_refs(writer, oriented);
      } else {
        for (const Node* fin : fins) {
          auto run = fin_run(writer, *fin, edges);
          if (!run) return std::move(run).error();
          for (auto& ref : oriented_edge_refs(writer, *run)) refs.push_back(std::move(ref));
        }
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
    writer.widest_edge_gap = std::fmax(writer.widest_edge_gap.value_or(0), stray->distance);
    const double bound = edge_surface_bound(writer.fit_tolerance, edge->second.tolerance);
    if (stray->distance <= bound) continue;
    writer.note_fault("edge " + std::to_string(edge->second.key) + " passes " + format_plain(stray->distance) +
                      " mm off the surface of face " + std::to_string(face_key) + " at " + stray->point.debug_text() +
                      ", beyond the " + format_plain(bound) + " mm it may keep");
    return;
  }
}

// Where the seam of a surface closed in one parameter over [a, b] is moved to for the loops of
// the faces on it, `parameter` giving a point's parameter: to the vertex of a loop of one closed
// edge round the surface (a cap's rim, whose edge starts at its vertex), else, when the seam runs
// through a loop, to the middle of the widest gap between the loops on the surface. None when it
// stays.
std::optional<double> seam_start(BodyWriter& writer, std::uint32_t surface_index, std::pair<double, double> closed,
                                 const std::function<std::optional<double>(const Vec3&)>& parameter) {
  const auto [a, b] = closed;
  const double period = b - a;
  const TransmitFile& file = *writer.file;
  std::vector<std::pair<double, double>> sweeps;
  bool crossed = false;
  for (const Node* face : faces_on_surface(writer, surface_index)) {
    for (const Node* loop : node_chain(file, field_pointer(*face, "loop"), "next")) {
      const LoopFins ring = loop_fins(file, *loop);
      if (ring.broken) return std::nullopt;
      // The parameters of the loop's points, unwrapped from the first, and back to it.
      const auto stretch = loop_stretch(loop_points(file, ring.fins), period, parameter);
      if (!stretch) return std::nullopt;
      const double lo = stretch->lo, hi = stretch->hi;
      if (std::fabs(stretch->turned) > period / 2) {
        // Round the surface: a rim of one edge puts the seam at its vertex.
        if (ring.fins.size() != 1) continue;
        const auto vertex = vertex_point(file, field_pointer(*ring.fins[0], "vertex"));
        if (!vertex) continue;
        return parameter(*vertex);
      }
      if (hi - lo >= period) return std::nullopt;
      const double k = std::ceil((lo - a) / period);
      if (lo < a + k * period - period * 1e-9 && a + k * period + period * 1e-9 < hi) crossed = true;
      const double from = wrap_parameter(lo, a, b) - a;
      sweeps.emplace_back(from, from + (hi - lo));
    }
  }
  if (!crossed) return std::nullopt;
  const auto gap = widest_gap_middle(std::move(sweeps), period);
  if (!gap) return std::nullopt;
  return wrap_parameter(a + *gap, a, b);
}

// The section of a surface swept from a closed B-spline, run from the seam's new start (see
// seam_start): Open CASCADE reads such a surface as closed but not periodic, and shifts by a
// period the pcurve of an edge that crosses the seam, leaving a face without area or with a
// tolerance of a millimetre.
void turn_swept_seam(BodyWriter& writer, std::uint32_t surface_index, Surface::Swept& swept) {
  auto* section = std::get_if<Curve::Nurbs>(&swept.section.form);
  if (!section) return;
  const auto closed = swept.section.closed_domain();
  if (!closed) return;
  const auto parameter = [&](const Vec3& p) {
    return swept.section.closest_parameter(false, false, LineDistance{p, swept.direction});
  };
  const auto t = seam_start(writer, surface_index, *closed, parameter);
  if (!t) return;
  auto point = section->point_at(*t);
  if (!point) return;
  if (auto from = closed_curve_from(*section, *point)) *section = std::move(*from);
}

// The B-spline surface run in its closed direction (u when `along_u`) from the parameter t round
// to t again: each row of control points across that direction run so, when they all keep their
// weights (a rational row rescaled alone would change the surface). None otherwise.
std::optional<NurbsSurface> closed_surface_from(const NurbsSurface& surface, bool along_u, double t) {
  const auto& rows = surface.control_points;
  if (rows.empty() || rows.front().empty()) return std::nullopt;
  const std::size_t lines = along_u ? rows.front().size() : rows.size();
  const std::size_t degree = along_u ? surface.degree_u : surface.degree_v;
  std::vector<NurbsCurve> run;
  for (std::size_t j = 0; j < lines; ++j) {
    std::vector<Vec4> points;
    if (along_u) {
      for (const auto& row : rows) points.push_back(row[j]);
    } else {
      points = rows[j];
    }
    if (points.front().w != points.back().w) return std::nullopt;
    auto line = NurbsCurve::create(degree, along_u ? surface.knots_u : surface.knots_v, std::move(points));
    if (!line) return std::nullopt;
    auto from = closed_curve_from_parameter(*line, t);
    if (!from || (!run.empty() && from->knots != run.front().knots)) return std::nullopt;
    run.push_back(std::move(*from));
  }
  std::vector<std::vector<Vec4>> turned;
  if (along_u) {
    turned.assign(run.front().control_points.size(), {});
    for (const NurbsCurve& line : run) {
      for (std::size_t i = 0; i < line.control_points.size(); ++i) turned[i].push_back(line.control_points[i]);
    }
  } else {
    for (NurbsCurve& line : run) turned.push_back(std::move(line.control_points));
  }
  auto out = NurbsSurface::create(surface.degree_u, surface.degree_v, along_u ? run.front().knots : surface.knots_u,
                                  along_u ? surface.knots_v : run.front().knots, std::move(turned));
  if (!out) return std::nullopt;
  return std::move(*out);
}

// The B-spline base of an offset, run in each closed direction from the seam's new start (see
// seam_start): Open CASCADE makes a closed B-spline face surface periodic, but not the base of an
// offset, and its curve of an edge across the base's seam then runs off the face: an offset disc
// across the seam of a closed tube came back with a tolerance of 1.3 mm and half its area.
// Unchanged where the base would come out kinked, which readers cannot offset.
void turn_offset_seam(BodyWriter& writer, std::uint32_t surface_index, Surface::Offset& offset) {
  const auto* nurbs = std::get_if<Surface::Nurbs>(&offset.base->form);
  if (!nurbs || kinked_offset_base_fault(*offset.base)) return;
  const auto closed = nurbs->closed_flags();
  if (!closed) return;
  for (const bool along_u : {true, false}) {
    if (!(along_u ? closed->first : closed->second)) continue;
    const auto domain = along_u ? nurbs->u_domain() : nurbs->v_domain();
    if (!domain) continue;
    const auto parameter = [&](const Vec3& p) -> std::optional<double> {
      const auto foot = geometry::project_point_to_surface(*nurbs, p);
      if (!foot) return std::nullopt;
      return along_u ? foot->u : foot->v;
    };
    const auto t = seam_start(writer, surface_index, *domain, parameter);
    if (!t) continue;
    auto turned = closed_surface_from(*nurbs, along_u, *t);
    if (!turned) continue;
    Surface base{std::move(*turned)};
    if (kinked_offset_base_fault(base)) continue;
    offset.base = Owned<Surface>(std::move(base));
    nurbs = std::get_if<Surface::Nurbs>(&offset.base->form);
  }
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
    if (Frame* frame = revolved_frame(*decoded)) {
      if (const auto angle = seam_angle(writer, surface_index, *frame)) {
        frame->x = std::cos(*angle) * frame->x + std::sin(*angle) * frame->y();
      }
    }
    if (auto* swept = std::get_if<Surface::Swept>(&decoded->form)) turn_swept_seam(writer, surface_index, *swept);
    if (auto* offset = std::get_if<Surface::Offset>(&decoded->form)) turn_offset_seam(writer, surface_index, *offset);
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
      surface = {write_bspline_surface(writer, **special), false};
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

Result<std::uint64_t> write_face(BodyWriter& writer, const Node& face) {
  const TransmitFile& file = *writer.file;
  const std::int64_t key = node_key(face);
  auto written_surface = write_face_surface(writer, face);
  if (!written_surface) return face_error(key, written_surface.error());
  const WrittenSurface surface = *written_surface;
  const Node* surface_node = node_by_index(file, field_pointer(face, "surface"));

  const bool face_forward = !reversed_sense(face);
  const bool surface_forward = !reversed_sense(*surface_node);
  const bool same_sense = !(face_forward ^ surface_forward ^ surface.reversed);

  std::vector<std::uint64_t> edges;
  auto bounds = write_bounds(writer, face, same_sense, edges);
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
