#include "xt/curve_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "base/number_format.hpp"
#include "geometry/curve_projection.hpp"
#include "geometry/interpolate.hpp"
#include "geometry/knots.hpp"
#include "geometry/total_order.hpp"
#include "xt/token_source.hpp"

namespace tessora::xt {
namespace {

constexpr std::size_t kMaxSamplesPerSpan = 1024;
constexpr std::size_t kMaxCheckSamples = 4096;  // per pass, while the nearest fit is within reach
// A fit still refused when a pass would check more than kMaxCheckSamples refines on while it
// comes nearer, each pass sampling at most this many points: its spans take what the tolerance
// needs of them, and the memo stays within some tens of megabytes.
constexpr std::size_t kMaxFitSamples = 32 * kMaxCheckSamples;
// A pass past the check budget must bring the deviation below this share of the pass before it,
// or the curve is taken to come no nearer (noise, a jump).
constexpr double kLeastGain = 0.75;
constexpr double kSettled = kSettledFitDeviation;
constexpr double kCoarse = 1e-4;                // mm above which a span is always refined
// A fit runs away where it strays from the chord between two of its points by more than this part
// of that chord: a smooth curve sampled as a fit samples it strays by far less (a quarter circle's
// middle, by a fifth).
constexpr double kRunawayChordPart = 0.25;

// The distance from q to the foot Newton's walk on `curve` finds from t0 within [lo, hi], in steps
// no longer than `reach` (and at most `steps` of them, when given); +∞ when it finds none. A foot
// short of the nearest can only overstate the distance.
double newton_distance(const NurbsCurve& curve, const Vec3& q, double t0, double lo, double hi, double reach,
                       std::optional<std::size_t> steps = std::nullopt) {
  auto settings = geometry::CurveNewtonSettings::standard(lo, hi, false);
  settings.step_limit = reach;
  if (steps) settings.max_iterations = *steps;
  const auto foot = geometry::curve_newton(curve, q, t0, lo, hi, settings);
  return foot ? std::sqrt(foot->best_d2) : std::numeric_limits<double>::infinity();
}

// Each (span, n) sample list of one fit, asked of the sampler once.
class SpanMemo {
 public:
  SpanMemo(SpanSampler& sampler, std::size_t spans) : sampler_(sampler), lists_(spans) {}
  const SpanSampler& sampler() const { return sampler_; }
  std::size_t spans() const { return lists_.size(); }

  Result<const std::vector<Vec3>*> samples(std::size_t span, std::size_t n) {
    auto& by_count = lists_[span];
    if (const auto it = by_count.find(n); it != by_count.end()) return &it->second;
    auto list = sampler_.span_samples(span, n);
    if (!list) return std::move(list).error();
    return &by_count.emplace(n, std::move(*list)).first->second;
  }

 private:
  SpanSampler& sampler_;
  std::vector<std::map<std::size_t, std::vector<Vec3>>> lists_;
};

// How a pass measures its check samples against the curve fitted in it.
enum class CheckProjection {
  Prepared,  // one CurveProjector per fitted curve
  EachAlone  // project_point_to_curve for each sample
};

// The distances from points to one fitted curve.
class FitDistances {
 public:
  // `points` and `at`: the points the fit passes through and its parameters there, or empty.
  FitDistances(const NurbsCurve& fit, CheckProjection how, std::span<const Vec3> points = {},
               std::span<const double> at = {})
      : fit_(fit),
        points_(points),
        at_(at),
        prepared_(how == CheckProjection::Prepared),
        lo_(fit.knots[fit.degree]),
        hi_(fit.knots[fit.knots.size() - 1 - fit.degree]) {}

  // The largest distance from the check samples of a span to the fitted curve: a failed
  // projection counts as +∞, a NaN distance is skipped. Where the fit passes through the span's
  // samples at points [first, last), a check sample the fit passes within kNearFit of near where
  // it lies among them is not projected (see near_fit).
  double largest(const std::vector<Vec3>& checks, std::size_t first = 0, std::size_t last = 0) {
    double largest = 0;
    std::size_t k = first;
    const bool witnessed = prepared_ && (!projector_ || *projector_) && !points_.empty() &&
                           at_.size() == points_.size() && last <= points_.size();
    for (const Vec3& q : checks) {
      std::optional<double> d = witnessed ? near_fit(q, k, first, last) : std::nullopt;
      if (!d) {
        const auto projection = project(q);
        d = projection ? projection->distance : std::numeric_limits<double>::infinity();
      }
      if (!std::isnan(*d)) largest = std::max(largest, *d);
    }
    return largest;
  }

 private:
  // A span's deviation counts only where it exceeds the settled deviation, and then only its
  // largest, so a check sample that lies within half of it need not be measured exactly: the
  // nearest point of the fit lies nearer still.
  static constexpr double kNearFit = 0.5 * kSettled;

