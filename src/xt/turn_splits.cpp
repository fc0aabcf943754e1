#include "xt/turn_splits.hpp"

#include <span>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <unordered_set>

#include "xt/curve_parameters.hpp"
#include "xt/decode.hpp"
#include "xt/helical_surfaces.hpp"
#include "xt/loop_seams.hpp"
#include "xt/pcurve_samples.hpp"
#include "xt/revolution_surfaces.hpp"
#include "xt/shell_bounds.hpp"
#include "xt/sp_curves.hpp"
#include "xt/special_faces.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

// A loop sweeping past this about the axis winds as a thread does. A rim with notches sweeps a
// little over a turn, and the face seam (loop_seams.hpp) bounds such faces.
constexpr double kCutSweep = 1.25 * kFullTurn;

// A point's place where it has none: no comparison holds.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

double angle_about(const Frame& frame, const Vec3& p) { return frame_angle(frame, 1, 1, p); }

// Where a point lies about the seam a face is cut along: `offset`, its signed place from the seam
// in a direction that repeats every `period`, within half a period either way (an angle about an
// axis, a closed surface's parameter); `along`, its place along the seam's line.
struct SeamMeasure {
  double period = kFullTurn;
  std::function<double(const Vec3&)> offset;
  std::function<double(const Vec3&)> along;
  // Where the seam's lines a period apart are distinct curves on the surface (a surface that
  // winds round an axis meets a half-plane through it once a turn): a point's place in the
  // periodic direction unwrapped over the face, whole periods on the seam's lines, which tells the
  // line a crossing lies on and the piece a point lies in. Unset where one line serves every
  // period (a cylinder's).
  std::function<double(const Vec3&)> unwrapped;
};

// A fin's points in its direction, from the vertex it starts at to its own, with the curve they
// lie on (none for a line, whose two vertices are its points, or a curve that cannot be read).
struct FinTrace {
  std::optional<Curve> curve;
  std::vector<CurveSample> samples;
};

// The points of an edge on an SP-curve in the edge's direction, from its start vertex to its end:
// its pcurve mapped onto its surface, sampled as turn_samples does, each knot span of the
// surface that the pcurve's box spans counted as a span of its own (an edge along a surface that
// winds round an axis for dozens of turns may have a pcurve of one span). None for other edges,
// a closed edge, or a pcurve that cannot be mapped.
std::vector<CurveSample> sp_curve_samples(const TransmitFile& file, const Node& edge, const SeamMeasure& measure) {
  const Node* curve_node = field_node(file, edge, "curve");
  if (!curve_node) return {};
  const Node& basis = *underlying_curve(file, *curve_node);
  if (basis.type_name() != "SP_CURVE") return {};
  auto sp = read_sp_curve(file, basis);
  const auto ends = edge_end_points(file, edge);
  if (!sp || !ends || (ends->first - ends->second).length() <= 1e-9) return {};
  const auto domain = Curve{sp->curve2d}.domain();
  if (!domain) return {};
  std::vector<double> knots = sp->curve2d.knots;
  if (const auto* nurbs = std::get_if<Surface::Nurbs>(&sp->surface.form)) {
    double lo[2] = {kInfinity, kInfinity}, hi[2] = {-kInfinity, -kInfinity};
    for (const Vec4& h : sp->curve2d.control_points) {
      const double uv[2] = {h.x / h.w, h.y / h.w};
      for (int i = 0; i < 2; ++i) lo[i] = std::min(lo[i], uv[i]), hi[i] = std::max(hi[i], uv[i]);
    }
    std::size_t spans = 0;
    for (int i = 0; i < 2; ++i) {
      for (const double k : i == 0 ? nurbs->knots_u : nurbs->knots_v) spans += lo[i] < k && k < hi[i] ? 1 : 0;
    }
    const double step = (domain->second - domain->first) / static_cast<double>(2 * spans);
    for (std::size_t j = 1; j < 2 * spans; ++j) knots.push_back(domain->first + step * static_cast<double>(j));
    std::sort(knots.begin(), knots.end());
  }
  const auto point = [&](double t) -> std::optional<Vec3> {
    const double at[] = {t};
    auto p = pcurve_points_at(sp->curve2d, sp->surface, at);
    if (!p || p->empty()) return std::nullopt;
    return p->front();
  };
  auto samples = turn_samples(point, knots, domain->first, domain->second, measure.offset, measure.period);
  if (samples.empty()) return {};
  const auto nearest = [&](const Vec3& to) {
    return static_cast<std::size_t>(std::min_element(samples.begin(), samples.end(), [&](const auto& a, const auto& b) {
                                      return (a.point - to).length() < (b.point - to).length();
                                    }) - samples.begin());
  };
  const std::size_t from = nearest(ends->first), to = nearest(ends->second);
  if (from == to) return {};
  std::vector<CurveSample> out(samples.begin() + static_cast<std::ptrdiff_t>(std::min(from, to)),
                               samples.begin() + static_cast<std::ptrdiff_t>(std::max(from, to)) + 1);
  if (from > to) std::reverse(out.begin(), out.end());
  out.front().point = ends->first;
  out.back().point = ends->second;
  return out;
}

