#include "xt/edge_pcurves.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "base/number_format.hpp"
#include "geometry/interpolate.hpp"
#include "geometry/surface_projection.hpp"
#include "xt/curve_fit.hpp"
#include "xt/decode.hpp"
#include "xt/face_writer.hpp"
#include "xt/step_soundness.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

constexpr bool kPcurvesOnOffsets = false;

// The face a fin bounds and whether its loop is that fin alone.
struct FinFace {
  const Node* face = nullptr;
  bool alone = false;
};
FinFace fin_face(const TransmitFile& file, const Node& fin) {
  const Node* loop = node_by_index(file, field_pointer(fin, "loop"));
  if (!loop) return {};
  const LoopFins ring = loop_fins(file, *loop);
  return {node_by_index(file, field_pointer(*loop, "face")), !ring.broken && ring.fins.size() == 1};
}

// True when the point lies on the surface (within `bound`, mm) at a side of its parameter
// rectangle.
bool on_surface_side(const NurbsSurface& surface, const Vec3& point, double bound) {
  const auto us = surface.u_domain();
  const auto vs = surface.v_domain();
  if (!us || !vs) return false;
  const auto foot = geometry::project_point_to_surface(surface, point);
  if (!foot || !(foot->distance <= bound)) return false;
  const auto at_end = [](double t, const std::pair<double, double>& range) {
    const double slack = 1e-6 * (range.second - range.first);
    return std::fabs(t - range.first) <= slack || std::fabs(t - range.second) <= slack;
  };
  return at_end(foot->u, *us) || at_end(foot->v, *vs);
}

// True when the surface node is written as an OFFSET_SURFACE of a B-spline surface (not one of
// the analytic or revolved forms the surface writer turns other offsets into).
bool offset_of_bspline(const Surface& surface) {
  const auto* offset = std::get_if<Surface::Offset>(&surface.form);
  return offset && std::holds_alternative<Surface::Nurbs>(offset->base->form) && !kinked_offset_base_fault(*offset->base);
}

// The edge's curve as a reader parametrises it: a LINE by length along its unit direction, other
// curves as kept.
Result<Vec3> step_point(const Curve& curve, double s) {
  if (const auto* line = std::get_if<Curve::Line>(&curve.form)) return line->point + s * line->direction;
  return curve.point_at(s);
}

// The range of the written curve that the edge covers, in the reader's parameters: the whole
// domain of a closed edge (written to start at its vertex), else from the parameter of the
// edge's first point along the curve to that of its last, round a conic's turn as needed.
std::optional<std::pair<double, double>> edge_range(const Curve& curve, const WrittenEdge& written) {
  const PointPair ends = written.same_sense ? written.ends : PointPair{written.ends.second, written.ends.first};
  if (const auto* line = std::get_if<Curve::Line>(&curve.form)) {
    return std::pair{(ends.first - line->point).dot(line->direction), (ends.second - line->point).dot(line->direction)};
  }
  const auto domain = curve.domain();
  if (!domain) return std::nullopt;
  if (written.ends.first == written.ends.second) {
    const auto start = curve.point_at(domain->first);
    if (!start || (*start - ends.first).length() > 1e-6) return std::nullopt;
    return domain;
  }
  const auto t0 = curve.closest_parameter(false, false, PointDistance{ends.first});
  auto t1 = curve.closest_parameter(false, false, PointDistance{ends.second});
  if (!t0 || !t1) return std::nullopt;
  if (!std::holds_alternative<Curve::Nurbs>(curve.form)) {
    while (*t1 <= *t0) *t1 += domain->second - domain->first;
  }
  if (!(*t1 > *t0)) return std::nullopt;
  return std::pair{*t0, *t1};
}

// The parameters at which a curve's pcurve is sampled: the distinct knots of a B-spline over
// [t0, t1], eight equal steps of another curve; each span then split in `steps`.
std::vector<double> sample_parameters(const Curve& curve, double t0, double t1, int steps) {
  std::vector<double> breaks{t0};
  if (const auto* nurbs = std::get_if<Curve::Nurbs>(&curve.form)) {
    for (const double k : nurbs->knots) {
      if (k > breaks.back() && k < t1) breaks.push_back(k);
    }
  } else {
    for (int i = 1; i < 8; ++i) breaks.push_back(t0 + (t1 - t0) * i / 8);
  }
  breaks.push_back(t1);
  std::vector<double> out;
  for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
    for (int k = 0; k < steps; ++k) out.push_back(breaks[i] + (breaks[i + 1] - breaks[i]) * k / steps);
  }
  out.push_back(t1);
  return out;
}