  // How near the fit passes q where q lies among its points from point k on: at point k itself
  // (the samples of a pass are among its check samples), else between the point before it and
  // point k, found by a few Newton steps from the middle of their parameters. None where that is
  // farther than kNearFit. Moves k past the point q is.
  std::optional<double> near_fit(const Vec3& q, std::size_t& k, std::size_t first, std::size_t last) const {
    if (k < last && geometry::same_vec_bits(q, points_[k])) {
      const auto p = fit_.point_at(at_[k++]);
      if (!p) return std::nullopt;
      const double d = (*p - q).length();
      if (d <= kNearFit) return d;
      return std::nullopt;
    }
    if (k <= first || k >= at_.size() || !(at_[k] > at_[k - 1])) return std::nullopt;
    const double d = newton_distance(fit_, q, 0.5 * (at_[k - 1] + at_[k]), lo_, hi_, at_[k] - at_[k - 1], kNearFitSteps);
    if (d <= kNearFit) return d;
    return std::nullopt;
  }
  static constexpr std::size_t kNearFitSteps = 6;

  // The projector is made when a check sample first needs it: a pass whose samples all lie near
  // the fit makes none.
  Result<geometry::CurveProjection> project(const Vec3& q) {
    if (!prepared_) return geometry::project_point_to_curve(fit_, q);
    if (!projector_) projector_.emplace(geometry::CurveProjector::create(fit_));
    if (!*projector_) return projector_->error();
    return (*projector_)->project(q);
  }

  const NurbsCurve& fit_;
  std::span<const Vec3> points_;
  std::span<const double> at_;
  bool prepared_;
  double lo_, hi_;  // the fit's domain
  std::optional<Result<geometry::CurveProjector>> projector_;
};

Result<NurbsCurve> adaptive_fit(SpanSampler& sampler, std::vector<Vec3>* interpolated, CheckProjection how,
                                double accepted, Corners corners);

}  // namespace

Error too_many_fit_spans() {
  return xt_error("a fitted curve would need more than " + std::to_string(kMaxFitSpans) + " spans");
}

Result<NurbsCurve> fit_sampled_curve(SpanSampler& sampler, std::vector<Vec3>* interpolated, double accepted,
                                     Corners corners) {
  return adaptive_fit(sampler, interpolated, CheckProjection::Prepared, std::fmax(accepted, kAcceptedFitDeviation),
                      corners);
}

namespace detail {
Result<NurbsCurve> fit_sampled_curve_projecting_each_check(SpanSampler& sampler, std::vector<Vec3>* interpolated) {
  return adaptive_fit(sampler, interpolated, CheckProjection::EachAlone, kAcceptedFitDeviation, Corners::Smooth);
}
}  // namespace detail

namespace {

// The points an interpolation passes through (each one more than 1e-12 mm from the one before it)
// with their chord-length parameters.
struct ChordPoints {
  std::vector<Vec3> points;
  std::vector<double> at;
};

// `each`, when given, gets the parameter the interpolation passes every one of the points at (a
// point dropped shares the parameter of the one before it).
ChordPoints distinct_chord_points(std::span<const Vec3> points, std::vector<double>* each = nullptr) {
  ChordPoints kept;
  kept.points.reserve(points.size());
  kept.at.reserve(points.size());
  if (each) each->reserve(each->size() + points.size());
  for (const Vec3& p : points) {
    const double step = kept.points.empty() ? 0 : (p - kept.points.back()).length();
    if (kept.points.empty() || step > 1e-12) {
      kept.at.push_back(kept.points.empty() ? 0 : kept.at.back() + step);
      kept.points.push_back(p);
    }
    if (each) each->push_back(kept.at.back());
  }
  return kept;
}

// fit_points, giving the parameter of each point in `each` when asked.
Result<NurbsCurve> fit_chord_points(std::span<const Vec3> points, std::vector<double>* each) {
  const ChordPoints kept = distinct_chord_points(points, each);
  if (kept.points.size() < 2) return xt_error("a fitted curve has fewer than two distinct points");
  return geometry::interpolate_curve(kept.points, std::min<std::size_t>(kept.points.size() - 1, 3), kept.at);
}

}  // namespace

Result<NurbsCurve> fit_points(std::span<const Vec3> points) { return fit_chord_points(points, nullptr); }

Result<NurbsCurve> joined_end_to_end(std::vector<NurbsCurve> pieces) {
  if (pieces.empty()) return xt_error("a joined curve has no pieces");
  for (const NurbsCurve& piece : pieces) {
    if (piece.degree != 3 || piece.knots.size() < 8) return xt_error("a joined curve's piece is no cubic");
  }
  NurbsCurve joined = std::move(pieces.front());
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    const NurbsCurve& next = pieces[k];
    const double shift = joined.knots.back() - next.knots.front();
    joined.knots.pop_back();
    for (std::size_t i = 4; i < next.knots.size(); ++i) joined.knots.push_back(next.knots[i] + shift);
    joined.control_points.insert(joined.control_points.end(), next.control_points.begin() + 1, next.control_points.end());
  }
  return NurbsCurve::create(3, std::move(joined.knots), std::move(joined.control_points));
}

