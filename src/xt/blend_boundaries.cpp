#include "xt/blend_boundaries.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "base/number_format.hpp"
#include "geometry/curve_projection.hpp"
#include "xt/blend_model.hpp"
#include "xt/decode.hpp"
#include "xt/intersection_curves.hpp"
#include "xt/loop_seams.hpp"
#include "xt/token_source.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

constexpr double kSpineStartSnap = 1e-6;  // mm: how near the spine's start a seam is taken to it

// t folded into [start, start + period).
double fold(double t, double start, double period) {
  double r = std::fmod(t - start, period);
  if (r < 0) r += period;
  return start + r;
}

// The widest gap between cyclic neighbours of the sorted values and the value just after it
// (the wrap-around gap first; a later gap wins only when strictly wider).
std::pair<double, double> widest_gap(const std::vector<double>& sorted, double period) {
  double gap = period + sorted.front() - sorted.back();
  double after = sorted.front();
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    const double g = sorted[i + 1] - sorted[i];
    if (g > gap) gap = g, after = sorted[i + 1];
  }
  return {gap, after};
}

std::optional<std::pair<double, double>> widened(const std::vector<double>& parameters, double margin,
                                                 std::optional<std::pair<double, double>> clamp) {
  double tmin = INFINITY, tmax = -INFINITY;
  for (double t : parameters) {
    if (std::isnan(t)) continue;
    tmin = std::min(tmin, t);
    tmax = std::max(tmax, t);
  }
  if (!(tmax > tmin)) return std::nullopt;
  const double s = margin * (tmax - tmin);
  double lo = tmin - s, hi = tmax + s;
  if (clamp) {
    lo = std::max(lo, std::min(clamp->first, tmin));
    hi = std::min(hi, std::max(clamp->second, tmax));
  }
  return std::make_pair(lo, hi);
}

// The spine parameter of a point: its angle about a circle spine, the parameter of the nearest
// point of a B-spline spine or of an ellipse.
std::optional<double> spine_parameter(const Curve& spine, const Vec3& p) {
  if (const auto* circle = std::get_if<Curve::Circle>(&spine.form)) {
    const Frame& f = circle->frame;
    return std::atan2(f.y().dot(p - f.origin), f.x.dot(p - f.origin));
  }
  if (const auto* nurbs = std::get_if<Curve::Nurbs>(&spine.form)) {
    const auto projection = geometry::project_point_to_curve(*nurbs, p);
    if (!projection) return std::nullopt;
    return projection->t;
  }
  return spine.closest_parameter(true, true, PointDistance{p});
}

// The parameters over which a closed spine runs once round: a closed B-spline's domain, a whole
// turn of a circle's or an ellipse's angle; none for an open spine.
std::optional<std::pair<double, double>> round_domain(const Curve& spine) {
  if (std::holds_alternative<Curve::Line>(spine.form)) return std::nullopt;
  if (std::holds_alternative<Curve::Nurbs>(spine.form)) return spine.closed_domain();
  return std::make_pair(0.0, kFullTurn);
}

// A point's spine parameter, none where it has none.
std::optional<double> finite_spine_parameter(const Curve& spine, const Vec3& p) {
  const auto t = spine_parameter(spine, p);
  return t && std::isfinite(*t) ? t : std::nullopt;
}

// Whether the loop's points, unwrapped, turn by more than half a period round the spine.
bool turns_round(const Curve& spine, double period, std::span<const Vec3> loop) {
  const auto stretch = loop_stretch(loop, period, [&](const Vec3& p) { return finite_spine_parameter(spine, p); });
  return stretch && std::fabs(stretch->turned) > period / 2;
}

struct RoundSeam {
  double at = 0;                // the seam's spine parameter
  std::optional<Vec3> through;  // the vertex it passes through
};

