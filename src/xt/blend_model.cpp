#include "xt/blend_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "base/number_format.hpp"
#include "xt/curve_writer.hpp"
#include "xt/decode.hpp"
#include "xt/intersection_curves.hpp"
#include "xt/token_source.hpp"

namespace tessora::xt {
namespace {

constexpr unsigned kMaxBlendDepth = 4;
constexpr int kCentreNewtonSteps = 8;
constexpr int kSpineFootNewtonSteps = 12;
constexpr int kCurveFootNewtonSteps = 8;
// A foot has settled once Newton's step moves it less than this along the curve, per mm of the
// point's distance (and one more): the distance from a foot is stationary along the curve, so
// what is left changes it by far less than a rounding error, while the steps themselves go no
// smaller than the rounding of the tangent by differences, which a tighter bound would chase
// to the cap of steps.
constexpr double kFootSettled = 1e-9;
constexpr double kWidestSection = 3.12413936106985;  // 179 degrees
// The sine of the angle between the supports' normals below which the centre is refined along
// their common normal only.
constexpr double kNearlyParallel = 0.02;

std::string id_text(std::int64_t id) { return std::to_string(id); }

Error blend_error(std::int64_t id, const std::string& rest) { return xt_error("blend " + id_text(id) + rest); }

struct SupportContext {
  BodyWriter& writer;
  bool cliff_edge;
  std::int64_t id;
  unsigned depth;
};

// A cliff-edge blend's support whose range is empty or all zero is its cliff edge.
bool zero_range(const Node& node) {
  const std::vector<double> range = field_real_array(node, "range");
  return std::all_of(range.begin(), range.end(), [](double v) { return v == 0; });
}

Result<BlendSupport> read_blend_support(const SupportContext& context, const Node& support) {
  const std::string outer = id_text(context.id);
  if (support.type_name() == "BLENDED_EDGE") {
    if (context.cliff_edge && zero_range(support)) {
      const Node* curve = field_node(*context.writer.file, support, "spine");
      if (!curve) return xt_error("blend " + outer + "'s cliff edge has no curve");
      auto edge = curve_geometry(context.writer, *curve);
      if (!edge) return xt_error("blend " + outer + ": cliff edge: " + edge.error().message());
      return BlendSupport{BlendSupport::CliffEdge{std::move(*edge)}};
    }
    return read_blend_tube(context.writer, support, context.depth + 1, "blend " + outer);
  }
  auto surface = read_surface(*context.writer.file, support);
  if (!surface) return std::move(surface).error();
  return BlendSupport{BlendSupport::Surface{std::move(*surface)}};
}

// ρ = sign(d)·(|d| − r), the sign taken from the sign bit.
double residual(double d, double r) { return std::signbit(d) ? d + r : d - r; }

// The least-squares step along the common normal w of two nearly parallel (or opposite)
// directions m1, m2 that brings m_i·Δ closest to −ρ_i.
std::optional<Vec3> common_normal_step(const Vec3& m1, const Vec3& m2, double rho1, double rho2) {
  const double l1 = m1.length(), l2 = m2.length();
  if (!(l1 > 1e-12 && l2 > 1e-12)) return std::nullopt;
  const Vec3 u1 = (1 / l1) * m1, u2 = (1 / l2) * m2;
  auto w = (u1.dot(u2) >= 0 ? u1 + u2 : u1 - u2).normalized();
  if (!w) return std::nullopt;
  const double a1 = m1.dot(*w), a2 = m2.dot(*w);
  const double norm = a1 * a1 + a2 * a2;
  if (!(norm > 1e-24)) return std::nullopt;
  return (-(a1 * rho1 + a2 * rho2) / norm) * *w;
}

// A section's centre, refined onto both supports where it needs to be. Where the refinement
// settled, the supports' distances measured at that centre (the contacts lie along them) and,
// where their normals stand apart, the unit tangent of the centres' curve there, pointing along
// the spine.
struct RefinedCentre {
  Vec3 point;
  std::optional<Vec3> tangent;
  std::array<std::optional<SupportDistance>, 2> measured;
};
Result<RefinedCentre> refined_centre(const BlendSweep& sweep, double t);

// The derivative of the centres' curve at t. Where the centre brings its tangent, the speed along
// it follows from the spine's: the centre C stays in the spine's normal plane at S, so
// C'·T = |S'| − (C − S)·S''/|S'| along the spine's unit tangent T (spine points by differences,
// far cheaper than centres). A Newton step then refines one centre, not three. Elsewhere,
// central differences of centres.
std::optional<Vec3> centre_velocity(const BlendSweep& sweep, const std::optional<std::pair<double, double>>& closed,
                                    const RefinedCentre& centre, double t, double h) {
  if (centre.tangent) {
    const double H = 1000 * h;
    const auto here = sweep.spine.point_extended(t, closed);
    const auto ahead = sweep.spine.point_extended(t + h, closed);
    const auto behind = sweep.spine.point_extended(t - h, closed);
    const auto far_ahead = sweep.spine.point_extended(t + H, closed);
    const auto far_behind = sweep.spine.point_extended(t - H, closed);
    if (!here || !ahead || !behind || !far_ahead || !far_behind) return std::nullopt;
    const Vec3 velocity = (1 / (2 * h)) * (*ahead - *behind);
    const Vec3 acceleration = (1 / (H * H)) * (*far_ahead - 2 * *here + *far_behind);
    const double speed = velocity.length();
    if (speed > 0) {
      const double along = centre.tangent->dot(velocity) / speed;
      const double centre_along = speed - (centre.point - *here).dot(acceleration) / speed;
      if (along > 0.5 && centre_along > 0) return (centre_along / along) * *centre.tangent;
    }
  }
  auto ahead = section_centre(sweep, t + h);
  auto behind = section_centre(sweep, t - h);
  if (!ahead || !behind) return std::nullopt;
  return (1 / (2 * h)) * (*ahead - *behind);
}

}  // namespace

std::int64_t blend_id(const Node& blend) { return node_key(blend); }

double blend_radius(const Node& blend) {
  double largest = 0;
  for (double v : field_real_array(blend, "range")) {
    if (!std::isnan(v)) largest = std::max(largest, std::fabs(v));
  }
  return largest * 1000;
}

Result<BlendSupport> read_blend_tube(BodyWriter& writer, const Node& node, unsigned depth, const std::string& owner) {
  const std::string inner = id_text(blend_id(node));
  auto blend = read_blend(writer, node, depth);
  if (!blend) return xt_error(owner + ": supporting blend " + inner + ": " + blend.error().message());
  const Node* spine_node = field_node(*writer.file, node, "spine");
  if (!spine_node) return xt_error(owner + "'s supporting blend " + inner + " has no spine");
  auto spine = curve_geometry(writer, *spine_node);
  if (!spine) return xt_error(owner + ": supporting blend " + inner + ": spine: " + spine.error().message());
  const double radius = blend->radius;
  return BlendSupport{BlendSupport::Blend{std::move(*spine), radius, Owned<Blend>(std::move(*blend))}};
}

Result<Blend> read_blend(BodyWriter& writer, const Node& node, unsigned depth) {
  const std::int64_t id = blend_id(node);
  if (depth > kMaxBlendDepth) return blend_error(id, ": blends rest on blends more than 4 deep");
  const auto type = field_char(node, "blend_type");
  if (!type || (*type != 'E' && *type != 'R')) {
    return blend_error(id, " has a blend type that is neither rolling-ball nor cliff-edge");
  }
  const bool cliff_edge = *type == 'E';
  const double radius = blend_radius(node);
  if (!(radius > 0 && std::isfinite(radius))) return blend_error(id, " has no radius");
  const auto supports = resolve_node_indices(*writer.file, field_pointer_array(node, "surface"));
  if (supports.size() != 2) return blend_error(id, " does not have two supporting surfaces");
  const SupportContext context{writer, cliff_edge, id, depth};
  auto first = read_blend_support(context, *supports[0]);
  if (!first) return std::move(first).error();
  auto second = read_blend_support(context, *supports[1]);
  if (!second) return std::move(second).error();
  const auto is_edge = [](const BlendSupport& s) { return std::holds_alternative<BlendSupport::CliffEdge>(s.form); };
  if (cliff_edge && !is_edge(*first) && !is_edge(*second)) {
    return blend_error(id, " is a cliff-edge blend with no cliff edge among its supports");
  }
  return Blend{{std::move(*first), std::move(*second)}, radius};
}

std::optional<std::pair<double, Vec3>> project_to_curve(const Curve& curve, const Vec3& p) {
  if (const auto* line = std::get_if<Curve::Line>(&curve.form)) {
    const double length = line->direction.length();
    if (length <= 1e-12) return std::nullopt;
    const Vec3 unit = (1 / length) * line->direction;
    const double h = (p - line->point).dot(unit);
    return std::make_pair(h / (length * 1000), line->point + h * unit);
  }
  if (const auto* circle = std::get_if<Curve::Circle>(&curve.form)) {
    // The foot lies at the angle of p's shadow on the circle's plane; on the axis, where every
    // point is as near, the search below picks one.
    const Frame& f = circle->frame;
    const Vec3 q = p - f.origin;
    const double x = q.dot(f.x), y = q.dot(f.y());
    if (std::hypot(x, y) > 1e-12 * (circle->radius + 1)) {
      double t = std::atan2(y, x);
      if (t < 0) t += 2 * std::numbers::pi;
      auto point = curve.point_at(t);
      if (!point) return std::nullopt;
      return std::make_pair(t, *point);
    }
  }
  const auto t = curve.closest_parameter(true, true, PointDistance{p});
  if (!t) return std::nullopt;
  auto point = curve.point_extended(*t);
  if (!point) return std::nullopt;
  return std::make_pair(*t, *point);
}

std::optional<std::pair<double, Vec3>> curve_foot_from(const Curve& curve, const Vec3& p, double t) {
  const auto domain = curve.domain();
  const double h = domain && domain->first < domain->second ? (domain->second - domain->first) * 1e-6 : 1e-9;
  const auto closed = curve.closed_domain();
  for (int step = 0; step < kCurveFootNewtonSteps; ++step) {
    const auto c = curve.point_extended(t, closed);
    const auto ahead = curve.point_extended(t + h, closed);
    const auto behind = curve.point_extended(t - h, closed);
    if (!c || !ahead || !behind) return std::nullopt;
    const Vec3 d1 = (1 / (2 * h)) * (*ahead - *behind);
    const Vec3 d2 = (1 / (h * h)) * (*ahead - 2 * *c + *behind);
    const Vec3 off = *c - p;
    const double slope = d1.dot(d1) + off.dot(d2);
    // Not at a nearest point's side of the curve: the search decides.
    if (!(slope > 0)) return std::nullopt;
    const double change = off.dot(d1) / slope;
    t -= change;
    if (std::fabs(change) * d1.length() <= kFootSettled * (off.length() + 1)) {
      auto point = curve.point_extended(t, closed);
      if (!point) return std::nullopt;
      return std::make_pair(t, *point);
    }
  }
  return std::nullopt;
}

std::optional<Vec3> support_spine_foot(const Curve& spine, const Blend* blend, const Vec3& p, SectionBudget* budget,
                                       SpineFootCache* cache) {
  std::optional<std::pair<double, Vec3>> foot;
  // Lines and circles have their foot in closed form; only a B-spline spine is worth the cache.
  const bool cached = cache && std::holds_alternative<Curve::Nurbs>(spine.form);
  if (cached && cache->anchor && (p - cache->anchor->first).length() <= cache->reach) {
    foot = curve_foot_from(spine, p, cache->anchor->second);
  }
  if (!foot) {
    foot = project_to_curve(spine, p);
    if (foot && cached) cache->anchor = std::make_pair(p, foot->first);
  }
  if (!foot) return std::nullopt;
  if (!blend) return foot->second;
  double t = foot->first;
  const auto domain = spine.domain();
  const double h = domain && domain->first < domain->second ? (domain->second - domain->first) * 1e-6 : 1e-9;
  const BlendSweep sweep{*blend, blend->radius, spine, budget};
  // The feet on the supports of the last point's centres lie beside this point's.
  if (cache) sweep.support_starts = cache->support_starts;
  const auto keep_starts = [&] {
    if (cache) cache->support_starts = sweep.support_starts;
  };
  std::optional<Vec3> curvature;
  double last_moved = INFINITY;
  const auto& closed = sweep.spine_closed.get_or_fill([&] { return spine.closed_domain(); });
  for (int step = 0; step < kSpineFootNewtonSteps; ++step) {
    auto centre = refined_centre(sweep, t);
    if (!centre) return std::nullopt;
    const Vec3& s = centre->point;
    auto d = centre_velocity(sweep, closed, *centre, t, h);
    if (!d) return std::nullopt;
    const double d2 = d->dot(*d);
    if (!(d2 > 0)) return s;
    // Newton's slope C'·C' − (p − C)·C'': without the curvature term the steps shrink only by
    // the factor |p − C|·κ each, far too slowly where the point stands near the centre of the
    // curve's curvature. The term changes little along a foot's few steps and is taken once,
    // over a wider step than C' (second differences over h drown in the centres' rounding);
    // with a cache, once for all feet within the reach of where it was taken.
    if (cache && cache->curvature && std::fabs(t - cache->curvature->first) * std::sqrt(d2) <= cache->reach) {
      curvature = cache->curvature->second;
    }
    if (!curvature) {
      const double H = 1000 * h;
      auto far_ahead = section_centre(sweep, t + H);
      auto far_behind = section_centre(sweep, t - H);
      if (!far_ahead || !far_behind) return std::nullopt;
      curvature = (1 / (H * H)) * (*far_ahead - 2 * s + *far_behind);
      if (cache) cache->curvature = std::make_pair(t, *curvature);
    }
    const double slope = std::fmax(d2 - (p - s).dot(*curvature), 0.25 * d2);
    const double change = (p - s).dot(*d) / slope;
    const double moved = std::fabs(change) * std::sqrt(d2);
    // A step this short leaves the distance from the centre as it is (see kFootSettled). One
    // that is not clearly shorter than the last is no longer Newton's: it is the rounding of
    // the refined centres, magnified in their differences, and the foot is as settled as they
    // allow.
    if (moved <= kFootSettled * ((p - s).length() + 1) || moved > 0.5 * last_moved) {
      keep_starts();
      return s;
    }
    last_moved = moved;
    t += change;
  }
  auto s = section_centre(sweep, t);
  if (!s) return std::nullopt;
  keep_starts();
  return *s;
}

std::optional<SupportDistance> support_distance(const BlendSupport& support, const Vec3& point,
                                                SectionBudget* budget, SpineFootCache* cache, DistanceStart* start) {
  if (const auto* s = std::get_if<BlendSupport::Surface>(&support.form)) {
    const auto d = s->surface.signed_distance(point, start);
    if (!d) return std::nullopt;
    return SupportDistance{d->distance, d->normal};
  }
  if (const auto* edge = std::get_if<BlendSupport::CliffEdge>(&support.form)) {
    const auto foot = project_to_curve(edge->curve, point);
    if (!foot) return std::nullopt;
    const double d = (point - foot->second).length();
    if (d <= 1e-12) return std::nullopt;
    return SupportDistance{d, (1 / d) * (point - foot->second)};
  }
  const auto& b = std::get<BlendSupport::Blend>(support.form);
  const auto y = support_spine_foot(b.spine, &*b.blend, point, budget, cache);
  if (!y) return std::nullopt;
  const double d = (point - *y).length();
  if (d <= 1e-12) return std::nullopt;
  return SupportDistance{d - b.radius, (1 / d) * (point - *y)};
}

Result<Vec3> section_centre(const BlendSweep& sweep, double t) {
  auto centre = refined_centre(sweep, t);
  if (!centre) return std::move(centre).error();
  return centre->point;
}

namespace {

Result<RefinedCentre> refined_centre(const BlendSweep& sweep, double t) {
  if (sweep.budget && !sweep.budget->spend()) return xt_error(kSectionsTooSlow);
  const auto& closed = sweep.spine_closed.get_or_fill([&] { return sweep.spine.closed_domain(); });
  auto start = sweep.spine.point_extended(t, closed);
  if (!start) return std::move(start).error();
  const auto& supports = sweep.blend.supports;
  bool refine = sweep.refine_centres || std::any_of(supports.begin(), supports.end(), [](const BlendSupport& s) {
    return !std::holds_alternative<BlendSupport::Surface>(s.form);
  });
  if (!refine && std::holds_alternative<Curve::Nurbs>(sweep.spine.form) && !closed) {
    if (const auto domain = sweep.spine.domain()) refine = t < domain->first || t > domain->second;
  }
  if (!refine) return RefinedCentre{*start};
  const auto tangent = sweep.spine.tangent(t);
  if (!tangent) return RefinedCentre{*start};
  const Vec3& T = *tangent;
  const double r = sweep.radius;
  Vec3 p = *start;
  for (int step = 0; step < kCentreNewtonSteps; ++step) {
    const auto a = support_distance(supports[0], p, sweep.budget, nullptr, &sweep.support_starts[0]);
    const auto b = support_distance(supports[1], p, sweep.budget, nullptr, &sweep.support_starts[1]);
    if (!a || !b) break;
    const double rho1 = residual(a->distance, r), rho2 = residual(b->distance, r);
    const Vec3& n1 = a->direction;
    const Vec3& n2 = b->direction;
    if ((r + 1) * 1e-10 > std::max(std::fabs(rho1), std::fabs(rho2))) {
      RefinedCentre settled{p, std::nullopt, {a, b}};
      // The centres keep their distance from both supports, so their curve runs across both
      // normals measured here; where the normals nearly agree their cross product is noise.
      const Vec3 across = n1.cross(n2);
      const double length = across.length();
      if (length >= kNearlyParallel * n1.length() * n2.length() && length > 1e-12) {
        settled.tangent = (across.dot(T) >= 0 ? 1 / length : -1 / length) * across;
      }
      return settled;
    }
    const Vec3 m1 = n1 - n1.dot(T) * T;
    const Vec3 m2 = n2 - n2.dot(T) * T;
    if (m1.cross(m2).length() < kNearlyParallel * m1.length() * m2.length()) {
      // The supports nearly touch each other here: both distances fix the centre only along
      // their common normal, and across it the smallest residual would throw the centre far
      // along the supports. The centre moves along that normal alone.
      const auto step = common_normal_step(m1, m2, rho1, rho2);
      if (!step) break;
      p = p + *step;
      if (step->length() <= (r + 1) * 1e-10) break;
      continue;
    }
    const double det = n1.dot(m1) * n2.dot(m2) - n1.dot(m2) * n2.dot(m1);
    if (std::fabs(det) < 1e-12) break;
    const double alpha = (rho2 * n1.dot(m2) - rho1 * n2.dot(m2)) / det;
    const double beta = (rho1 * n2.dot(m1) - rho2 * n1.dot(m1)) / det;
    p = p + alpha * m1 + beta * m2;
  }
  return RefinedCentre{p};
}

// The contact on a supporting surface whose signed distance from the centre c is `distance`
// along its unit normal there.
Result<Vec3> surface_contact(const Vec3& c, double r, double distance, const Vec3& normal) {
  if (std::fabs(std::fabs(distance) - r) > 0.05 * r + 1e-6) {
    return xt_error("the spine stands " + format_exponent(std::fabs(distance), 3) +
                    " mm from a support, not the radius " + format_exponent(r, 3) + " mm");
  }
  return c - distance * normal;
}

}  // namespace

Result<Vec3> support_contact(const Vec3& centre, double radius, const Curve& spine, double t,
                             const BlendSupport& support, SectionBudget* budget, DistanceStart* start) {
  const Vec3& c = centre;
  const double r = radius;
  if (const auto* s = std::get_if<BlendSupport::Surface>(&support.form)) {
    const auto d = s->surface.signed_distance(c, start);
    if (!d) return xt_error("a supporting surface has no distance there");
    return surface_contact(c, r, d->distance, d->normal);
  }
  if (const auto* edge = std::get_if<BlendSupport::CliffEdge>(&support.form)) {
    const auto tangent = spine.tangent(t);
    if (!tangent) return xt_error("the spine has no tangent there");
    const Vec3& T = *tangent;
    Vec3 x;
    if (const auto* line = std::get_if<Curve::Line>(&edge->curve.form)) {
      const double s = line->direction.dot(T);
      if (std::fabs(s) < 1e-12) return xt_error("the cliff edge runs along the section's plane");
      x = line->point + ((c - line->point).dot(T) / s) * line->direction;
    } else {
      const auto off_circle = [&](const Vec3& p) { return std::hypot(T.dot(p - c), (p - c).length() - r); };
      const auto found = edge->curve.closest_parameter(true, true, off_circle);
      if (!found) return xt_error("the cliff edge does not reach the section");
      auto point = edge->curve.point_extended(*found);
      if (!point) return point;
      x = *point;
    }
    const double off = std::hypot(T.dot(x - c), (x - c).length() - r);
    if (off > 0.01 * r) {
      return xt_error("the cliff edge passes " + format_exponent(off, 3) + " mm off the section's circle");
    }
    return x;
  }
  const auto& b = std::get<BlendSupport::Blend>(support.form);
  const auto y = support_spine_foot(b.spine, &*b.blend, c, budget);
  if (!y) return xt_error("the supporting blend's spine does not reach the section");
  const double d = (c - *y).length();
  const double u = std::fabs(d - b.radius);
  if (std::fabs(u - r) > 0.05 * r + 1e-6) {
    return xt_error("the spine stands " + format_exponent(u, 3) + " mm from a supporting blend, not the radius " +
                    format_exponent(r, 3) + " mm");
  }
  if (d <= 1e-12) return xt_error("Vec3.normalized: zero-length vector");
  return *y + (b.radius / d) * (c - *y);
}

Result<BlendSection> blend_section(const BlendSweep& sweep, double t) {
  auto centre = refined_centre(sweep, t);
  if (!centre) return std::move(centre).error();
  const Vec3* c = &centre->point;
  // A supporting surface's distance measured at the settled centre is the one its contact takes.
  const auto contact = [&](std::size_t k) {
    const BlendSupport& support = sweep.blend.supports[k];
    if (const auto& known = centre->measured[k]; known && std::holds_alternative<BlendSupport::Surface>(support.form)) {
      return surface_contact(*c, sweep.radius, known->distance, known->direction);
    }
    return support_contact(*c, sweep.radius, sweep.spine, t, support, sweep.budget, &sweep.support_starts[k]);
  };
  auto a = contact(0);
  if (!a) return std::move(a).error();
  auto b = contact(1);
  if (!b) return std::move(b).error();
  const Vec3 va = *a - *c, vb = *b - *c;
  const double la = va.length(), lb = vb.length();
  const double cosine = std::clamp(va.dot(vb) / (la * lb), -1.0, 1.0);
  const double theta = std::acos(cosine);
  const Vec4 first{a->x, a->y, a->z, 1};
  if (theta <= 1e-9) return BlendSection{{first, first, first}};
  // A rational quadratic arc holds any opening below a half turn; real blends squeezed between
  // nearly opposite supports open past 170 degrees. Near a half turn the middle weight vanishes.
  if (theta >= kWidestSection) {
    return xt_error("a cross-section subtends " + format_fixed(theta * 57.29577951308232, 1) + " degrees");
  }
  auto n = ((1 / la) * va + (1 / lb) * vb).normalized();
  if (!n) return std::move(n).error();
  const double q = (la + lb) / 2;
  const double w = std::cos(theta / 2);
  const Vec3 middle = w * *c + q * *n;
  return BlendSection{{first, Vec4{middle.x, middle.y, middle.z, w}, Vec4{b->x, b->y, b->z, 1}}};
}

Result<Vec3> blend_surface_point(const BlendSweep& sweep, double u, double v) {
  auto c = section_centre(sweep, u);
  if (!c) return c;
  auto s = blend_section(sweep, u);
  if (!s) return std::move(s).error();
  return arc_point_at_fraction(*s, *c, v);
}

std::array<Vec3, 3> section_points(const BlendSection& section, std::array<int, 3> indices) {
  std::array<Vec3, 3> out;
  for (std::size_t i = 0; i < 3; ++i) {
    const Vec4& h = section.points[static_cast<std::size_t>(indices[i])];
    out[i] = {h.x / h.w, h.y / h.w, h.z / h.w};
  }
  return out;
}

Vec3 arc_point_at_fraction(const BlendSection& section, const Vec3& centre, double f) {
  const auto [p0, p1, p2] = section_points(section);
  (void)p1;
  const Vec3 a = p0 - centre, b = p2 - centre;
  const double cosine = std::clamp(a.dot(b) / std::max(a.length() * b.length(), 1e-300), -1.0, 1.0);
  const double alpha = std::acos(cosine);
  if (alpha <= 1e-9) return p0;
  const double s = 0.5 + 0.5 * std::tan((f - 0.5) * alpha / 2) / std::tan(alpha / 4);
  const double b0 = (1 - s) * (1 - s), b1 = 2 * s * (1 - s), b2 = s * s;
  const auto& h = section.points;
  const double w = b0 * h[0].w + b1 * h[1].w + b2 * h[2].w;
  return {(b0 * h[0].x + b1 * h[1].x + b2 * h[2].x) / w, (b0 * h[0].y + b1 * h[1].y + b2 * h[2].y) / w,
          (b0 * h[0].z + b1 * h[1].z + b2 * h[2].z) / w};
}

}  // namespace tessora::xt
