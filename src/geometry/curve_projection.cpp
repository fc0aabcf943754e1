#include "geometry/curve_projection.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geometry/constants.hpp"
#include "geometry/kernel_error.hpp"
#include "geometry/knots.hpp"
#include "geometry/minimize.hpp"
#include "geometry/switches.hpp"
#include "geometry/total_order.hpp"

namespace tessora::geometry {

// A run of consecutive samples [begin, end) of a CurveProjector and the intervals (i, i + 1)
// that start in it: what the searches need to know to pass the run by without looking inside.
struct SampleRunBounds {
  static constexpr std::size_t kNoChild = ~std::size_t{0};
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t left = kNoChild;
  std::size_t right = kNoChild;
  // False when a coordinate or derivative is not finite: then no bound holds and the run is
  // always searched.
  bool finite = true;
  // The box of the run's samples and the one after it, widened by a margin for rounding, and
  // the sphere around it.
  Vec3 low;
  Vec3 high;
  Vec3 centre;
  double radius = 0;
  // Over the intervals, with h an interval's parameter length and d1, d2 the derivatives at
  // either of its ends: the longest chord, the largest h·|d1|, h²·|d1|² and h²·|d2|.
  double chord = 0;
  double speed = 0;
  double speed2 = 0;
  double bend = 0;
};

namespace {

// At most this many samples are cached per thread (with their runs, about 160 bytes each), and a
// curve is cached only when (knot count + 1) × samples per span stays within it.
constexpr std::size_t kSampleBudget = 0x40000;
// Each cache is emptied before it would hold more than this many entries.
constexpr std::size_t kMaxCacheEntries = 4095;

// The 64-bit finaliser of the fingerprint lanes.
std::uint64_t finalize(std::uint64_t z) {
  z ^= z >> 30;
  z *= 0xbf58476d1ce4e5b9ULL;
  z ^= z >> 27;
  z *= 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return z;
}

struct FingerprintLanes {
  std::uint64_t first = 0x9e3779b97f4a7c15ULL;
  std::uint64_t second = 0xc2b2ae3d27d4eb4fULL;