// Where the face's seam goes when a loop of it turns once round the closed spine (the face then
// goes all the way round, however far apart its boundary's samples lie): the spine parameter of
// the first such loop's vertex, else of the first such loop's last point. A seam through a vertex
// of each loop round leaves every loop whole; Open CASCADE granted a rim crossed by the seam
// between its vertices a tolerance of 0.03 mm. None when no loop goes round.
std::optional<RoundSeam> round_seam(const Curve& spine, double period, std::span<const SpineLoop> loops) {
  std::optional<Vec3> first_last;
  for (const SpineLoop& loop : loops) {
    if (loop.points.empty() || !turns_round(spine, period, loop.points)) continue;
    if (loop.vertex) {
      const auto t = finite_spine_parameter(spine, *loop.vertex);
      if (!t) return std::nullopt;
      return RoundSeam{*t, loop.vertex};
    }
    if (!first_last) first_last = loop.points.back();
  }
  const auto t = first_last ? finite_spine_parameter(spine, *first_last) : std::nullopt;
  if (!t) return std::nullopt;
  return RoundSeam{*t, std::nullopt};
}

std::optional<std::pair<double, double>> angle_range(const Curve& spine, std::span<const Vec3> points, double margin) {
  std::vector<double> angles;
  for (const Vec3& p : points) {
    const double a = spine_parameter(spine, p).value_or(NAN);
    if (std::isfinite(a)) angles.push_back(fold(a, 0, kFullTurn));
  }
  if (angles.empty()) return std::nullopt;
  std::sort(angles.begin(), angles.end());
  const auto [gap, after] = widest_gap(angles, kFullTurn);
  if (gap < 0.7853981633974483) return std::make_pair(0.0, kFullTurn);
  for (double& a : angles) a = fold(a, after, kFullTurn);
  return widened(angles, margin, std::nullopt);
}

std::optional<std::pair<double, double>> nurbs_range(const Curve& spine, const NurbsCurve& nurbs,
                                                     std::span<const Vec3> points, double margin, bool extend) {
  std::vector<double> parameters;
  std::vector<Vec3> sources;
  for (const Vec3& p : points) {
    if (const auto t = spine_parameter(spine, p)) {
      parameters.push_back(*t);
      sources.push_back(p);
    }
  }
  if (const auto closed = spine.closed_domain()) {
    if (parameters.empty()) return std::nullopt;
    const auto [d0, d1] = *closed;
    const double period = d1 - d0;
    for (double& t : parameters) t = fold(t, d0, std::fabs(period));
    std::sort(parameters.begin(), parameters.end());
    const auto [gap, after] = widest_gap(parameters, period);
    if (gap < 0.125 * period) return *closed;
    const double v = std::min(gap / 2, margin * (period - gap));
    return std::make_pair(after - v, after + (period - gap) + v);
  }
  if (!nurbs.validate()) return std::nullopt;
  const auto domain = std::make_pair(nurbs.knots[nurbs.degree], nurbs.knots[nurbs.knots.size() - 1 - nurbs.degree]);
  if (!extend) {
    if (parameters.empty()) return std::nullopt;
    const auto [tmin, tmax] = std::minmax_element(parameters.begin(), parameters.end());
    if (!(*tmin < *tmax)) return std::nullopt;
    const double s = margin * (*tmax - *tmin);
    return std::make_pair(std::max(*tmin - s, domain.first), std::min(*tmax + s, domain.second));
  }
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (parameters[i] > domain.first && parameters[i] < domain.second) continue;
    if (const auto t = spine.closest_parameter(true, true, PointDistance{sources[i]})) parameters[i] = *t;
  }
  return widened(parameters, margin, domain);
}

// u constant and v running across the blend.
bool is_cross_section(std::span<const Vec4> points) {
  if (points.empty()) return false;
  double umin = INFINITY, umax = -INFINITY;
  for (const Vec4& h : points) {
    const double u = h.x / h.w;
    umin = std::min(umin, u);
    umax = std::max(umax, u);
  }
  const double v0 = points.front().y / points.front().w, v1 = points.back().y / points.back().w;
  return (std::fabs(umin) + 1) * 1e-6 >= umax - umin && std::fabs(std::fabs(v0 - v1) - 1) < 1e-6;
}

