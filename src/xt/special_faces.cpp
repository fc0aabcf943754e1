#include "xt/special_faces.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "base/number_format.hpp"
#include "xt/blend_boundaries.hpp"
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

// A face's loft on a BLENDED_EDGE node and the blend's spine, or why they could not be read.
struct BlendFaceWork {
  Result<Curve> spine;
  BlendFaceLoft loft;
};

namespace {

// What a blend face's loft is made from: its blend with the supports in the spine's order, the
// spine and the face's boundary points; round a closed spine also each loop's points in order,
// which tell whether the face goes all the way round it, with the vertex its seam must pass
// through.
struct BlendFaceInputs {
  Blend blend;
  Curve spine;
  std::vector<Vec3> points;
  std::vector<SpineLoop> loops;
};

// The edge of a loop that is one ring edge without vertices; none for other loops.
const Node* vertexless_ring(const TransmitFile& file, const std::vector<const Node*>& fins) {
  if (fins.size() != 1 || field_pointer(*fins[0], "vertex") != 0) return nullptr;
  return field_node(file, *fins[0], "edge");
}

const Node* fin_face(const TransmitFile& file, const Node* fin) {
  const Node* loop = fin ? field_node(file, *fin, "loop") : nullptr;
  return loop ? field_node(file, *loop, "face") : nullptr;
}

// Whether the face lies on a blend and a loop of it goes all the way round the blend's closed
// spine, decided once.
bool round_blend_face(BodyWriter& writer, const Node& face);
// The face whose seam a ring without vertices gets its vertex on: of the edge's faces that lie on
// a blend and go round its closed spine, the first with a vertex of its own (whose seam passes
// there), else the first; none when neither does.
const Node* ring_vertex_face(BodyWriter& writer, const Node& edge);

// Each loop's points in order round it, and the vertex a seam must pass through where the loop
// goes round: its last vertex, or, with `placed_elsewhere`, the vertex that another face's seam
// gives a ring without vertices. None when a loop is no closed ring of fins.
std::vector<SpineLoop> spine_loops(BodyWriter& writer, const Node& face, bool placed_elsewhere) {
  const TransmitFile& file = *writer.file;
  std::vector<SpineLoop> out;
  const auto loops = face_loops(file, face);
  if (!loops) return out;
  for (const auto& fins : *loops) {
    SpineLoop loop{loop_points(file, fins, /*traced=*/true), std::nullopt};
    if (const auto vertex = vertex_point(file, field_pointer(*fins.back(), "vertex"))) loop.vertex = *vertex;
    const Node* ring = vertexless_ring(file, fins);
    if (ring && placed_elsewhere && ring_vertex_face(writer, *ring) != &face) {
      loop.vertex = ring_vertex_on_seam(writer, *ring);
    }
    out.push_back(std::move(loop));
  }
  return out;
}

Result<BlendFaceInputs> blend_face_inputs(BodyWriter& writer, const Node& face, const Node& blend_node,
                                          bool placed_elsewhere) {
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
                         closed ? spine_loops(writer, face, placed_elsewhere) : std::vector<SpineLoop>{}};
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

// The section of a loft at the start of its spine stretch: the line of the surface along which a
// loft round a closed spine has its seam.
std::optional<NurbsCurve> first_section(const NurbsSurface& loft) {
  if (loft.control_points.empty()) return std::nullopt;
  auto section = NurbsCurve::create(loft.degree_v, loft.knots_v, loft.control_points.front());
  if (!section) return std::nullopt;
  return std::move(*section);
}

// How near the point of a face's seam and a ring's curve must come for the ring's vertex to go
// there (mm): the loft's own tolerance; a ring the seam misses by more keeps its vertex where its
// curve closes.
constexpr double kRingOnSeam = 0.001;
constexpr int kMeetingSections = 48;  // golden sections for where a ring crosses a section
constexpr double kClosesOnSeam = 1e-9;  // mm: a ring's curve closing this near its vertex closes there

// Where the ring's curve passes nearest the section, when it comes within kRingOnSeam of it: a
// ring along a contact of the blend meets it at one end, a ring across the blend inside. The
// point is the ring's, so that the ring's curve runs from it as from a vertex on it; the loft
// follows the blend within its tolerance, as the ring does everywhere else.
std::optional<Vec3> meeting_point(const NurbsCurve& section, const Curve& ring) {
  const auto foot = [&](double v) -> std::optional<std::pair<Vec3, double>> {
    const auto p = section.point_at(v);
    const auto on_ring = p ? project_to_curve(ring, *p) : std::nullopt;
    if (!on_ring) return std::nullopt;
    return std::make_pair(on_ring->second, (on_ring->second - *p).length());
  };
  const auto gap = [&](double v) {
    const auto f = foot(v);
    return f ? f->second : INFINITY;
  };
  constexpr int kSamples = 32;
  int nearest = 0;
  std::array<double, kSamples + 1> gaps{};
  for (int i = 0; i <= kSamples; ++i) {
    gaps[static_cast<std::size_t>(i)] = gap(static_cast<double>(i) / kSamples);
    if (gaps[static_cast<std::size_t>(i)] < gaps[static_cast<std::size_t>(nearest)]) nearest = i;
  }
  double best = static_cast<double>(nearest) / kSamples, best_gap = gaps[static_cast<std::size_t>(nearest)];
  // Golden sections between the sample's neighbours, unless the nearest is an end of the
  // section, where a contact's ring meets it.
  if (nearest > 0 && nearest < kSamples) {
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    double a = static_cast<double>(nearest - 1) / kSamples, b = static_cast<double>(nearest + 1) / kSamples;
    for (int step = 0; step < kMeetingSections; ++step) {
      const double c = b - ratio * (b - a), d = a + ratio * (b - a);
      if (gap(c) < gap(d)) {
        b = d;
      } else {
        a = c;
      }
    }
    if (const double g = gap((a + b) / 2); g < best_gap) best = (a + b) / 2, best_gap = g;
  }
  if (!(best_gap <= kRingOnSeam)) return std::nullopt;
  const auto point = foot(best);
  if (!point) return std::nullopt;
  return point->first;
}

// The 3D curve of an edge: its own, else a fin's; none for a curve that cannot be decoded (an
// SP-curve).
std::optional<Curve> edge_geometry(BodyWriter& writer, const Node& edge) {
  const Node* curve = edge_curve_node(*writer.file, edge).curve;
  if (!curve) return std::nullopt;
  auto geometry = curve_geometry(writer, *curve);
  if (!geometry) return std::nullopt;
  return std::move(*geometry);
}

// The loft of a face on the BLENDED_EDGE node, made once for the writer: for the face, and for
// the vertices of its rings.
const BlendFaceWork& blend_face_work(BodyWriter& writer, const Node& face, const Node& blend_node) {
  if (const auto it = writer.blend_faces.find(face.index); it != writer.blend_faces.end()) return *it->second;
  writer.blend_faces_lofting.insert(face.index);
  auto work = [&]() -> BlendFaceWork {
    auto inputs = blend_face_inputs(writer, face, blend_node, true);
    if (!inputs) return {inputs.error(), BlendFaceLoft{inputs.error()}};
    const bool refined = writer.refined_blends.contains(blend_node.index);
    // A loft made ahead from the same spine, for a blend not yet refined, is the one made here.
    const PreparedLoft* prepared = !refined && !writer.spine_cycle && writer.prepared_fits
                                       ? writer.prepared_fits->find_loft(face.index, inputs->spine)
                                       : nullptr;
    BlendFaceLoft loft = prepared ? prepared->loft : loft_blend_face(*inputs, writer.section_budget, refined);
    if (loft.refined) writer.refined_blends.insert(blend_node.index);
    writer.section_evaluations += loft.sections;
    return {std::move(inputs->spine), std::move(loft)};
  }();
  writer.blend_faces_lofting.erase(face.index);
  return *writer.blend_faces.emplace(face.index, std::make_shared<const BlendFaceWork>(std::move(work))).first->second;
}

}  // namespace