std::optional<FinTrace> fin_trace(const TransmitFile& file, const Node& fin, const Node& previous,
                                  const SeamMeasure& measure) {
  const Node* edge = field_node(file, fin, "edge");
  if (!edge) return std::nullopt;
  FinTrace trace;
  const auto ends = edge_end_points(file, *edge);
  if (const Node* curve_node = field_node(file, *edge, "curve")) {
    // A trimmed curve is followed on its basis curve between the edge's vertices.
    if (auto curve = read_curve(file, *underlying_curve(file, *curve_node))) {
      if (const auto range = edge_curve_range(*curve, curve_sense(file, *curve_node), ends)) {
        trace.samples = turn_samples(*curve, range->first, range->second, measure.offset, measure.period);
        trace.curve = std::move(*curve);
      }
    }
  }
  if (trace.samples.empty()) trace.samples = sp_curve_samples(file, *edge, measure);
  if (!trace.samples.empty()) {
    if (reversed_sense(fin)) std::reverse(trace.samples.begin(), trace.samples.end());
    return trace;
  }
  // An intersection's chart, an SP-curve's points, or a line's two vertices; not for a closed
  // edge, whose points do not tell which way the fin runs.
  const auto start = vertex_point(file, field_pointer(previous, "vertex"));
  const auto end = vertex_point(file, field_pointer(fin, "vertex"));
  if (!start || !end || (*start - *end).length() <= 1e-9) return std::nullopt;
  trace.samples.push_back({0, *start});
  const Node* const fins[] = {&fin};
  for (const Vec3& p : loop_points(file, fins, /*traced=*/true)) trace.samples.push_back({0, p});
  return trace;
}

// Each loop's fins traced (fin_trace); none when one cannot be.
std::optional<std::vector<std::vector<FinTrace>>> trace_loops(const TransmitFile& file,
                                                              const std::vector<std::vector<const Node*>>& loops,
                                                              const SeamMeasure& measure) {
  std::vector<std::vector<FinTrace>> traces(loops.size());
  for (std::size_t i = 0; i < loops.size(); ++i) {
    const auto& fins = loops[i];
    for (std::size_t k = 0; k < fins.size(); ++k) {
      auto trace = fin_trace(file, *fins[k], *fins[(k + fins.size() - 1) % fins.size()], measure);
      if (!trace) return std::nullopt;
      traces[i].push_back(std::move(*trace));
    }
  }
  return traces;
}

// The stretch a traced loop sweeps in the measure's periodic direction.
std::optional<LoopStretch> traced_stretch(const std::vector<FinTrace>& loop, const SeamMeasure& measure) {
  std::vector<Vec3> points;
  for (const FinTrace& trace : loop) {
    for (const CurveSample& s : trace.samples) points.push_back(s.point);
  }
  return loop_stretch(points, measure.period, [&](const Vec3& p) -> std::optional<double> {
    const double at = measure.offset(p);
    return std::isfinite(at) ? std::optional(at) : std::nullopt;
  });
}

// Where the curve crosses the seam between two parameters whose points lie either side of it,
// found by halving.
Vec3 crossing_point(const Curve& curve, const SeamMeasure& measure, CurveSample a, CurveSample b) {
  const bool a_below = measure.offset(a.point) < 0;
  for (int i = 0; i < 100 && a.t != b.t; ++i) {
    const double t = (a.t + b.t) / 2;
    if (t == a.t || t == b.t) break;
    const auto p = curve.point_at(t);
    if (!p) break;
    if ((measure.offset(*p) < 0) == a_below) {
      a = {t, *p};
    } else {
      b = {t, *p};
    }
  }
  return 0.5 * (a.point + b.point);
}

// A crossing as the planner places it among the loop's samples: after sample `after` of fin `fin`.
struct Placed {
  std::size_t fin = 0, after = 0;
};