Result<NurbsCurve> thin_interpolation(std::span<const Vec3> points, const NurbsCurve& dense, double tolerance) {
  // The points as fit_points keeps them, with the chord-length parameters `dense` passes them at.
  const auto [kept, at] = distinct_chord_points(points);
  const std::size_t n = kept.size();
  if (n < 5) return dense;
  // Stretch k runs from kept point k to k + 1; its checks are point k + 1 and dense's middle.
  std::vector<Vec3> middles;
  middles.reserve(n - 1);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    auto middle = dense.point_at(0.5 * (at[k] + at[k + 1]));
    if (!middle) return dense;
    middles.push_back(*middle);
  }
  // The ends and the quarters to start with: a closed curve's ends are one point.
  std::vector<char> chosen(n, 0);
  for (std::size_t quarter = 0; quarter <= 4; ++quarter) chosen[quarter * (n - 1) / 4] = 1;
  // Whether the stretch from each chosen point kept within the tolerance when last checked. A new
  // point moves the interpolation little beyond a few stretches either side, so a pass checks only
  // the stretches near one; a pass that splits nothing checks them all before the curve is kept.
  constexpr std::size_t kMovedStretches = 3;
  std::vector<char> passed(n, 0);
  bool whole = false;
  std::vector<Vec3> subset;
  std::vector<std::size_t> starts;
  for (;;) {
    subset.clear();
    starts.clear();
    for (std::size_t k = 0; k < n; ++k) {
      if (!chosen[k]) continue;
      subset.push_back(kept[k]);
      if (k + 1 < n) starts.push_back(k);
    }
    if (subset.size() == n) return dense;
    auto thin = fit_points(subset);
    if (!thin) return dense;
    // The thin curve passes chosen point i at the chord length of the chosen points before it;
    // a point between two is sought from the fraction of the dense length it lies at. A foot
    // that Newton's walk finds short of the nearest can only overstate the distance, and keep a
    // point more.
    const auto [lo, hi] = *thin->domain();
    const auto distance_at = [&](const Vec3& q, double t0, double reach) {
      return newton_distance(*thin, q, t0, lo, hi, reach);
    };
    bool split = false;
    double u = 0;  // the thin curve's parameter at the stretch's first point
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::size_t first = starts[i];
      const std::size_t last = i + 1 < starts.size() ? starts[i + 1] : n - 1;
      const double span = (kept[last] - kept[first]).length();
      const double u0 = u;
      u += span;
      if (passed[first] && !whole) continue;
      const double scale = span / (at[last] - at[first]);
      bool strays = false;
      for (std::size_t k = first; k < last && !strays; ++k) {
        strays = distance_at(middles[k], (0.5 * (at[k] + at[k + 1]) - at[first]) * scale + u0, span) > tolerance ||
                 distance_at(kept[k + 1], (at[k + 1] - at[first]) * scale + u0, span) > tolerance;
      }
      passed[first] = !strays;
      if (!strays) continue;
      // Two chosen points side by side that stray cannot be split: the thin curve is worse than
      // the dense one there, and every point is needed after all.
      if (last == first + 1) return dense;
      chosen[(first + last) / 2] = 1;
      split = true;
      const std::size_t from = i > kMovedStretches ? i - kMovedStretches : 0;
      for (std::size_t j = from; j < std::min(starts.size(), i + kMovedStretches + 1); ++j) passed[starts[j]] = 0;
    }
    if (!split && whole) return std::move(*thin);
    whole = !split;
  }
}

