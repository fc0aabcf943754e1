#include "xt/blend_loft.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <unordered_map>

#include "base/number_format.hpp"
#include "geometry/curve_projection.hpp"
#include "geometry/interpolate.hpp"
#include "geometry/surface_projection.hpp"
#include "xt/blend_boundaries.hpp"
#include "xt/token_source.hpp"

namespace tessora::xt {
namespace {

constexpr double kLoftTolerance = 1e-5;    // a span deviating more gets a midpoint sample
constexpr double kSurfaceTolerance = 0.001;  // what a blend surface must come within
constexpr std::size_t kMaxLoftSamples = 1025;
constexpr int kMaxStalledPasses = 2;  // a third stalled pass ends the loft
constexpr unsigned kMaxSplitDepth = 3;
constexpr int kCreaseSamples = 256;
constexpr int kCreaseBisections = 60;
constexpr int kSeamBisections = 48;  // golden sections for the section through a seam's vertex
constexpr double kOnSection = 1e-9;  // mm: a vertex this near its section is on it

// The quadratic Bernstein weights at v = 0, 0.25, 0.5, 0.75, 1.
constexpr std::array<std::array<double, 3>, 5> kDeviationWeights{{{1, 0, 0},
                                                                  {0.5625, 0.375, 0.0625},
                                                                  {0.25, 0.5, 0.25},
                                                                  {0.0625, 0.375, 0.5625},
                                                                  {0, 0, 1}}};

Vec3 euclidean(const Vec4& h) { return {h.x / h.w, h.y / h.w, h.z / h.w}; }

// The surface through the sections at the parameters: each column of control points and its
// weights interpolated separately along u.
Result<NurbsSurface> loft_through(std::span<const double> parameters, std::span<const BlendSection> sections) {
  const std::size_t n = parameters.size();
  const std::size_t degree = std::min<std::size_t>(n - 1, 3);
  const std::vector<double> t(parameters.begin(), parameters.end());
  std::vector<std::vector<Vec4>> rows;
  std::vector<double> knots;
  for (std::size_t k = 0; k < 3; ++k) {
    std::vector<Vec3> points, weights;
    points.reserve(n);
    weights.reserve(n);
    for (const BlendSection& s : sections) {
      const Vec4& h = s.points[k];
      points.push_back({h.x, h.y, h.z});
      weights.push_back({h.w, 0, 0});
    }
    auto point_curve = geometry::interpolate_curve(points, degree, t);
    if (!point_curve) return std::move(point_curve).error();
    auto weight_curve = geometry::interpolate_curve(weights, degree, t);
    if (!weight_curve) return std::move(weight_curve).error();
    const auto& pc = point_curve->control_points;
    const auto& wc = weight_curve->control_points;
    const std::size_t count = std::min(pc.size(), wc.size());
    if (k == 0) {
      rows.assign(count, std::vector<Vec4>(3));
      knots = point_curve->knots;
    }
    for (std::size_t j = 0; j < std::min(count, rows.size()); ++j) {
      rows[j][k] = {pc[j].x / pc[j].w, pc[j].y / pc[j].w, pc[j].z / pc[j].w, wc[j].x / wc[j].w};
    }
  }
  return NurbsSurface::create(degree, 2, std::move(knots), {0, 0, 0, 1, 1, 1}, std::move(rows));
}

// How far the section's point x lies from the surface, when the surface point s at the same
// (u, v) is `apart` from it: the nearer of s and the surface point one Gauss-Newton step from
// (u, v) towards x.
Result<double> distance_to_surface(const NurbsSurface& surface, double u, double v, const Vec3& x, double apart) {
  auto d = surface.first_derivatives(u, v);
  if (!d) return std::move(d).error();
  const Vec3 e = x - d->point;
  const double a = d->du.dot(d->du), b = d->du.dot(d->dv), c = d->dv.dot(d->dv);
  const double det = a * c - b * b;
  if (!(det > 1e-24 * a * c)) return apart;
  const double eu = d->du.dot(e), ev = d->dv.dot(e);
  auto stepped = surface.point_at(u + (c * eu - b * ev) / det, v + (a * ev - b * eu) / det);
  if (!stepped) return std::move(stepped).error();
  const double after = (x - *stepped).length();
  return std::isnan(after) ? apart : std::min(apart, after);
}

// The largest distance between the section at tm and the surface, at five v values. The
// surface's u is the spine parameter, but nothing reads it as one: what must come within the
// tolerance is the surface, not its parametrisation. Where the sections change speed (their
// contact slowing or speeding up as it passes a bend of a support), the loft and the section
// points at the same (u, v) stand apart along the surface while the surface lies close; a loft
// chasing that slide needs many times the rows. So a section point within the surface tolerance
// of the loft's point is measured by its distance from the surface; a slide that large cannot
// fold the surface over, and a loft whose points stand further off is judged as before. That
// distance counts double: it is measured at the spans' midpoints only, the surface may stand
// further off between them, and the curves that bound the face, fitted to the true contacts on
// their own, must still find the surface within the tolerance.
Result<double> span_deviation(const NurbsSurface& surface, double tm, const BlendSection& section) {
  double worst = 0;
  for (std::size_t i = 0; i < kDeviationWeights.size(); ++i) {
    const auto& b = kDeviationWeights[i];
    const double v = 0.25 * static_cast<double>(i);
    auto s = surface.homogeneous_point(tm, v);
    if (!s) return std::move(s).error();
    if (std::fabs(s->w) <= 1e-12) return xt_error("cannot project a homogeneous point with zero weight");
    const auto& p = section.points;
    const Vec4 h{b[0] * p[0].x + b[1] * p[1].x + b[2] * p[2].x, b[0] * p[0].y + b[1] * p[1].y + b[2] * p[2].y,
                 b[0] * p[0].z + b[1] * p[1].z + b[2] * p[2].z, b[0] * p[0].w + b[1] * p[1].w + b[2] * p[2].w};
    double d = (euclidean(*s) - euclidean(h)).length();
    if (d > kLoftTolerance && d <= kSurfaceTolerance) {
      auto nearer = distance_to_surface(surface, tm, v, euclidean(h), d);
      if (!nearer) return std::move(nearer).error();
      d = std::min(d, 2 * *nearer);
    }
    if (!std::isnan(d)) worst = std::max(worst, d);
  }
  return worst;
}

// How sharply three sections h apart turn: the largest second difference of their control
// points over h.
double bend_of(const BlendSection& before, const BlendSection& here, const BlendSection& after, double h) {
  double bend = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const Vec3 second = euclidean(after.points[k]) - 2.0 * euclidean(here.points[k]) + euclidean(before.points[k]);
    bend = std::max(bend, second.length() / h);
  }
  return bend;
}

// The search for the sharpest section near w in [a, b]: eight passes, each of 65 samples over
// a window eight times narrower than the last, centred on the last pass's sharpest sample (the
// later of equal maxima), the bend at each sample taken over half a sample step; samples past a
// or b are left out. All of its sections lie on one grid of parameters w + n·unit, so the
// sections that neighbouring samples and successive passes share are computed once.
class SharpestSearch {
 public:
  SharpestSearch(const BlendSweep& sweep, double w, double a, double b)
      : sweep_(sweep), w_(w), a_(a), b_(b), unit_(0.04 * (b - a) / static_cast<double>(kGridUnits)) {}

