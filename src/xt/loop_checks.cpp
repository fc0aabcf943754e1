#include "xt/loop_checks.hpp"

#include <algorithm>
#include <deque>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <utility>

#include "base/number_format.hpp"
#include "geometry/surface_projection.hpp"
#include "xt/curve_fit.hpp"

namespace tessora::xt {
namespace {

// Samples of an edge: a circle's or an ellipse's every 1/32 turn, a spline's two a span, at most
// kMostSamples; on a B-surface, where each is a projection, kSplineFaceSamples.
constexpr double kConicStep = std::numbers::pi / 16;
constexpr std::size_t kMostSamples = 256;
constexpr std::size_t kSplineFaceSamples = 8;
// The band about a curve, in the face's tolerances, within which it may run beside another.
constexpr double kBand = 2;
// Two curves cross clearly when each runs this far past the other within four bands of the
// crossing: at some 14 degrees and more.
constexpr double kClearSine = 0.25;
constexpr std::size_t kChunk = 16;  // segments under one box in the search for crossings
constexpr int kMostHalvings = 12;
// The share of its loops' areas by which a face's area must come out against its normal.
constexpr double kTurnedShare = 0.01;

struct Uv {
  double u = 0, v = 0;
};
Uv operator+(Uv a, Uv b) { return {a.u + b.u, a.v + b.v}; }
Uv operator-(Uv a, Uv b) { return {a.u - b.u, a.v - b.v}; }
Uv operator*(double s, Uv a) { return {s * a.u, s * a.v}; }
double cross(Uv a, Uv b) { return a.u * b.v - a.v * b.u; }
double length(Uv a) { return std::hypot(a.u, a.v); }

// The stretch of an edge's curve a loop runs along.
struct Piece {
  const Curve* curve = nullptr;
  std::int64_t edge_key = 0;
  CurveStretch stretch;
  // The curve's point at the fraction f of the stretch, in the curve's direction.
  Result<Vec3> at(double f) const { return stretch.point(*curve, stretch.t0 + (stretch.t1 - stretch.t0) * f); }
};

// A sample of a loop: its point, where it and the next sample lie along its edge's stretch, and
// its parameters unless it sits at a pole.
struct Placed {
  Vec3 point;
  const Piece* piece = nullptr;
  double from = 0, to = 0;
  bool vertex = false;  // the edge's first point
  std::optional<Uv> uv;
};

// The parameters of points of one surface, and what a tolerance is in them.
class Layout {
 public:
  // `tolerance` (mm): how far apart the points of a side that is one point, or of two sides that
  // meet, may lie.
  static std::optional<Layout> of(const Surface& surface, double tolerance) {
    Layout out;
    out.surface_ = &surface;
    if (std::holds_alternative<Surface::Plane>(surface.form)) return out;
    if (const auto* nurbs = std::get_if<Surface::Nurbs>(&surface.form)) {
      const auto us = nurbs->u_domain();
      const auto vs = nurbs->v_domain();
      const auto& net = nurbs->control_points;
      if (!us || !vs || net.empty() || net.front().empty()) return std::nullopt;
      out.domain_ = {*us, *vs};
      out.nurbs_ = nurbs;
      // A closed direction lays loops out round it as a period; a side of the net that is one
      // point is a pole.
      const auto euclid = [](const Vec4& h) { return Vec3{h.x / h.w, h.y / h.w, h.z / h.w}; };
      double size = 0;
      for (const auto& row : net) {
        for (const Vec4& h : row) size = std::max(size, euclid(h).length());
      }
      const double same = std::fmax(1e-9 * (size + 1), tolerance);
      const std::size_t rows = net.size(), columns = net.front().size();
      const auto side_is_point = [&](auto at, std::size_t count) {
        for (std::size_t k = 1; k < count; ++k) {
          if ((euclid(at(k)) - euclid(at(0))).length() > same) return false;
        }
        return true;
      };
      const auto sides_meet = [&](auto first, auto last, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
          if ((euclid(first(k)) - euclid(last(k))).length() > same) return false;
        }
        return true;
      };
      out.poles_ = {side_is_point([&](std::size_t k) { return net[0][k]; }, columns),
                    side_is_point([&](std::size_t k) { return net[rows - 1][k]; }, columns),
                    side_is_point([&](std::size_t k) { return net[k][0]; }, rows),
                    side_is_point([&](std::size_t k) { return net[k][columns - 1]; }, rows)};
      if (sides_meet([&](std::size_t k) { return net[0][k]; }, [&](std::size_t k) { return net[rows - 1][k]; },
                     columns)) {
        out.period_[0] = us->second - us->first;
      }
      if (sides_meet([&](std::size_t k) { return net[k][0]; }, [&](std::size_t k) { return net[k][columns - 1]; },
                     rows)) {
        out.period_[1] = vs->second - vs->first;
      }
      // Millimetres per parameter unit: the net's mean length along each direction over it.
      std::array<double, 2> lengths{0, 0};
      for (std::size_t j = 0; j < columns; ++j) {
        for (std::size_t i = 1; i < rows; ++i) lengths[0] += (euclid(net[i][j]) - euclid(net[i - 1][j])).length();
      }
      for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 1; j < columns; ++j) lengths[1] += (euclid(net[i][j]) - euclid(net[i][j - 1])).length();
      }
      out.speed_ = {lengths[0] / static_cast<double>(columns) / (us->second - us->first),
                    lengths[1] / static_cast<double>(rows) / (vs->second - vs->first)};
      if (!(out.speed_[0] > 0 && out.speed_[1] > 0 && std::isfinite(out.speed_[0]) && std::isfinite(out.speed_[1]))) {
        return std::nullopt;
      }
      return out;
    }
    if (std::holds_alternative<Surface::Cylinder>(surface.form) || std::holds_alternative<Surface::Cone>(surface.form) ||
        std::holds_alternative<Surface::Sphere>(surface.form)) {
      out.period_[0] = kFullTurn;
      return out;
    }
    if (std::holds_alternative<Surface::Torus>(surface.form)) {
      out.period_ = {kFullTurn, kFullTurn};
      return out;
    }
    return std::nullopt;
  }

  bool projects() const { return nurbs_ != nullptr; }
  const std::array<double, 2>& period() const { return period_; }
  // Whether the surface closes round without a boundary: closed both ways, or closed one way
  // with a pole at each end of the other (a torus, a sphere). A face on it may be the whole
  // surface but for its holes, with no outer loop, its loops all running clockwise: the loops'
  // areas cannot tell it from a patch turned inside out.
  bool whole() const {
    if (nurbs_) {
      return (period_[0] > 0 && (period_[1] > 0 || (poles_[2] && poles_[3]))) ||
             (period_[1] > 0 && poles_[0] && poles_[1]);
    }
    return std::holds_alternative<Surface::Sphere>(surface_->form) || std::holds_alternative<Surface::Torus>(surface_->form);
  }

  // The parameters of p; none at a pole, where any first parameter places it, or where p cannot be
  // placed. `radius` gathers the least distance from an axis met, which scales its angle.
  std::optional<Uv> place(const Vec3& p, double pole) {
    if (nurbs_) {
      auto foot = geometry::project_point_to_surface(*nurbs_, p, start_);
      if (!foot) return std::nullopt;
      const auto near = [&](double t, double end, double span) { return std::fabs(t - end) <= 1e-9 * span; };
      const double du = domain_[0].second - domain_[0].first, dv = domain_[1].second - domain_[1].first;
      if ((poles_[0] && near(foot->u, domain_[0].first, du)) || (poles_[1] && near(foot->u, domain_[0].second, du)) ||
          (poles_[2] && near(foot->v, domain_[1].first, dv)) || (poles_[3] && near(foot->v, domain_[1].second, dv))) {
        return std::nullopt;
      }
      return Uv{foot->u, foot->v};
    }
    return std::visit(
        [&](const auto& s) -> std::optional<Uv> {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, Surface::Plane>) {
            const Vec3 d = p - s.frame.origin;
            return Uv{s.frame.x.dot(d), s.frame.y().dot(d)};
          } else if constexpr (std::is_same_v<S, Surface::Cylinder> || std::is_same_v<S, Surface::Cone> ||
                               std::is_same_v<S, Surface::Sphere> || std::is_same_v<S, Surface::Torus>) {
            const Vec3 d = p - s.frame.origin;
            const double h = s.frame.z.dot(d);
            const Vec3 radial = d - h * s.frame.z;
            const double rho = radial.length();
            if (!(rho > pole)) return std::nullopt;
            least_radius_ = std::fmin(least_radius_, rho);
            const double angle = std::atan2(s.frame.y().dot(radial), s.frame.x.dot(radial));
            if constexpr (std::is_same_v<S, Surface::Sphere>) return Uv{angle, std::atan2(h, rho)};
            if constexpr (std::is_same_v<S, Surface::Torus>) return Uv{angle, std::atan2(h, rho - s.major)};
            return Uv{angle, h};
          } else {
            return std::nullopt;
          }
        },
        surface_->form);
  }

  // Parameter units a tolerance of `t` mm spans in each direction, once every point is placed.
  std::array<double, 2> tolerance_units(double t) const {
    if (nurbs_) return {t / speed_[0], t / speed_[1]};
    const double angle = t / std::fmax(least_radius_, t);
    return std::visit(
        [&](const auto& s) -> std::array<double, 2> {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, Surface::Sphere>) return {angle, t / std::fmax(s.radius, t)};
          if constexpr (std::is_same_v<S, Surface::Torus>) return {angle, t / std::fmax(std::fabs(s.minor), t)};
          if constexpr (std::is_same_v<S, Surface::Cylinder> || std::is_same_v<S, Surface::Cone>) return {angle, t};
          return {t, t};
        },
        surface_->form);
  }

  // The surface's point halfway between two parameter pairs, the shorter way round a period.
  std::optional<Vec3> between(Uv a, Uv b) const {
    const auto middle = [](double s, double t, std::pair<double, double> d, double period) {
      if (period <= 0) return 0.5 * (s + t);
      t -= period * std::round((t - s) / period);
      double m = std::fmod(0.5 * (s + t) - d.first, period);
      return (m < 0 ? m + period : m) + d.first;
    };
    auto point = nurbs_->point_at(middle(a.u, b.u, domain_[0], period_[0]), middle(a.v, b.v, domain_[1], period_[1]));
    if (!point) return std::nullopt;
    return *point;
  }

  // Where the curve between two placed samples (fractions fa and fb of the piece) leaves the
  // surface's parameters: how far the curve's point there stands off the surface (mm), none
  // where it stays. `bound` (mm) is how far an edge may keep from its surface. On a B-surface:
  // where the surface halfway between their parameters stands off the curve's point halfway by
  // more than that and half their chord, the stretch is halved and each half judged, down to the
  // bound; a curve whose feet lie apart on the surface between two points as close as that is
  // leaving, on the surface or off it. Elsewhere, where the curve's point halfway stands off the
  // surface by more.
  std::optional<double> leaves(const Piece& piece, double fa, double fb, Uv ua, Uv ub, double bound, int depth = 0) {
    const double fm = 0.5 * (fa + fb);
    const auto m = piece.at(fm);
    if (!m) return std::nullopt;
    if (!nurbs_) {
      const auto distance = surface_->signed_distance(*m);
      if (!distance || !(std::fabs(distance->distance) > bound)) return std::nullopt;
      return std::fabs(distance->distance);
    }
    // The chord between the samples' feet: a curve off the surface is judged by where it stands
    // over it.
    const auto surface_middle = between(ua, ub);
    const auto foot_a = nurbs_->point_at(ua.u, ua.v);
    const auto foot_b = nurbs_->point_at(ub.u, ub.v);
    if (!surface_middle || !foot_a || !foot_b) return std::nullopt;
    const double chord = (*foot_b - *foot_a).length();
    const double over = (*surface_middle - *m).length();
    if (over <= bound + 0.5 * chord) return std::nullopt;
    const auto um = place(*m, 0);
    // How far the point stands off its foot, or, where it has none, off the surface between.
    const auto off = [&]() {
      if (!um) return over;
      const auto foot = nurbs_->point_at(um->u, um->v);
      return foot ? (*foot - *m).length() : over;
    };
    if (chord <= bound || depth >= kMostHalvings) return off();
    if (!um) return std::nullopt;
    if (auto first = leaves(piece, fa, fm, ua, *um, bound, depth + 1)) return first;
    return leaves(piece, fm, fb, *um, ub, bound, depth + 1);
  }

 private:
  const Surface* surface_ = nullptr;
  const NurbsSurface* nurbs_ = nullptr;
  std::array<std::pair<double, double>, 2> domain_{};
  std::array<bool, 4> poles_{false, false, false, false};  // u first, u last, v first, v last
  std::array<double, 2> period_{0, 0};
  std::array<double, 2> speed_{1, 1};
  double least_radius_ = INFINITY;
  geometry::ProjectionStart start_;
};