namespace {

// A corner of the curve: where its tangent jumps, inside (or at the start of) a span. The fit
// passes through the point with a joint of full multiplicity.
struct Corner {
  std::size_t span;
  Vec3 point;
};

// Turns (radians) below this are no corner: a cubic follows them within the accepted deviation.
constexpr double kLeastCornerTurn = 2e-3;
// A corner's turn over the chords either side of it stands this many times above the turns two
// points away, which a smooth curve sampled as finely gives alike.
constexpr double kCornerContrast = 4;
// More corners than this are noise, not a curve with corners.
constexpr std::size_t kMostCorners = 64;

double turn(const Vec3& a, const Vec3& b) {
  const double across = a.cross(b).length(), along = a.dot(b);
  return across > 0 || along < 0 ? std::atan2(across, along) : 0.0;
}

// The parabola through three points at their parameters, in Lagrange form: each point weighted by
// its basis polynomial, whose numerator `term` gives from the other two parameters.
struct Parabola {
  std::array<Vec3, 3> q;
  std::array<double, 3> at;
  Vec3 point(double t) const {
    return combine([t](double a, double b) { return (t - a) * (t - b); });
  }
  Vec3 slope(double t) const {
    return combine([t](double a, double b) { return 2 * t - a - b; });
  }
  template <class Term> Vec3 combine(Term term) const {
    Vec3 sum{0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      const int a = (i + 1) % 3, b = (i + 2) % 3;
      sum = sum + q[i] * (term(at[a], at[b]) / ((at[i] - at[a]) * (at[i] - at[b])));
    }
    return sum;
  }
};

// The corners the points show: a chord across which the turn of the chords either side of it
// stands out from the turns two points away. The corner is where the curve either side, continued
// into the chord, meets the other. `starts` holds the index of each span's first point.
std::vector<Corner> find_corners(const std::vector<Vec3>& points, const std::vector<std::size_t>& starts) {
  const std::size_t n = points.size();
  std::vector<Corner> corners;
  if (n < 6) return corners;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (!((points[k + 1] - points[k]).length() > 1e-12)) return corners;
  }
  // turns[j]: between the chord before point j and the chord after point j + 1.
  std::vector<double> turns(n - 1, 0.0);
  for (std::size_t j = 1; j + 2 < n; ++j) turns[j] = turn(points[j] - points[j - 1], points[j + 2] - points[j + 1]);
  for (std::size_t j = 2; j + 3 < n; ++j) {
    const double t = turns[j];
    if (!(t >= kLeastCornerTurn) || t < turns[j - 1] || !(t > turns[j + 1])) continue;
    if (!(t > kCornerContrast * std::fmax(turns[j - 2], turns[j + 2]))) continue;
    const Vec3& a = points[j];
    const Vec3& b = points[j + 1];
    const double chord = (b - a).length();
    // The curve either side continued into the chord (parabolas through three points at their
    // chord lengths from its ends): the corner is where they meet.
    const Parabola left{{points[j - 2], points[j - 1], a},
                        {-(points[j - 1] - points[j - 2]).length() - (a - points[j - 1]).length(),
                         -(a - points[j - 1]).length(), 0.0}};
    const Parabola right{{b, points[j + 2], points[j + 3]},
                         {0.0, (points[j + 2] - b).length(),
                          (points[j + 2] - b).length() + (points[j + 3] - points[j + 2]).length()}};
    double s = 0.5 * chord, r = -0.5 * chord;
    bool met = false;
    for (int step = 0; step < 30 && !met; ++step) {
      const Vec3 gap = left.point(s) - right.point(r);
      const Vec3 du = left.slope(s), dv = right.slope(r) * -1.0;
      const double uu = du.dot(du), uv = du.dot(dv), vv = dv.dot(dv);
      const double det = uu * vv - uv * uv;
      if (!(det > 1e-12 * uu * vv)) break;
      const double gu = du.dot(gap), gv = dv.dot(gap);
      const double ds = -(vv * gu - uv * gv) / det, dr = -(uu * gv - uv * gu) / det;
      s += ds, r += dr;
      met = std::fabs(ds) + std::fabs(dr) <= 1e-12 * chord;
    }
    if (!met) continue;
    const Vec3 on_left = left.point(s), on_right = right.point(r);
    const Vec3 corner = (on_left + on_right) * 0.5;
    // The two sides must meet beside the chord, as at a corner between its ends.
    if ((on_left - on_right).length() > 0.1 * chord || (corner - a).length() > 1.5 * chord ||
        (corner - b).length() > 1.5 * chord) {
      continue;
    }
    const auto span = std::upper_bound(starts.begin(), starts.end(), j) - starts.begin() - 1;
    corners.push_back({static_cast<std::size_t>(span), corner});
    if (corners.size() > kMostCorners) return {};
  }
  return corners;
}

// Where a corner goes among points: at the point of its span's stretch it stands on, else between
// the two it lies between (the chord of the stretch nearest to it).
struct CornerPlace {
  std::size_t index;  // the point at, or the point before, the corner
  bool on_point;
};
CornerPlace place_corner(const std::vector<Vec3>& points, std::size_t first, std::size_t last, const Vec3& corner) {
  std::size_t best = first;
  double nearest = std::numeric_limits<double>::infinity();
  for (std::size_t k = first; k < last && k + 1 < points.size(); ++k) {
    const Vec3 d = points[k + 1] - points[k];
    const double dd = d.dot(d);
    const double f = dd > 0 ? std::clamp((corner - points[k]).dot(d) / dd, 0.0, 1.0) : 0.0;
    const double distance = (points[k] + d * f - corner).length();
    if (distance < nearest) nearest = distance, best = k;
  }
  const double chord = (points[best + 1] - points[best]).length();
  // A sample this near the corner is the corner, up to what a settled fit may miss.
  const double same = std::fmin(1e-3 * chord, kSettled);
  if ((points[best] - corner).length() <= same) return {best, true};
  if ((points[best + 1] - corner).length() <= same) return {best + 1, true};
  return {best, false};
}