  double run() {
    std::int64_t centre = 0;
    std::int64_t step = kGridUnits / 64;
    for (int pass = 0; pass < kPasses; ++pass, step /= 8) {
      std::optional<std::int64_t> best;
      double best_bend = 0;
      for (std::int64_t k = -32; k <= 32; ++k) {
        const std::int64_t n = centre + k * step;
        if (const double t = parameter(n); !(t >= a_ && t <= b_)) continue;
        const double bend = bend_at(n, step / 2);
        if (!best || std::strong_order(bend, best_bend) >= 0) best = n, best_bend = bend;
      }
      if (!best) break;
      centre = *best;
    }
    return parameter(centre);
  }

 private:
  static constexpr int kPasses = 8;
  // The first window's width in grid units: the last pass's half step is one unit.
  static constexpr std::int64_t kGridUnits = std::int64_t{128} << (3 * (kPasses - 1));

  double parameter(std::int64_t n) const { return w_ + static_cast<double>(n) * unit_; }

  const std::optional<BlendSection>& section(std::int64_t n) {
    auto [it, fresh] = sections_.try_emplace(n);
    if (fresh) {
      if (auto computed = blend_section(sweep_, parameter(n))) it->second = *computed;
    }
    return it->second;
  }

  double bend_at(std::int64_t n, std::int64_t half) {
    const auto& before = section(n - half);
    const auto& here = section(n);
    const auto& after = section(n + half);
    if (!before || !here || !after) return 0;
    return bend_of(*before, *here, *after, static_cast<double>(half) * unit_);
  }