  void absorb(std::uint64_t v) {
    first = finalize(first ^ v) - 0x5f89e29b87429bd1ULL;
    second = finalize(second ^ v) - 0x18fc812e5f4bd725ULL;
  }
};

// ---- the memo of straight two-point segments ----

using MemoKey = std::array<std::uint64_t, 16>;

struct MemoKeyHash {
  std::size_t operator()(const MemoKey& key) const {
    std::uint64_t h = 0;
    for (std::uint64_t word : key) h = finalize(h ^ word) + 0x9e3779b97f4a7c15ULL;
    return static_cast<std::size_t>(h);
  }
};

using ProjectionMemo = std::unordered_map<MemoKey, CurveProjection, MemoKeyHash>;

ProjectionMemo& projection_memo() {
  thread_local ProjectionMemo memo;
  return memo;
}

bool memo_applies(const NurbsCurve& curve) {
  return curve.degree == 1 && curve.control_points.size() == 2 && curve.knots.size() == 4;
}

MemoKey memo_key(const NurbsCurve& curve, const Vec3& q) {
  MemoKey key{};
  std::size_t i = 0;
  key[i++] = 1;
  for (double k : curve.knots) key[i++] = bits(k);
  for (const Vec4& p : curve.control_points) {
    key[i++] = bits(p.x);
    key[i++] = bits(p.y);
    key[i++] = bits(p.z);
    key[i++] = bits(p.w);
  }
  key[i++] = bits(q.x);
  key[i++] = bits(q.y);
  key[i++] = bits(q.z);
  return key;
}

std::optional<CurveProjection> memo_lookup(const MemoKey& key) {
  const ProjectionMemo& memo = projection_memo();
  const auto found = memo.find(key);
  if (found == memo.end()) return std::nullopt;
  return found->second;
}

void memo_store(const MemoKey& key, const CurveProjection& result) {
  ProjectionMemo& memo = projection_memo();
  if (memo.size() > kMaxCacheEntries) memo.clear();
  memo.insert_or_assign(key, result);
}

// ---- the cache of curve samples ----

using SampleKey = std::array<std::uint64_t, 2>;

// A curve's samples, and for a cached curve the bounds over their runs (built once, used by every
// later search of the curve); no runs otherwise.
struct SearchSamples {
  std::vector<CurveSample> samples;
  std::vector<SampleRunBounds> runs;
};
using SharedSamples = std::shared_ptr<const SearchSamples>;

struct SampleKeyHash {
  std::size_t operator()(const SampleKey& key) const { return static_cast<std::size_t>(key[0] ^ key[1]); }
};

struct SampleCache {
  std::unordered_map<SampleKey, SharedSamples, SampleKeyHash> table;
  std::size_t total = 0;  // samples stored since the table was last emptied
};

SampleCache& sample_cache() {
  thread_local SampleCache cache;
  return cache;
}

SharedSamples cached_curve_samples(const SampleKey& key) {
  const SampleCache& cache = sample_cache();
  const auto found = cache.table.find(key);
  return found == cache.table.end() ? nullptr : found->second;
}

void store_curve_samples(const SampleKey& key, SharedSamples samples) {
  SampleCache& cache = sample_cache();
  if (cache.table.size() > kMaxCacheEntries || cache.total + samples->samples.size() > kSampleBudget) {
    cache.table.clear();
    cache.total = 0;
  }
  cache.total += samples->samples.size();
  cache.table.insert_or_assign(key, std::move(samples));
}

// The curve's fingerprint with the domain absorbed and one more finalisation.
SampleKey sample_key(const NurbsCurve& curve, double lo, double hi) {
  const auto [first, second] = curve_fingerprint(curve);
  FingerprintLanes lanes{first, second};
  lanes.absorb(bits(lo));
  lanes.absorb(bits(hi));
  return {finalize(lanes.first), finalize(lanes.second)};
}

// ---- the search ----

Vec3 sample_point(const CurveSample& s) { return {s.x, s.y, s.z}; }

// The squared distance from q to the chord from a to p.
double chord_distance2(const Vec3& a, const Vec3& p, const Vec3& q) {
  const Vec3 chord = p - a;
  const double length2 = chord.length_squared();
  double s = 0.0;
  if (length2 != 0) s = clamp_parameter((q - a).dot(chord) / length2, 0.0, 1.0);
  return (q - (a + s * chord)).length_squared();
}

// What the scan of the samples found: the nearest sample (the first of equals; the domain start
// at +infinity when none is nearer) and the nearest chord between consecutive samples.
struct SampleScan {
  double best_d2;
  double best_t;
  double chord_d2;
  double witness_lo;
  double witness_hi;
};

std::size_t samples_per_span(const NurbsCurve& curve) { return std::max<std::size_t>(curve.degree + 3, 5); }

bool samples_fit_cache(const NurbsCurve& curve) {
  std::size_t count;
  if (__builtin_mul_overflow(curve.knots.size() + 1, samples_per_span(curve), &count)) return false;
  return count <= kSampleBudget;
}

// Every span between breakpoints sampled at both ends and evenly between them, in parameter
// order. Points are homogeneous points divided by their weight; the derivative of a span's
// last sample is taken just below it, on the span itself.
Result<std::vector<CurveSample>> sample_curve(const NurbsCurve& curve, double lo, double hi) {
  std::vector<double> breakpoints = interior_knots(curve.knots, lo, hi);
  breakpoints.insert(breakpoints.begin(), lo);
  breakpoints.push_back(hi);
  const std::size_t n = samples_per_span(curve);
  const double steps = static_cast<double>(n - 1);
  std::vector<CurveSample> samples;
  samples.reserve((breakpoints.size() - 1) * n);
  for (std::size_t s = 0; s + 1 < breakpoints.size(); ++s) {
    const double b0 = breakpoints[s];
    const double b1 = breakpoints[s + 1];
    for (std::size_t j = 0; j < n; ++j) {
      const double t = b0 + static_cast<double>(j) * (b1 - b0) / steps;
      auto h = curve.homogeneous_point(t);
      if (!h) return std::move(h).error();
      auto point = project_homogeneous(*h);
      if (!point) return std::move(point).error();
      const double on_span = j + 1 == n && s + 2 < breakpoints.size() ? std::nextafter(t, b0) : t;
      auto d = curve.small_derivatives(on_span, 2);
      if (!d) return std::move(d).error();
      samples.push_back({t, point->x, point->y, point->z, (*d)[1], (*d)[2]});
    }
  }
  return samples;
}

std::vector<SampleRunBounds> sample_runs(const std::vector<CurveSample>& samples);

// The samples of the search: from this thread's cache when the seeds are on and the curve is
// small enough, computed (and stored) otherwise. The same samples either way.
Result<SharedSamples> search_samples(const NurbsCurve& curve, double lo, double hi) {
  const bool cached = switch_on(Switch::CurveProjectionSeeds) && samples_fit_cache(curve);
  SampleKey key{};
  if (cached) {
    key = sample_key(curve, lo, hi);
    if (SharedSamples found = cached_curve_samples(key)) return found;
  }
  auto fresh = sample_curve(curve, lo, hi);
  if (!fresh) return std::move(fresh).error();
  SearchSamples built{std::move(*fresh), {}};
  if (cached) built.runs = sample_runs(built.samples);
  SharedSamples samples = std::make_shared<const SearchSamples>(std::move(built));
  if (cached) store_curve_samples(key, samples);
  return samples;
}

Result<double> squared_distance_at(const NurbsCurve& curve, const Vec3& q, double t) {
  auto point = curve.point_at(t);
  if (!point) return std::move(point).error();
  return (*point - q).length_squared();
}

// Replaces the best when the point at t is strictly closer.
Status offer_candidate(const NurbsCurve& curve, const Vec3& q, double t, double& best_t, double& best_d2) {
  auto d2 = squared_distance_at(curve, q, t);
  if (!d2) return std::move(d2).error();
  if (*d2 < best_d2) {
    best_d2 = *d2;
    best_t = t;
  }
  return {};
}

// A minimum of the distance at t: Newton's own convergence test, or an end of the domain that
// the distance rises from.
Result<bool> settled_at(const NurbsCurve& curve, const Vec3& q, double t, double lo, double hi) {
  auto e = curve.small_derivatives(t, 1);
  if (!e) return std::move(e).error();
  const Vec3 d = (*e)[0] - q;
  const double distance = d.length();
  const double g = (*e)[1].dot(d);
  if (distance <= 1e-7 || std::fabs(g) <= 1e-10 * (*e)[1].length() * distance + 1e-12) return true;
  return (t == lo && g > 0) || (t == hi && g < 0);
}

// One sample step on either side of t: the spacing of the samples of the spans that touch t.
std::pair<double, double> sample_neighbourhood(const NurbsCurve& curve, double t, double lo, double hi) {
  const std::vector<double>& k = curve.knots;
  const std::size_t s = find_span(k, curve.degree, t);
  const double steps = static_cast<double>(samples_per_span(curve) - 1);
  double step = (k[s + 1] - k[s]) / steps;
  if (t == k[s]) {
    std::size_t before = s;
    while (before > 0 && k[before - 1] == k[s]) --before;
    if (before > 0) step = std::fmax(step, (k[s] - k[before - 1]) / steps);
  }
  return {std::fmax(lo, t - step), std::fmin(hi, t + step)};
}

// An interval between consecutive samples where the model of the squared distance dips below
// the best distance found: its predicted minimum and where.
struct Dip {
  double predicted = 0;
  double lo = 0;
  double at = 0;
  double hi = 0;
};

// The squared distance f(t) = |C(t) − Q|² over one interval between samples, in s = (t − a)/h:
// its values, slopes and curvatures at both ends (with respect to s).
struct DistanceInterval {
  double h;
  double f0, f1;  // f
  double v0, v1;  // h·f'
  double c0, c1;  // h²·f''