// The points with each corner put in where its span's points pass it, in the points' order: on
// the sample it stands on, else as a point of its own between the two it lies between. `joints`
// holds the corners' indices in `points`.
struct Jointed {
  std::vector<Vec3> points;
  std::vector<std::size_t> joints;
  std::vector<std::size_t> origins;  // each point's index among the points given (a corner: the one before it)
};
Jointed with_corners(const std::vector<Vec3>& points, const std::vector<std::size_t>& starts,
                     const std::vector<Corner>& corners) {
  const std::size_t spans = starts.size();
  std::vector<CornerPlace> places;
  for (const Corner& c : corners) {
    const std::size_t last = c.span + 1 < spans ? starts[c.span + 1] : points.size() - 1;
    places.push_back(place_corner(points, starts[c.span], last, c.point));
  }
  std::vector<std::size_t> order(corners.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return places[a].index < places[b].index; });
  Jointed out;
  out.points.reserve(points.size() + corners.size());
  std::size_t next = 0;
  const auto copy_upto = [&](std::size_t upto) {
    out.points.insert(out.points.end(), points.begin() + static_cast<std::ptrdiff_t>(next),
                      points.begin() + static_cast<std::ptrdiff_t>(upto));
    for (; next < upto; ++next) out.origins.push_back(next);
  };
  for (const std::size_t k : order) {
    const CornerPlace& place = places[k];
    const std::size_t upto = place.on_point ? place.index : place.index + 1;
    // Two corners in one chord, or on one point: the first stands.
    if (upto < next || (upto == next && !out.joints.empty() && out.joints.back() + 1 == out.points.size())) continue;
    copy_upto(upto);
    out.joints.push_back(out.points.size());
    if (place.on_point) {
      copy_upto(next + 1);
    } else {
      out.points.push_back(corners[k].point);
      out.origins.push_back(next - 1);
    }
  }
  copy_upto(points.size());
  return out;
}

// The interpolation through the points, smooth between joints and turning at them: each stretch
// from one joint to the next is fitted on its own (fit_points) and the cubics are laid end to end,
// their common point a knot of multiplicity 3. A stretch too short for a cubic takes no joint.
Result<NurbsCurve> fit_jointed(std::span<const Vec3> points, const std::vector<std::size_t>& joints) {
  std::vector<NurbsCurve> pieces;
  std::size_t from = 0;
  for (std::size_t k = 0; k <= joints.size(); ++k) {
    const std::size_t to = k < joints.size() ? joints[k] : points.size() - 1;
    if (to < from + 3 || (k < joints.size() && points.size() - 1 < to + 3)) continue;
    auto piece = fit_points(points.subspan(from, to - from + 1));
    if (!piece) return piece;
    if (piece->degree != 3) return fit_points(points);
    pieces.push_back(std::move(*piece));
    from = to;
  }
  if (pieces.size() < 2) return fit_points(points);
  return joined_end_to_end(std::move(pieces));
}

// How far an interpolation through `points` at parameters `at` runs off the chord from point k to
// the next (at a quarter, the middle and three quarters of it, by parameter, which no cubic piece
// passes unseen), where that is more than a quarter of the chord and more than `accepted`; 0
// elsewhere.
std::vector<double> chord_strays(const NurbsCurve& fit, const std::vector<Vec3>& points, const std::vector<double>& at,
                                 double accepted) {
  std::vector<double> strays(points.size(), 0.0);
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    const double length = at[k + 1] - at[k];
    if (!(length > 0)) continue;
    const double bound = std::fmax(kRunawayChordPart * length, accepted);
    for (const double f : {0.25, 0.5, 0.75}) {
      const auto q = fit.point_at(at[k] + f * length);
      const double stray =
          q ? (*q - (points[k] + f * (points[k + 1] - points[k]))).length() : std::numeric_limits<double>::infinity();
      if (!(stray <= bound)) strays[k] = std::fmax(strays[k], stray);
    }
  }
  return strays;
}

// The spline through the spans' first samples and the curve's end: where the spans are a chart's
// segments, the chart's own curve. Made on first use from the first pass's samples; none where it
// cannot be made or itself runs off its points' chords (chord_strays), as it does where a chart's
// segments shrink tenfold from one to the next.
class OwnCurve {
 public:
  OwnCurve(SpanMemo& memo, const Vec3& end, std::size_t first_count, double accepted)
      : memo_(memo), end_(end), count_(first_count), accepted_(accepted) {}
  OwnCurve(const OwnCurve&) = delete;
  OwnCurve& operator=(const OwnCurve&) = delete;

  const geometry::CurveProjector* projector() {
    make();
    return projector_ ? &*projector_ : nullptr;
  }