  const BlendSweep& sweep_;
  double w_, a_, b_, unit_;
  std::unordered_map<std::int64_t, std::optional<BlendSection>> sections_;
};

Error no_close_surface(double deviation) {
  return xt_error("no surface through its sections comes within " + format_plain(kSurfaceTolerance) +
                  " mm of it (closest " + format_exponent(deviation, 2) + " mm)");
}

// A function of the spine parameter whose crossings of crease knots cut the loft into pieces.
// A value that jumps by more than half its knots' span between neighbouring samples has passed
// the seam of a closed surface, not a crease: no crossing is sought there.
struct CreaseWatch {
  std::function<std::optional<std::array<double, 2>>(double)> values;
  std::array<std::vector<double>, 2> knots;  // compared with values[0] and values[1]
  std::array<double, 2> spans{INFINITY, INFINITY};
};

void add_crossings(const CreaseWatch& watch, double t0, double t1, std::vector<double>& breaks) {
  std::optional<std::pair<double, std::array<double, 2>>> previous;
  for (int j = 0; j <= kCreaseSamples; ++j) {
    const double t = t0 + j * (t1 - t0) / kCreaseSamples;
    const auto f = watch.values(t);
    if (!f) {
      previous.reset();
      continue;
    }
    if (previous) {
      for (std::size_t c = 0; c < 2; ++c) {
        if (std::fabs((*f)[c] - previous->second[c]) > 0.5 * watch.spans[c]) continue;
        for (double knot : watch.knots[c]) {
          const double here = (*f)[c] - knot;
          const double before = previous->second[c] - knot;
          if (std::fabs(here) <= 1e-12 * (1 + std::fabs(knot))) {
            breaks.push_back(t);
          } else if (here * before < 0) {
            double a = previous->first, b = t;
            double side_a = before;
            for (int i = 0; i < kCreaseBisections; ++i) {
              const double m = (a + b) / 2;
              const auto fm = watch.values(m);
              if (!fm) break;
              const double value = (*fm)[c] - knot;
              if ((value < 0) == (side_a < 0)) {
                a = m;
                side_a = value;
              } else {
                b = m;
              }
            }
            breaks.push_back((a + b) / 2);
          }
        }
      }
    }
    previous = std::make_pair(t, *f);
  }
}

double knot_span(std::span<const double> knots) { return knots.empty() ? INFINITY : knots.back() - knots.front(); }

// What tells where the contact of the sections' control point k (0 or 2) crosses a crease of
// its support's surface: a B-spline surface's crease knots, compared with the contact's (u, v);
// a swept surface's, of its section curve, compared with the section parameter of the contact's
// line along the sweep. An offset's creases are its base's, and the contact's foot on the base
// has the offset's own parameters. None for a surface without creases.
std::optional<CreaseWatch> crease_watch(const BlendSweep& sweep, int k, const Surface& surface) {
  if (const auto* offset = std::get_if<Surface::Offset>(&surface.form)) return crease_watch(sweep, k, *offset->base);
  if (const auto* nurbs = std::get_if<Surface::Nurbs>(&surface.form)) {
    CreaseWatch watch{nullptr,
                      {breakpoint_knots(nurbs->knots_u, nurbs->degree_u), breakpoint_knots(nurbs->knots_v, nurbs->degree_v)},
                      {knot_span(nurbs->knots_u), knot_span(nurbs->knots_v)}};
    if (watch.knots[0].empty() && watch.knots[1].empty()) return std::nullopt;
    watch.values = [&sweep, k, nurbs](double t) -> std::optional<std::array<double, 2>> {
      const auto uv = contact_surface_parameters(sweep, k, *nurbs, t);
      if (!uv) return std::nullopt;
      return std::array<double, 2>{uv->first, uv->second};
    };
    return watch;
  }
  if (const auto* swept = std::get_if<Surface::Swept>(&surface.form)) {
    const auto* section = std::get_if<Curve::Nurbs>(&swept->section.form);
    if (!section) return std::nullopt;
    const double length = swept->direction.length();
    if (length <= 1e-12) return std::nullopt;
    CreaseWatch watch{nullptr, {breakpoint_knots(section->knots, section->degree), {}}, {knot_span(section->knots), 0}};
    if (watch.knots[0].empty()) return std::nullopt;
    watch.values = [&sweep, k, swept, direction = (1 / length) * swept->direction](
                       double t) -> std::optional<std::array<double, 2>> {
      const auto s = contact_section_parameter(sweep, k, swept->section, direction, t);
      if (!s) return std::nullopt;
      return std::array<double, 2>{*s, 0};
    };
    return watch;
  }
  return std::nullopt;
}

// The loft of [a, b], split at its sharpest section while it misses the surface tolerance.
Result<NurbsSurface> split_loft(const BlendSweep& sweep, double a, double b, unsigned depth);

}  // namespace

