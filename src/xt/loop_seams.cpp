#include "xt/loop_seams.hpp"

#include <algorithm>
#include <numbers>
#include <unordered_set>

#include "geometry/surface_projection.hpp"

#include "xt/curve_fit.hpp"
#include "xt/curve_parameters.hpp"
#include "xt/charts.hpp"
#include "xt/curve_writer.hpp"
#include "xt/decode.hpp"
#include "xt/revolution_surfaces.hpp"
#include "xt/pcurve_samples.hpp"
#include "xt/shell_bounds.hpp"
#include "xt/special_faces.hpp"
#include "xt/sphere_axes.hpp"
#include "xt/step_soundness.hpp"
#include "xt/sp_curves.hpp"
#include "xt/surface_writer.hpp"
#include "xt/topology.hpp"
#include "xt/turn_splits.hpp"

namespace tessora::xt {
namespace {

// The steps a dense trace samples a B-spline in: four per control point, at least 16, so that
// every bend shows.
int dense_steps(const NurbsCurve& curve) {
  return static_cast<int>(std::max<std::size_t>(4 * curve.control_points.size(), 16));
}

// The points of an edge on an SP-curve, which has no 3D curve to sample: its pcurve's samples
// mapped onto its surface, from the one nearest the edge's first vertex to the one nearest its
// other (all of them round a closed edge). Where the samples close round (the pcurve goes round
// its surface, or is closed) the edge takes the stretch from its start along the curve's
// direction (`forward`: the edge runs with the curve) to its end, through the curve's start if
// it must. None when the SP-curve cannot be read. Dense, four samples per control point of the
// pcurve, at least 16 as otherwise.
std::vector<Vec3> sp_curve_points(const TransmitFile& file, const Node& curve_node, const Node& edge, bool forward,
                                  bool dense = false) {
  if (curve_node.type_name() != "SP_CURVE") return {};
  auto sp = read_sp_curve(file, curve_node);
  if (!sp) return {};
  const auto domain = Curve{sp->curve2d}.domain();
  if (!domain) return {};
  const std::size_t kSpans = dense ? static_cast<std::size_t>(dense_steps(sp->curve2d)) : 16;
  std::vector<double> parameters;
  for (std::size_t i = 0; i <= kSpans; ++i) {
    parameters.push_back(domain->first + static_cast<double>(i) * (domain->second - domain->first) / kSpans);
  }
  auto mapped = pcurve_points_at(sp->curve2d, sp->surface, parameters);
  if (!mapped) return {};
  std::vector<Vec3> points = std::move(*mapped);
  const EdgeFins fins = edge_fins(file, edge);
  if (points.empty() || !fins.first || !fins.second) return points;
  const auto first = vertex_point(file, field_pointer(*fins.second, "vertex"));
  const auto second = vertex_point(file, field_pointer(*fins.first, "vertex"));
  if (!first || !second || (*first - *second).length() <= 1e-9) return points;
  const auto nearest = [&](const Vec3& to) {
    return static_cast<std::size_t>(std::min_element(points.begin(), points.end(), [&](const Vec3& a, const Vec3& b) {
                                      return (a - to).length() < (b - to).length();
                                    }) - points.begin());
  };
  const std::size_t from = nearest(*first), to = nearest(*second);
  if ((points.front() - points.back()).length() > 1e-6 || from == to) {
    return {points.begin() + static_cast<std::ptrdiff_t>(std::min(from, to)),
            points.begin() + static_cast<std::ptrdiff_t>(std::max(from, to)) + 1};
  }
  const std::size_t start = (forward ? from : to) % kSpans, end = (forward ? to : from) % kSpans;
  std::vector<Vec3> stretch;
  for (std::size_t i = start;; i = (i + 1) % kSpans) {
    stretch.push_back(points[i]);
    if (i == end) break;
  }
  return stretch;
}

std::vector<Vec3> sp_curve_edge_points(const TransmitFile& file, const Node& edge) {
  const Node* curve_node = node_by_index(file, field_pointer(edge, "curve"));
  return curve_node ? sp_curve_points(file, *curve_node, edge, curve_sense(file, *curve_node)) : std::vector<Vec3>{};
}

// Points that follow an edge whose own curve gives no samples: the curve its edge, else a fin of
// it, names, through trimmed curves to an intersection's chart between the edge's vertices, an
// SP-curve's mapped pcurve or a basis curve sampled between them. None for a line. Dense, a
// B-spline or a pcurve is sampled as dense_steps says.
std::vector<Vec3> traced_edge_points(const TransmitFile& file, const Node& edge, bool dense = false) {
  const auto [curve_node, fin] = edge_curve_node(file, edge);
  if (!curve_node) return {};
  // The edge runs with a fin's curve when the fin and the curve run alike.
  const bool forward = fin ? curve_sense(file, *curve_node) == !reversed_sense(*fin) : curve_sense(file, *curve_node);
  const Node& basis = *underlying_curve(file, *curve_node);
  const auto ends = edge_end_points(file, edge);
  if (basis.type_name() == "INTERSECTION") {
    auto chart = read_chart(file, basis);
    if (!chart) return {};
    // A chart may run on along the edges beyond the vertices, or all the way round: the whole
    // chart for a ring, else the stretch between them.
    if (!ends || (ends->first - ends->second).length() <= 1e-9) return std::move(*chart);
    const auto& [a, b] = forward ? *ends : PointPair{ends->second, ends->first};
    std::vector<Vec3> opened = open_closed_polyline(std::move(*chart), a, b);
    // Opened, a closed chart still ends where it starts: without that point it is cut like an open one.
    if (closed_polyline(opened, 4)) opened.pop_back();
    return trim_chart(std::move(opened), a, b);
  }
  if (basis.type_name() == "SP_CURVE") return sp_curve_points(file, basis, edge, forward, dense);
  auto curve = read_curve(file, basis);
  if (!curve) return {};
  const auto* nurbs = std::get_if<Curve::Nurbs>(&curve->form);
  return curve_sample_points(*curve, forward, ends, dense && nurbs ? dense_steps(*nurbs) : 16);
}

// A fin's points: its edge's samples run towards the fin's vertex, then that vertex. Traced, an
// edge whose curve gives no samples is followed all the same (traced_edge_points); dense, every
// edge is traced densely.
std::vector<Vec3> fin_points(const TransmitFile& file, const Node& fin, bool traced = false, bool dense = false) {
  std::vector<Vec3> samples;
  if (const Node* edge = node_by_index(file, field_pointer(fin, "edge"))) {
    if (dense) {
      samples = traced_edge_points(file, *edge, true);
    } else {
      samples = edge_sample_points(file, *edge);
      if (samples.empty()) samples = sp_curve_edge_points(file, *edge);
      if (samples.empty() && traced) samples = traced_edge_points(file, *edge);
    }
  }
  auto vertex = vertex_point(file, field_pointer(fin, "vertex"));
  if (vertex && samples.size() > 1 && (samples.front() - *vertex).length() < (samples.back() - *vertex).length()) {
    std::reverse(samples.begin(), samples.end());
  }
  if (vertex) samples.push_back(*vertex);
  return samples;
}

// The meridian circle of a sphere or torus in the half-plane of the frame's x axis.
std::optional<std::pair<Vec3, double>> meridian_circle(const Surface& surface, const Frame& frame) {
  if (const auto* sphere = std::get_if<Surface::Sphere>(&surface.form)) return std::pair{frame.origin, sphere->radius};
  if (const auto* torus = std::get_if<Surface::Torus>(&surface.form)) {
    return std::pair{frame.origin + torus->major * frame.x, torus->minor};
  }
  return std::nullopt;
}

// Where a loop round a surface crosses its seam, `offset` giving a point's signed offset from the
// seam in (−period/2, period/2]: between the two points of the loop where the offset changes sign
// by less than half a period. None unless the loop crosses it once, on an edge.
// Traced, the loop's edges are followed as traced_edge_points does.
std::optional<SeamCrossing> loop_crossing(const TransmitFile& file, const std::vector<const Node*>& fins,
                                          std::size_t loop, int turn, double period,
                                          const std::function<std::optional<double>(const Vec3&)>& offset,
                                          bool traced = false) {
  std::vector<std::vector<Vec3>> points;
  for (const Node* fin : fins) points.push_back(fin_points(file, *fin, traced));
  std::optional<Vec3> previous;
  for (auto it = points.rbegin(); it != points.rend() && !previous; ++it) {
    if (!it->empty()) previous = it->back();
  }
  if (!previous) return std::nullopt;
  std::optional<SeamCrossing> crossing;
  int found = 0;
  for (std::size_t k = 0; k < fins.size(); ++k) {
    for (const Vec3& p : points[k]) {
      const auto a0 = offset(*previous), a1 = offset(p);
      if (!a0 || !a1) return std::nullopt;
      if (((*a0 < 0) != (*a1 < 0)) && std::fabs(*a1 - *a0) < period / 2) {
        ++found;
        crossing = SeamCrossing{loop, k, field_pointer(*fins[k], "edge"),
                                *previous + (*a0 / (*a0 - *a1)) * (p - *previous), turn};
      }
      previous = p;
    }
  }
  if (found != 1 || crossing->edge == 0) return std::nullopt;
  return crossing;
}

std::optional<FaceSeam> plan_face_seam(BodyWriter& writer, const Node& face) {
  const TransmitFile& file = *writer.file;
  auto surface = revolved_surface(file, face);
  if (!surface) return std::nullopt;
  place_sphere_axis(writer, field_pointer(face, "surface"), *surface);
  const Frame& frame = *revolved_frame(*surface);
  auto loops = face_loops(file, face);
  if (!loops || loops->size() < 2) return std::nullopt;
  // An edge used twice already is a seam.
  std::unordered_set<std::uint32_t> edges;
  for (const auto& loop : *loops) {
    for (const Node* fin : loop) {
      const std::uint32_t edge = field_pointer(*fin, "edge");
      if (edge != 0 && !edges.insert(edge).second) return std::nullopt;
    }
  }
  const auto angle = [&](const Vec3& p) -> std::optional<double> {
    const double a = frame_angle(frame, 1, 1, p);
    return std::isfinite(a) ? std::optional(a) : std::nullopt;
  };
  struct Round {
    std::size_t loop;
    int turn;
  };
  std::vector<Round> round;
  std::vector<std::pair<double, double>> sweeps;
  std::vector<double> vertices;  // of the loops round the axis
  bool along_axis = false;
  for (std::size_t i = 0; i < loops->size(); ++i) {
    const auto& fins = (*loops)[i];
    const auto stretch = loop_stretch(loop_points(file, fins), kFullTurn, angle);
    if (!stretch || !std::isfinite(stretch->turned)) return std::nullopt;
    if (std::fabs(stretch->turned) <= std::numbers::pi) {
      if (stretch->hi - stretch->lo >= kFullTurn) return std::nullopt;
      const double lo = wrap_period(stretch->lo, 0, kFullTurn);
      sweeps.emplace_back(lo, lo + (stretch->hi - stretch->lo));
      continue;
    }
    round.push_back({i, stretch->turned > 0 ? 1 : -1});
    // The vertices of a loop round the axis, and whether an edge of it runs along the axis: its
    // points keep one angle between two distinct vertices.
    for (std::size_t k = 0; k < fins.size(); ++k) {
      const auto from = vertex_point(file, field_pointer(*fins[(k + fins.size() - 1) % fins.size()], "vertex"));
      const auto to = vertex_point(file, field_pointer(*fins[k], "vertex"));
      if (!to) continue;
      const double a = wrap_period(frame_angle(frame, 1, 1, *to), 0, kFullTurn);
      sweeps.emplace_back(a, a);
      vertices.push_back(a);
      if (!from || (*to - *from).length() <= 1e-6) continue;
      bool constant = true;
      for (const Vec3& p : fin_points(file, *fins[k])) {
        constant = constant && std::fabs(std::remainder(frame_angle(frame, 1, 1, p) - a, kFullTurn)) <= 1e-9;
      }
      constant = constant && std::fabs(std::remainder(frame_angle(frame, 1, 1, *from) - a, kFullTurn)) <= 1e-9;
      along_axis = along_axis || constant;
    }
  }
  if (round.size() != 2 || round[0].turn == round[1].turn || !along_axis) return std::nullopt;
  const auto gap = widest_gap_middle(std::move(sweeps), kFullTurn);
  if (!gap) return std::nullopt;
  // The widest gap between the vertices and the sweeps of the other loops is clear of every loop
  // only as far as their points tell: an edge with no samples of its own (an intersection, a
  // trimmed curve) stands there for its vertices alone, and may wander across the gap. The seam
  // is checked against the loops traced, and moved where it meets one.
  std::vector<std::vector<double>> traced(loops->size());
  std::vector<bool> goes_round(loops->size(), false);
  for (const Round& r : round) goes_round[r.loop] = true;
  for (std::size_t i = 0; i < loops->size(); ++i) {
    for (const Vec3& p : loop_points(file, (*loops)[i], true)) {
      const auto a = angle(p);
      if (!a) return std::nullopt;
      traced[i].push_back(*a);
    }
  }
  const auto chosen = clear_seam_angle(traced, goes_round, vertices, *gap);
  if (!chosen) return std::nullopt;
  Frame seam = frame;
  seam.x = std::cos(*chosen) * frame.x + std::sin(*chosen) * frame.y();
  const auto offset = [&](const Vec3& p) -> std::optional<double> { return frame_angle(seam, 1, 1, p); };
  std::vector<SeamCrossing> crossings;
  for (const Round& r : round) {
    auto crossing = loop_crossing(file, (*loops)[r.loop], r.loop, r.turn, kFullTurn, offset, true);
    if (!crossing) return std::nullopt;
    // In the widest gap the crossing is placed by the loop's samples, unless they put it on
    // another edge than the traced loop does; a seam moved clear of the loops takes the traced.
    if (*chosen == *gap) {
      auto sampled = loop_crossing(file, (*loops)[r.loop], r.loop, r.turn, kFullTurn, offset);
      if (!sampled) return std::nullopt;
      if (sampled->fin == crossing->fin) crossing = sampled;
    }
    crossings.push_back(*crossing);
  }
  // The distance from the seam's plane; the far half-plane, behind the axis, is shunned.
  const auto distance = [origin = frame.origin, x = seam.x, normal = seam.y()](const Vec3& p) {
    const Vec3 d = p - origin;
    return std::fabs(d.dot(normal)) + (d.dot(x) < 0 ? 1e6 : 0);
  };
  return FaceSeam{distance, std::move(crossings), SeamEdge{seam, meridian_circle(*surface, seam)}};
}

// Where the seam of a surface closed in one parameter over [a, b] is moved to for the loops of
// the faces on it, `parameter` giving a point's parameter: to the vertex of a loop of one closed
// edge round the surface (a cap's rim, whose edge starts at its vertex) when the seam there runs
// through no other loop, else, when the seam runs through a loop, to the middle of the widest gap
// between the loops on the surface. None when it stays.
std::optional<double> seam_start(BodyWriter& writer, std::uint32_t surface_index, std::pair<double, double> closed,
                                 const std::function<std::optional<double>(const Vec3&)>& parameter) {
  const auto [a, b] = closed;
  const double period = b - a;
  const TransmitFile& file = *writer.file;
  std::vector<std::pair<double, double>> sweeps;
  bool crossed = false, measured = true, rim_found = false, measured_past_rim = true;
  std::optional<double> rim;
  for (const Node* face : faces_on_surface(writer, surface_index)) {
    for (const Node* loop : node_chain(file, field_pointer(*face, "loop"), "next")) {
      const LoopFins ring = loop_fins(file, *loop);
      // The parameters of the loop's points, unwrapped from the first, and back to it.
      const auto stretch =
          ring.broken ? std::nullopt : loop_stretch(loop_points(file, ring.fins, /*traced=*/true), period, parameter);
      if (!stretch) {
        (rim_found ? measured_past_rim : measured) = false;
        continue;
      }
      const double lo = stretch->lo, hi = stretch->hi;
      if (std::fabs(stretch->turned) > period / 2) {
        // Round the surface: the first rim of one edge.
        if (rim_found || ring.fins.size() != 1) continue;
        const auto vertex = vertex_point(file, field_pointer(*ring.fins[0], "vertex"));
        if (!vertex) continue;
        rim_found = true;
        rim = parameter(*vertex);
        continue;
      }
      if (hi - lo >= period) {
        (rim_found ? measured_past_rim : measured) = false;
        continue;
      }
      const double k = std::ceil((lo - a) / period);
      if (lo < a + k * period - period * 1e-9 && a + k * period + period * 1e-9 < hi) crossed = true;
      const double from = wrap_parameter(lo, a, b) - a;
      sweeps.emplace_back(from, from + (hi - lo));
    }
  }
  if (!measured) return std::nullopt;
  if (rim_found) {
    // A rim of one edge puts the seam at its vertex, unless the seam would run through another
    // loop there: a seam edge joining the rims across it would cut that loop.
    if (!rim || !measured_past_rim) return rim;
    const double at = wrap_parameter(*rim, a, b) - a;
    bool blocked = false;
    for (const auto& [from, to] : sweeps) {
      blocked = blocked || (from < at && at < to) || (from < at + period && at + period < to);
    }
    if (!blocked) return rim;
  } else if (!crossed) {
    return std::nullopt;
  }
  if (const auto gap = widest_gap_middle(sweeps, period)) return wrap_parameter(a + *gap, a, b);
  // Loops that cover the whole period between them (a section's faces side by side) leave no
  // gap, but the seam may still run where two of them meet.
  if (const auto meeting = meeting_of_sweeps(std::move(sweeps), period)) return wrap_parameter(a + *meeting, a, b);
  return rim;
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

// The section of a surface swept from a closed B-spline, run from the seam's new start (see
// seam_start): Open CASCADE reads such a surface as closed but not periodic, and shifts by a
// period the pcurve of an edge that crosses the seam, leaving a face without area or with a
// tolerance of a millimetre. The section's seam, moved or not, goes to `seams`; true when moved.
bool turn_swept_seam(BodyWriter& writer, std::uint32_t surface_index, Surface::Swept& swept,
                     std::vector<ClosedSeam>& seams) {
  auto* section = std::get_if<Curve::Nurbs>(&swept.section.form);
  if (!section) return false;
  const auto closed = swept.section.closed_domain();
  if (!closed) return false;
  const auto parameter = [section = swept.section, direction = swept.direction](const Vec3& p) {
    return section.closest_parameter(false, false, LineDistance{p, direction});
  };
  ClosedSeam seam{parameter, closed->first, closed->second - closed->first};
  bool turned = false;
  if (const auto t = seam_start(writer, surface_index, *closed, parameter)) {
    if (auto point = section->point_at(*t)) {
      if (auto from = closed_curve_from(*section, *point)) {
        *section = std::move(*from);
        seam.seam = *t;
        turned = true;
      }
    }
  }
  seams.push_back(std::move(seam));
  return turned;
}

// The B-spline base of an offset, run in each closed direction from the seam's new start (see
// seam_start): Open CASCADE makes a closed B-spline face surface periodic, but not the base of an
// offset, and its curve of an edge across the base's seam then runs off the face: an offset disc
// across the seam of a closed tube came back with a tolerance of 1.3 mm and half its area.
// Unchanged where the base would come out kinked, which readers cannot offset; a base whose knots
// let it kink where the surface does not is made smooth first, as it is written (its parameters
// may move). Each closed direction's seam, moved or not, goes to `seams`; true when one moved or
// the base was smoothed.
bool turn_offset_seam(BodyWriter& writer, std::uint32_t surface_index, Surface::Offset& offset,
                      std::vector<ClosedSeam>& seams) {
  bool turned = false;
  if (auto smoothed = offset_of_smoothed(offset)) {
    offset = std::move(*smoothed);
    turned = true;
  } else if (kinked_offset_base_fault(*offset.base)) {
    return false;
  }
  const auto* nurbs = std::get_if<Surface::Nurbs>(&offset.base->form);
  if (!nurbs) return turned;
  const auto closed = nurbs->closed_flags();
  if (!closed) return false;
  for (const bool along_u : {true, false}) {
    if (!(along_u ? closed->first : closed->second)) continue;
    const auto domain = along_u ? nurbs->u_domain() : nurbs->v_domain();
    if (!domain) continue;
    const auto foot_parameter = [base = *nurbs](bool u) {
      return [base, u](const Vec3& p) -> std::optional<double> {
        const auto foot = geometry::project_point_to_surface(base, p);
        if (!foot) return std::nullopt;
        return u ? foot->u : foot->v;
      };
    };
    const auto parameter = foot_parameter(along_u);
    ClosedSeam seam{parameter, domain->first, domain->second - domain->first, along_u, foot_parameter(!along_u)};
    if (const auto t = seam_start(writer, surface_index, *domain, parameter)) {
      if (auto moved = closed_surface_from(*nurbs, along_u, *t)) {
        Surface base{std::move(*moved)};
        if (!kinked_offset_base_fault(base)) {
          offset.base = Owned<Surface>(std::move(base));
          nurbs = std::get_if<Surface::Nurbs>(&offset.base->form);
          seam.seam = *t;
          turned = true;
        }
      }
    }
    seams.push_back(std::move(seam));
  }
  return turned;
}

}  // namespace

int half_plane_crossings(const std::vector<double>& angles, double angle) {
  if (angles.empty()) return 0;
  int found = 0;
  double previous = std::remainder(angles.back() - angle, kFullTurn);
  for (const double a : angles) {
    const double at = std::remainder(a - angle, kFullTurn);
    if ((previous < 0) != (at < 0) && std::fabs(at - previous) < std::numbers::pi) ++found;
    previous = at;
  }
  return found;
}

constexpr int kSeamScan = 720;  // angles tried round the axis for a seam clear of the loops

std::optional<double> clear_seam_angle(const std::vector<std::vector<double>>& loop_angles,
                                       const std::vector<bool>& round, const std::vector<double>& vertices,
                                       double preferred) {
  const auto clear = [&](double angle) {
    for (std::size_t i = 0; i < loop_angles.size(); ++i) {
      if (half_plane_crossings(loop_angles[i], angle) != (round[i] ? 1 : 0)) return false;
    }
    return true;
  };
  if (clear(preferred)) return preferred;
  std::vector<bool> clear_at(kSeamScan);
  const auto step = [&](int k) { return preferred + kFullTurn * k / kSeamScan; };
  for (int k = 0; k < kSeamScan; ++k) clear_at[k] = clear(step(k));
  for (const double v : vertices) {
    const double k = std::round(wrap_period(v - preferred, 0, kFullTurn) / kFullTurn * kSeamScan);
    clear_at[static_cast<int>(k) % kSeamScan] = false;
  }
  // The step `preferred` is not clear, so every run ends before the scan comes round to it.
  int best_start = 0, best_length = 0;
  for (int k = 1; k < kSeamScan;) {
    if (!clear_at[k]) {
      ++k;
      continue;
    }
    int end = k;
    while (end < kSeamScan && clear_at[end]) ++end;
    if (end - k > best_length) best_start = k, best_length = end - k;
    k = end;
  }
  if (best_length == 0) return std::nullopt;
  return step(best_start + (best_length - 1) / 2);
}

std::optional<Curve> offset_seam_curve(const Surface& surface, const ClosedSeam& seam, const Vec3& from, const Vec3& to) {
  if (!std::holds_alternative<Surface::Offset>(surface.form) || !seam.across) return std::nullopt;
  // The other parameter of each end, at the foot of its point on the base.
  const auto a = seam.across(from), b = seam.across(to);
  if (!a || !b) return std::nullopt;
  const auto point = [&](double w) { return seam.along_u ? Vec4{seam.seam, w, 0, 1} : Vec4{w, seam.seam, 0, 1}; };
  const auto line = NurbsCurve::create(1, {0, 0, 1, 1}, {point(*a), point(*b)});
  if (!line) return std::nullopt;
  auto fitted = fit_sp_curve(surface, *line, 0, 1);
  if (!fitted) return std::nullopt;
  return Curve{std::move(*fitted)};
}

namespace {

// The seam of a face on a surface whose written form fixes it (closed_surface), when two loops go
// round the surface against each other and one has no vertex on the seam (on an offset, also when
// both have): that loop's edge is split where the seam crosses it, and the seam is written as an
// edge joining the two loops (a line along a swept surface, a fitted curve along an offset). Open CASCADE, which reads such a
// surface as closed but not periodic, granted the band between two rims whose vertices lay apart
// on a swept or offset tube tolerances of 45 to 177 mm, and reads it valid so. None otherwise.
std::optional<FaceSeam> plan_fixed_face_seam(BodyWriter& writer, const Node& face) {
  const ClosedSurface& closed = closed_surface(writer, field_pointer(face, "surface"));
  if (closed.seams.empty()) return std::nullopt;
  const TransmitFile& file = *writer.file;
  auto loops = face_loops(file, face);
  if (!loops) return std::nullopt;
  // The lambdas below keep pointers into the writer's memo of closed surfaces, which lives as
  // long as the writer: copies would copy an offset's base surface into every one.
  for (const ClosedSeam& seam : closed.seams) {
    const auto offset = [at = &seam](const Vec3& p) -> std::optional<double> {
      const auto t = at->parameter(p);
      if (!t) return std::nullopt;
      return std::remainder(*t - at->seam, at->period);
    };
    std::vector<SeamCrossing> crossings;
    bool split = false;
    for (std::size_t i = 0; i < loops->size(); ++i) {
      const auto& fins = (*loops)[i];
      const auto stretch = loop_stretch(loop_points(file, fins, /*traced=*/true), seam.period, seam.parameter);
      if (!stretch) return std::nullopt;
      if (std::fabs(stretch->turned) <= seam.period / 2) continue;
      const int turn = stretch->turned > 0 ? 1 : -1;
      std::optional<SeamCrossing> crossing;
      for (std::size_t k = 0; k < fins.size() && !crossing; ++k) {
        const auto vertex = vertex_point(file, field_pointer(*fins[k], "vertex"));
        const auto at = vertex ? offset(*vertex) : std::nullopt;
        if (at && std::fabs(*at) <= 1e-7 * seam.period) {
          crossing = SeamCrossing{i, (k + 1) % fins.size(), 0, *vertex, turn, true};
        }
      }
      if (!crossing) {
        crossing = loop_crossing(file, fins, i, turn, seam.period, offset, /*traced=*/true);
        if (!crossing) return std::nullopt;
        split = true;
      }
      crossings.push_back(*crossing);
    }
    if (crossings.empty()) continue;
    // Two loops round the surface bound a band: they run round it against each other (the turn
    // of a loop of one closed edge, whose points follow its curve, is not told). Where both have
    // their vertex on the seam a reader puts its own seam through them, but on an offset surface
    // Open CASCADE's repair throws and leaves the band open: there the seam is written too.
    const bool offset_band = std::holds_alternative<Surface::Offset>(closed.surface->form);
    if (crossings.size() != 2 || !(split || offset_band)) return std::nullopt;
    const auto distance = [offset](const Vec3& p) {
      const auto at = offset(p);
      return at ? std::fabs(*at) : 1e6;
    };
    SeamEdge edge;
    if (std::holds_alternative<Surface::Offset>(closed.surface->form)) {
      edge.curve = [surface = &*closed.surface, at = &seam](const Vec3& from, const Vec3& to) {
        return offset_seam_curve(*surface, *at, from, to);
      };
    }
    return FaceSeam{distance, std::move(crossings), std::move(edge)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Surface> revolved_surface(const TransmitFile& file, const Node& face) {
  const Node* node = field_node(file, face, "surface");
  if (!node) return std::nullopt;
  const std::string_view type = node->type_name();
  if (type != "CYLINDER" && type != "CONE" && type != "SPHERE" && type != "TORUS" && type != "SPUN_SURF") {
    return std::nullopt;
  }
  auto surface = read_surface(file, *node, 0);
  if (!surface) return std::nullopt;
  if (const auto* spun = std::get_if<Surface::Spun>(&surface->form)) {
    auto analytic = spun_as_analytic(spun->profile, spun->axis_point, spun->axis);
    if (!analytic || !*analytic) return std::nullopt;
    *surface = std::move((*analytic)->surface);
  }
  if (!revolved_frame(*surface)) return std::nullopt;
  if (const auto* torus = std::get_if<Surface::Torus>(&surface->form); torus && torus->major < torus->minor) {
    return std::nullopt;
  }
  return std::move(*surface);
}

Result<std::vector<std::vector<const Node*>>> face_loops(const TransmitFile& file, const Node& face) {
  std::vector<std::vector<const Node*>> loops;
  for (const Node* loop : node_chain(file, field_pointer(face, "loop"), "next")) {
    LoopFins ring = loop_fins(file, *loop);
    if (ring.broken) return xt_error("loop " + std::to_string(loop->index) + " is not a closed ring of fins");
    // A STEP edge loop needs at least one edge, and readers crash on an empty one.
    if (ring.fins.empty()) return xt_error("loop " + std::to_string(loop->index) + " has no fins");
    loops.push_back(std::move(ring.fins));
  }
  return loops;
}

std::vector<Vec3> loop_points(const TransmitFile& file, std::span<const Node* const> fins, bool traced) {
  std::vector<Vec3> points;
  for (const Node* fin : fins) {
    const auto more = fin_points(file, *fin, traced);
    points.insert(points.end(), more.begin(), more.end());
  }
  return points;
}

std::vector<Vec3> dense_edge_points(const TransmitFile& file, const Node& edge) {
  return traced_edge_points(file, edge, true);
}

std::vector<Vec3> dense_loop_points(const TransmitFile& file, std::span<const Node* const> fins) {
  std::vector<Vec3> points;
  for (const Node* fin : fins) {
    const auto more = fin_points(file, *fin, true, true);
    points.insert(points.end(), more.begin(), more.end());
  }
  return points;
}

const std::vector<const Node*>& faces_on_surface(BodyWriter& writer, std::uint32_t surface_index) {
  return nodes_pointing_at(*writer.file, writer.faces_by_surface, "FACE", "surface", surface_index);
}

std::optional<std::pair<double, double>> loop_sweep(const Frame& frame, const std::vector<Vec3>& points) {
  const auto stretch =
      loop_stretch(points, kFullTurn, [&](const Vec3& p) -> std::optional<double> { return frame_angle(frame, 1, 1, p); });
  if (!stretch || !std::isfinite(stretch->turned) || std::fabs(stretch->turned) > std::numbers::pi) return std::nullopt;
  return std::make_pair(stretch->lo, stretch->hi);
}

std::optional<double> widest_gap_middle(std::vector<std::pair<double, double>> sweeps, double period) {
  if (sweeps.empty()) return std::nullopt;
  std::sort(sweeps.begin(), sweeps.end());
  // The widest stretch between the end of the sweeps covered so far and the next one's start,
  // once round (the first sweep again, a turn on, closes the circle); a sweep past a whole turn
  // covers the start of the circle as well.
  double reach = sweeps.front().second, widest = 0, best = 0;
  for (const auto& sweep : sweeps) reach = std::max(reach, sweep.second - period);
  for (std::size_t i = 1; i <= sweeps.size(); ++i) {
    const double next = i < sweeps.size() ? sweeps[i].first : sweeps.front().first + period;
    if (next - reach > widest) {
      widest = next - reach;
      best = reach + widest / 2;
    }
    if (i < sweeps.size()) reach = std::max(reach, sweeps[i].second);
  }
  if (!(widest > 1e-6 * period / kFullTurn)) return std::nullopt;
  return best;
}

std::optional<double> meeting_of_sweeps(const std::vector<std::pair<double, double>>& sweeps, double period) {
  const double slack = 1e-7 * period;
  // How far t lies inside a sweep, the deepest one, on the circle.
  const auto depth = [&](double t) {
    double deepest = 0;
    for (const auto& [lo, hi] : sweeps) {
      for (const double shift : {-period, 0.0, period}) {
        deepest = std::max(deepest, std::min(t + shift - lo, hi - t - shift));
      }
    }
    return deepest;
  };
  // Of the ends that lie inside no sweep, the one farthest from every other end.
  std::optional<double> best;
  double clearance = -1;
  for (const auto& sweep : sweeps) {
    for (const double end : {sweep.first, sweep.second}) {
      if (depth(end) > slack) continue;
      double nearest = period;
      for (const auto& other : sweeps) {
        for (const double e : {other.first, other.second}) {
          const double apart = std::fabs(std::remainder(e - end, period));
          if (apart > slack) nearest = std::min(nearest, apart);
        }
      }
      if (nearest > clearance) {
        clearance = nearest;
        best = end - std::floor(end / period) * period;
      }
    }
  }
  return best;
}

const ClosedSurface& closed_surface(BodyWriter& writer, std::uint32_t surface_index) {
  if (const auto it = writer.closed_surfaces.find(surface_index); it != writer.closed_surfaces.end()) return it->second;
  ClosedSurface out;
  const Node* node = node_by_index(*writer.file, surface_index);
  if (node && (node->type_name() == "SWEPT_SURF" || node->type_name() == "OFFSET_SURF")) {
    if (auto decoded = read_surface(*writer.file, *node, 0)) {
      bool turned = false;
      if (auto* swept = std::get_if<Surface::Swept>(&decoded->form)) {
        turned = turn_swept_seam(writer, surface_index, *swept, out.seams);
      }
      if (auto* offset = std::get_if<Surface::Offset>(&decoded->form)) {
        turned = turn_offset_seam(writer, surface_index, *offset, out.seams);
      }
      if (!out.seams.empty()) out.surface = std::move(*decoded);
      out.turned = turned && out.surface;
    }
  }
  return writer.closed_surfaces.emplace(surface_index, std::move(out)).first->second;
}

const std::optional<FaceSeam>& face_seam(BodyWriter& writer, const Node& face) {
  if (const auto it = writer.face_seams.find(face.index); it != writer.face_seams.end()) return it->second;
  // A face cut per turn has its seams there.
  std::optional<FaceSeam> seam;
  if (!turn_plan(writer, face)) seam = plan_face_seam(writer, face);
  if (!seam) seam = plan_fixed_face_seam(writer, face);
  return writer.face_seams.emplace(face.index, std::move(seam)).first->second;
}

std::optional<Vec3> face_seam_direction(BodyWriter& writer, std::uint32_t surface_index) {
  const TransmitFile& file = *writer.file;
  std::optional<Vec3> direction;
  bool disagree = false;
  const auto agree = [&](const Vec3& x) {
    disagree = disagree || (direction && (x - *direction).length() > 1e-7);
    direction = x;
  };
  for (const Node* face : faces_on_surface(writer, surface_index)) {
    if (const auto& seam = face_seam(writer, *face); seam && seam->edge) {
      agree(seam->edge->frame.x);
      continue;
    }
    auto surface = revolved_surface(file, *face);
    const auto loops = face_loops(file, *face);
    if (!surface || !loops) continue;
    place_sphere_axis(writer, surface_index, *surface);
    // A seam of the face's own: an edge both of whose fins are the face's, which runs along a
    // line or meridian of the surface, its vertices at one angle.
    const Frame& frame = *revolved_frame(*surface);
    std::unordered_set<std::uint32_t> edges;
    for (const auto& loop : *loops) {
      for (const Node* fin : loop) {
        const std::uint32_t edge = field_pointer(*fin, "edge");
        if (edge == 0 || edges.insert(edge).second) continue;
        std::vector<Vec3> radials;
        for (const Node* end : loop) {
          if (field_pointer(*end, "edge") != edge) continue;
          const auto p = vertex_point(file, field_pointer(*end, "vertex"));
          if (!p) continue;
          const Vec3 d = *p - frame.origin;
          const Vec3 radial = d - d.dot(frame.z) * frame.z;
          if (radial.length() > 1e-6) radials.push_back((1 / radial.length()) * radial);
        }
        if (radials.empty()) continue;
        if (radials.size() == 2 && (radials[0] - radials[1]).length() > 1e-7) continue;
        agree(radials[0]);
      }
    }
  }
  if (disagree) return std::nullopt;
  return direction;
}

std::vector<SeamCut> seam_cuts(BodyWriter& writer, const Node& edge) {
  const TransmitFile& file = *writer.file;
  const EdgeFins fins = edge_fins(file, edge);
  std::vector<SeamCut> cuts;
  std::unordered_set<std::uint32_t> faces;
  for (const Node* fin : {fins.first, fins.second}) {
    if (!fin) continue;
    const Node* loop = field_node(file, *fin, "loop");
    const Node* face = loop ? field_node(file, *loop, "face") : nullptr;
    if (!face || !faces.insert(face->index).second) continue;
    if (const auto& plan = turn_plan(writer, *face)) {
      for (std::size_t i = 0; i < plan->crossings.size(); ++i) {
        const TurnCrossing& crossing = plan->crossings[i];
        if (crossing.edge != edge.index) continue;
        // A crossing placed on the edge's curve is cut there; an estimated one where the written
        // curve meets the seam's half-plane within the estimate's slack.
        std::function<double(const Vec3&)> distance = [point = crossing.point](const Vec3& p) { return (p - point).length(); };
        if (crossing.slack > 0) {
          distance = [point = crossing.point, slack = crossing.slack, seam = plan->distance](const Vec3& p) {
            return seam(p) + std::max(0.0, (p - point).length() - slack);
          };
        }
        cuts.push_back({face->index, std::move(distance), crossing.point, i});
      }
      continue;
    }
    const auto& seam = face_seam(writer, *face);
    if (!seam) continue;
    for (std::size_t i = 0; i < seam->crossings.size(); ++i) {
      const SeamCrossing& crossing = seam->crossings[i];
      if (!crossing.at_vertex && crossing.edge == edge.index) cuts.push_back({face->index, seam->distance, crossing.estimate, i});
    }
  }
  return cuts;
}

std::optional<double> seam_crossing_parameter(const Curve& curve, const std::function<double(const Vec3&)>& distance,
                                              const Vec3& estimate) {
  // Of crossings equally on the seam the one nearest the estimate wins.
  const auto objective = [&](const Vec3& p) { return distance(p) + 1e-6 * (p - estimate).length(); };
  return curve.closest_parameter(false, false, objective);
}

}  // namespace tessora::xt