// The cubic pcurve of the curve over the range on the surface, at the curve's parameters: through
// the parameters of the curve's points on the surface (their nearest points on the B-spline
// surface, or on the base of an offset, inside its rectangle). The surface point of the pcurve
// halfway between samples may lie farther from the curve's point than the surface itself by the
// deviation of a settled fit; the samples, first the curve's breakpoints alone, are doubled until
// it does, up to 8 a span, and the pcurve is kept within the deviation of an accepted fit. None
// otherwise.
std::optional<NurbsCurve> fit_pcurve_of(const Surface& surface, const NurbsSurface& chart, const Curve& curve,
                                        std::pair<double, double> range) {
  std::optional<NurbsCurve> best;
  double best_excess = kAcceptedFitDeviation;
  const auto foot_of = [&](double t) -> std::optional<geometry::SurfaceProjection> {
    const auto p = step_point(curve, t);
    if (!p) return std::nullopt;
    auto foot = geometry::project_point_to_surface(chart, *p);
    if (!foot) return std::nullopt;
    return *foot;
  };
  for (int steps = 1; steps <= 8; steps *= 2) {
    const std::vector<double> ts = sample_parameters(curve, range.first, range.second, steps);
    std::vector<Vec3> uvs;
    for (const double t : ts) {
      const auto foot = foot_of(t);
      if (!foot) return std::nullopt;
      uvs.push_back({foot->u, foot->v, 0});
    }
    auto pcurve = geometry::interpolate_curve(uvs, 3, ts);
    if (!pcurve) return std::nullopt;
    double excess = 0;
    for (std::size_t i = 0; i + 1 < ts.size(); ++i) {
      const double t = 0.5 * (ts[i] + ts[i + 1]);
      const auto uv = pcurve->point_at(t);
      const auto p = step_point(curve, t);
      const auto foot = foot_of(t);
      if (!uv || !p || !foot) return std::nullopt;
      const auto on = surface.point_at(uv->x, uv->y);
      const auto nearest = surface.point_at(foot->u, foot->v);
      if (!on || !nearest) return std::nullopt;
      excess = std::fmax(excess, (*on - *p).length() - (*nearest - *p).length());
    }
    if (excess <= best_excess) {
      best = std::move(*pcurve);
      best_excess = excess;
    }
    if (excess <= kSettledFitDeviation) break;
  }
  return best;
}

// Whether the edge's curve on the face is written with it: on a face written as an offset of a
// B-spline surface, and on a B-spline face that a closed edge bounds alone with its vertex on a
// side of the surface; neither closed. Decided on the decoded surface, so that no other face's
// surface is written before its face for nothing.
bool wants_pcurve(const TransmitFile& file, const FinFace& on, const WrittenEdge& written, double bound) {
  const Node* surface_node = node_by_index(file, field_pointer(*on.face, "surface"));
  if (!surface_node) return false;
  const std::string& type = surface_node->type_name();
  const bool closed_alone = on.alone && written.ends.first == written.ends.second;
  // Offsets of B-spline surfaces are held back: a curve on every edge of them made the STEP of
  // parts with many such faces up to 2.5 times as large, a cost no reading of them has shown a
  // gain for yet.
  if (type == "OFFSET_SURF" && !kPcurvesOnOffsets) return false;
  if (type != "OFFSET_SURF" && !(type == "B_SURFACE" && closed_alone)) return false;
  const auto decoded = read_surface(file, *surface_node, 0);
  if (!decoded) return false;
  const auto* offset = std::get_if<Surface::Offset>(&decoded->form);
  if (offset && !offset_of_bspline(*decoded)) return false;
  const auto* nurbs = std::get_if<Surface::Nurbs>(offset ? &offset->base->form : &decoded->form);
  if (!nurbs) return false;
  // On a closed surface a point of the seam has two parameters, and the nearest one need not be
  // on the face's side of it.
  const auto closed = nurbs->closed_flags();
  if (!closed || closed->first || closed->second) return false;
  return offset || on_surface_side(*nurbs, written.ends.first, bound);
}
std::uint64_t parameter_context(BodyWriter& writer) {
  if (writer.parameter_context == 0) {
    writer.parameter_context = writer.emit(
        "(GEOMETRIC_REPRESENTATION_CONTEXT(2)PARAMETRIC_REPRESENTATION_CONTEXT()REPRESENTATION_CONTEXT('2D',''))");
  }
  return writer.parameter_context;
}