std::array<double, 9> loft_sample_parameters(double t0, double t1) {
  std::array<double, 9> out;
  for (int k = 0; k <= 8; ++k) out[static_cast<std::size_t>(k)] = k * (t1 - t0) * 0.125 + t0;
  return out;
}

std::vector<double> breakpoint_knots(std::span<const double> knots, std::size_t degree) {
  std::vector<double> out;
  if (knots.empty()) return out;
  const double first = knots.front(), last = knots.back();
  for (std::size_t i = 0; i < knots.size();) {
    std::size_t j = i;
    while (j < knots.size() && knots[j] == knots[i]) ++j;
    const std::size_t multiplicity = j - i;
    if (knots[i] > first && knots[i] < last && multiplicity + 1 >= degree && multiplicity <= degree) {
      out.push_back(knots[i]);
    }
    i = j;
  }
  return out;
}

Result<Loft> loft_blend(const BlendSweep& sweep, double t0, double t1) {
  std::vector<double> t;
  std::vector<BlendSection> sections;
  for (double parameter : loft_sample_parameters(t0, t1)) {
    auto section = blend_section(sweep, parameter);
    if (!section) return std::move(section).error();
    t.push_back(parameter);
    sections.push_back(*section);
  }
  std::vector<std::optional<BlendSection>> midpoints(t.size() - 1);
  std::optional<Loft> best;
  int stalled = 0;
  for (;;) {
    auto surface = loft_through(t, sections);
    if (!surface) return std::move(surface).error();
    const std::size_t spans = t.size() - 1;
    std::vector<double> deviation(spans);
    double worst = 0, worst_at = t0;
    std::size_t deviating = 0;
    for (std::size_t i = 0; i < spans; ++i) {
      const double tm = (t[i] + t[i + 1]) / 2;
      if (!midpoints[i]) {
        auto section = blend_section(sweep, tm);
        if (!section) return std::move(section).error();
        midpoints[i] = *section;
      }
      auto d = span_deviation(*surface, tm, *midpoints[i]);
      if (!d) return std::move(d).error();
      deviation[i] = *d;
      if (*d > worst) worst = *d, worst_at = tm;
      if (*d > kLoftTolerance) ++deviating;
    }
    if (worst <= kLoftTolerance) return Loft{std::move(*surface), worst, worst_at};
    if (!best) {
      best = Loft{*surface, worst, worst_at};
    } else {
      const bool progressed = sweep.patient_loft ? worst < best->deviation : worst <= 0.5 * best->deviation;
      stalled = progressed ? 0 : stalled + 1;
      if (worst < best->deviation) best = Loft{*surface, worst, worst_at};
    }
    if (stalled > kMaxStalledPasses || t.size() + deviating > kMaxLoftSamples) return std::move(*best);

    std::vector<double> next_t;
    std::vector<BlendSection> next_sections;
    std::vector<std::optional<BlendSection>> next_midpoints;
    for (std::size_t i = 0; i < spans; ++i) {
      next_t.push_back(t[i]);
      next_sections.push_back(sections[i]);
      if (deviation[i] > kLoftTolerance) {
        next_t.push_back((t[i] + t[i + 1]) / 2);
        next_sections.push_back(*midpoints[i]);
        next_midpoints.insert(next_midpoints.end(), {std::nullopt, std::nullopt});
      } else {
        next_midpoints.push_back(midpoints[i]);
      }
    }
    next_t.push_back(t.back());
    next_sections.push_back(sections.back());
    t = std::move(next_t);
    sections = std::move(next_sections);
    midpoints = std::move(next_midpoints);
  }
}

