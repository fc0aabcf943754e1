#include "xt/special_faces.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "base/number_format.hpp"
#include "xt/blend_loft.hpp"
#include "xt/blend_model.hpp"
#include "xt/prepared_fits.hpp"
#include "xt/intersection_curves.hpp"
#include "xt/charts.hpp"
#include "xt/loop_seams.hpp"
#include "xt/decode.hpp"
#include "xt/revolution_surfaces.hpp"
#include "xt/shell_bounds.hpp"
#include "xt/surface_writer.hpp"
#include "xt/token_source.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

// The range of line parameters that the bounds of the faces on a spun line reach. A point's
// parameter is that of the line point at the same height along the axis.
class LineExtent {
 public:
  LineExtent(const Vec3& line_point, const Vec3& axis, double climb_per_metre)
      : origin_(line_point), axis_(axis), climb_(climb_per_metre) {}

  const Vec3& axis() const { return axis_; }

  void add_parameter(double t) {
    if (!std::isfinite(t)) return;
    min_ = std::min(min_, t);
    max_ = std::max(max_, t);
  }
  void add_point(const Vec3& p) { add_parameter(axis_.dot(p - origin_) / climb_); }

  bool empty() const { return !(min_ < max_); }
  double min() const { return min_; }
  double max() const { return max_; }

 private:
  Vec3 origin_;
  Vec3 axis_;
  double climb_;
  double min_ = std::numeric_limits<double>::infinity();
  double max_ = -std::numeric_limits<double>::infinity();
};

// What one curve of a face's boundary adds to the extent: the parameters of its lowest and
// highest points along the axis, or of the points that bound it. Unreadable curves add nothing.
void add_curve(const TransmitFile& file, const Node& curve_node, std::uint32_t surface_index, LineExtent& extent) {
  const Node& node = *underlying_curve(file, curve_node);
  const std::string type = node.type_name();
  if (type == "SP_CURVE") {
    if (field_pointer(node, "surface") != surface_index) return;
    const Node* b_curve = field_node(file, node, "b_curve");
    if (!b_curve) return;
    auto curve = read_sp_curve_2d(file, *b_curve);
    if (!curve) return;
    // The spun surface's first parameter is the line's own.
    for (const Vec4& h : curve->control_points) extent.add_parameter(h.x / h.w);
    return;
  }
  if (type == "INTERSECTION") {
    if (auto chart = read_chart(file, node)) {
      for (const Vec3& p : *chart) extent.add_point(p);
    }
    return;
  }
  auto curve = read_curve(file, node);
  if (!curve) return;
  const Vec3& a = extent.axis();
  if (const auto* circle = std::get_if<Curve::Circle>(&curve->form)) {
    const Vec3& c = circle->frame.origin;
    const double e = circle->radius * a.cross(circle->frame.z).length();
    extent.add_point(c - e * a);
    extent.add_point(c + e * a);
  } else if (const auto* ellipse = std::get_if<Curve::Ellipse>(&curve->form)) {
    const Frame& f = ellipse->frame;
    const double e = std::hypot(ellipse->major * a.dot(f.x), ellipse->minor * a.dot(f.y()));
    extent.add_point(f.origin - e * a);
    extent.add_point(f.origin + e * a);
  } else if (const auto* nurbs = std::get_if<Curve::Nurbs>(&curve->form)) {
    for (const Vec4& h : nurbs->control_points) extent.add_point({h.x / h.w, h.y / h.w, h.z / h.w});
  }
}

// Every boundary of every face on the surface node, in node order.
LineExtent spun_line_extent(const TransmitFile& file, const Node& surface_node, LineExtent extent) {
  for (const Node& face : file.nodes) {
    if (face.type_name() != "FACE" || field_pointer(face, "surface") != surface_node.index) continue;
    for (const Node* loop : node_chain(file, field_pointer(face, "loop"), "next")) {
      for (const Node* fin : loop_fins(file, *loop).fins) {
        if (auto p = vertex_point(file, field_pointer(*fin, "vertex"))) extent.add_point(*p);
        if (const Node* edge = field_node(file, *fin, "edge")) {
          if (const Node* curve = field_node(file, *edge, "curve")) add_curve(file, *curve, surface_node.index, extent);
        }
        if (const Node* curve = field_node(file, *fin, "curve")) add_curve(file, *curve, surface_node.index, extent);
      }
    }
  }
  return extent;
}