  DistanceInterval(const CurveSample& a, const CurveSample& b, const Vec3& q) : h(b.t - a.t) {
    const Vec3 ra{a.x - q.x, a.y - q.y, a.z - q.z};
    const Vec3 rb{b.x - q.x, b.y - q.y, b.z - q.z};
    f0 = ra.length_squared();
    f1 = rb.length_squared();
    v0 = 2 * h * a.d1.dot(ra);
    v1 = 2 * h * b.d1.dot(rb);
    c0 = 2 * h * h * (a.d1.length_squared() + a.d2.dot(ra));
    c1 = 2 * h * h * (b.d1.length_squared() + b.d2.dot(rb));
  }

  // The cubic through the values and slopes.
  double cubic(double s) const {
    const double s2 = s * s, s3 = s2 * s;
    return (2 * s3 - 3 * s2 + 1) * f0 + (s3 - 2 * s2 + s) * v0 + (-2 * s3 + 3 * s2) * f1 + (s3 - s2) * v1;
  }
  // The quintic through the values, slopes and curvatures.
  double quintic(double s) const {
    const double s2 = s * s, s3 = s2 * s, s4 = s3 * s, s5 = s4 * s;
    return (1 - 10 * s3 + 15 * s4 - 6 * s5) * f0 + (s - 6 * s3 + 8 * s4 - 3 * s5) * v0 +
           (0.5 * s2 - 1.5 * s3 + 1.5 * s4 - 0.5 * s5) * c0 + (0.5 * s3 - s4 + 0.5 * s5) * c1 +
           (-4 * s3 + 7 * s4 - 3 * s5) * v1 + (10 * s3 - 15 * s4 + 6 * s5) * f1;
  }
  // The cubic through the slopes and their rates: a model of the slope itself.
  double slope(double s) const {
    const double s2 = s * s, s3 = s2 * s;
    return (2 * s3 - 3 * s2 + 1) * v0 + (s3 - 2 * s2 + s) * c0 + (-2 * s3 + 3 * s2) * v1 + (s3 - s2) * c1;
  }
};

// The lowest interior minimum of the models below `below`; failing that, where the ends'
// slopes agree in sign but their rates say the slope turns over in between (a hidden pair of
// extrema), the first place where the slope model turns from falling to rising, valued by the
// quintic model.
std::optional<Dip> distance_dip(const CurveSample& a, const CurveSample& b, const Vec3& q, double below) {
  if (!(b.t - a.t > 0)) return std::nullopt;
  const DistanceInterval f(a, b, q);
  std::optional<Dip> dip;
  const auto consider = [&](double s, double value) {
    if (value < below && (!dip || value < dip->predicted)) dip = Dip{value, a.t, a.t + s * f.h, b.t};
  };
  // Cubic: H'(s) = A s² + B s + C.
  const double A = 6 * f.f0 + 3 * f.v0 - 6 * f.f1 + 3 * f.v1;
  const double B = -6 * f.f0 - 4 * f.v0 + 6 * f.f1 - 2 * f.v1;
  const double C = f.v0;
  // The cubic's minimum, lowered by its disagreement with the quintic: the models are rough
  // over long intervals.
  const auto root = [&](double s) {
    if (!(s > 0 && s < 1 && 2 * A * s + B > 0)) return;
    const double cubic = f.cubic(s);
    const double quintic = f.quintic(s);
    consider(s, std::fmin(cubic, quintic) - std::fabs(cubic - quintic));
  };
  if (A == 0) {
    if (B != 0) root(-C / B);
  } else {
    const double discriminant = B * B - 4 * A * C;
    if (discriminant >= 0) {
      const double r = -0.5 * (B + std::copysign(std::sqrt(discriminant), B));  // no cancellation
      root(r / A);
      if (r != 0) root(C / r);
    }
  }
  if (dip) return dip;

  const bool falling_pair = f.v0 > 0 && f.v1 > 0 && f.c0 < 0 && f.c1 > 0;
  const bool rising_pair = f.v0 < 0 && f.v1 < 0 && f.c0 > 0 && f.c1 < 0;
  if (!falling_pair && !rising_pair) return std::nullopt;
  constexpr int kSteps = 16;
  double previous = f.slope(0);
  for (int i = 1; i <= kSteps; ++i) {
    double s1 = static_cast<double>(i) / kSteps;
    double current = f.slope(s1);
    if (previous < 0 && current >= 0) {
      double s0 = static_cast<double>(i - 1) / kSteps;
      for (int k = 0; k < 30; ++k) {
        const double mid = 0.5 * (s0 + s1);
        (f.slope(mid) < 0 ? s0 : s1) = mid;
      }
      consider(s1, f.quintic(s1));
      break;
    }
    previous = current;
  }
  return dip;
}

// ---- bounds over runs of samples ----

constexpr std::size_t kRunLength = 8;  // intervals of a leaf run

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The sphere around the run's box.
void enclose(SampleRunBounds& run) {
  run.centre = 0.5 * (run.low + run.high);
  run.radius = 0.5 * (run.high - run.low).length() * (1 + 1e-9);
}

// The leaf run [begin, end) of the samples.
SampleRunBounds leaf_run(const std::vector<CurveSample>& samples, std::size_t begin, std::size_t end) {
  SampleRunBounds run;
  run.begin = begin;
  run.end = end;
  const std::size_t last = std::min(end, samples.size() - 1);
  run.low = run.high = sample_point(samples[begin]);
  for (std::size_t i = begin; i <= last; ++i) {
    const CurveSample& s = samples[i];
    const Vec3 p = sample_point(s);
    run.finite = run.finite && finite(p) && finite(s.d1) && finite(s.d2) && std::isfinite(s.t);
    run.low = {std::fmin(run.low.x, p.x), std::fmin(run.low.y, p.y), std::fmin(run.low.z, p.z)};
    run.high = {std::fmax(run.high.x, p.x), std::fmax(run.high.y, p.y), std::fmax(run.high.z, p.z)};
  }
  for (std::size_t i = begin; i < end && i + 1 < samples.size(); ++i) {
    const CurveSample& a = samples[i];
    const CurveSample& b = samples[i + 1];
    const double h = std::fabs(b.t - a.t);
    run.chord = std::fmax(run.chord, (sample_point(b) - sample_point(a)).length());
    for (const CurveSample* s : {&a, &b}) {
      const double speed = h * s->d1.length();
      run.speed = std::fmax(run.speed, speed);
      run.speed2 = std::fmax(run.speed2, speed * speed);
      run.bend = std::fmax(run.bend, h * h * s->d2.length());
    }
  }
  // Rounding may put a chord's computed foot point a few units in the last place outside the box.
  const double margin =
      1e-12 * (1 + std::fmax(std::fmax(std::fabs(run.low.x), std::fabs(run.high.x)),
                             std::fmax(std::fmax(std::fabs(run.low.y), std::fabs(run.high.y)),
                                       std::fmax(std::fabs(run.low.z), std::fabs(run.high.z)))));
  run.low = run.low - Vec3{margin, margin, margin};
  run.high = run.high + Vec3{margin, margin, margin};
  enclose(run);
  run.finite = run.finite && finite(run.low) && finite(run.high) && std::isfinite(run.chord) &&
               std::isfinite(run.speed2) && std::isfinite(run.bend);
  return run;
}

std::size_t build_runs(const std::vector<CurveSample>& samples, std::size_t begin, std::size_t end,
                       std::vector<SampleRunBounds>& runs) {
  const std::size_t at = runs.size();
  if (end - begin <= kRunLength) {
    runs.push_back(leaf_run(samples, begin, end));
    return at;
  }
  runs.emplace_back();
  const std::size_t middle = begin + (end - begin) / 2;
  const std::size_t left = build_runs(samples, begin, middle, runs);
  const std::size_t right = build_runs(samples, middle, end, runs);
  const SampleRunBounds& a = runs[left];
  const SampleRunBounds& b = runs[right];
  SampleRunBounds run;
  run.begin = begin;
  run.end = end;
  run.left = left;
  run.right = right;
  run.finite = a.finite && b.finite;
  run.low = {std::fmin(a.low.x, b.low.x), std::fmin(a.low.y, b.low.y), std::fmin(a.low.z, b.low.z)};
  run.high = {std::fmax(a.high.x, b.high.x), std::fmax(a.high.y, b.high.y), std::fmax(a.high.z, b.high.z)};
  run.chord = std::fmax(a.chord, b.chord);
  run.speed = std::fmax(a.speed, b.speed);
  run.speed2 = std::fmax(a.speed2, b.speed2);
  run.bend = std::fmax(a.bend, b.bend);
  enclose(run);
  runs[at] = run;
  return at;
}

// The tree of runs over all the samples, its root first; empty without samples.
std::vector<SampleRunBounds> sample_runs(const std::vector<CurveSample>& samples) {
  std::vector<SampleRunBounds> runs;
  runs.reserve(samples.size() / 2 + 2);  // leaves hold at least half a run
  if (!samples.empty()) build_runs(samples, 0, samples.size(), runs);
  return runs;
}

// The squared distance from q to the run's box, a little low. The searches use the runs only
// for finite points.
double box_distance2(const SampleRunBounds& run, const Vec3& q) {
  const auto gap = [](double v, double lo, double hi) { return v < lo ? lo - v : v > hi ? v - hi : 0.0; };
  const Vec3 g{gap(q.x, run.low.x, run.high.x), gap(q.y, run.low.y, run.high.y), gap(q.z, run.low.z, run.high.z)};
  return g.length_squared() * (1 - 1e-9);
}

// A lower bound of every prediction distance_dip can make on an interval of the run. With
// F, G the smaller and larger of the squared end distances, V the sum of the slopes' magnitudes
// and C the curvatures', both models lie in [F − 0.2·V − 0.018·C, G + 0.2·V + 0.018·C] over the
// interval (the largest Hermite weights are 4/27 and 0.198 for slopes, 0.0173 for curvatures),
// so a prediction is at least 2F − G − 0.6·V − 0.052·C; and F ≥ D², G − F ≤ 2·R·chord,
// V ≤ 4·R·speed, C ≤ 4·(speed2 + R·bend) with D and R the nearest and farthest distances of the
// run's sphere. The constants are taken larger, and a relative allowance covers rounding.
double dip_lower_bound(const SampleRunBounds& run, const Vec3& q) {
  const double d = (q - run.centre).length();
  const double near = d - run.radius;
  const double near2 = near > 0 ? near * near * (1 - 1e-9) : 0.0;
  const double far = (d + run.radius) * (1 + 1e-9);
  const double spread = far * (2.05 * run.chord + 2.5 * run.speed + 0.25 * run.bend) + 0.25 * run.speed2;
  return near2 - spread - 1e-9 * (far * far + spread);
}

// Calls visit(i) for every interval i of the runs under `at`, in order, that may hold a dip below
// `below`.
template <class Visit>
void visit_dip_intervals(const std::vector<SampleRunBounds>& runs, std::size_t at, const Vec3& q, double below,
                         Visit& visit) {
  const SampleRunBounds& run = runs[at];
  if (run.finite && dip_lower_bound(run, q) >= below) return;
  if (run.left == SampleRunBounds::kNoChild) {
    for (std::size_t i = run.begin; i < run.end; ++i) visit(i);
    return;
  }
  visit_dip_intervals(runs, run.left, q, below, visit);
  visit_dip_intervals(runs, run.right, q, below, visit);
}

// The nearest of the items under `at` by value(i), the first of equals: runs whose nearest box
// point is farther than the best so far are passed by, the nearer child is searched first.
template <class Value>
void nearest_item(const std::vector<SampleRunBounds>& runs, std::size_t at, const Vec3& q, Value& value,
                  double& best, std::size_t& best_index) {
  const SampleRunBounds& run = runs[at];
  if (run.finite && box_distance2(run, q) > best) return;
  if (run.left == SampleRunBounds::kNoChild) {
    for (std::size_t i = run.begin; i < run.end; ++i) {
      const std::optional<double> v = value(i);
      if (!v) continue;
      if (*v < best || (*v == best && i < best_index)) best = *v, best_index = i;
    }
    return;
  }
  std::size_t first = run.left, second = run.right;
  if (runs[second].finite && runs[first].finite && box_distance2(runs[second], q) < box_distance2(runs[first], q)) {
    std::swap(first, second);
  }
  nearest_item(runs, first, q, value, best, best_index);
  nearest_item(runs, second, q, value, best, best_index);
}

// The tracker's findings, sample by sample.
SampleScan scan_all(const std::vector<CurveSample>& samples, double lo, const Vec3& q) {
  CurveSampleTracker tracker(q, lo);
  for (const CurveSample& s : samples) track_curve_sample(tracker, s.t, sample_point(s));
  return {tracker.best_d2, tracker.best_t, tracker.chord_d2, tracker.witness_lo, tracker.witness_hi};
}

// The tracker's findings over all samples, from the runs.
SampleScan scan_runs(const std::vector<CurveSample>& samples, const std::vector<SampleRunBounds>& runs, double lo,
                     const Vec3& q) {
  constexpr std::size_t kNone = ~std::size_t{0};
  SampleScan scan{kInfinity, lo, kInfinity, lo, lo};
  // The tracker takes a value only when strictly smaller, so +infinity never counts.
  std::size_t best = kNone;
  double best_d2 = kInfinity;
  auto sample_d2 = [&](std::size_t i) -> std::optional<double> {
    const double d2 = (sample_point(samples[i]) - q).length_squared();
    if (!(d2 < kInfinity)) return std::nullopt;
    return d2;
  };
  nearest_item(runs, 0, q, sample_d2, best_d2, best);
  if (best != kNone) scan.best_d2 = best_d2, scan.best_t = samples[best].t;

  std::size_t chord = kNone;
  double chord_d2 = kInfinity;
  auto chord_value = [&](std::size_t i) -> std::optional<double> {
    if (i + 1 >= samples.size()) return std::nullopt;
    const double c2 = chord_distance2(sample_point(samples[i]), sample_point(samples[i + 1]), q);
    if (!(c2 < kInfinity)) return std::nullopt;
    return c2;
  };
  nearest_item(runs, 0, q, chord_value, chord_d2, chord);
  if (chord != kNone) {
    scan.chord_d2 = chord_d2;
    scan.witness_lo = samples[chord].t;
    scan.witness_hi = samples[chord + 1].t;
  }
  return scan;
}

// The witness stage: where the samples show that the curve may come closer than the point
// found, search again.
//
// The witness proper: when the point found lies far above the closest chord of the sample
// polyline, a golden section over that chord and Newton from there over the whole domain.
//
// Newton from the best sample can also leave for a neighbouring minimum, settle in a local one
// while the curve comes closer elsewhere (between two samples, where it bulges towards the
// point), be thrown about by a concave stretch or cycle across a knot where the curvature
// jumps. So every interval between samples where a model of the squared distance (from the
// sample points and derivatives) has a minimum below the distance found is searched on its own,
// lowest prediction first, unless the point found is a settled minimum close to it; and a point
// found that is still not settled is searched around.
//
// With runs, the dips are looked for only in the runs that can hold one.
Status witness_stage(const NurbsCurve& curve, const Vec3& q, double lo, double hi, bool closed, const SampleScan& scan,
                     const std::vector<CurveSample>& samples, const std::vector<SampleRunBounds>* runs,
                     double& best_t, double& best_d2) {
  if (best_d2 > 4 * scan.chord_d2) {
    auto seed = golden_section_search(curve, q, scan.witness_lo, scan.witness_hi);
    if (!seed) return std::move(seed).error();
    auto last = witness_newton(curve, q, *seed, lo, hi, closed, best_t, best_d2);
    if (!last) return std::move(last).error();
    for (double t : {*seed, *last}) TESSORA_TRY(offer_candidate(curve, q, t, best_t, best_d2));
  }

  // Newton kept inside [lo, hi] of the dip from its predicted minimum; where that does not
  // settle, Brent's method on the interval first.
  const auto search_dip = [&](const Dip& dip) -> Status {
    const CurveNewtonSettings inside = CurveNewtonSettings::standard(dip.lo, dip.hi, false);
    const auto newton_from = [&](double start) -> Result<double> {
      auto newton = curve_newton(curve, q, start, dip.lo, dip.hi, inside);
      if (!newton) return std::move(newton).error();
      if (newton->best_d2 < best_d2) {
        best_d2 = newton->best_d2;
        best_t = newton->best_t;
      }
      TESSORA_TRY(offer_candidate(curve, q, newton->t, best_t, best_d2));
      return newton->best_t;
    };
    auto reached = newton_from(dip.at);
    if (!reached) return std::move(reached).error();
    auto settled = settled_at(curve, q, *reached, dip.lo, dip.hi);
    if (!settled) return std::move(settled).error();
    if (*settled) return {};
    const auto distance2 = [&](double t) { return squared_distance_at(curve, q, t); };
    auto found = brent_minimize(distance2, dip.lo, dip.hi, dip.at, 1e-9 * (dip.hi - dip.lo), 100);
    if (!found) return std::move(found).error();
    if (found->value < best_d2) {
      best_d2 = found->value;
      best_t = found->x;
    }
    auto polished = newton_from(found->x);
    if (!polished) return std::move(polished).error();
    return {};
  };

  // The lowest few dips, lowest first.
  constexpr std::size_t kDips = 8;
  std::array<Dip, kDips> dips;
  std::size_t count = 0;
  const auto offer_interval = [&](std::size_t i) {
    if (i + 1 >= samples.size()) return;
    const auto dip = distance_dip(samples[i], samples[i + 1], q, best_d2);
    if (!dip) return;
    std::size_t at = count;
    while (at > 0 && dip->predicted < dips[at - 1].predicted) --at;
    if (at >= kDips) return;
    for (std::size_t k = std::min(count, kDips - 1); k > at; --k) dips[k] = dips[k - 1];
    dips[at] = *dip;
    count = std::min(count + 1, kDips);
  };
  if (runs) {
    visit_dip_intervals(*runs, 0, q, best_d2, offer_interval);
  } else {
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) offer_interval(i);
  }
  for (std::size_t i = 0; i < count && dips[i].predicted < best_d2; ++i) {
    // The dip is the point found, with the model a little low, when that point is settled in the
    // same interval near it.
    const Dip& dip = dips[i];
    if (dip.lo <= best_t && best_t <= dip.hi && std::fabs(dip.at - best_t) <= 0.25 * (dip.hi - dip.lo)) {
      auto settled = settled_at(curve, q, best_t, lo, hi);
      if (!settled) return std::move(settled).error();
      if (*settled) continue;
    }
    TESSORA_TRY(search_dip(dip));
  }