double section_bend(const BlendSweep& sweep, double t, double h) {
  auto before = blend_section(sweep, t - h);
  auto here = blend_section(sweep, t);
  auto after = blend_section(sweep, t + h);
  if (!before || !here || !after) return 0;
  return bend_of(*before, *here, *after, h);
}

Result<NurbsSurface> loft_blend_split(const BlendSweep& sweep, double a, double b, unsigned depth) {
  const BlendSweep::LoftKey key{a, b, depth, sweep.refine_centres, sweep.patient_loft};
  if (const auto known = sweep.split_lofts.find(key); known != sweep.split_lofts.end()) return known->second;
  auto loft = split_loft(sweep, a, b, depth);
  sweep.split_lofts.emplace(key, loft);
  return loft;
}

namespace {

Result<NurbsSurface> split_loft(const BlendSweep& sweep, double a, double b, unsigned depth) {
  auto loft = loft_blend(sweep, a, b);
  if (!loft) return std::move(loft).error();
  if (loft->deviation <= kSurfaceTolerance) return std::move(loft->surface);
  if (depth > kMaxSplitDepth) return no_close_surface(loft->deviation);
  const double split = SharpestSearch(sweep, loft->parameter, a, b).run();
  if (!(section_bend(sweep, split, 1e-9 * (b - a)) > 0 && a + 1e-6 * (b - a) < split && split < b - 1e-6 * (b - a))) {
    return no_close_surface(loft->deviation);
  }
  auto left = loft_blend_split(sweep, a, split, depth + 1);
  if (!left) return left;
  auto right = loft_blend_split(sweep, split, b, depth + 1);
  if (!right) return right;
  auto joined = join_lofts(*left, *right);
  if (!joined) return no_close_surface(loft->deviation);
  return std::move(*joined);
}

}  // namespace

std::optional<NurbsSurface> join_lofts(const NurbsSurface& left, const NurbsSurface& right) {
  if (left.degree_u != right.degree_u || left.degree_v != right.degree_v || left.knots_v != right.knots_v) {
    return std::nullopt;
  }
  if (left.knots_u.empty() || right.knots_u.size() < right.degree_u + 1 || right.control_points.empty()) {
    return std::nullopt;
  }
  std::vector<double> knots(left.knots_u.begin(), left.knots_u.end() - 1);
  knots.insert(knots.end(), right.knots_u.begin() + static_cast<std::ptrdiff_t>(right.degree_u + 1), right.knots_u.end());
  std::vector<std::vector<Vec4>> rows = left.control_points;
  rows.insert(rows.end(), right.control_points.begin() + 1, right.control_points.end());
  auto joined = NurbsSurface::create(left.degree_u, left.degree_v, std::move(knots), left.knots_v, std::move(rows));
  if (!joined) return std::nullopt;
  return std::move(*joined);
}