  // Span i's points at fractions j/n of its stretch of the own curve, j = 0 … n − 1, or of its
  // chord where there is no own curve; none where the first samples cannot be had.
  std::optional<std::vector<Vec3>> span_points(std::size_t i, std::size_t n) {
    make();
    if (firsts_.empty()) return std::nullopt;
    std::vector<Vec3> out;
    for (std::size_t j = 0; j < n; ++j) {
      const double f = static_cast<double>(j) / static_cast<double>(n);
      auto p = projector_ ? curve_->point_at(at_[i] + f * (at_[i + 1] - at_[i]))
                          : Result<Vec3>(firsts_[i] + f * (firsts_[i + 1] - firsts_[i]));
      if (!p) return std::nullopt;
      out.push_back(*p);
    }
    return out;
  }

 private:
  void make() {
    if (tried_) return;
    tried_ = true;
    std::vector<Vec3> firsts;
    for (std::size_t i = 0; i < memo_.spans(); ++i) {
      auto list = memo_.samples(i, count_);
      if (!list || (*list)->empty()) return;
      firsts.push_back((*list)->front());
    }
    firsts.push_back(end_);
    firsts_ = std::move(firsts);
    auto curve = fit_chord_points(firsts_, &at_);
    if (!curve) return;
    const auto strays = chord_strays(*curve, firsts_, at_, accepted_);
    if (std::any_of(strays.begin(), strays.end(), [](double stray) { return stray > 0; })) return;
    curve_.emplace(std::move(*curve));
    if (auto projector = geometry::CurveProjector::create(*curve_)) projector_.emplace(std::move(*projector));
  }

  SpanMemo& memo_;
  Vec3 end_;
  std::size_t count_;
  double accepted_;
  bool tried_ = false;
  std::vector<Vec3> firsts_;  // each span's first sample and the end
  std::vector<double> at_;
  std::optional<NurbsCurve> curve_;  // the projector borrows it: the object stays where it is made
  std::optional<geometry::CurveProjector> projector_;
};

// Where a fit runs away from its points. A cubic spline takes the bend of a long interval from the
// short ones beside it: a span left to its one sample (a chart segment not refined, or one whose
// points could not be refined) beside one sampled a thousand times finer swings out by a million
// times the noise of the fine samples, and no check sample sees it, since the samples all lie on
// the fit. Each pass measures, by parameter at a quarter, the middle and three quarters of each
// interval between the fit's points (which no cubic piece passes unseen), how far the fit strays
// from the interval's chord, counted where that is more than a quarter of the chord; and over a
// span its sampler leaves to its first point, how far it strays from the own curve. Either counts
// against its span where it is more than the fit may keep. `points` are the points the fit passes
// through, `origins` each one's index among the samples (empty: the samples themselves), `starts`
// each span's first sample, `left` the spans left to their first point; 0 where the fit keeps
// within them.
std::vector<double> runaway_strays(const NurbsCurve& fit, const std::vector<Vec3>& points, const std::vector<double>& at,
                                   const std::vector<std::size_t>& origins, const std::vector<std::size_t>& starts,
                                   const std::vector<char>& left, OwnCurve& own, double accepted) {
  const std::size_t spans = starts.size();
  const auto chord = chord_strays(fit, points, at, accepted);
  std::vector<double> first_at(spans, 0.0), strays(spans, 0.0);
  for (std::size_t k = 0, span = 0; k < points.size(); ++k) {
    const std::size_t sample = origins.empty() ? k : origins[k];
    while (span < spans && starts[span] <= sample) first_at[span++] = at[k];
    if (k + 1 < points.size() && span > 0) strays[span - 1] = std::fmax(strays[span - 1], chord[k]);
  }
  for (std::size_t i = 0; i < spans; ++i) {
    if (!left[i]) continue;
    const auto* projector = own.projector();
    if (!projector) break;
    const double from = first_at[i], to = i + 1 < spans ? first_at[i + 1] : at.back();
    for (const double f : {0.25, 0.5, 0.75}) {
      const auto q = fit.point_at(from + f * (to - from));
      const auto foot = q ? projector->project(*q) : Result<geometry::CurveProjection>(xt_error("no point"));
      const double stray = foot ? foot->distance : std::numeric_limits<double>::infinity();
      if (!(stray <= accepted)) strays[i] = std::fmax(strays[i], stray);
    }
  }
  return strays;
}

// The spans of a fit, each that its sampler cannot sample finer (its first lists the same at the
// first two counts) filled with the own curve's points, or its chord's: a fit that ran away beside
// such a span is tried again on these, which hold it there.
class FilledSpans final : public SpanSampler {
 public:
  FilledSpans(SpanMemo& memo, OwnCurve& own, const Vec3& end, std::size_t first_count)
      : memo_(memo), own_(own), end_(end), count_(first_count) {}
  std::size_t span_count() const override { return memo_.spans(); }
  Result<std::vector<Vec3>> span_samples(std::size_t span, std::size_t n) override {
    auto list = memo_.samples(span, n);
    if (!list) return std::move(list).error();
    auto first = memo_.samples(span, count_);
    if (!first) return std::move(first).error();
    auto finer = memo_.samples(span, 2 * count_);
    if (!finer) return std::move(finer).error();
    if (**first != **finer) return **list;
    auto filled = own_.span_points(span, n);
    return filled ? std::move(*filled) : **list;
  }
  Result<Vec3> end_point() override { return end_; }
  std::size_t first_samples() const override { return count_; }