  auto settled = settled_at(curve, q, best_t, lo, hi);
  if (!settled) return std::move(settled).error();
  if (!*settled) {
    const auto [a, b] = sample_neighbourhood(curve, best_t, lo, hi);
    TESSORA_TRY(search_dip({best_d2, a, best_t, b}));
  }
  return {};
}

// The search after the scan of the samples: Newton from the nearest sample, both domain ends,
// then the witness stage.
Result<CurveProjection> search_from_scan(const NurbsCurve& curve, const Vec3& q, double lo, double hi,
                                         const std::vector<CurveSample>& samples, const SampleScan& scan,
                                         const std::vector<SampleRunBounds>* runs) {
  const bool closed =
      !samples.empty() && (sample_point(samples.front()) - sample_point(samples.back())).length() <= 1e-6;
  double best_t = scan.best_t;
  double best_d2 = scan.best_d2;
  auto newton_t = witness_newton(curve, q, scan.best_t, lo, hi, closed, best_t, best_d2);
  if (!newton_t) return std::move(newton_t).error();
  for (double t : {lo, hi, *newton_t}) TESSORA_TRY(offer_candidate(curve, q, t, best_t, best_d2));

  if (switch_on(Switch::ProjectionWitness)) {
    TESSORA_TRY(witness_stage(curve, q, lo, hi, closed, scan, samples, runs, best_t, best_d2));
  }

  auto point = curve.point_at(best_t);
  if (!point) return std::move(point).error();
  return CurveProjection{best_t, *point, (*point - q).length()};
}

// The search over the samples, pruned by their runs when there are runs and the point is finite;
// the answer is the same either way.
Result<CurveProjection> search_samples_of(const NurbsCurve& curve, const Vec3& q, double lo, double hi,
                                          const std::vector<CurveSample>& samples,
                                          const std::vector<SampleRunBounds>& runs) {
  if (runs.empty() || !finite(q)) return search_from_scan(curve, q, lo, hi, samples, scan_all(samples, lo, q), nullptr);
  return search_from_scan(curve, q, lo, hi, samples, scan_runs(samples, runs, lo, q), &runs);
}

}  // namespace