// The samples of an oriented edge from its start to the one before its end, in the loop's
// direction; none when its curve cannot be sampled. The piece is the edge's, kept by the caller.
std::optional<std::vector<Placed>> edge_run(const WrittenEdge& edge, Piece& piece, bool sense, bool spline_face) {
  const Curve& curve = *piece.curve;
  const PointPair along = edge.same_sense ? edge.ends : PointPair{edge.ends.second, edge.ends.first};
  const auto stretch = edge_stretch(curve, along);
  if (!stretch) return std::nullopt;
  piece.stretch = *stretch;
  std::size_t n = 1;
  if (spline_face) {
    n = kSplineFaceSamples;
  } else if (std::holds_alternative<Curve::Circle>(curve.form) || std::holds_alternative<Curve::Ellipse>(curve.form)) {
    const double steps = std::ceil(std::fabs(stretch->t1 - stretch->t0) / kConicStep);
    n = steps < kMostSamples ? static_cast<std::size_t>(steps) : kMostSamples;
  } else if (const auto* nurbs = std::get_if<Curve::Nurbs>(&curve.form)) {
    // The knots the stretch passes, once each; on a closed curve its stretch may run on past the
    // end of the domain, round from its start.
    const double run = stretch->t1 - stretch->t0;
    const auto passes = [&](double knot) {
      if (!stretch->period) return knot > stretch->t0 && knot < stretch->t1;
      const auto [lo, hi] = *stretch->period;
      if (knot < lo || knot >= hi) return false;
      const double past = wrap_parameter(knot - stretch->t0, 0, hi - lo);
      return past > 0 && past < run;
    };
    std::size_t spans = 1;
    for (std::size_t k = 1; k < nurbs->knots.size(); ++k) {
      const double knot = nurbs->knots[k];
      spans += knot != nurbs->knots[k - 1] && passes(knot);
    }
    n = 2 * spans;
    // However few its knots, a curve closed round is sampled at least as finely as a circle.
    if (stretch->period) {
      const auto [lo, hi] = *stretch->period;
      n = std::max(n, static_cast<std::size_t>(std::ceil(kFullTurn / kConicStep * run / (hi - lo))));
    }
  }
  n = std::clamp<std::size_t>(n, 1, kMostSamples);
  const auto start = piece.at(0);
  if (!start) return std::nullopt;
  const bool flipped = (*start - along.second).length() < (*start - along.first).length();
  // The ends are the edge's vertices, each at the end of the stretch it lies nearer; a line's are
  // its own points there, as a vertex may stand off it by as much as the edge's tolerance and
  // turn a thin face's loop about.
  std::pair<Vec3, Vec3> ends{flipped ? along.second : along.first, flipped ? along.first : along.second};
  if (std::holds_alternative<Curve::Line>(curve.form)) {
    const auto end = piece.at(1);
    if (!end) return std::nullopt;
    ends = {*start, *end};
  }
  std::vector<std::pair<Vec3, double>> points{{ends.first, 0.0}};
  for (std::size_t k = 1; k < n; ++k) {
    const double f = static_cast<double>(k) / static_cast<double>(n);
    auto p = piece.at(f);
    if (!p) return std::nullopt;
    points.emplace_back(*p, f);
  }
  points.emplace_back(ends.second, 1.0);
  if ((edge.same_sense != flipped) != sense) std::reverse(points.begin(), points.end());
  std::vector<Placed> run;
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    run.push_back({points[k].first, &piece, points[k].second, points[k + 1].second, k == 0, std::nullopt});
  }
  return run;
}