// A cliff-edge blend's centres as its sections have them: the spine's point refined onto the
// support and the cliff edge. Its spine may stand off them (a fit through a coarse chart), and a
// contact taken under the spine's point then lies as far off the blend's true boundary, where the
// lofted surface ends; none where the cliff edge passes off the section's circle, where the loft
// has no section either.
class CliffEdgeCentres {
 public:
  CliffEdgeCentres(Blend blend, Curve spine, std::uint64_t section_budget)
      : blend_(std::move(blend)), spine_(std::move(spine)), budget_{section_budget},
        sweep_{blend_, blend_.radius, spine_, &budget_} {}
  CliffEdgeCentres(const CliffEdgeCentres&) = delete;
  CliffEdgeCentres& operator=(const CliffEdgeCentres&) = delete;

  std::optional<Vec3> operator()(double t) const {
    auto centre = section_centre(sweep_, t);
    if (!centre) return std::nullopt;
    for (const BlendSupport& support : blend_.supports) {
      if (!std::holds_alternative<BlendSupport::CliffEdge>(support.form)) continue;
      if (!support_contact(*centre, blend_.radius, spine_, t, support, &budget_)) return std::nullopt;
    }
    return *centre;
  }

 private:
  Blend blend_;
  Curve spine_;
  mutable SectionBudget budget_;
  BlendSweep sweep_;
};

// Whether a node of a surface is the same surface as `other`: the same node, or a twin, another
// node that decodes to the same surface bit for bit (a mirrored or copied feature keeps its own
// copy of a face's surface). Blends are twins of none but themselves.
bool same_or_twin(const TransmitFile& file, const Node& node, const Node& other) {
  if (node.index == other.index) return true;
  if (node.type_name() == "BLENDED_EDGE" || other.type_name() == "BLENDED_EDGE") return false;
  const auto a = read_surface(file, node);
  if (!a) return false;
  const auto b = read_surface(file, other);
  return b && same_surface_bits(*a, *b);
}

// Whether the blend rests on `other` as one of its two supports, and on only one: by node, or,
// where neither support is that node, through a twin. Both supports the surface, by node or by
// twin, leave no telling which side of the blend meets it.
bool rests_on(const TransmitFile& file, const Node& blend, const Node& other) {
  const auto supports = field_pointer_array(blend, "surface");
  if (supports.size() != 2) return false;
  const auto by_node = std::count(supports.begin(), supports.end(), std::int64_t{other.index});
  if (by_node != 0) return by_node == 1;
  const auto nodes = resolve_node_indices(file, supports);
  if (nodes.size() != 2) return false;
  return std::count_if(nodes.begin(), nodes.end(), [&](const Node* n) { return same_or_twin(file, *n, other); }) == 1;
}

// Whether two BLENDED_EDGE nodes are one blend: the same type and range, and supports that are
// the same surfaces (by node or twin) in the same order. The ball rolls the same way on both;
// only their spines may cover different stretches of its path.
bool same_blend(const TransmitFile& file, const Node& a, const Node& b) {
  if (field_char(a, "blend_type") != field_char(b, "blend_type")) return false;
  const auto range_a = field_real_array(a, "range"), range_b = field_real_array(b, "range");
  const auto same_real = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  if (!std::equal(range_a.begin(), range_a.end(), range_b.begin(), range_b.end(), same_real)) return false;
  const auto supports_a = resolve_node_indices(file, field_pointer_array(a, "surface"));
  const auto supports_b = resolve_node_indices(file, field_pointer_array(b, "surface"));
  if (supports_a.size() != 2 || supports_b.size() != 2) return false;
  return same_or_twin(file, *supports_a[0], *supports_b[0]) && same_or_twin(file, *supports_a[1], *supports_b[1]);
}