// Even-odd: whether the point (s, h) lies inside the polygon.
bool inside(const std::vector<std::pair<double, double>>& polygon, std::pair<double, double> point) {
  bool in = false;
  const auto [s, h] = point;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const auto [si, hi] = polygon[i];
    const auto [sj, hj] = polygon[j];
    if ((hi > h) != (hj > h) && s < si + (h - hi) * (sj - si) / (hj - hi)) in = !in;
  }
  return in;
}

// The middle of the widest gap between the angles of the vertices of the faces on a surface node
// about the axis of the frame (its decoded frame, or the axis it winds round), found once; 0 when
// they have no vertex.
std::optional<double> vertex_gap_angle(BodyWriter& writer, std::uint32_t surface_index, const Frame& frame) {
  if (const auto it = writer.turn_seam_angles.find(surface_index); it != writer.turn_seam_angles.end()) return it->second;
  const TransmitFile& file = *writer.file;
  const auto& faces = faces_on_surface(writer, surface_index);
  std::optional<double> angle;
  if (!faces.empty()) {
    std::vector<std::pair<double, double>> vertices;
    for (const Node* face : faces) {
      for (const Node* loop : node_chain(file, field_pointer(*face, "loop"), "next")) {
        for (const Node* fin : loop_fins(file, *loop).fins) {
          if (const auto p = vertex_point(file, field_pointer(*fin, "vertex"))) {
            const double a = wrap_period(angle_about(frame, *p), 0, kFullTurn);
            vertices.emplace_back(a, a);
          }
        }
      }
    }
    angle = vertices.empty() ? std::optional(0.0) : widest_gap_middle(std::move(vertices), kFullTurn);
  }
  return writer.turn_seam_angles.emplace(surface_index, angle).first->second;
}

// An edge used twice is a seam of the face's own, which a cut would have to cross.
bool has_own_seam(const std::vector<std::vector<const Node*>>& loops) {
  std::unordered_set<std::uint32_t> edges;
  for (const auto& loop : loops) {
    for (const Node* fin : loop) {
      const std::uint32_t edge = field_pointer(*fin, "edge");
      if (edge != 0 && !edges.insert(edge).second) return true;
    }
  }
  return false;
}