// A line spun about an axis it neither meets nor runs parallel to, over the faces' stretch
// widened by 5 % at each end.
std::optional<Result<NurbsSurface>> skew_line_surface(const TransmitFile& file, const Node& surface_node,
                                                      const Curve::Line& line, const Surface::Spun& spun) {
  auto analytic = spun_as_analytic(Curve{line}, spun.axis_point, spun.axis);
  if (!analytic || *analytic) return std::nullopt;
  auto axis = spun.axis.normalized();
  if (!axis) return Result<NurbsSurface>(std::move(axis).error());
  const double climb = axis->dot(line.direction) * 1000;
  if (std::fabs(climb) < 1e-9) {
    return Result<NurbsSurface>(xt_error("a line spun about an axis square to it and skew to it is not read yet"));
  }
  const LineExtent extent = spun_line_extent(file, surface_node, LineExtent(line.point, *axis, climb));
  if (extent.empty()) return Result<NurbsSurface>(xt_error("a line spun about an axis skew to it bounds no face"));
  const double margin = (extent.max() - extent.min()) * 0.05;
  const Curve profile_line{line};
  auto p1 = profile_line.point_at(extent.min() - margin);
  if (!p1) return Result<NurbsSurface>(std::move(p1).error());
  auto p2 = profile_line.point_at(extent.max() + margin);
  if (!p2) return Result<NurbsSurface>(std::move(p2).error());
  auto profile = NurbsCurve::create(1, {0, 0, 1, 1}, {{p1->x, p1->y, p1->z, 1}, {p2->x, p2->y, p2->z, 1}});
  if (!profile) return Result<NurbsSurface>(std::move(profile).error());
  return revolve_profile(*profile, spun.axis_point, spun.axis);
}

// A circle or ellipse spun about an axis in its plane that meets it: the surface passes through
// its own axis, which no analytic STEP surface does.
std::optional<Result<NurbsSurface>> conic_through_axis_surface(const Node& surface_node, const Frame& frame,
                                                               double major, double minor, const Curve& conic,
                                                               const Surface::Spun& spun) {
  auto axis = spun.axis.normalized();
  if (!axis) return std::nullopt;
  const Vec3& n = frame.z;
  if (std::fabs(axis->dot(n)) > 1e-9) return std::nullopt;
  const double tolerance = (std::max(std::fabs(major), std::fabs(minor)) + 1) * 1e-9;
  if (std::fabs((spun.axis_point - frame.origin).dot(n)) > tolerance) return std::nullopt;
  auto across = n.cross(*axis).normalized();
  if (!across) return std::nullopt;
  const double centre_off_axis = std::fabs(across->dot(frame.origin - spun.axis_point));
  const double half_width = std::hypot(major * across->dot(frame.x), minor * across->dot(frame.y()));
  if (centre_off_axis > tolerance + half_width) return std::nullopt;
  auto analytic = spun_as_analytic(conic, spun.axis_point, spun.axis);
  if (analytic && *analytic) return std::nullopt;
  const auto a0 = field_real(surface_node, "start_param");
  const auto a1 = field_real(surface_node, "end_param");
  if (!a0 || !a1) return std::nullopt;
  auto profile = spun_arc_profile(frame, major, minor, *a0, *a1);
  if (!profile) return Result<NurbsSurface>(std::move(profile).error());
  return revolve_profile(*profile, spun.axis_point, spun.axis);
}

// The positions of a face's vertices, the sample points of its edges and the chart points of its
// intersection edges, loop by loop.
std::vector<Vec3> face_boundary_points(const TransmitFile& file, const Node& face) {
  std::vector<Vec3> points;
  for (const Node* loop : node_chain(file, field_pointer(face, "loop"), "next")) {
    for (const Node* fin : loop_fins(file, *loop).fins) {
      if (auto p = vertex_point(file, field_pointer(*fin, "vertex"))) points.push_back(*p);
      if (const Node* edge = field_node(file, *fin, "edge")) {
        const auto samples = edge_sample_points(file, *edge);
        points.insert(points.end(), samples.begin(), samples.end());
        const Node* curve = field_node(file, *edge, "curve");
        if (curve && underlying_curve(file, *curve)->type_name() == "INTERSECTION") {
          if (auto chart = read_chart(file, *underlying_curve(file, *curve))) {
            points.insert(points.end(), chart->begin(), chart->end());
          }
        }
      }
    }
  }
  return points;
}