// The EDGE nodes whose curve is the node given, from an index of the file's edges built on first use.
const std::vector<const Node*>& edges_on_curve(BodyWriter& writer, std::uint32_t curve) {
  return nodes_pointing_at(*writer.file, writer.edges_by_curve, "EDGE", "curve", curve);
}

// The blend a boundary's chart is measured on: the blend of a face beside the boundary's edges
// where that is the same blend as the one the BLEND_BOUND names but another node, else the named
// one. A blend's face may lie on a node whose spine runs all the way round the ball's path while
// each of its boundaries names a node of one stretch with a short open spine of its own: measured
// on that spine, the points beyond its ends find the ball under its ends.
const Node& measured_blend(BodyWriter& writer, const Node& intersection, const Node& named) {
  const TransmitFile& file = *writer.file;
  for (const Node* edge : edges_on_curve(writer, intersection.index)) {
    const auto [first, second] = edge_fins(file, *edge);
    for (const Node* fin : {first, second}) {
      const Node* loop = fin ? field_node(file, *fin, "loop") : nullptr;
      const Node* face = loop ? field_node(file, *loop, "face") : nullptr;
      const Node* surface = face ? field_node(file, *face, "surface") : nullptr;
      if (!surface || surface->type_name() != "BLENDED_EDGE") continue;
      if (surface->index == named.index) return named;
      if (same_blend(file, *surface, named)) return *surface;
    }
  }
  return named;
}

}  // namespace

std::optional<IntersectionSurfaces> blend_boundary_surfaces(BodyWriter& writer, const Node& intersection) {
  const TransmitFile& file = *writer.file;
  const auto surfaces = resolve_node_indices(file, field_pointer_array(intersection, "surface"));
  if (surfaces.size() != 2) return std::nullopt;
  const bool first_is_bound = surfaces[0]->type_name() == "BLEND_BOUND";
  if (!first_is_bound && surfaces[1]->type_name() != "BLEND_BOUND") return std::nullopt;
  const Node& bound = *surfaces[first_is_bound ? 0 : 1];
  const Node& other = *surfaces[first_is_bound ? 1 : 0];
  const Node* named = field_node(file, bound, "blend");
  if (!named || named->type_name() != "BLENDED_EDGE") return std::nullopt;
  const Node* blend = &measured_blend(writer, intersection, *named);
  // A cliff-edge blend's ball touches its one surface support as a rolling ball does; across the
  // cliff edge it touches nothing.
  const auto type = field_char(*blend, "blend_type");
  const bool supporting_blend = other.type_name() == "BLENDED_EDGE";
  if (type != std::optional<std::uint8_t>('R') && (type != std::optional<std::uint8_t>('E') || supporting_blend)) {
    return std::nullopt;
  }
  if (!rests_on(file, *blend, other)) return std::nullopt;
  auto support = surface_distance(writer, other, intersection);
  if (!support) return std::nullopt;
  const double r = blend_radius(*blend);
  if (!(r > 0 && std::isfinite(r))) return std::nullopt;
  const Node* spine_node = field_node(file, *blend, "spine");
  if (!spine_node) return std::nullopt;
  auto spine = curve_geometry(writer, *spine_node);
  if (!spine) return std::nullopt;
  IntersectionSurfaces::BlendBoundary boundary{std::move(*spine), std::move(*support), r};
  if (type == std::optional<std::uint8_t>('E')) {
    auto cliff = read_blend(writer, *blend, 0);
    if (!cliff) return std::nullopt;
    auto centres = std::make_shared<const CliffEdgeCentres>(std::move(*cliff), boundary.spine, writer.section_budget);
    boundary.centre = [centres](double t) { return (*centres)(t); };
  }
  return IntersectionSurfaces{std::move(boundary)};
}