CurveSampleTracker::CurveSampleTracker(const Vec3& q, double lo)
    : query(q), best_d2(kInfinity), best_t(lo), chord_d2(kInfinity), witness_lo(lo), witness_hi(lo) {}

void track_curve_sample(CurveSampleTracker& tracker, double t, const Vec3& p) {
  if (!tracker.first_point) tracker.first_point = p;
  tracker.last_point = p;
  const Vec3& q = tracker.query;
  const double d2 = (p - q).length_squared();
  if (d2 < tracker.best_d2) {
    tracker.best_d2 = d2;
    tracker.best_t = t;
  }
  if (tracker.previous) {
    const CurveSample& prev = *tracker.previous;
    const double c2 = chord_distance2(sample_point(prev), p, q);
    if (c2 < tracker.chord_d2) {
      tracker.chord_d2 = c2;
      tracker.witness_lo = prev.t;
      tracker.witness_hi = t;
    }
  }
  tracker.previous = CurveSample{t, p.x, p.y, p.z, {}, {}};
}

std::array<std::uint64_t, 2> curve_fingerprint(const NurbsCurve& curve) {
  // Four pairs of lanes, a value to each in turn: four chains of finalisations run side by side
  // rather than one, then fold into one pair. Each pair starts from its own number.
  std::array<FingerprintLanes, 4> pairs;
  for (std::size_t k = 0; k < pairs.size(); ++k) pairs[k].absorb(k);
  std::size_t next = 0;
  const auto absorb = [&](std::uint64_t v) {
    pairs[next].absorb(v);
    next = (next + 1) % 4;
  };
  absorb(curve.degree);
  absorb(curve.knots.size());
  for (double k : curve.knots) absorb(bits(k));
  absorb(curve.control_points.size());
  // A point's four values go to the four pairs in turn, from the same pair each time: held
  // apart from the array, the four chains stay in registers.
  FingerprintLanes x = pairs[next], y = pairs[(next + 1) % 4], z = pairs[(next + 2) % 4], w = pairs[(next + 3) % 4];
  for (const Vec4& p : curve.control_points) {
    x.absorb(bits(p.x));
    y.absorb(bits(p.y));
    z.absorb(bits(p.z));
    w.absorb(bits(p.w));
  }
  pairs[next] = x;
  pairs[(next + 1) % 4] = y;
  pairs[(next + 2) % 4] = z;
  pairs[(next + 3) % 4] = w;
  FingerprintLanes folded;
  for (const FingerprintLanes& pair : pairs) {
    folded.absorb(pair.first);
    folded.absorb(pair.second);
  }
  return {folded.first, folded.second};
}