// A loop laid out in tolerance units: its placed samples in order (those at a pole left out), each
// continuing the one before it across a period, with the band each segment may stray in.
struct LaidLoop {
  std::size_t index = 0;  // among the face's loops
  std::vector<Uv> points;
  std::vector<Vec3> at;      // the samples' points
  std::vector<char> corner;  // whether a sample is an edge's vertex, where the loop may turn
  // The sample each point is, whose curve runs on to the next point; none where a sample at a
  // pole between them is left out.
  std::vector<const Placed*> sample;
  std::vector<double> band;  // of the segment from point i to the next
  std::vector<double> start;  // arc length at each point
  std::vector<double> folds;  // arc lengths of the corners where the loop turns back, ascending
  double total = 0;
  Uv winding;  // where the loop ends up once round: the periods it goes round
  // The arc length where segment i starts, `turns` times round.
  double start_of(std::size_t i, double turns) const { return start[i] + turns * total; }
  // The segment at arc length s, past the end continuing round: its index and the turns round.
  // One that ends at s is passed, whichever way round s was reached.
  std::pair<std::size_t, double> segment_at(double s) const {
    double turns = std::floor(s / total);
    auto i = static_cast<std::size_t>(std::upper_bound(start.begin(), start.end(), s - turns * total) - start.begin());
    i = i == 0 ? 0 : i - 1;
    if (i + 1 == points.size() ? start_of(0, turns + 1) <= s : start_of(i + 1, turns) <= s) {
      if (++i == points.size()) i = 0, turns += 1;
    }
    return {i, turns};
  }
  // The point at arc length s, past the end continuing round.
  Uv along(double s) const {
    const auto [i, turns] = segment_at(s);
    const double seg = (i + 1 == points.size() ? total : start[i + 1]) - start[i];
    const double f = seg > 0 ? (s - start_of(i, turns)) / seg : 0;
    return turns * winding + points[i] + f * (end_of(i) - points[i]);
  }
  Uv end_of(std::size_t i) const {
    const std::size_t j = (i + 1) % points.size();
    return j == 0 ? points[0] + winding : points[j];
  }
  // The arc lengths within `reach` of s that the loop runs along without turning back, and whether
  // a corner where it does lies within twice that: there the loop comes back beside itself.
  struct Window {
    double from, to;
    bool near_fold;
  };
  Window window(double s, double reach) const {
    Window w{s - reach, s + reach, false};
    for (const double fold : folds) {
      for (const double at : {fold - total, fold, fold + total}) {
        w.near_fold = w.near_fold || std::fabs(at - s) < 2 * reach;
        if (at < s && at > w.from) w.from = at;
        if (at > s && at < w.to) w.to = at;
      }
    }
    return w;
  }
};