std::optional<std::pair<double, double>> contact_surface_parameters(const BlendSweep& sweep, int k,
                                                                    const NurbsSurface& surface, double t) {
  auto section = blend_section(sweep, t);
  if (!section) return std::nullopt;
  auto projection = geometry::project_point_to_surface(surface, euclidean(section->points[static_cast<std::size_t>(k)]));
  if (!projection) return std::nullopt;
  return std::make_pair(projection->u, projection->v);
}

std::optional<double> contact_section_parameter(const BlendSweep& sweep, int k, const Curve& section_curve,
                                                const Vec3& direction, double t) {
  auto section = blend_section(sweep, t);
  if (!section) return std::nullopt;
  return section_curve.closest_parameter(false, false,
                                         LineDistance{euclidean(section->points[static_cast<std::size_t>(k)]), direction});
}

std::vector<double> crease_breaks(const BlendSweep& sweep, double t0, double t1) {
  std::vector<double> breaks;
  for (std::size_t index = 0; index < 2; ++index) {
    const auto* support = std::get_if<BlendSupport::Surface>(&sweep.blend.supports[index].form);
    if (!support) continue;
    if (const auto watch = crease_watch(sweep, index == 0 ? 0 : 2, support->surface)) {
      add_crossings(*watch, t0, t1, breaks);
    }
  }
  const double length = t1 - t0;
  std::erase_if(breaks, [&](double t) { return !(t > t0 + 1e-6 * length && t < t1 - 1e-6 * length); });
  std::sort(breaks.begin(), breaks.end());
  std::vector<double> kept;
  for (double t : breaks) {
    if (!kept.empty() && t - kept.back() <= 1e-9 * length) continue;
    kept.push_back(t);
  }
  return kept;
}

namespace {

// The lofts between neighbouring bounds, joined.
Result<NurbsSurface> loft_between(const BlendSweep& sweep, std::span<const double> bounds) {
  std::optional<NurbsSurface> joined;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    auto piece = loft_blend_split(sweep, bounds[i], bounds[i + 1], 0);
    if (!piece) return piece;
    if (!joined) {
      joined = std::move(*piece);
      continue;
    }
    joined = join_lofts(*joined, *piece);
    if (!joined) return xt_error("the pieces do not join");
  }
  return std::move(*joined);
}

// How far the vertex lies from the section at t: from the arc between its contacts.
double section_miss(const BlendSweep& sweep, double t, const Vec3& vertex) {
  const auto section = blend_section(sweep, t);
  if (!section) return INFINITY;
  const auto arc = NurbsCurve::create(2, {0, 0, 0, 1, 1, 1}, {section->points.begin(), section->points.end()});
  if (!arc) return INFINITY;
  const auto foot = geometry::project_point_to_curve(*arc, vertex);
  return foot ? foot->distance : INFINITY;
}

// The stretch of a face that goes round a closed spine from the section through the vertex its
// seam passes through: a vertex's spine parameter puts it off the section there where the
// sections' centres stand off the spine (refined onto the supports, or a fitted spine's chart
// strays), and a reader's seam through the vertex then misses the vertices of the other rings,
// which lie on the section (2.6e-5 mm on a creased dome). Golden sections over a thousandth of
// the period about it; the stretch as it is when none passes nearer.
std::pair<double, double> seam_through_vertex(const BlendSweep& sweep, const SpineStretch& stretch) {
  const std::pair<double, double> range{stretch.first, stretch.second};
  if (!stretch.through) return range;
  const Vec3& vertex = *stretch.through;
  const double miss = section_miss(sweep, stretch.first, vertex);
  if (miss <= kOnSection) return range;
  const double reach = 1e-3 * (stretch.second - stretch.first);
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  double a = stretch.first - reach, b = stretch.first + reach;
  for (int step = 0; step < kSeamBisections; ++step) {
    const double c = b - ratio * (b - a), d = a + ratio * (b - a);
    if (section_miss(sweep, c, vertex) < section_miss(sweep, d, vertex)) {
      b = d;
    } else {
      a = c;
    }
  }
  const double t = (a + b) / 2;
  if (!(section_miss(sweep, t, vertex) < miss)) return range;
  return {t, t + (stretch.second - stretch.first)};
}