Result<WrittenSurface> write_blend_face_surface(BodyWriter& writer, const Node& face, const Node& blend_node) {
  const std::string id = std::to_string(blend_id(blend_node));
  const BlendFaceWork& work = blend_face_work(writer, face, blend_node);
  if (!work.spine) return work.spine.error();
  if (work.loft.exhausted) return xt_error("blend " + id + ": " + kSectionsTooSlow);
  const auto& built = work.loft.built;
  if (!built) return xt_error("blend " + id + ": " + built.error().message());
  ++writer.approximation_count;
  const WrittenSurface written = write_bspline_surface(writer, built->surface);
  const auto reversed = blend_face_reversed(built->surface, built->range, *work.spine);
  if (!reversed) return xt_error("blend " + id + ": no regular point to orient it by");
  return WrittenSurface{written.entity, *reversed != written.reversed};
}

void prepare_blend_face_loft(BodyWriter& writer, const Node& face, PreparedFits& into) {
  const TransmitFile& file = *writer.file;
  const Node* blend_node = field_node(file, face, "surface");
  if (!blend_node || blend_node->type_name() != "BLENDED_EDGE") return;
  // Supports that are blends are decoded through spines, whose fits may follow the order the
  // writer meets them in; those faces are left to the writer. So are faces whose seam may have to
  // pass through a vertex that another blend face's seam gives a ring between them.
  for (const Node* support : resolve_node_indices(file, field_pointer_array(*blend_node, "surface"))) {
    if (support->type_name() == "BLENDED_EDGE") return;
  }
  if (const auto loops = face_loops(file, face)) {
    for (const auto& fins : *loops) {
      const Node* ring = vertexless_ring(file, fins);
      if (!ring) continue;
      const EdgeFins sides = edge_fins(file, *ring);
      for (const Node* fin : {sides.first, sides.second}) {
        const Node* other = fin_face(file, fin);
        const Node* surface = other && other != &face ? field_node(file, *other, "surface") : nullptr;
        if (surface && surface->type_name() == "BLENDED_EDGE") return;
      }
    }
  }
  auto inputs = blend_face_inputs(writer, face, *blend_node, false);
  if (!inputs || writer.spine_cycle) return;
  BlendFaceLoft loft = loft_blend_face(*inputs, writer.section_budget, false);
  into.add_loft(face.index, PreparedLoft{std::move(inputs->spine), std::move(loft)});
}