// Laying points out in a face's loops' units: tolerances, continued across periods.
struct Laying {
  Layout& layout;
  std::array<double, 2> units;   // parameter units a tolerance spans
  std::array<double, 2> period;  // in tolerances, 0 where open
  double pole;
  // q moved by whole periods to lie nearest `near`.
  Uv continued(Uv q, Uv near) const {
    if (period[0] > 0) q.u -= period[0] * std::round((q.u - near.u) / period[0]);
    if (period[1] > 0) q.v -= period[1] * std::round((q.v - near.v) / period[1]);
    return q;
  }
  Uv scaled(Uv uv) const { return {uv.u / units[0], uv.v / units[1]}; }
  // p laid out nearest `near`; none at a pole or where it cannot be placed.
  std::optional<Uv> lay(const Vec3& p, Uv near) const {
    const auto uv = layout.place(p, pole);
    if (!uv) return std::nullopt;
    return continued(scaled(*uv), near);
  }
};

// The side of line a→b that p lies on, as a distance.
double side(Uv a, Uv b, Uv p) {
  const double l = length(b - a);
  return l > 0 ? cross(b - a, p - a) / l : 0;
}

// Whether one curve, from a0 to a1 about a crossing, and another, from b0 to b1, each reach the far
// side of the other by more than `band`.
bool crossed_past(Uv a0, Uv a1, Uv b0, Uv b1, double band) {
  const double s0 = side(b0, b1, a0), s1 = side(b0, b1, a1);
  const double t0 = side(a0, a1, b0), t1 = side(a0, a1, b1);
  return s0 * s1 < 0 && t0 * t1 < 0 && std::fmin(std::fabs(s0), std::fabs(s1)) > band &&
         std::fmin(std::fabs(t0), std::fabs(t1)) > band;
}