// The PCURVE of a 2D B-spline on a surface entity.
std::uint64_t write_pcurve(BodyWriter& writer, std::uint64_t surface, const NurbsCurve& pcurve) {
  std::vector<std::string> points;
  for (const Vec4& h : pcurve.control_points) {
    points.push_back(entity_ref(writer.emit("CARTESIAN_POINT('',(" + format_step_real(h.x / h.w) + "," +
                                            format_step_real(h.y / h.w) + "))")));
  }
  const KnotLists knots = step_knot_lists(pcurve.knots);
  const auto curve = writer.emit("B_SPLINE_CURVE_WITH_KNOTS(''," + std::to_string(pcurve.degree) + ",(" +
                                 join_texts(points) + "),.UNSPECIFIED.,.F.,.F.,(" + knots.multiplicities + "),(" +
                                 knots.values + "),.UNSPECIFIED.)");
  const auto context = parameter_context(writer);
  const auto representation =
      writer.emit("DEFINITIONAL_REPRESENTATION('',(" + entity_ref(curve) + ")," + entity_ref(context) + ")");
  return writer.emit("PCURVE(''," + entity_ref(surface) + "," + entity_ref(representation) + ")");
}

}  // namespace

std::optional<std::uint64_t> write_surface_curve(BodyWriter& writer, const Node& edge, const EdgeCurve& curve,
                                                 const WrittenEdge& written) {
  const TransmitFile& file = *writer.file;
  const EdgeFins fins = edge_fins(file, edge);
  if (!fins.first || !fins.second) return std::nullopt;
  // A ring edge has no vertex that a reader would place on the pcurve.
  if (field_pointer(*fins.first, "vertex") == 0 || field_pointer(*fins.second, "vertex") == 0) return std::nullopt;
  const auto geometry = writer.curve_geometry.find(curve.entity);
  if (geometry == writer.curve_geometry.end()) return std::nullopt;
  const Curve& curve3d = geometry->second;
  const double bound = std::fmax(writer.fit_tolerance, written.tolerance);
  const FinFace faces[] = {fin_face(file, *fins.first), fin_face(file, *fins.second)};
  // An edge twice on one face (a seam) would need a curve on each side of it.
  if (faces[0].face == faces[1].face) return std::nullopt;
  std::optional<std::pair<double, double>> range;
  std::vector<std::uint64_t> pcurves;
  for (const FinFace& on : faces) {
    if (!on.face || !wants_pcurve(file, on, written, bound)) continue;
    if (!range) range = edge_range(curve3d, written);
    if (!range) return std::nullopt;
    const auto surface = write_face_surface(writer, *on.face);
    if (!surface) continue;
    const auto kept = writer.surface_geometry.find(surface->entity);
    if (kept == writer.surface_geometry.end()) continue;
    const Surface& shape = kept->second;
    const auto* chart = std::get_if<Surface::Nurbs>(&shape.form);
    if (const auto* offset = std::get_if<Surface::Offset>(&shape.form)) chart = std::get_if<Surface::Nurbs>(&offset->base->form);
    if (!chart) continue;
    auto pcurve = fit_pcurve_of(shape, *chart, curve3d, *range);
    if (!pcurve) continue;
    pcurves.push_back(write_pcurve(writer, surface->entity, *pcurve));
  }
  if (pcurves.empty()) return std::nullopt;
  return writer.emit("SURFACE_CURVE(''," + entity_ref(curve.entity) + ",(" + entity_ref_list(pcurves) + "),.CURVE_3D.)");
}

}  // namespace tessora::xt