// The cut of a face along the seam the measure places, its loops traced: none when a loop's
// crossings cannot be paired up the seam's line, or a loop that crosses no seam lies in no piece.
std::optional<TurnPlan> cut_along_seam(const std::vector<std::vector<const Node*>>& loops,
                                       const std::vector<std::vector<FinTrace>>& traces, const SeamMeasure& measure) {
  const double period = measure.period;
  TurnPlan plan;
  std::vector<Placed> placed;
  std::vector<bool> rising;  // the loop crosses with the angle, not against it
  std::vector<long> lines;   // the seam line a crossing lies on, counted in periods
  std::vector<std::vector<std::size_t>> loop_crossings(loops.size());
  for (std::size_t i = 0; i < loops.size(); ++i) {
    for (std::size_t k = 0; k < traces[i].size(); ++k) {
      const FinTrace& trace = traces[i][k];
      for (std::size_t j = 0; j + 1 < trace.samples.size(); ++j) {
        const double a0 = measure.offset(trace.samples[j].point), a1 = measure.offset(trace.samples[j + 1].point);
        if ((a0 < 0) == (a1 < 0) || std::fabs(a1 - a0) >= period / 2) continue;
        // On a curve that is evaluated the crossing is placed; on a chart or an SP-curve's points it
        // is estimated between two of them, and the written curve's crossing is sought near there.
        const CurveSample& a = trace.samples[j];
        const CurveSample& b = trace.samples[j + 1];
        const Vec3 p = trace.curve ? crossing_point(*trace.curve, measure, a, b) : a.point + (a0 / (a0 - a1)) * (b.point - a.point);
        const double slack = trace.curve ? 0 : (b.point - a.point).length();
        if (measure.unwrapped) {
          const double at = measure.unwrapped(p) / period;
          if (!std::isfinite(at) || std::fabs(at) > 1e9) return std::nullopt;
          lines.push_back(std::lround(at));
        } else {
          lines.push_back(0);
        }
        rising.push_back(a0 < 0);
        loop_crossings[i].push_back(plan.crossings.size());
        plan.crossings.push_back({i, k, field_pointer(*loops[i][k], "edge"), p, measure.along(p), slack});
        placed.push_back({k, j});
      }
    }
  }
  const std::size_t n = plan.crossings.size();
  if (n == 0 || n % 2 != 0) return std::nullopt;
  // Along each of the seam's lines, outside the face at both ends, the face lies between the first
  // crossing and the second, the third and the fourth, and so on.
  std::vector<std::size_t> order(n);
  for (std::size_t c = 0; c < n; ++c) order[c] = c;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::pair{lines[a], plan.crossings[a].along} < std::pair{lines[b], plan.crossings[b].along};
  });
  // Where the face enters a line its loops cross one way, where it leaves the other: crossings
  // that do not take turns up the line mean one was missed, and the pairs would run outside the face.
  for (std::size_t k = 1; k < n; ++k) {
    if (lines[order[k]] == lines[order[k - 1]] && rising[order[k]] == rising[order[k - 1]]) return std::nullopt;
  }
  plan.partner.assign(n, 0);
  for (std::size_t k = 0; k + 1 < n; k += 2) {
    const TurnCrossing& a = plan.crossings[order[k]];
    const TurnCrossing& b = plan.crossings[order[k + 1]];
    if (lines[order[k]] != lines[order[k + 1]] || !(b.along - a.along > 1e-6)) return std::nullopt;
    if (k + 2 < n && lines[order[k + 2]] == lines[order[k + 1]] &&
        !(plan.crossings[order[k + 2]].along - b.along > 1e-6)) {
      return std::nullopt;
    }
    plan.partner[order[k]] = order[k + 1];
    plan.partner[order[k + 1]] = order[k];
  }
  plan.next.assign(n, 0);
  for (const auto& list : loop_crossings) {
    for (std::size_t k = 0; k < list.size(); ++k) plan.next[list[k]] = list[(k + 1) % list.size()];
  }
  // A cut bound runs along its loop from a crossing to the next, then along the seam to that
  // crossing's partner, and on from there until it comes back.
  std::vector<bool> taken(n, false);
  // The pieces' outlines, drawn only when a loop that crosses no seam must be placed in one.
  bool placing = false;
  for (const auto& list : loop_crossings) placing = placing || list.empty();
  std::vector<std::vector<std::pair<double, double>>> outlines;
  // Points in the strip the cut leaves, (offset from the seam in [0, period], or unwrapped, along
  // it); a crossing takes the side of the points next to it.
  const auto strip = [&](const Vec3& p) {
    return std::pair{measure.unwrapped ? measure.unwrapped(p) : wrap_period(measure.offset(p), 0, period), measure.along(p)};
  };
  for (std::size_t c = 0; c < n; ++c) {
    if (taken[c]) continue;
    TurnPlan::Piece piece;
    std::vector<std::pair<double, double>> outline;
    std::size_t at = c;
    do {
      taken[at] = true;
      piece.starts.push_back(at);
      const TurnCrossing& from = plan.crossings[at];
      const std::size_t to = plan.next[at];
      const auto& fins = traces[from.loop];
      // The samples after the crossing `at` up to the crossing `to`, round the loop.
      std::vector<Vec3> run;
      std::size_t fin = placed[at].fin, j = placed[at].after + 1;
      for (std::size_t steps = 0; steps < 1'000'000; ++steps) {
        if (fin == placed[to].fin && j == placed[to].after + 1 && (steps > 0 || to != at)) break;
        if (j >= fins[fin].samples.size()) {
          fin = (fin + 1) % fins.size();
          j = 1;  // the vertex the fin before ended at
          continue;
        }
        run.push_back(fins[fin].samples[j].point);
        ++j;
      }
      if (run.empty()) return std::nullopt;
      if (placing) {
        // The seam's line nearest the run's ends, where the run meets it.
        const auto first = strip(run.front()), last = strip(run.back());
        outline.emplace_back(std::round(first.first / period) * period, from.along);
        for (const Vec3& p : run) outline.push_back(strip(p));
        outline.emplace_back(std::round(last.first / period) * period, plan.crossings[to].along);
      }
      at = plan.partner[to];
    } while (at != c);
    plan.pieces.push_back(std::move(piece));
    outlines.push_back(std::move(outline));
  }
  for (std::size_t i = 0; i < loops.size(); ++i) {
    if (!loop_crossings[i].empty()) continue;
    const auto point = strip(traces[i].front().samples.front().point);
    std::optional<std::size_t> holder;
    for (std::size_t p = 0; p < outlines.size() && !holder; ++p) {
      if (inside(outlines[p], point)) holder = p;
    }
    if (!holder) return std::nullopt;
    plan.pieces[*holder].loops.push_back(i);
  }
  return plan;
}