 private:
  SpanMemo& memo_;
  OwnCurve& own_;
  Vec3 end_;
  std::size_t count_;
};

// The passes of the adaptive fit from the given sample counts, with the corners given: the fit
// that settled, else the nearest.
struct Refinement {
  bool settled = false;
  NurbsCurve curve;
  double deviation = std::numeric_limits<double>::infinity();
  double runaway = 0;  // the farthest the fit runs away (runaway_strays), 0 within what it may keep
  std::vector<Vec3> points;
  std::vector<std::size_t> starts;  // each span's first point in `points`
  std::vector<std::size_t> counts;
};

// Passes that come no nearer than `hopeless` end the refinement; one within `accepted` is kept
// once a pass would check more than kMaxCheckSamples.
Result<Refinement> refine(SpanMemo& memo, const Vec3& end, std::vector<std::size_t> counts, CheckProjection how,
                          double accepted, OwnCurve& own, const std::vector<Corner>& corners,
                          double hopeless = std::numeric_limits<double>::infinity()) {
  const std::size_t spans = counts.size();
  std::vector<double> deviations(spans, std::numeric_limits<double>::infinity());
  std::optional<Refinement> best;
  double last_pass = std::numeric_limits<double>::infinity();  // the deviation of the pass before
  bool beyond_budget = false;
  std::vector<char> marked(spans);
  std::vector<std::size_t> starts(spans);
  std::vector<char> left(spans);  // the spans the sampler leaves to their first point
  for (std::size_t i = 0; i < spans; ++i) left[i] = memo.sampler().left_to_its_first_point(i);
  for (;;) {
    std::vector<Vec3> samples;
    std::vector<const std::vector<Vec3>*> current(spans);
    for (std::size_t i = 0; i < spans; ++i) {
      auto list = memo.samples(i, counts[i]);
      if (!list) return std::move(list).error();
      current[i] = *list;
      starts[i] = samples.size();
      samples.insert(samples.end(), (*list)->begin(), (*list)->end());
    }
    samples.push_back(end);
    Jointed jointed;
    if (!corners.empty()) jointed = with_corners(samples, starts, corners);
    std::vector<Vec3>& points = corners.empty() ? samples : jointed.points;
    // The parameter of each point as the fit passes it (a fit with joints is made of pieces,
    // each with parameters of its own, so there they are only the chords' lengths).
    std::vector<double> at;
    auto fit = corners.empty() ? fit_chord_points(points, &at) : fit_jointed(points, jointed.joints);
    if (!fit) return std::move(fit).error();
    if (!corners.empty()) distinct_chord_points(points, &at);

    // The spans sampled as finely as they can be: their check samples are their samples.
    std::vector<const std::vector<Vec3>*> checks(spans);
    std::vector<char> fixed(spans);
    for (std::size_t i = 0; i < spans; ++i) {
      auto finer = memo.samples(i, 2 * counts[i]);
      if (!finer) return std::move(finer).error();
      checks[i] = *finer;
      fixed[i] = **finer == *current[i];
    }
    const auto runaway = runaway_strays(*fit, points, at, jointed.origins, starts, left, own, accepted);
    // Without joints the fit passes through the samples at their chord-length parameters.
    FitDistances distances = corners.empty() ? FitDistances(*fit, how, points, at) : FitDistances(*fit, how);
    bool unsettled = false;
    bool any_marked = false;
    double pass_deviation = 0;
    const double pass_runaway = *std::max_element(runaway.begin(), runaway.end());
    std::fill(marked.begin(), marked.end(), 0);
    for (std::size_t i = 0; i < spans; ++i) {
      const std::size_t last = i + 1 < spans ? starts[i + 1] : points.size() - 1;
      const double dev = fixed[i] ? runaway[i] : std::fmax(distances.largest(*checks[i], starts[i], last), runaway[i]);
      if (dev > kSettled) {
        unsettled = true;
        if (!fixed[i] && (dev > kCoarse || deviations[i] > 2 * dev)) marked[i] = 1, any_marked = true;
      }
      deviations[i] = dev;
      pass_deviation = std::max(pass_deviation, dev);
    }
    if (!unsettled) return Refinement{true, std::move(*fit), 0, 0, std::move(points), starts, counts};
    if (!best || pass_deviation < best->deviation) {
      best = Refinement{false, std::move(*fit), pass_deviation, pass_runaway, std::move(points), starts, counts};
    }

    if (!any_marked || (std::isfinite(hopeless) && !(best->deviation < hopeless))) break;
    std::size_t total = 0;
    std::size_t marked_total = 0;
    bool at_cap = false;
    for (std::size_t i = 0; i < spans; ++i) {
      total += counts[i];
      if (marked[i]) marked_total += counts[i], at_cap = at_cap || counts[i] >= kMaxSamplesPerSpan;
    }
    if (at_cap) break;
    if (2 * (total + marked_total) > kMaxCheckSamples) {
      // Past the check budget only a fit that would be refused there refines on, and only while
      // it comes nearer.
      if (!beyond_budget && best->deviation <= accepted) break;
      if (total + marked_total > kMaxFitSamples || !(pass_deviation < kLeastGain * last_pass)) break;
      beyond_budget = true;
    }
    last_pass = pass_deviation;
    for (std::size_t i = 0; i < spans; ++i) {
      if (marked[i]) counts[i] *= 2;
    }
  }
  return std::move(*best);
}