Result<CurveNewtonResult> curve_newton(const NurbsCurve& curve, const Vec3& q, double t0, double lo, double hi,
                                       const CurveNewtonSettings& settings) {
  const double width = hi - lo;
  CurveNewtonResult result{t0, t0, kInfinity};
  double t = t0;
  for (std::size_t iteration = 0; iteration < settings.max_iterations; ++iteration) {
    auto e = curve.small_derivatives(t, 2);
    if (!e) return std::move(e).error();
    const Vec3 d = (*e)[0] - q;
    const double d2 = d.length_squared();
    if (d2 < result.best_d2) {
      result.best_d2 = d2;
      result.best_t = t;
    }
    const Vec3& c1 = (*e)[1];
    const double distance = std::sqrt(d2);
    const double g = c1.dot(d);
    if (distance <= 1e-7 || std::fabs(g) <= 1e-10 * c1.length() * distance + 1e-12) break;
    double h = c1.length_squared() + (*e)[2].dot(d);
    if (std::fabs(h) <= settings.gradient_tolerance) break;
    // Where the distance is concave the Newton step heads for a maximum: take the Gauss-Newton
    // step instead, which always points downhill.
    if (h < 0) h = c1.length_squared();
    const double step = clamp_parameter(g / h, -settings.step_limit, settings.step_limit);
    double next = t - step;
    next = settings.closed ? wrap_into(next, lo, hi) : clamp_parameter(next, lo, hi);
    double delta = next - t;
    if (settings.closed) delta -= width * std::round(delta / width);
    t = next;
    if (std::fabs(delta) <= settings.parameter_tolerance) break;
  }
  result.t = t;
  return result;
}