std::optional<TurnPlan> cut_about_axis(BodyWriter& writer, const Node& face,
                                       const std::vector<std::vector<const Node*>>& loops, Frame& frame,
                                       const std::function<SeamMeasure()>& measure);

std::optional<TurnPlan> plan_turns(BodyWriter& writer, const Node& face) {
  const TransmitFile& file = *writer.file;
  const auto surface = revolved_surface(file, face);
  if (!surface) return std::nullopt;
  if (!std::holds_alternative<Surface::Cylinder>(surface->form) && !std::holds_alternative<Surface::Cone>(surface->form)) {
    return std::nullopt;
  }
  auto loops = face_loops(file, face);
  if (!loops || has_own_seam(*loops)) return std::nullopt;
  Frame frame = *revolved_frame(*surface);
  const auto measure = [&frame] {
    return SeamMeasure{kFullTurn, [frame](const Vec3& p) { return angle_about(frame, p); },
                       [frame](const Vec3& p) { return (p - frame.origin).dot(frame.z); }};
  };
  return cut_about_axis(writer, face, *loops, frame, measure);
}

// The cut per turn of a face whose loops lie on a surface that the frame's axis runs through:
// the seam's half-plane at the widest gap between the vertices of the faces on the surface. The
// measure is made for the frame as it stands when asked. None when no loop winds past kCutSweep.
std::optional<TurnPlan> cut_about_axis(BodyWriter& writer, const Node& face,
                                       const std::vector<std::vector<const Node*>>& loops, Frame& frame,
                                       const std::function<SeamMeasure()>& measure) {
  const TransmitFile& file = *writer.file;
  // Measured in the decoded frame first: whether a loop winds past the bound does not depend on
  // it, and the traces' steps turn as far about the axis from any seam.
  const auto traces = trace_loops(file, loops, measure());
  if (!traces) return std::nullopt;
  bool winds = false;
  for (const auto& loop : *traces) {
    const auto stretch = traced_stretch(loop, measure());
    if (!stretch) return std::nullopt;
    winds = winds || stretch->hi - stretch->lo > kCutSweep;
  }
  if (!winds) return std::nullopt;
  const auto angle = vertex_gap_angle(writer, field_pointer(face, "surface"), frame);
  if (!angle) return std::nullopt;
  frame.x = std::cos(*angle) * frame.x + std::sin(*angle) * frame.y();
  auto plan = cut_along_seam(loops, *traces, measure());
  // The distance from the seam's half-plane; the far half-plane, behind the axis, is shunned.
  if (plan) {
    plan->distance = [frame](const Vec3& p) {
      const Vec3 d = p - frame.origin;
      return std::fabs(d.dot(frame.y())) + (d.dot(frame.x) < 0 ? 1e6 : 0);
    };
  }
  return plan;
}

// The cut per turn of a face on a B-spline surface that winds round an axis (helical_surfaces.hpp),
// as a thread's or a coil's sides do: its loops run along the helices for dozens of turns, and
// Open CASCADE's default integral over such a face came out 2 % off a threaded rod's volume (its
// mesh took three minutes). The surface meets the seam's half-plane once a turn, so the crossings
// are told apart by the turn they lie at, placed along each line by the parameter across the
// winding, and the seam between two is the surface's section by the half-plane, fitted along it.
std::optional<TurnPlan> plan_helical_cut(BodyWriter& writer, const Node& face) {
  const std::uint32_t surface_index = field_pointer(face, "surface");
  const auto helix = helical_surface(writer, surface_index);
  if (!helix) return std::nullopt;
  auto loops = face_loops(*writer.file, face);
  if (!loops || has_own_seam(*loops)) return std::nullopt;
  Frame frame = helix->frame;
  // The seam's angle from the winding's frame, once the frame is turned there (0 before).
  const auto seam_angle = [&frame, &helix] { return frame_angle(helix->frame, 1, 1, frame.origin + frame.x); };
  const auto measure = [&] {
    // Both the place along the line and the turn come from one search for the point's foot.
    struct Last {
      Vec3 point;
      std::optional<HelicalSurface::Place> place;
    };
    auto last = std::make_shared<std::optional<Last>>();
    const auto place = [helix, last](const Vec3& p) {
      if (!*last || !((*last)->point == p)) *last = Last{p, helix->place(p)};
      return (*last)->place;
    };
    const double seam = seam_angle();
    return SeamMeasure{kFullTurn, [frame](const Vec3& p) { return angle_about(frame, p); },
                       [place](const Vec3& p) {
                         const auto at = place(p);
                         return at ? at->across : kNone;
                       },
                       [place, seam](const Vec3& p) {
                         const auto at = place(p);
                         return at ? at->unwrapped - seam : kNone;
                       }};
  };
  auto plan = cut_about_axis(writer, face, *loops, frame, measure);
  if (plan) {
    const double seam = seam_angle();
    plan->seam_curve = [helix, seam](const Vec3& from, const Vec3& to) -> std::optional<Curve> {
      const auto a = helix->place(from), b = helix->place(to);
      if (!a || !b) return std::nullopt;
      const double angle = seam + std::round((a->unwrapped - seam) / kFullTurn) * kFullTurn;
      return helix->section(angle, *a, *b);
    };
  }
  return plan;
}