Result<NurbsCurve> adaptive_fit(SpanSampler& sampler, std::vector<Vec3>* interpolated, CheckProjection how,
                                double accepted, Corners corners) {
  auto end = sampler.end_point();
  if (!end) return std::move(end).error();
  const std::size_t spans = sampler.span_count();
  if (spans == 0) return xt_error("the curve has no points");
  if (spans > kMaxFitSpans) return too_many_fit_spans();

  SpanMemo memo(sampler, spans);
  const std::size_t count = std::max<std::size_t>(sampler.first_samples(), 1);
  const std::vector<std::size_t> first(spans, count);
  // The joints the sampler asks for, at the first points of their spans.
  std::vector<Corner> joints;
  for (std::size_t i = 1; i < spans; ++i) {
    if (!sampler.joint_at_start(i)) continue;
    auto samples = memo.samples(i, first[i]);
    if (!samples) return std::move(samples).error();
    if (!(*samples)->empty()) joints.push_back({i, (*samples)->front()});
  }
  OwnCurve own(memo, *end, count, accepted);
  auto smooth = refine(memo, *end, first, how, accepted, own, joints);
  if (!smooth) return std::move(smooth).error();
  const auto keep = [&](Refinement& run) -> Result<NurbsCurve> {
    if (interpolated) *interpolated = std::move(run.points);
    return std::move(run.curve);
  };
  if (smooth->settled || smooth->deviation <= accepted) return keep(*smooth);
  // A fit that runs away beside spans it cannot sample finer is tried again with those spans
  // filled from the own curve or their chords, which hold it there; the corners are sought on the
  // closer of the two.
  SpanMemo* closer = &memo;
  std::optional<FilledSpans> filled;
  std::optional<SpanMemo> filled_memo;
  if (smooth->runaway >= smooth->deviation) {
    filled.emplace(memo, own, *end, count);
    filled_memo.emplace(*filled, spans);
    auto again = refine(*filled_memo, *end, first, how, accepted, own, joints);
    if (!again) return std::move(again).error();
    if (again->settled || again->deviation <= accepted) return keep(*again);
    if (again->deviation < smooth->deviation) smooth = std::move(again), closer = &*filled_memo;
  }
  double closest = smooth->deviation;
  // Whether the closest fit is kept out by running away between its points.
  bool ran_away = smooth->runaway >= closest;
  // Near a corner a cubic spline's error only halves as its samples double: the fit is tried
  // again turning at the corners its finest samples show, from where it left off.
  if (corners == Corners::Jointed) {
    auto found = find_corners(smooth->points, smooth->starts);
    if (!found.empty()) {
      found.insert(found.begin(), joints.begin(), joints.end());
      // Turned at true corners, the finest samples come far nearer at once.
      auto jointed = refine(*closer, *end, smooth->counts, how, accepted, own, found, 0.5 * closest);
      if (!jointed) return std::move(jointed).error();
      if (jointed->settled || jointed->deviation <= accepted) return keep(*jointed);
      if (jointed->deviation < closest) closest = jointed->deviation, ran_away = jointed->runaway >= closest;
    }
  }
  return xt_error("no cubic through its points comes within " + format_plain(accepted) + " mm of it (closest " +
                  format_exponent(closest, 2) + " mm" + (ran_away ? ", running away between two of them)" : ")"));
}

}  // namespace

std::vector<double> fit_breakpoints(const NurbsCurve& curve2d, double t0, double t1) {
  // Knots a hair apart would leave a span of rounding length, its samples one point.
  std::vector<double> breakpoints{t0};
  for (const double k : curve2d.knots) {
    if (t0 < k && k < t1 && k - breakpoints.back() > geometry::kKnotTolerance) breakpoints.push_back(k);
  }
  if (breakpoints.size() > 1 && !(t1 - breakpoints.back() > geometry::kKnotTolerance)) {
    breakpoints.back() = t1;
  } else if (t1 != breakpoints.back()) {
    breakpoints.push_back(t1);
  }
  return breakpoints;
}

}  // namespace tessora::xt