Result<double> golden_section_search(const NurbsCurve& curve, const Vec3& q, double a, double b) {
  const double width = b - a;
  if (!(width > 0)) return a;
  constexpr double r = 0.6180339887498949;
  double x1 = b - r * width;
  double x2 = a + r * width;
  auto f1 = squared_distance_at(curve, q, x1);
  if (!f1) return std::move(f1).error();
  auto f2 = squared_distance_at(curve, q, x2);
  if (!f2) return std::move(f2).error();
  for (int i = 0; i < 64; ++i) {
    if (1e-15 * width >= b - a) break;
    if (*f2 > *f1) {
      b = x2;
      x2 = x1;
      f2 = f1;
      x1 = b - r * (b - a);
      f1 = squared_distance_at(curve, q, x1);
      if (!f1) return std::move(f1).error();
    } else {
      a = x1;
      x1 = x2;
      f1 = f2;
      x2 = a + r * (b - a);
      f2 = squared_distance_at(curve, q, x2);
      if (!f2) return std::move(f2).error();
    }
  }
  return (a + b) / 2;
}

Result<double> witness_newton(const NurbsCurve& curve, const Vec3& q, double t0, double lo, double hi, bool closed,
                              double& best_t, double& best_d2) {
  auto newton = curve_newton(curve, q, t0, lo, hi, CurveNewtonSettings::standard(lo, hi, closed));
  if (!newton) return std::move(newton).error();
  if (newton->best_d2 < best_d2) {
    best_d2 = newton->best_d2;
    best_t = newton->best_t;
  }
  return newton->t;
}