// The cut of a face on an offset surface whose written base fixes its seam (closed_surface) when a
// loop of the face runs across the seam without going round the surface: where the faces on the
// surface cover its closed direction side by side with no line along it between two of them
// (slanting cuts), the seam can be moved clear of none. Open CASCADE reads an offset periodic only
// when its basis is, which it never makes of an offset's B-spline basis, however its closed flags
// or knots are written; the face then ran past the surface's domain, and its volume integral
// over a prism cut by slanting edges on an offset of a closed section came out 1.3 % too large.
// Faces that go round the surface have their seam edge instead (face_seam).
std::optional<TurnPlan> plan_offset_cut(BodyWriter& writer, const Node& face) {
  const ClosedSurface& closed = closed_surface(writer, field_pointer(face, "surface"));
  if (!closed.surface || !std::holds_alternative<Surface::Offset>(closed.surface->form)) return std::nullopt;
  const TransmitFile& file = *writer.file;
  auto loops = face_loops(file, face);
  if (!loops || has_own_seam(*loops)) return std::nullopt;
  // The lambdas keep pointers into the writer's memo of closed surfaces, which lives as long as
  // the writer.
  for (const ClosedSeam& seam : closed.seams) {
    if (!seam.across) continue;
    const SeamMeasure measure{seam.period,
                              [at = &seam](const Vec3& p) {
                                const auto t = at->parameter(p);
                                return t ? std::remainder(*t - at->seam, at->period) : kNone;
                              },
                              [at = &seam](const Vec3& p) { return at->across(p).value_or(kNone); }};
    const auto traces = trace_loops(file, *loops, measure);
    if (!traces) return std::nullopt;
    bool crosses = false;
    for (const auto& loop : *traces) {
      const auto stretch = traced_stretch(loop, measure);
      if (!stretch || std::fabs(stretch->turned) > seam.period / 2) return std::nullopt;
      // Unwrapped from the loop's first point, the seam lies at whole periods.
      const double slack = 1e-9 * seam.period;
      const double first = std::ceil((stretch->lo + slack) / seam.period) * seam.period;
      crosses = crosses || first < stretch->hi - slack;
    }
    if (!crosses) continue;
    auto plan = cut_along_seam(*loops, *traces, measure);
    if (!plan) return std::nullopt;
    plan->distance = [offset = measure.offset](const Vec3& p) {
      const double at = offset(p);
      return std::isfinite(at) ? std::fabs(at) : 1e6;
    };
    plan->seam_curve = [surface = &*closed.surface, at = &seam](const Vec3& from, const Vec3& to) {
      return offset_seam_curve(*surface, *at, from, to);
    };
    return plan;
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> turn_seam_angle(BodyWriter& writer, std::uint32_t surface_index) {
  for (const Node* face : faces_on_surface(writer, surface_index)) {
    if (!turn_plan(writer, *face)) continue;
    if (const auto surface = revolved_surface(*writer.file, *face)) {
      return vertex_gap_angle(writer, surface_index, *revolved_frame(*surface));
    }
  }
  return std::nullopt;
}

const std::optional<TurnPlan>& turn_plan(BodyWriter& writer, const Node& face) {
  if (const auto it = writer.turn_plans.find(face.index); it != writer.turn_plans.end()) return it->second;
  auto plan = plan_turns(writer, face);
  if (!plan) plan = plan_helical_cut(writer, face);
  if (!plan) plan = plan_offset_cut(writer, face);
  return writer.turn_plans.emplace(face.index, std::move(plan)).first->second;
}

}  // namespace tessora::xt