// The reach either side of a crossing within which two curves must run clear of each other.
double clear_reach(double band) { return 4 * band / kClearSine; }

// Where segments p and q cross: the fractions along each, strictly inside both.
std::optional<std::pair<double, double>> segments_cross(Uv p0, Uv p1, Uv q0, Uv q1) {
  const Uv r = p1 - p0, s = q1 - q0;
  const double d = cross(r, s);
  if (d == 0) return std::nullopt;
  const double f = cross(q0 - p0, s) / d, g = cross(q0 - p0, r) / d;
  if (!(f > 0 && f < 1 && g > 0 && g < 1)) return std::nullopt;
  return std::make_pair(f, g);
}

// A stretch of a loop followed along its curves: each segment between samples halved until the
// curve halfway along a piece stands off its chord by at most a band, the pieces with that band
// and what it stood off. Its ends are where it was cut; it goes no further.
struct Traced {
  std::vector<Uv> points;
  std::vector<Vec3> at;
  std::vector<double> band;   // of the piece from point i to the next
  std::vector<double> start;  // arc length at each point

  void add(Uv p, const Vec3& q, double piece_band) {
    if (!points.empty()) {
      band.push_back(piece_band);
      start.push_back(start.back() + length(p - points.back()));
    } else {
      start.push_back(0);
    }
    points.push_back(p);
    at.push_back(q);
  }
  double total() const { return start.back(); }
  // The point at arc length s, held at the ends.
  Uv along(double s) const {
    if (s <= 0) return points.front();
    if (s >= total()) return points.back();
    const auto i = static_cast<std::size_t>(std::upper_bound(start.begin(), start.end(), s) - start.begin()) - 1;
    const double seg = start[i + 1] - start[i];
    return points[i] + (seg > 0 ? (s - start[i]) / seg : 0) * (points[i + 1] - points[i]);
  }

  // The curve of `piece` from fraction fa (laid at ua) to fb (at ub), point b being `end`.
  void halve(const Laying& laying, const Piece& piece, double fa, double fb, Uv ua, Uv ub, const Vec3& end,
             int depth) {
    const double fm = 0.5 * (fa + fb);
    const Uv chord_middle = 0.5 * (ua + ub);
    const auto m = piece.at(fm);
    const auto um = m ? laying.lay(*m, chord_middle) : std::nullopt;
    // Where the curve cannot be followed, its chord stands for it in a band as wide as it is long,
    // within which nothing crosses clearly.
    if (!um) return add(ub, end, kBand + length(ub - ua));
    const double sag = length(*um - chord_middle);
    if (sag <= kBand || depth >= kMostHalvings) return add(ub, end, kBand + sag);
    halve(laying, piece, fa, fm, ua, *um, *m, depth + 1);
    halve(laying, piece, fm, fb, *um, ub, end, depth + 1);
  }