// r: whether the surface's normal points towards the spine (the blend's own normal points away),
// at the first of five samples across the middle of the face where all is regular.
std::optional<bool> blend_face_reversed(const NurbsSurface& surface, std::pair<double, double> range,
                                        const Curve& spine) {
  for (double k : {0.5, 0.3, 0.7, 0.1, 0.9}) {
    const double u = range.first + (range.second - range.first) * k;
    auto h = surface.homogeneous_point(u, 0.5);
    if (!h || std::fabs(h->w) <= 1e-12) continue;
    const Vec3 p{h->x / h->w, h->y / h->w, h->z / h->w};
    auto q = spine.point_extended(u);
    if (!q) continue;
    auto n = surface.normal(u, 0.5);
    if (!n) continue;
    return n->dot(p - *q) < 0;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// What a blend face's loft is made from: its blend with the supports in the spine's order, the
// spine and the face's boundary points; round a closed spine also each loop's points in order,
// which tell whether the face goes all the way round it.
struct BlendFaceInputs {
  Blend blend;
  Curve spine;
  std::vector<Vec3> points;
  std::vector<std::vector<Vec3>> loops;
};

// Each loop's points in order round it; none when a loop is no closed ring of fins.
std::vector<std::vector<Vec3>> face_loop_points(const TransmitFile& file, const Node& face) {
  std::vector<std::vector<Vec3>> points;
  if (const auto loops = face_loops(file, face)) {
    for (const auto& fins : *loops) points.push_back(loop_points(file, fins, /*traced=*/true));
  }
  return points;
}

Result<BlendFaceInputs> blend_face_inputs(BodyWriter& writer, const Node& face, const Node& blend_node) {
  const std::string id = std::to_string(blend_id(blend_node));
  auto blend = read_blend(writer, blend_node, 0);
  if (!blend) return std::move(blend).error();
  const Node* spine_node = field_node(*writer.file, blend_node, "spine");
  if (!spine_node) return xt_error("blend " + id + " has no spine");
  if (field_char(*spine_node, "sense") == std::optional<std::uint8_t>('-')) {
    std::swap(blend->supports[0], blend->supports[1]);
  }
  auto spine = curve_geometry(writer, *spine_node);
  if (!spine) return xt_error("blend " + id + ": spine: " + spine.error().message());
  const bool closed = spine->period().has_value();
  return BlendFaceInputs{std::move(*blend), std::move(*spine), face_boundary_points(*writer.file, face),
                         closed ? face_loop_points(*writer.file, face) : std::vector<std::vector<Vec3>>{}};
}

// The loft of a blend face, tried as it must be; `refined`: the blend's centres are refined onto
// its supports from the start.
BlendFaceLoft loft_blend_face(const BlendFaceInputs& inputs, std::uint64_t section_budget, bool refined) {
  SectionBudget budget{section_budget};
  BlendSweep sweep{inputs.blend, inputs.blend.radius, inputs.spine, &budget, refined};
  const auto build = [&]() {
    auto built = blend_face_surface(sweep, inputs.points, inputs.loops, false);
    if (!built && !budget.exhausted()) {
      if (auto extended = blend_face_surface(sweep, inputs.points, inputs.loops, true)) built = std::move(extended);
    }
    return built;
  };
  BlendFaceLoft loft{build()};
  const auto attempt = [&](bool refine, bool patient) {
    if (loft.built || budget.exhausted()) return;
    sweep.refine_centres = refine;
    sweep.patient_loft = patient;
    if (auto next = build()) {
      loft.built = std::move(next);
      if (refine) loft.refined = true;
    }
  };
  if (!sweep.refine_centres && std::holds_alternative<Curve::Nurbs>(inputs.spine.form)) {
    // A spine fitted from its chart may stray from where the ball touches both supports: the
    // sections are built again with their centres refined onto the supports, and so are the
    // curves on the blend from here on. Such a spine strays most where the sections turn fast
    // along a short stretch (a ball nearly as round as a support is curved): there the loft
    // closes in pass by pass, its deviation falling by less than half each time, and a loft
    // that gives up sooner only splits off slivers at the sharpest section before it fails.
    // So the refined loft is given the passes while it still improves first, and the usual
    // loft is tried after. The first failure stands when all fail.
    attempt(true, true);
    attempt(true, false);
  } else {
    // Where the sections turn fast along a short stretch, the loft is given the passes while
    // it still improves.
    attempt(sweep.refine_centres, true);
  }
  loft.sections = budget.used;
  loft.exhausted = budget.exhausted();
  return loft;
}

}  // namespace

Result<WrittenSurface> write_blend_face_surface(BodyWriter& writer, const Node& face, const Node& blend_node) {
  const std::string id = std::to_string(blend_id(blend_node));
  auto inputs = blend_face_inputs(writer, face, blend_node);
  if (!inputs) return std::move(inputs).error();
  const bool refined = writer.refined_blends.contains(blend_node.index);
  // A loft made ahead from the same spine, for a blend not yet refined, is the one made here.
  const PreparedLoft* prepared = !refined && !writer.spine_cycle && writer.prepared_fits
                                     ? writer.prepared_fits->find_loft(face.index, inputs->spine)
                                     : nullptr;
  BlendFaceLoft loft = prepared ? prepared->loft : loft_blend_face(*inputs, writer.section_budget, refined);
  if (loft.refined) writer.refined_blends.insert(blend_node.index);
  writer.section_evaluations += loft.sections;
  if (loft.exhausted) return xt_error("blend " + id + ": " + kSectionsTooSlow);
  auto& built = loft.built;
  if (!built) return xt_error("blend " + id + ": " + built.error().message());
  ++writer.approximation_count;
  const WrittenSurface written = write_bspline_surface(writer, built->surface);
  const auto reversed = blend_face_reversed(built->surface, built->range, inputs->spine);
  if (!reversed) return xt_error("blend " + id + ": no regular point to orient it by");
  return WrittenSurface{written.entity, *reversed != written.reversed};
}

void prepare_blend_face_loft(BodyWriter& writer, const Node& face, PreparedFits& into) {
  const Node* blend_node = field_node(*writer.file, face, "surface");
  if (!blend_node || blend_node->type_name() != "BLENDED_EDGE") return;
  // Supports that are blends are decoded through spines, whose fits may follow the order the
  // writer meets them in; those faces are left to the writer.
  for (const Node* support : resolve_node_indices(*writer.file, field_pointer_array(*blend_node, "surface"))) {
    if (support->type_name() == "BLENDED_EDGE") return;
  }
  auto inputs = blend_face_inputs(writer, face, *blend_node);
  if (!inputs || writer.spine_cycle) return;
  BlendFaceLoft loft = loft_blend_face(*inputs, writer.section_budget, false);
  into.add_loft(face.index, PreparedLoft{std::move(inputs->spine), std::move(loft)});
}

const Node* underlying_curve(const TransmitFile& file, const Node& curve) {
  const Node* node = &curve;
  for (int step = 0; step < kMaxTrimLinks && node->type_name() == "TRIMMED_CURVE"; ++step) {
    const Node* basis = field_node(file, *node, "basis_curve");
    if (!basis) break;
    node = basis;
  }
  return node;
}

Result<NurbsCurve> spun_arc_profile(const Frame& frame, double major, double minor, double a0, double a1) {
  if (!(a1 > a0 && a1 - a0 <= 2 * std::numbers::pi + 1e-9)) {
    return xt_error("a spun profile's range [" + format_plain(a0) + ", " + format_plain(a1) +
                    "] is not a stretch of one turn");
  }
  const Vec3 y = frame.y();
  const auto point = [&](double theta, double stretch) {
    return frame.origin + (stretch * major * std::cos(theta)) * frame.x + (stretch * minor * std::sin(theta)) * y;
  };
  const int pieces = std::max(1, static_cast<int>(std::ceil((a1 - a0) / (std::numbers::pi / 2))));
  std::vector<Vec4> points;
  std::vector<double> knots{0, 0, 0};
  const Vec3 start = point(a0, 1);
  points.push_back({start.x, start.y, start.z, 1});
  for (int i = 0; i < pieces; ++i) {
    const double from = a0 + (a1 - a0) * i / pieces;
    const double to = a0 + (a1 - a0) * (i + 1) / pieces;
    const double half = (to - from) / 2;
    const double w = std::cos(half);
    const Vec3 middle = point((from + to) / 2, 1 / w);
    points.push_back({w * middle.x, w * middle.y, w * middle.z, w});
    const Vec3 end = point(to, 1);
    points.push_back({end.x, end.y, end.z, 1});
    if (i + 1 < pieces) knots.insert(knots.end(), {double(i + 1), double(i + 1)});
  }
  knots.insert(knots.end(), {double(pieces), double(pieces), double(pieces)});
  return NurbsCurve::create(2, std::move(knots), std::move(points));
}

std::optional<Result<NurbsSurface>> special_spun_surface(const TransmitFile& file, const Node& surface_node,
                                                         const Surface& surface) {
  const auto* spun = std::get_if<Surface::Spun>(&surface.form);
  if (!spun) return std::nullopt;
  const Curve& profile = spun->profile;
  if (const auto* line = std::get_if<Curve::Line>(&profile.form)) {
    return skew_line_surface(file, surface_node, *line, *spun);
  }
  if (const auto* circle = std::get_if<Curve::Circle>(&profile.form)) {
    return conic_through_axis_surface(surface_node, circle->frame, circle->radius, circle->radius, profile, *spun);
  }
  if (const auto* ellipse = std::get_if<Curve::Ellipse>(&profile.form)) {
    return conic_through_axis_surface(surface_node, ellipse->frame, ellipse->major, ellipse->minor, profile, *spun);
  }
  return std::nullopt;
}

}  // namespace tessora::xt
