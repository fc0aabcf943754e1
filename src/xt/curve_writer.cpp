#include "xt/curve_writer.hpp"

#include <algorithm>
#include <cmath>

#include "base/number_format.hpp"
#include "base/text.hpp"
#include "xt/blend_boundaries.hpp"
#include "xt/blend_curves.hpp"
#include "xt/decode.hpp"
#include "xt/intersection_curves.hpp"
#include "xt/pcurve_samples.hpp"
#include "xt/revolution_surfaces.hpp"
#include "xt/shell_bounds.hpp"
#include "xt/sp_curves.hpp"
#include "xt/step_soundness.hpp"

namespace tessora::xt {
namespace {

constexpr unsigned kMaxTrimDepth = 8;
constexpr int kMaxFinWalk = 64;

std::uint64_t write_nurbs_curve(BodyWriter& writer, const NurbsCurve& curve, bool closed = false) {
  writer.note_fault(nurbs_curve_fault(curve));
  const std::vector<std::string> point_refs = control_point_refs(writer, curve.control_points);
  if (!any_rational_weight(curve.control_points)) {
    return writer.emit(bspline_curve_text(curve.degree, point_refs, curve.knots, closed));
  }
  const KnotLists knots = step_knot_lists(curve.knots);
  return writer.emit("(BOUNDED_CURVE()B_SPLINE_CURVE(" + std::to_string(curve.degree) + ",(" + join_texts(point_refs) +
                     "),.UNSPECIFIED.," + (closed ? ".T." : ".F.") + ",.F.)B_SPLINE_CURVE_WITH_KNOTS((" + knots.multiplicities + "),(" +
                     knots.values + "),.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_CURVE((" +
                     join_texts(weight_list(curve.control_points)) + "))REPRESENTATION_ITEM(''))");
}

std::optional<PointPair> ordered_ends(const BodyWriter& writer, bool forward) {
  if (!writer.edge_ends) return std::nullopt;
  if (forward) return writer.edge_ends;
  return PointPair{writer.edge_ends->second, writer.edge_ends->first};
}

Result<CurveNodeResult> write_exact_curve(BodyWriter& writer, const Node& node) {
  auto curve = read_curve(*writer.file, node);
  if (!curve) return std::move(curve).error();
  std::optional<Vec3> closing;
  if (const auto domain = curve->domain()) {
    auto p = curve->point_at(domain->first);
    if (!p) return std::move(p).error();
    closing = *p;
  }
  return CurveNodeResult{write_exact_edge_curve(writer, std::move(*curve)), closing};
}

Result<CurveNodeResult> write_trimmed_curve(BodyWriter& writer, const Node& node, unsigned depth) {
  const Node* basis = field_node(*writer.file, node, "basis_curve");
  if (!basis) return xt_error("a trimmed curve has no basis curve");
  const auto point_1 = field_vector(node, "point_1");
  const auto p1 = field_real(node, "parm_1");
  const auto p2 = field_real(node, "parm_2");
  std::optional<std::pair<double, double>> range;
  if (p1 && p2) range = std::make_pair(std::fmin(*p1, *p2), std::fmax(*p1, *p2));
  auto inner = write_curve_node(writer, *basis, depth + 1, range);
  if (!inner) return inner;
  if (point_1) inner->closing_point = Vec3{(*point_1)[0] * 1000, (*point_1)[1] * 1000, (*point_1)[2] * 1000};
  return inner;
}

// The edge as one whole cross-section of the blend its SP-curve lies on; none when it is not one.
Result<std::optional<EdgeCurve>> blend_cross_section(BodyWriter& writer, const std::optional<BlendSpCurve>& on_blend) {
  if (!on_blend) return std::optional<EdgeCurve>();
  return cross_section_edge(writer, *on_blend->blend, on_blend->curve2d.control_points);
}

// An edge without a curve of its own: the first fin around the edge whose curve translates; else
// a cross-section of the blend a fin's SP-curve lies on; else, once, the same walk with SP-curves
// on blends fitted through the blend's sections.
Result<EdgeCurve> write_fin_curve(BodyWriter& writer, const Node& edge, std::uint32_t start_fin) {
  std::optional<Error> first_error;
  std::optional<BlendSpCurve> on_blend;
  std::uint32_t index = start_fin;
  for (int walked = 0; walked < kMaxFinWalk; ++walked) {
    const Node* fin = node_by_index(*writer.file, index);
    if (!fin) return xt_error("fin " + std::to_string(index) + " is missing");
    if (const Node* curve = field_node(*writer.file, *fin, "curve")) {
      const bool fin_forward = !reversed_sense(*fin);
      const bool curve_forward = curve_sense(*writer.file, *curve);
      writer.curve_ends = ordered_ends(writer, fin_forward == curve_forward);
      auto result = write_curve_node(writer, *curve, 0, std::nullopt);
      if (result) return EdgeCurve{result->entity, fin_forward == curve_forward, result->closing_point};
      if (!on_blend) on_blend = blend_sp_curve_of(*writer.file, curve->index);
      if (!first_error) first_error = std::move(result).error();
    }
    const std::uint32_t next = field_pointer(*fin, "other");
    if (next == 0 || next == start_fin) break;
    index = next;
  }
  auto cross = blend_cross_section(writer, on_blend);
  if (!cross) return std::move(cross).error();
  if (*cross) return **cross;
  if (!writer.spine_mode) {
    writer.spine_mode = true;
    auto retried = write_edge_curve(writer, edge, start_fin);
    writer.spine_mode = false;
    if (retried) return retried;
    if (on_blend) return std::move(retried).error();
  }
  if (first_error) return std::move(*first_error);
  return xt_error("the edge has no curve and none of its fins has one");
}

// The entities of a curve; write_curve also keeps its geometry.
std::uint64_t emit_curve(BodyWriter& writer, const Curve& curve) {
  if (const auto* line = std::get_if<Curve::Line>(&curve.form)) {
    const auto point = write_cartesian_point(writer, line->point);
    const auto direction = write_direction(writer, line->direction);
    const auto vector = writer.emit("VECTOR(''," + entity_ref(direction) + ",1.)");
    return writer.emit("LINE(''," + entity_ref(point) + "," + entity_ref(vector) + ")");
  }
  if (const auto* circle = std::get_if<Curve::Circle>(&curve.form)) {
    writer.note_fault(radius_fault("a circle", circle->radius));
    const auto placement = write_axis2_placement(writer, circle->frame);
    return writer.emit("CIRCLE(''," + entity_ref(placement) + "," + format_step_real(circle->radius) + ")");
  }
  if (const auto* ellipse = std::get_if<Curve::Ellipse>(&curve.form)) {
    writer.note_fault(radius_fault("an ellipse's major semi-axis", ellipse->major));
    writer.note_fault(radius_fault("an ellipse's minor semi-axis", ellipse->minor));
    const auto placement = write_axis2_placement(writer, ellipse->frame);
    return writer.emit("ELLIPSE(''," + entity_ref(placement) + "," + format_step_real(ellipse->major) + "," +
                       format_step_real(ellipse->minor) + ")");
  }
  return write_nurbs_curve(writer, std::get<Curve::Nurbs>(curve.form));
}

// Whether an edge from `ends.first` to `ends.second` along the closed curve runs across the
// curve's start: its end comes before its start in the curve's parameters. An end at the curve's
// start point is the domain's end, a start there its beginning.
bool runs_across_start(const NurbsCurve& curve, const PointPair& ends) {
  const Curve whole{curve};
  const auto closed = whole.closed_domain();
  if (!closed || ends.first == ends.second) return false;
  const auto start = curve.point_at(closed->first);
  if (!start) return false;
  const double clearance = 1e-9;
  if ((*start - ends.first).length() <= clearance || (*start - ends.second).length() <= clearance) return false;
  const auto t0 = whole.closest_parameter(false, false, PointDistance{ends.first});
  const auto t1 = whole.closest_parameter(false, false, PointDistance{ends.second});
  return t0 && t1 && *t1 < *t0;
}

}  // namespace

std::int64_t node_key(const Node& node) { return field_int(node, "node_id").value_or(node.index); }

std::uint64_t write_curve(BodyWriter& writer, const Curve& curve) {
  const std::uint64_t number = emit_curve(writer, curve);
  writer.curve_geometry.emplace(number, curve);
  return number;
}

std::uint64_t write_surface_section(BodyWriter& writer, const Curve& curve) {
  const auto* nurbs = std::get_if<Curve::Nurbs>(&curve.form);
  if (!nurbs || !curve.closed_domain()) return write_curve(writer, curve);
  const std::uint64_t number = write_nurbs_curve(writer, *nurbs, /*closed=*/true);
  writer.curve_geometry.emplace(number, curve);
  return number;
}

std::optional<NurbsCurve> closed_curve_from(const NurbsCurve& curve, const Vec3& vertex) {
  const Curve whole{curve};
  const auto closed = whole.closed_domain();
  if (!closed) return std::nullopt;
  auto start = curve.point_at(closed->first);
  if (!start || (*start - vertex).length() <= 1e-9) return std::nullopt;
  const auto t = whole.closest_parameter(false, false, PointDistance{vertex});
  if (!t) return std::nullopt;
  return closed_curve_from_parameter(curve, *t);
}

std::optional<NurbsCurve> closed_curve_from_parameter(const NurbsCurve& curve, double t, const Vec3& step) {
  const auto domain = curve.domain();
  if (!domain || !(domain->first < domain->second)) return std::nullopt;
  const auto [a, b] = *domain;
  const auto start = curve.point_at(a);
  const auto end = curve.point_at(b);
  if (!start || !end || !((*end - *start - step).length() <= 1e-6)) return std::nullopt;
  if (!(t - a > (b - a) * 1e-9 && b - t > (b - a) * 1e-9)) return std::nullopt;
  auto pieces = curve.split(t);
  if (!pieces) return std::nullopt;
  const auto& [head, tail] = *pieces;
  // The tail [t, b] then the head [a, t] moved on a period (and on by the step), its weights
  // scaled to meet the tail's last one: the same points, one knot of full multiplicity less at
  // the join.
  const std::size_t p = curve.degree;
  std::vector<double> knots(tail.knots.begin(), tail.knots.end() - 1);
  for (std::size_t i = p + 1; i < head.knots.size(); ++i) knots.push_back(head.knots[i] + (b - a));
  std::vector<Vec4> points = tail.control_points;
  const double scale = points.back().w / head.control_points.front().w;
  for (std::size_t i = 1; i < head.control_points.size(); ++i) {
    const Vec4& h = head.control_points[i];
    points.push_back({(h.x + h.w * step.x) * scale, (h.y + h.w * step.y) * scale, (h.z + h.w * step.z) * scale,
                      h.w * scale});
  }
  auto joined = NurbsCurve::create(p, std::move(knots), std::move(points));
  if (!joined) return std::nullopt;
  return std::move(*joined);
}

std::uint64_t write_exact_edge_curve(BodyWriter& writer, Curve curve) {
  auto* circle = std::get_if<Curve::Circle>(&curve.form);
  if (circle && writer.edge_ends && writer.edge_ends->first == writer.edge_ends->second) {
    Frame& frame = circle->frame;
    const Vec3 to_vertex = writer.edge_ends->first - frame.origin;
    const Vec3 in_plane = to_vertex - to_vertex.dot(frame.z) * frame.z;
    // A vertex on the axis gives no direction, and a circle that starts at its vertex already
    // keeps its own to the last bit.
    if (const double length = in_plane.length(); length > 1e-12 * std::fmax(1.0, to_vertex.length())) {
      const Vec3 x = (1 / length) * in_plane;
      if ((x - frame.x).length() > 1e-12) frame.x = x;
    }
  }
  auto* ellipse = std::get_if<Curve::Ellipse>(&curve.form);
  if (ellipse && writer.edge_ends && writer.edge_ends->first == writer.edge_ends->second) {
    // A closed ellipse edge whose one vertex is not where the ellipse starts: readers find the
    // edge's range from the vertex, and Open CASCADE then loses most of the ellipse where it
    // touches another loop there. The same ellipse as a rational B-spline starts at the vertex.
    const Frame& frame = ellipse->frame;
    const Vec3 to_vertex = writer.edge_ends->first - frame.origin;
    const double start =
        std::atan2(to_vertex.dot(frame.y()) / ellipse->minor, to_vertex.dot(frame.x) / ellipse->major);
    if (std::isfinite(start) && std::fabs(start) > 1e-12) {
      auto turn = NurbsCurve::create(2, full_turn_knots(),
                                     full_turn_points(frame.origin, ellipse->major * frame.x,
                                                      ellipse->minor * frame.y(), start, 1));
      if (turn) return write_curve(writer, Curve{std::move(*turn)});
    }
  }
  if (auto* nurbs = std::get_if<Curve::Nurbs>(&curve.form)) run_from_edge_start(writer, *nurbs);
  return write_curve(writer, curve);
}

void run_from_edge_start(const BodyWriter& writer, NurbsCurve& curve) {
  if (writer.edge_ends && writer.edge_ends->first == writer.edge_ends->second) {
    if (auto from_vertex = closed_curve_from(curve, writer.edge_ends->first)) curve = std::move(*from_vertex);
  } else if (writer.curve_ends && runs_across_start(curve, *writer.curve_ends)) {
    if (auto from_start = closed_curve_from(curve, writer.curve_ends->first)) curve = std::move(*from_start);
  }
}

void cut_to_edge_stretch(const BodyWriter& writer, NurbsCurve& curve) {
  if (!writer.curve_ends || !writer.edge_ends || writer.edge_ends->first == writer.edge_ends->second) return;
  const Curve whole{curve};
  const auto closed = whole.closed_domain();
  if (!closed) return;
  const auto [lo, hi] = *closed;
  const auto start = curve.point_at(lo);
  if (!start) return;
  // A vertex's parameter on the curve, and whether its foot is the curve's start point (the start
  // lies no farther from it than the foot found), which begins a stretch at the domain's start and
  // ends one at its end: a search settles near an end of the domain, not on it.
  constexpr double kAtStart = 1e-6;  // mm
  const auto foot = [&](const Vec3& vertex) -> std::optional<std::pair<double, bool>> {
    const auto t = whole.closest_parameter(false, false, PointDistance{vertex});
    if (!t) return std::nullopt;
    const auto p = curve.point_at(*t);
    if (!p) return std::nullopt;
    return std::pair{*t, (vertex - *start).length() <= (vertex - *p).length() + kAtStart};
  };
  const auto a = foot(writer.curve_ends->first);
  const auto b = foot(writer.curve_ends->second);
  if (!a || !b) return;
  double t0 = a->second ? lo : a->first, t1 = b->second ? hi : b->first;
  std::optional<NurbsCurve> run = curve;
  if (!(t1 > t0)) {
    // The edge runs across the curve's start: the curve is run from the edge's start round.
    run = closed_curve_from_parameter(curve, t0);
    t1 += hi - lo;
  }
  if (!run || !(t1 > t0)) return;
  auto cut = run->trimmed(t0, t1);
  if (!cut) return;
  curve = snap_curve_ends(std::move(*cut), *writer.edge_ends);
}

Result<CurveNodeResult> write_curve_node(BodyWriter& writer, const Node& curve, unsigned depth,
                                         std::optional<std::pair<double, double>> range) {
  (void)range;  // exact curves are written whole and bounded by the edge's vertices
  if (depth > kMaxTrimDepth) return xt_error("trimmed curves nest more than 8 deep");
  const std::string& type = curve.type_name();
  if (type == "LINE" || type == "CIRCLE" || type == "ELLIPSE" || type == "B_CURVE") {
    return write_exact_curve(writer, curve);
  }
  if (type == "TRIMMED_CURVE") return write_trimmed_curve(writer, curve, depth);
  if (type == "INTERSECTION") return write_intersection_curve(writer, curve);
  if (type == "SP_CURVE") return write_sp_curve(writer, curve, range);
  return xt_error("curve " + std::to_string(node_key(curve)) + " is a " + quoted_file_text(type) +
                  ", which is not read yet");
}

Result<EdgeCurve> write_edge_curve(BodyWriter& writer, const Node& edge, std::uint32_t first_fin) {
  const Node* curve = field_node(*writer.file, edge, "curve");
  if (!curve) return write_fin_curve(writer, edge, first_fin);
  const bool forward = curve_sense(*writer.file, *curve);
  writer.curve_ends = ordered_ends(writer, forward);
  auto result = write_curve_node(writer, *curve, 0, std::nullopt);
  if (result) return EdgeCurve{result->entity, forward, result->closing_point};
  if (writer.spine_mode) return std::move(result).error();
  // An SP-curve on a blend: first as an exact cross-section, then fitted through the blend's
  // sections (the spine retry); the first failure stands when neither works.
  const auto on_blend = blend_sp_curve_of(*writer.file, curve->index);
  if (auto cross = blend_cross_section(writer, on_blend); cross && *cross) return **cross;
  writer.spine_mode = true;
  writer.curve_ends = ordered_ends(writer, forward);
  auto retried = write_curve_node(writer, *curve, 0, std::nullopt);
  writer.spine_mode = false;
  if (retried) return EdgeCurve{retried->entity, forward, retried->closing_point};
  // On a blend the first attempt only says that a blend is no surface; the retry says why the
  // curve could not be fitted through its sections.
  if (on_blend) return std::move(retried).error();
  return std::move(result).error();
}

}  // namespace tessora::xt
