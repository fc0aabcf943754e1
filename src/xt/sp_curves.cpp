#include "xt/sp_curves.hpp"

#include <cmath>
#include <string>
#include <tuple>

#include "base/number_format.hpp"
#include "xt/blend_curves.hpp"
#include "xt/blend_model.hpp"
#include "xt/curve_fit.hpp"
#include "xt/curve_parameters.hpp"
#include "xt/decode.hpp"
#include "xt/intersection_curves.hpp"
#include "xt/pcurve_samples.hpp"
#include "xt/prepared_fits.hpp"
#include "xt/revolution_surfaces.hpp"
#include "xt/special_faces.hpp"
#include "xt/step_soundness.hpp"
#include "xt/token_source.hpp"

namespace tessora::xt {
namespace {

constexpr double kClosedPcurve = 1e-9;     // pcurve ends this close: a closed pcurve, never clipped
constexpr double kShortestClip = 1e-9;     // of the domain: a clipped range at most this short is dropped
constexpr double kSmallestRadius = 1e-9;   // mm: no circle of a smaller radius

// Parameter values equal within (|first| + 1)·1e-12, each compared with the first.
bool all_equal(std::span<const double> values) {
  const double first = values.front();
  const double tolerance = (std::fabs(first) + 1) * 1e-12;
  for (const double value : values) {
    if (!(std::fabs(value - first) <= tolerance)) return false;
  }
  return true;
}

std::optional<Curve> on_plane(const Surface::Plane& plane, const NurbsCurve& curve2d) {
  auto mapped = NurbsCurve::create(curve2d.degree, curve2d.knots, plane_to_space(plane.frame, curve2d.control_points));
  if (!mapped) return std::nullopt;
  return Curve{std::move(*mapped)};
}

// A straight generator of a cylinder or cone, running as v grows from va towards vb.
std::optional<Curve> generator_line(const Surface& surface, double ua, double va, double vb) {
  auto p = surface.point_at(ua, va);
  auto q = surface.point_at(ua, va + 1);
  if (!p || !q) return std::nullopt;
  auto d = (*q - *p).normalized();
  if (!d) return std::nullopt;
  const Vec3 direction = va < vb ? *d : -1.0 * *d;
  return Curve{Curve::Line{*p, direction}};
}

// The meridian circle at angle ua of a sphere (major 0) or torus, centred `major` out from the
// axis, running as v grows from va towards vb.
std::optional<Curve> meridian_circle(const Frame& frame, double major, double radius, double ua, double va,
                                     double vb) {
  if (!(radius > kSmallestRadius)) return std::nullopt;
  const Vec3 r = std::cos(ua) * frame.x + std::sin(ua) * frame.y();
  const Vec3 normal = va < vb ? r.cross(frame.z) : -1.0 * r.cross(frame.z);
  return Curve{Curve::Circle{Frame{frame.origin + major * r, normal, r}, radius}};
}

// The circle of constant v about the frame's axis, running as u grows from ua towards ub.
std::optional<Curve> parallel_circle(const Surface& surface, const Frame& frame, double ua, double ub, double va) {
  auto p = surface.point_at(0, va);
  if (!p) return std::nullopt;
  const Vec3 centre = frame.origin + (*p - frame.origin).dot(frame.z) * frame.z;
  const double radius = (*p - centre).length();
  if (!(radius > kSmallestRadius)) return std::nullopt;
  const Vec3 normal = ua < ub ? frame.z : -1.0 * frame.z;
  return Curve{Curve::Circle{Frame{centre, normal, frame.x}, radius}};
}

}  // namespace

Error sp_curve_error(const Node& sp_curve, Error error) {
  return xt_error("SP-curve " + std::to_string(node_key(sp_curve)) + ": " + error.message());
}

Error blend_sp_curve_error(const Node& sp_curve, std::int64_t blend, Error error) {
  return xt_error("SP-curve " + std::to_string(node_key(sp_curve)) + " on blend " + std::to_string(blend) + ": " +
                  error.message());
}

Error blend_spine_error(std::int64_t blend, Error error) {
  return xt_error("blend " + std::to_string(blend) + ": spine: " + error.message());
}

Result<SpCurve> read_sp_curve(const TransmitFile& file, const Node& node) {
  const Node* surface_node = field_node(file, node, "surface");
  if (!surface_node) return xt_error("an SP-curve has no surface");
  auto surface = read_surface(file, *surface_node, 0);
  if (!surface) return std::move(surface).error();
  const Node* curve_node = field_node(file, node, "b_curve");
  if (!curve_node) return xt_error("an SP-curve has no 2D curve");
  auto curve2d = read_sp_curve_2d(file, *curve_node);
  if (!curve2d) return std::move(curve2d).error();
  return SpCurve{std::move(*surface), std::move(*curve2d)};
}

std::optional<Curve> exact_sp_curve(const Surface& surface, const NurbsCurve& curve2d) {
  if (const auto* plane = std::get_if<Surface::Plane>(&surface.form)) return on_plane(*plane, curve2d);
  const Frame* frame = revolved_frame(surface);
  if (!frame || curve2d.control_points.empty()) return std::nullopt;
  const auto uv = planar_coordinates(curve2d.control_points);
  std::vector<double> us, vs;
  for (const auto& [u, v] : uv) {
    us.push_back(u);
    vs.push_back(v);
  }
  const bool constant_u = all_equal(us);
  const bool constant_v = all_equal(vs);
  const double ua = us.front(), va = vs.front(), ub = us.back(), vb = vs.back();
  if (constant_u && !constant_v) {
    if (std::holds_alternative<Surface::Cylinder>(surface.form) || std::holds_alternative<Surface::Cone>(surface.form)) {
      return generator_line(surface, ua, va, vb);
    }
    if (const auto* sphere = std::get_if<Surface::Sphere>(&surface.form)) {
      return meridian_circle(*frame, 0, sphere->radius, ua, va, vb);
    }
    const auto& torus = std::get<Surface::Torus>(surface.form);
    return meridian_circle(*frame, torus.major, torus.minor, ua, va, vb);
  }
  if (constant_v && !constant_u) return parallel_circle(surface, *frame, ua, ub, va);
  return std::nullopt;
}

namespace {

// The stretch of an SP-curve's 2D curve that is written: its domain [lo, hi], cut to [g, h] by an
// enclosing trimmed curve's range when the 2D curve is open (a cut to almost nothing is ignored).
struct PcurveStretch {
  double lo, hi, g, h;
  bool trimmed() const { return g != lo || h != hi; }
};

Result<PcurveStretch> pcurve_stretch(const NurbsCurve& curve2d, std::optional<std::pair<double, double>> range) {
  auto domain = curve2d.domain();
  if (!domain) return std::move(domain).error();
  const auto [lo, hi] = *domain;
  auto p0 = curve2d.point_at(lo);
  if (!p0) return std::move(p0).error();
  auto p1 = curve2d.point_at(hi);
  if (!p1) return std::move(p1).error();
  PcurveStretch out{lo, hi, lo, hi};
  if (range && (*p0 - *p1).length() > kClosedPcurve) {
    const double a = std::fmax(lo, range->first);
    const double b = std::fmin(hi, range->second);
    if (b - a > (hi - lo) * kShortestClip) {
      out.g = a;
      out.h = b;
    }
  }
  return out;
}

// How far the end of a 2D curve lies from its start when the curve goes round a closed direction
// of its surface and so ends where it starts on the surface: whole periods in u and in v, one of
// them not 0. None for any other curve, a curve closed in its own parameters among them.
std::optional<Vec3> round_step(const Surface& surface, const NurbsCurve& curve2d) {
  auto domain = curve2d.domain();
  if (!domain) return std::nullopt;
  auto p0 = curve2d.point_at(domain->first);
  auto p1 = curve2d.point_at(domain->second);
  if (!p0 || !p1) return std::nullopt;
  const auto [u_period, v_period] = surface.periods();
  const Vec3 d = *p1 - *p0;
  Vec3 step{0, 0, d.z};
  bool round = false;
  for (const auto& [offset, period, whole] :
       {std::tuple{d.x, u_period, &step.x}, std::tuple{d.y, v_period, &step.y}}) {
    if (std::fabs(offset) <= kClosedPcurve) continue;
    if (!period) return std::nullopt;
    const double length = period->second - period->first;
    const double turns = std::round(offset / length);
    if (turns == 0 || !(std::fabs(offset - turns * length) <= kClosedPcurve * std::fmax(1.0, length))) {
      return std::nullopt;
    }
    *whole = turns * length;
    round = true;
  }
  if (!round) return std::nullopt;
  return step;
}

// A trim range of a 2D curve that goes round a closed direction of its surface, taken as its
// trimmed curve takes it: a stretch of the closed curve the 2D curve draws, which may run past the
// 2D curve's end, round through the surface's seam. The range is moved by whole turns to start
// within the domain, and where it runs past the end the 2D curve is run from the range's start
// round past its end, so that the range lies within it. Cut to the domain instead, such a range
// would keep only its stretch up to the seam, which misses one of its edge's vertices. None for
// other curves and ranges.
std::optional<std::pair<NurbsCurve, std::pair<double, double>>> range_round_the_seam(
    const Surface& surface, const NurbsCurve& curve2d, std::pair<double, double> range) {
  const auto step = round_step(surface, curve2d);
  const auto domain = curve2d.domain();
  if (!step || !domain) return std::nullopt;
  const auto [lo, hi] = *domain;
  const double period = hi - lo;
  auto [a, b] = range;
  if (!(b > a) || b - a > period * (1 + kShortestClip)) return std::nullopt;
  const double turns = std::floor((a - lo) / period);
  a -= turns * period;
  b -= turns * period;
  if (b <= hi) return std::make_pair(curve2d, std::make_pair(a, b));
  auto run = closed_curve_from_parameter(curve2d, a, *step);
  if (!run) return std::nullopt;
  return std::make_pair(std::move(*run), std::make_pair(a, b));
}

// An SP-curve on a blend whose ends stand further off its edge's vertices than this (mm) is not
// on the blend as read.
constexpr double kBlendCurveEndMisfit = 0.1;

// How far the points a and b stand from the edge's ends, paired the nearer way: the larger of the two.
double ends_misfit(const Vec3& a, const Vec3& b, const PointPair& ends) {
  return std::fmin(std::fmax((a - ends.first).length(), (b - ends.second).length()),
                   std::fmax((a - ends.second).length(), (b - ends.first).length()));
}

// An intersection spine's parameter map pinned at the 2D curve's ends ua and ub to the spine
// points nearest the edge's vertices (a vertex lies on the section through the spine point
// nearest it), the correction running linearly in between: the map from the chart alone is only
// as good as the chart. Unchanged when a spine point cannot be found.
SpineParameterMap pinned_to_vertices(SpineParameterMap map, const Curve& spine, double ua, double ub,
                                     const PointPair& ends) {
  auto ta = map(ua);
  auto tb = map(ub);
  const auto fa = project_to_curve(spine, ends.first);
  const auto fb = project_to_curve(spine, ends.second);
  if (!ta || !tb || !fa || !fb) return map;
  auto pa = spine.point_extended(*ta);
  auto pb = spine.point_extended(*tb);
  if (!pa || !pb) return map;
  const bool direct = (*pa - fa->second).length() + (*pb - fb->second).length() <=
                      (*pa - fb->second).length() + (*pb - fa->second).length();
  double da = (direct ? fa->first : fb->first) - *ta;
  double db = (direct ? fb->first : fa->first) - *tb;
  const bool constant_u = !(std::fabs(ub - ua) > (std::fabs(ua) + 1) * 1e-9);
  if (constant_u) da = db = (da + db) / 2;
  return [map = std::move(map), ua, ub, da, db, constant_u](double u) -> Result<double> {
    auto t = map(u);
    if (!t) return t;
    const double f = constant_u ? 0 : (u - ua) / (ub - ua);
    return *t + da + (db - da) * f;
  };
}

// The blend surface points at the 2D curve's parameters g and h.
Result<PointPair> blend_curve_ends(const BlendSweep& sweep, const SpineParameterMap* spine_parameter,
                                   const NurbsCurve& curve2d, double g, double h) {
  const PcurveTarget target = blend_pcurve_target(sweep, spine_parameter);
  auto a = pcurve_point(curve2d, target, g);
  if (!a) return std::move(a).error();
  auto b = pcurve_point(curve2d, target, h);
  if (!b) return std::move(b).error();
  return PointPair{*a, *b};
}

// The spine route: an SP-curve on a blend, fitted through the blend's sections.
Result<CurveNodeResult> write_blend_sp_curve(BodyWriter& writer, const Node& node, const Node& blend_node,
                                             std::optional<std::pair<double, double>> range) {
  const TransmitFile& file = *writer.file;
  const std::int64_t id = blend_id(blend_node);
  auto blend = read_blend(writer, blend_node, 0);
  if (!blend) return std::move(blend).error();
  const Node* spine_node = field_node(file, blend_node, "spine");
  if (!spine_node) return xt_error("blend " + std::to_string(id) + " has no spine");
  if (field_char(*spine_node, "sense") == std::optional<std::uint8_t>('-')) {
    std::swap(blend->supports[0], blend->supports[1]);
  }
  auto spine = curve_geometry(writer, *spine_node);
  if (!spine) return blend_spine_error(id, std::move(spine).error());
  const Node* curve_node = field_node(file, node, "b_curve");
  if (!curve_node) return xt_error("an SP-curve has no 2D curve");
  auto curve2d = read_sp_curve_2d(file, *curve_node);
  if (!curve2d) return std::move(curve2d).error();
  auto stretch = pcurve_stretch(*curve2d, range);
  if (!stretch) return std::move(stretch).error();
  auto qa = curve2d->point_at(stretch->g);
  if (!qa) return std::move(qa).error();
  auto qb = curve2d->point_at(stretch->h);
  if (!qb) return std::move(qb).error();
  // The 2D curve's u is the spine node's own parameter, which a fitted intersection spine does
  // not keep: it is mapped through the chart.
  std::optional<SpineParameterMap> spine_parameter;
  if (const Node& spine_curve = *underlying_curve(file, *spine_node); spine_curve.type_name() == "INTERSECTION") {
    auto map = intersection_parameter_map(writer, spine_curve, *spine);
    if (!map) return blend_spine_error(id, std::move(map).error());
    spine_parameter = writer.edge_ends ? pinned_to_vertices(std::move(*map), *spine, qa->x, qb->x, *writer.edge_ends)
                                       : std::move(*map);
  }
  const SpineParameterMap* parameter_map = spine_parameter ? &*spine_parameter : nullptr;
  SectionBudget budget{writer.section_budget};
  const BlendSweep sweep{*blend, blend->radius, *spine, &budget, writer.refined_blends.contains(blend_node.index)};
  if (writer.edge_ends) {
    // The spine's sense does not always tell which support the 2D curve's v starts on: where its
    // ends miss the edge's vertices, the other order is tried, and kept when it fits better.
    const auto misfit = [&]() {
      auto ends = blend_curve_ends(sweep, parameter_map, *curve2d, stretch->g, stretch->h);
      return ends ? ends_misfit(ends->first, ends->second, *writer.edge_ends) : HUGE_VAL;
    };
    if (const double first = misfit(); first > kBlendCurveEndMisfit) {
      std::swap(blend->supports[0], blend->supports[1]);
      if (!(misfit() < first)) std::swap(blend->supports[0], blend->supports[1]);
    }
  }
  auto fitted = fit_blend_sp_curve(sweep, *curve2d, stretch->g, stretch->h, parameter_map);
  writer.section_evaluations += budget.used;
  if (budget.exhausted()) return xt_error("blend " + std::to_string(id) + ": " + kSectionsTooSlow);
  if (!fitted) return blend_sp_curve_error(node, id, std::move(fitted).error());
  if (writer.edge_ends) {
    auto a = fitted->point_at(fitted->knots.front());
    auto b = fitted->point_at(fitted->knots.back());
    if (!a) return std::move(a).error();
    if (!b) return std::move(b).error();
    if (const double off = ends_misfit(*a, *b, *writer.edge_ends); off > kBlendCurveEndMisfit) {
      return blend_sp_curve_error(node, id, xt_error("its ends stand " + format_exponent(off, 3) +
                                                    " mm off its edge's vertices"));
    }
  }
  if (stretch->trimmed() && writer.edge_ends) *fitted = snap_curve_ends(std::move(*fitted), *writer.edge_ends);
  ++writer.approximation_count;
  std::optional<Vec3> closing;
  if (auto start = blend_pcurve_target(sweep, parameter_map)(qa->x, qa->y)) closing = *start;
  return CurveNodeResult{write_curve(writer, Curve{std::move(*fitted)}), closing};
}

// A curve given by a 2D curve that closes, round its surface or in its own parameters, given
// whole: a closed edge's one vertex need not be where the 2D curve starts, nor need an edge along
// it start after the 2D curve does, and an edge between two vertices takes only its own stretch.
void to_edge_stretch(BodyWriter& writer, NurbsCurve& curve) {
  run_from_edge_start(writer, curve);
  cut_to_edge_stretch(writer, curve);
  if (writer.edge_ends) writer.note_fault(whole_closed_curve_fault(curve, *writer.edge_ends));
}

// The fit of an SP-curve's stretch [g, h] on a surface that is no blend, a function of the file's
// data alone: taken from the fits worked out ahead when they hold it, kept for the body's writer
// when this writer works ahead.
Result<NurbsCurve> surface_sp_curve_fit(BodyWriter& writer, const Node& node, const Surface& surface,
                                        const NurbsCurve& curve2d, double g, double h) {
  if (writer.prepared_fits) {
    if (const Result<NurbsCurve>* prepared = writer.prepared_fits->find_sp_fit(node.index, g, h)) return *prepared;
  }
  auto fitted = fit_sp_curve(surface, curve2d, g, h, nullptr, Corners::Jointed);
  if (writer.recorded_fits) writer.recorded_fits->add_sp_fit(node.index, g, h, fitted);
  return fitted;
}

}  // namespace

Result<CurveNodeResult> write_sp_curve(BodyWriter& writer, const Node& node,
                                       std::optional<std::pair<double, double>> range) {
  if (writer.spine_mode) {
    const Node* surface_node = field_node(*writer.file, node, "surface");
    if (surface_node && surface_node->type_name() == "BLENDED_EDGE") {
      return write_blend_sp_curve(writer, node, *surface_node, range);
    }
  }
  auto read = read_sp_curve(*writer.file, node);
  if (!read) return std::move(read).error();
  const Surface& surface = read->surface;
  if (range) {
    if (auto round = range_round_the_seam(surface, read->curve2d, *range)) {
      read->curve2d = std::move(round->first);
      range = round->second;
    }
  }
  const NurbsCurve& curve2d = read->curve2d;
  auto stretch = pcurve_stretch(curve2d, range);
  if (!stretch) return std::move(stretch).error();
  const auto [lo, hi, g, h] = *stretch;
  const bool trimmed = stretch->trimmed();

  if (auto exact = exact_sp_curve(surface, curve2d)) {
    auto start = pcurve_knot_points(curve2d, surface, lo, hi);
    if (!start) return std::move(start).error();
    if (auto* nurbs = std::get_if<Curve::Nurbs>(&exact->form); nurbs && writer.edge_ends) {
      if (trimmed) {
        auto cut = nurbs->trimmed(g, h);
        if (!cut) return std::move(cut).error();
        *nurbs = snap_curve_ends(std::move(*cut), *writer.edge_ends);
      } else {
        to_edge_stretch(writer, *nurbs);
      }
    }
    std::optional<Vec3> closing;
    if (!start->empty()) closing = start->front();
    return CurveNodeResult{write_exact_edge_curve(writer, std::move(*exact)), closing};
  }

  auto fitted = surface_sp_curve_fit(writer, node, surface, curve2d, g, h);
  if (!fitted) return sp_curve_error(node, std::move(fitted).error());
  if (trimmed && writer.edge_ends) *fitted = snap_curve_ends(std::move(*fitted), *writer.edge_ends);
  to_edge_stretch(writer, *fitted);
  ++writer.approximation_count;
  auto start = pcurve_knot_points(curve2d, surface, g, h);
  if (!start) return std::move(start).error();
  return CurveNodeResult{write_curve(writer, Curve{std::move(*fitted)}), start->front()};
}

}  // namespace tessora::xt