double vertex_misfit(const Vec3& p0, const Vec3& p1, double r, const Vec3& x) {
  return std::hypot((p0 - x).length() - r, (p1 - x).length() - r);
}

Result<std::optional<EdgeCurve>> cross_section_edge(BodyWriter& writer, const Node& blend,
                                                    std::span<const Vec4> control_points) {
  using Answer = Result<std::optional<EdgeCurve>>;
  if (!is_cross_section(control_points) || !writer.edge_ends) return Answer(std::nullopt);
  const auto [p0, p1] = *writer.edge_ends;
  const std::string id = std::to_string(blend_id(blend));
  // A radius of 0 would give a circle that no reader takes.
  const double r = blend_radius(blend);
  if (!(r > 0 && std::isfinite(r))) return xt_error("blend " + id + " has no radius");
  const Node* spine_node = field_node(*writer.file, blend, "spine");
  if (!spine_node) return xt_error("blend " + id + " has no spine");
  auto spine = curve_geometry(writer, *spine_node);
  if (!spine) return xt_error("blend " + id + ": spine: " + spine.error().message());
  const auto misfit = [&](const Vec3& x) { return vertex_misfit(p0, p1, r, x); };
  const auto t = spine->closest_parameter(true, true, misfit);
  if (!t) return xt_error("blend " + id + ": no spine point for a cross-section edge");
  auto centre = spine->point_extended(*t);
  if (!centre) return std::move(centre).error();
  const double off = misfit(*centre);
  if (off > 0.001) {
    return xt_error("blend " + id + ": a cross-section edge's vertices stand " + format_exponent(off, 3) +
                    " mm off the radius from the spine");
  }
  auto x = (p0 - *centre).normalized();
  if (!x) return std::move(x).error();
  auto z = x->cross(p1 - *centre).normalized();
  if (!z) return std::move(z).error();
  const Curve circle{Curve::Circle{Frame{*centre, *z, *x}, r}};
  return Answer(EdgeCurve{write_curve(writer, circle), true, std::nullopt});
}

bool goes_round_spine(const Curve& spine, std::span<const Vec3> loop) {
  const auto domain = round_domain(spine);
  return domain && !loop.empty() && turns_round(spine, domain->second - domain->first, loop);
}

std::optional<SpineStretch> spine_range(const Curve& spine, std::span<const Vec3> points, double margin, bool extend,
                                        std::span<const SpineLoop> loops) {
  if (const auto domain = round_domain(spine)) {
    const double period = domain->second - domain->first;
    if (const auto seam = round_seam(spine, period, loops)) {
      double t = fold(seam->at, domain->first, period);
      // A seam a hair from the spine's own start, where a spine and the rims round it are often
      // charted from, is taken there (folded, it would run a period on): a rim whose vertex
      // the writer places on it keeps it where its curve closes.
      const double off = std::remainder(t - domain->first, period);
      if (std::fabs(off) <= 1e-12 * period) t = domain->first;
      if (!seam->through) {
        const auto here = spine.point_at(t), start = spine.point_at(domain->first);
        if (here && start && (*here - *start).length() <= kSpineStartSnap) t = domain->first;
      }
      return SpineStretch{t, t + period, seam->through};
    }
  }
  std::optional<std::pair<double, double>> range;
  if (const auto* line = std::get_if<Curve::Line>(&spine.form)) {
    std::vector<double> parameters;
    for (const Vec3& p : points) parameters.push_back((p - line->point).dot(line->direction) / 1000);
    range = widened(parameters, margin, std::nullopt);
  } else if (const auto* nurbs = std::get_if<Curve::Nurbs>(&spine.form)) {
    range = nurbs_range(spine, *nurbs, points, margin, extend);
  } else {
    range = angle_range(spine, points, margin);
  }
  if (!range) return std::nullopt;
  return SpineStretch{range->first, range->second, std::nullopt};
}

}  // namespace tessora::xt