Result<CurveProjection> curve_projection_search(const NurbsCurve& curve, const Vec3& q) {
  TESSORA_TRY(curve.validate());
  const double lo = curve.knots[curve.degree];
  const double hi = curve.knots[curve.knots.size() - 1 - curve.degree];

  auto samples = search_samples(curve, lo, hi);
  if (!samples) return std::move(samples).error();
  return search_samples_of(curve, q, lo, hi, (*samples)->samples, (*samples)->runs);
}

CurveProjector::CurveProjector(const NurbsCurve& curve, double lo, double hi, std::vector<CurveSample> samples)
    : curve_(&curve), lo_(lo), hi_(hi), samples_(std::move(samples)), runs_(sample_runs(samples_)) {}

CurveProjector::CurveProjector(CurveProjector&&) noexcept = default;
CurveProjector& CurveProjector::operator=(CurveProjector&&) noexcept = default;
CurveProjector::~CurveProjector() = default;

Result<CurveProjector> CurveProjector::create(const NurbsCurve& curve) {
  TESSORA_TRY(curve.validate());
  const double lo = curve.knots[curve.degree];
  const double hi = curve.knots[curve.knots.size() - 1 - curve.degree];
  auto samples = sample_curve(curve, lo, hi);
  if (!samples) return std::move(samples).error();
  return CurveProjector(curve, lo, hi, std::move(*samples));
}

Result<CurveProjection> CurveProjector::project(const Vec3& q) const {
  return search_samples_of(*curve_, q, lo_, hi_, samples_, runs_);
}

Result<CurveProjection> project_point_to_curve(const NurbsCurve& curve, const Vec3& q) {
  if (!memo_applies(curve) || !switch_on(Switch::ProjectionMemo)) return curve_projection_search(curve, q);
  const MemoKey key = memo_key(curve, q);
  if (auto hit = memo_lookup(key)) return *hit;
  auto result = curve_projection_search(curve, q);
  if (result) memo_store(key, *result);
  return result;
}

namespace detail {

std::size_t projection_memo_entries() { return projection_memo().size(); }
std::size_t curve_sample_cache_entries() { return sample_cache().table.size(); }
std::size_t curve_sample_cache_total() { return sample_cache().total; }

void clear_curve_projection_caches() {
  projection_memo().clear();
  sample_cache().table.clear();
  sample_cache().total = 0;
}

}  // namespace detail

}  // namespace tessora::geometry