  // The loop's segments over arc lengths [from, to], moved by `shift`.
  static Traced of(const LaidLoop& loop, double from, double to, Uv shift, const Laying& laying) {
    Traced out;
    auto [i, turns] = loop.segment_at(from);
    const std::size_t n = loop.points.size();
    out.add(loop.points[i] + turns * loop.winding + shift, loop.at[i], 0);
    for (;;) {
      const Uv ua = loop.points[i] + turns * loop.winding + shift, ub = loop.end_of(i) + turns * loop.winding + shift;
      const Vec3& end = loop.at[(i + 1) % n];
      if (const Placed* sample = loop.sample[i]) {
        out.halve(laying, *sample->piece, sample->from, sample->to, ua, ub, end, 0);
      } else {
        out.add(ub, end, loop.band[i]);
      }
      if (++i == n) i = 0, turns += 1;
      if (loop.start_of(i, turns) >= to) return out;
    }
  }
};

// Where loop a at arc length sa crosses loop b (moved by `shift`) at sb clearly, if it does: four
// bands either side of it each runs to the far side of the other by more than a band. `at` is the
// crossing's point. Between curves that bend, a band is wide, and four of them may reach round a
// corner where a loop turns back, such as where one arc leaves another's vertex inside it: both
// sag past each other there however finely they are sampled, and the samples about the corner
// form an X across the sliver between them. Nor can a reach that ends at such a corner tell a
// crossing, the curves meeting there. So no reach passes such a corner, and a crossing within two
// reaches of one is looked for again on the curves themselves, halved until they stand within a
// band of their chords, where reaches are short.
std::optional<Vec3> clear_crossing(const LaidLoop& a, double sa, const LaidLoop& b, double sb, Uv shift, double band,
                                   const Vec3& at, const Laying& laying) {
  const double reach = clear_reach(band);
  if (2 * reach >= a.total || 2 * reach >= b.total) return std::nullopt;
  const auto wa = a.window(sa, reach), wb = b.window(sb, reach);
  if (!wa.near_fold && !wb.near_fold) {
    if (!crossed_past(a.along(wa.from), a.along(wa.to), b.along(wb.from) + shift, b.along(wb.to) + shift, band)) {
      return std::nullopt;
    }
    return at;
  }
  const Traced ta = Traced::of(a, wa.from, wa.to, {}, laying), tb = Traced::of(b, wb.from, wb.to, shift, laying);
  for (std::size_t i = 0; i + 1 < ta.points.size(); ++i) {
    for (std::size_t j = 0; j + 1 < tb.points.size(); ++j) {
      const auto hit = segments_cross(ta.points[i], ta.points[i + 1], tb.points[j], tb.points[j + 1]);
      if (!hit) continue;
      const double fine = ta.band[i] + tb.band[j], fine_reach = clear_reach(fine);
      const double s = ta.start[i] + hit->first * (ta.start[i + 1] - ta.start[i]);
      const double t = tb.start[j] + hit->second * (tb.start[j + 1] - tb.start[j]);
      if (crossed_past(ta.along(s - fine_reach), ta.along(s + fine_reach), tb.along(t - fine_reach),
                       tb.along(t + fine_reach), fine)) {
        return ta.at[i] + hit->first * (ta.at[i + 1] - ta.at[i]);
      }
    }
  }
  return std::nullopt;
}

struct Chunk {
  std::size_t loop, first, last;  // segments first .. last − 1
  double lo_u, hi_u, lo_v, hi_v;  // widened by its bands
  Uv shift;
};

std::string loop_name(std::size_t loop) { return "loop " + std::to_string(loop + 1); }