namespace {

bool round_blend_face(BodyWriter& writer, const Node& face) {
  const auto known = writer.round_blend_faces.find(face.index);
  if (known != writer.round_blend_faces.end()) return known->second;
  const auto round = [&] {
    const Node* blend = field_node(*writer.file, face, "surface");
    if (!blend || blend->type_name() != "BLENDED_EDGE") return false;
    const Node* spine_node = field_node(*writer.file, *blend, "spine");
    if (!spine_node) return false;
    const auto spine = curve_geometry(writer, *spine_node);
    if (!spine) return false;
    const std::vector<SpineLoop> loops = spine_loops(writer, face, false);
    return std::any_of(loops.begin(), loops.end(),
                       [&](const SpineLoop& loop) { return goes_round_spine(*spine, loop.points); });
  }();
  writer.round_blend_faces.emplace(face.index, round);
  return round;
}

const Node* ring_vertex_face(BodyWriter& writer, const Node& edge) {
  const TransmitFile& file = *writer.file;
  const EdgeFins fins = edge_fins(file, edge);
  const Node* first = nullptr;
  for (const Node* fin : {fins.first, fins.second}) {
    const Node* face = fin_face(file, fin);
    if (!face || !round_blend_face(writer, *face)) continue;
    // A face with a vertex of its own has its seam there.
    const auto loops = face_loops(file, *face);
    if (loops && std::any_of(loops->begin(), loops->end(), [](const auto& ring) {
          return std::any_of(ring.begin(), ring.end(), [](const Node* f) { return field_pointer(*f, "vertex") != 0; });
        })) {
      return face;
    }
    if (!first) first = face;
  }
  return first;
}

}  // namespace

std::optional<Vec3> ring_vertex_on_seam(BodyWriter& writer, const Node& edge) {
  if (const auto it = writer.ring_vertices.find(edge.index); it != writer.ring_vertices.end()) return it->second;
  std::optional<Vec3> vertex;
  const Node* face = ring_vertex_face(writer, edge);
  // A face whose loft is being made, as the seam of its own ring's other face is sought (faces
  // chained round by their rings), leaves that ring's vertex where its curve closes.
  if (face && !writer.blend_faces_lofting.contains(face->index)) {
    const BlendFaceWork& work = blend_face_work(writer, *face, *field_node(*writer.file, *face, "surface"));
    const auto section = work.loft.built ? first_section(work.loft.built->surface) : std::nullopt;
    const auto ring = section ? edge_geometry(writer, edge) : std::nullopt;
    if (ring) vertex = meeting_point(*section, *ring);
    // A ring whose curve closes on the seam already keeps its vertex where it closes, and its
    // curve as it is (an ellipse moved to start a hair on is written as a B-spline).
    const auto domain = vertex ? ring->domain() : std::nullopt;
    if (const auto closes = domain ? ring->point_at(domain->first) : Result<Vec3>(xt_error(""))) {
      if ((*closes - *vertex).length() <= kClosesOnSeam) vertex = *closes;
    }
  }
  writer.ring_vertices.emplace(edge.index, vertex);
  return vertex;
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