// A loft over a whole period of a closed spine, ending exactly on the section it starts with. The
// two are one section, but where its centre is refined onto the supports it may come out apart
// in the last bits (4.5e-9 mm, the weight by 1.5e-10), and a reader then takes the surface for
// open and gives the face round it no seam. Unchanged for other lofts.
NurbsSurface closed_round(NurbsSurface loft, const BlendSweep& sweep, std::pair<double, double> range) {
  const auto period = sweep.spine.period();
  auto& rows = loft.control_points;
  if (!period || rows.size() < 2) return loft;
  const double turn = period->second - period->first;
  if (!(std::fabs(range.second - range.first - turn) <= 1e-12 * turn)) return loft;
  for (std::size_t k = 0; k < rows.front().size() && k < rows.back().size(); ++k) {
    if ((euclidean(rows.front()[k]) - euclidean(rows.back()[k])).length() > kLoftTolerance) return loft;
  }
  rows.back() = rows.front();
  return loft;
}

std::vector<double> bounds_at(double t0, const std::vector<double>& breaks, double t1) {
  std::vector<double> bounds{t0};
  bounds.insert(bounds.end(), breaks.begin(), breaks.end());
  bounds.push_back(t1);
  return bounds;
}

}  // namespace

Result<NurbsSurface> loft_blend_pieces(const BlendSweep& sweep, double t0, double t1) {
  return loft_between(sweep, bounds_at(t0, crease_breaks(sweep, t0, t1), t1));
}

Result<BlendFaceSurface> blend_face_surface(const BlendSweep& sweep, std::span<const Vec3> points,
                                            std::span<const SpineLoop> loops, bool extend) {
  const auto stretch = spine_range(sweep.spine, points, 0.02, extend, loops);
  if (!stretch) return xt_error("the face does not lie along its spine");
  const std::pair<double, double> range = seam_through_vertex(sweep, *stretch);
  const auto built = [&](NurbsSurface surface) {
    return BlendFaceSurface{closed_round(std::move(surface), sweep, range), range};
  };
  auto whole = loft_blend_split(sweep, range.first, range.second, 0);
  // Across a crease of a support the sections change speed or turn abruptly, and a loft through
  // them closes in slowly there, piling up rows (or running to its cap of samples). Cut at the
  // creases, each piece is smooth, but each takes its own first pass: with many mild creases
  // that costs more rows than it saves. So the pieces are lofted where the whole loft failed or
  // took more rows than the pieces' first passes, and the surface with fewer rows is kept.
  const auto breaks = crease_breaks(sweep, range.first, range.second);
  const std::size_t first_passes = (breaks.size() + 1) * (loft_sample_parameters(0, 1).size() - 1) + 1;
  if (!breaks.empty() && (!whole || whole->control_points.size() > first_passes)) {
    auto pieces = loft_between(sweep, bounds_at(range.first, breaks, range.second));
    if (pieces && (!whole || pieces->control_points.size() < whole->control_points.size())) {
      return built(std::move(*pieces));
    }
  }
  if (whole) return built(std::move(*whole));
  const auto bare = spine_range(sweep.spine, points, 0, extend, loops);
  if (!bare) return std::move(whole).error();
  const std::pair<double, double> bare_range = seam_through_vertex(sweep, *bare);
  if (auto pieces = loft_blend_pieces(sweep, bare_range.first, bare_range.second)) {
    return BlendFaceSurface{closed_round(std::move(*pieces), sweep, bare_range), range};
  }
  return std::move(whole).error();
}

}  // namespace tessora::xt