// The first clear crossing among the loops' segments, as a fault.
Fault first_crossing(const std::vector<LaidLoop>& loops, const Laying& laying, std::int64_t face_key) {
  const auto& period = laying.period;
  const auto name = [&](const Chunk& c) { return loop_name(loops[c.loop].index); };
  std::vector<Chunk> chunks;
  for (std::size_t l = 0; l < loops.size(); ++l) {
    const LaidLoop& loop = loops[l];
    const std::size_t n = loop.points.size();
    for (std::size_t first = 0; first < n; first += kChunk) {
      Chunk c{l, first, std::min(n, first + kChunk), INFINITY, -INFINITY, INFINITY, -INFINITY, {}};
      for (std::size_t i = c.first; i < c.last; ++i) {
        for (const Uv& p : {loop.points[i], loop.end_of(i)}) {
          c.lo_u = std::fmin(c.lo_u, p.u - loop.band[i]);
          c.hi_u = std::fmax(c.hi_u, p.u + loop.band[i]);
          c.lo_v = std::fmin(c.lo_v, p.v - loop.band[i]);
          c.hi_v = std::fmax(c.hi_v, p.v + loop.band[i]);
        }
      }
      chunks.push_back(c);
    }
  }
  const std::size_t originals = chunks.size();
  // Copies a period either way, whatever period a loop's own layout started in.
  for (int du = -1; du <= 1; ++du) {
    for (int dv = -1; dv <= 1; ++dv) {
      if ((du == 0 && dv == 0) || (du != 0 && period[0] <= 0) || (dv != 0 && period[1] <= 0)) continue;
      const Uv shift{du * period[0], dv * period[1]};
      for (std::size_t k = 0; k < originals; ++k) {
        Chunk c = chunks[k];
        c.lo_u += shift.u, c.hi_u += shift.u, c.lo_v += shift.v, c.hi_v += shift.v;
        c.shift = shift;
        chunks.push_back(c);
      }
    }
  }
  std::vector<std::size_t> order(chunks.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return chunks[a].lo_u < chunks[b].lo_u; });
  for (std::size_t x = 0; x < order.size(); ++x) {
    const Chunk& c = chunks[order[x]];
    for (std::size_t y = x; y < order.size() && chunks[order[y]].lo_u <= c.hi_u; ++y) {
      const bool c_first = order[x] < originals;
      const Chunk& first = c_first ? c : chunks[order[y]];
      const Chunk& second = c_first ? chunks[order[y]] : c;
      if (order[x] >= originals && order[y] >= originals) continue;
      if (second.lo_v > first.hi_v || first.lo_v > second.hi_v) continue;
      const LaidLoop& a = loops[first.loop];
      const LaidLoop& b = loops[second.loop];
      const Uv shift = second.shift - first.shift;
      for (std::size_t i = first.first; i < first.last; ++i) {
        for (std::size_t j = second.first; j < second.last; ++j) {
          if (first.loop == second.loop) {
            const std::size_t n = a.points.size();
            if (i == j || (i + 1) % n == j || (j + 1) % n == i) continue;
          }
          const auto hit = segments_cross(a.points[i], a.end_of(i), b.points[j] + shift, b.end_of(j) + shift);
          if (!hit) continue;
          const double sa = a.start[i] + hit->first * length(a.end_of(i) - a.points[i]);
          const double sb = b.start[j] + hit->second * length(b.end_of(j) - b.points[j]);
          const auto p = clear_crossing(a, sa, b, sb, shift, a.band[i] + b.band[j],
                                        a.at[i] + hit->first * (a.at[(i + 1) % a.at.size()] - a.at[i]), laying);
          if (!p) continue;
          const std::string where = " in its surface's parameters near " + p->debug_text();
          if (first.loop == second.loop) {
            return name(first) + " of face " + std::to_string(face_key) + " crosses itself" + where;
          }
          return name(first) + " of face " + std::to_string(face_key) + " crosses its " + name(second) + where;
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Fault face_loops_fault(const BodyWriter& writer, std::span<const std::vector<OrientedEdge>> loops,
                       const Surface& surface, bool same_sense, bool own_copies, std::int64_t face_key) {
  if (loops.empty()) return std::nullopt;
  // The face's tolerance: what its edges are granted, at least what a fit may keep.
  double tolerance = kAcceptedFitDeviation;
  for (const auto& loop : loops) {
    for (const OrientedEdge& use : loop) {
      if (const auto e = writer.written_edges.find(use.edge_curve); e != writer.written_edges.end()) {
        tolerance = std::fmax(tolerance, e->second.tolerance);
      }
    }
  }
  auto layout = Layout::of(surface, tolerance);
  if (!layout) return std::nullopt;
  const double bound = edge_surface_bound(writer.tolerance, tolerance);
  const double pole = 1e-6 * (1 + tolerance) + tolerance;
  bool through_pole = false;
  std::deque<Curve> copies;
  std::deque<Piece> pieces;
  std::vector<std::pair<std::size_t, std::vector<Placed>>> placed;
  for (std::size_t index = 0; index < loops.size(); ++index) {
    const auto& loop = loops[index];
    std::vector<Placed> samples;
    for (const OrientedEdge& use : loop) {
      const auto e = writer.written_edges.find(use.edge_curve);
      if (e == writer.written_edges.end()) return std::nullopt;
      const auto c = writer.curve_geometry.find(e->second.curve);
      if (c == writer.curve_geometry.end()) return std::nullopt;
      const Curve* curve = &c->second;
      if (own_copies) curve = &copies.emplace_back(c->second);
      Piece& piece = pieces.emplace_back(Piece{curve, e->second.key, {}});
      auto run = edge_run(e->second, piece, use.sense, layout->projects());
      if (!run) return std::nullopt;
      for (Placed& sample : *run) {
        sample.uv = layout->place(sample.point, pole);
        samples.push_back(sample);
      }
    }
    if (samples.size() >= 3) placed.emplace_back(index, std::move(samples));
  }
  const auto units = layout->tolerance_units(tolerance);
  const Laying laying{*layout, units, {layout->period()[0] / units[0], layout->period()[1] / units[1]}, pole};
  std::vector<LaidLoop> laid;
  for (const auto& [index, samples] : placed) {
    // The loop's samples where it leaves the surface's parameters between two of them.
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const Placed& a = samples[i];
      const Placed& b = samples[(i + 1) % samples.size()];
      if (!a.uv || !b.uv) continue;
      const auto off = layout->leaves(*a.piece, a.from, a.to, *a.uv, *b.uv, bound);
      if (!off) continue;
      const std::string between = " between " + a.point.debug_text() + " and " + b.point.debug_text();
      const std::string face = "face " + std::to_string(face_key);
      std::string why = "it leaves them" + between;
      // A curve that stands off the surface leaves its parameters where a reader projects it.
      if (*off > bound) {
        const auto key = a.piece->edge_key;
        why = (key ? "edge " + std::to_string(key) : std::string("an edge")) + " stands off " + face + " by " +
              format_exponent(*off, 2) + " mm" + between + ", beyond the " + format_exponent(bound, 2) +
              " mm it may keep";
      }
      return loop_name(index) + " of " + face + " does not close in its surface's parameters: " + why;
    }
    LaidLoop loop;
    loop.index = index;
    std::optional<Uv> last;
    for (std::size_t k = 0; k < samples.size(); ++k) {
      const Placed& s = samples[k];
      if (!s.uv) {
        through_pole = true;
        continue;
      }
      Uv q = laying.scaled(*s.uv);
      if (last) q = laying.continued(q, *last);
      loop.points.push_back(q);
      loop.at.push_back(s.point);
      loop.corner.push_back(s.vertex);
      const bool next_laid = samples[(k + 1) % samples.size()].uv.has_value();
      loop.sample.push_back(next_laid ? &s : nullptr);
      last = q;
    }
    const std::size_t n = loop.points.size();
    if (n < 3) continue;
    // Once round: the closing step, continued across a period like every other.
    const Uv back = laying.continued(loop.points[0] - loop.points[n - 1], {});
    loop.winding = loop.points[n - 1] + back - loop.points[0];
    // A segment's band: the tolerance, and how far the chord between samples may stand off the
    // curve, a quarter of the larger second difference at its ends inside an edge.
    // Corners where the loop turns back are kept for the crossing test's windows.
    std::vector<double> bend(n, 0.0);
    std::vector<std::size_t> turns_back;
    for (std::size_t i = 0; i < n; ++i) {
      const Uv before = i == 0 ? loop.points[n - 1] - loop.winding : loop.points[i - 1];
      if (loop.corner[i]) {
        const Uv in = loop.points[i] - before, out = loop.end_of(i) - loop.points[i];
        if (in.u * out.u + in.v * out.v < 0) turns_back.push_back(i);
        continue;
      }
      bend[i] = 0.25 * length(before - 2.0 * loop.points[i] + loop.end_of(i));
    }
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) {
      loop.start.push_back(s);
      loop.band.push_back(kBand + std::fmax(bend[i], bend[(i + 1) % n]));
      s += length(loop.end_of(i) - loop.points[i]);
    }
    loop.total = s;
    if (!(loop.total > 0)) continue;
    for (const std::size_t i : turns_back) loop.folds.push_back(loop.start[i]);
    laid.push_back(std::move(loop));
  }
  if (auto crossing = first_crossing(laid, laying, face_key)) return crossing;
  // Loops that neither go round a period nor pass a pole bound the face to their left about its
  // normal: their areas in the surface's parameters, anticlockwise about the surface's normal
  // there, add up to the face's, positive for a face that goes with its surface.
  if (through_pole || laid.size() != loops.size()) return std::nullopt;
  // `slack`: the area the loops may be off by where each runs anywhere within its tolerance, as
  // long as it is and a band wide; a face thinner than that cannot be told from one turned over.
  double total = 0, sizes = 0, slack = 0;
  for (const LaidLoop& loop : laid) {
    if (length(loop.winding) != 0) return std::nullopt;
    double area = 0;
    for (std::size_t i = 0; i < loop.points.size(); ++i) {
      area += 0.5 * cross(loop.points[i], loop.end_of(i));
      slack += length(loop.end_of(i) - loop.points[i]) * kBand;
    }
    total += area;
    sizes += std::fabs(area);
  }
  if (!(std::fabs(total) > slack && (same_sense ? total : -total) < -kTurnedShare * sizes)) return std::nullopt;
  // On a surface that closes round without a boundary the loops may all be holes, of a face that
  // is the rest of the surface. Readers take several such holes as they are, but one alone for
  // the face it bounds.
  if (layout->whole()) {
    if (laid.size() > 1) return std::nullopt;
    return "face " + std::to_string(face_key) +
           " is turned inside out or is its whole surface but for one hole, which readers take for the face: its "
           "one loop runs clockwise about its normal";
  }
  return "face " + std::to_string(face_key) + " is turned inside out: its loops run clockwise about its normal";
}

}  // namespace tessora::xt
