// Point projection onto a curve: the closest point over the whole domain, from dense samples per
// knot span, Newton refinement, both domain ends and a witness stage that searches again where
// the samples show the curve may come closer than the point found.
//
// Two per-thread caches make repeated work cheap: a memo of whole results for straight
// two-point segments (VOREL_PROJECTION_MEMO) and the curve samples keyed by a fingerprint of the
// curve (VOREL_CURVE_PROJECTION_SEEDS). Neither changes a result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "geometry/curve.hpp"
#include "geometry/projection_types.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry {

// A parameter, the Euclidean curve point there and the curve's first and second derivatives,
// taken on the sample's own knot span (left-hand ones for the last sample of a span), which
// the witness stage reads.
struct CurveSample {
  double t = 0;
  double x = 0;
  double y = 0;
  double z = 0;
  Vec3 d1;
  Vec3 d2;
};

struct CurveNewtonSettings {
  std::size_t max_iterations = 50;
  double gradient_tolerance = 1e-12;
  double step_limit = 0;
  double parameter_tolerance = 0;
  bool closed = false;

  // The settings of the curve projection over [lo, hi].
  static CurveNewtonSettings standard(double lo, double hi, bool closed) {
    return {50, 1e-12, 0.25 * (hi - lo), 1e-15 * (hi - lo), closed};
  }
};

struct CurveNewtonResult {
  double t = 0;        // the last iterate reached
  double best_t = 0;   // the evaluated iterate closest to the point
  double best_d2 = 0;  // its squared distance (+infinity when nothing was evaluated)
};

// What one search remembers of its samples, in parameter order.
struct CurveSampleTracker {
  Vec3 query;
  std::optional<Vec3> first_point;
  std::optional<Vec3> last_point;
  double best_d2;
  double best_t;
  double chord_d2;  // the nearest approach of a chord between consecutive samples
  double witness_lo;
  double witness_hi;
  std::optional<CurveSample> previous;

  CurveSampleTracker(const Vec3& query, double lo);
};

// The closest curve point; the memo answers repeated straight segments without validating.
Result<CurveProjection> project_point_to_curve(const NurbsCurve& curve, const Vec3& point);
// The same search without the memo.
Result<CurveProjection> curve_projection_search(const NurbsCurve& curve, const Vec3& point);

struct SampleRunBounds;

// One curve projected from many points: validated and sampled once, with bounds over runs of
// consecutive samples, so that each search visits only the stretches of the curve that can hold
// the nearest sample, the nearest chord or a dip of the witness stage, instead of all of them.
// Every answer is bit for bit curve_projection_search's (so project_point_to_curve's).
class CurveProjector {
 public:
  // The curve is borrowed and must outlive the projector. Fails as every projection would.
  static Result<CurveProjector> create(const NurbsCurve& curve);
  Result<CurveProjection> project(const Vec3& point) const;

  CurveProjector(CurveProjector&&) noexcept;
  CurveProjector& operator=(CurveProjector&&) noexcept;
  ~CurveProjector();

 private:
  CurveProjector(const NurbsCurve& curve, double lo, double hi, std::vector<CurveSample> samples);

  const NurbsCurve* curve_;
  double lo_;
  double hi_;
  std::vector<CurveSample> samples_;
  std::vector<SampleRunBounds> runs_;  // a binary tree, its root first
};

// Minimises |C(t) − Q|² / 2 by Newton steps on t from t0.
Result<CurveNewtonResult> curve_newton(const NurbsCurve& curve, const Vec3& point, double t0, double lo, double hi,
                                       const CurveNewtonSettings& settings);
// Golden-section minimum of |C(t) − Q|² on [a, b] (at most 64 further evaluations).
Result<double> golden_section_search(const NurbsCurve& curve, const Vec3& point, double a, double b);
// curve_newton with the standard settings from t0; lowers (best_t, best_d2) to Newton's best when
// strictly smaller and returns Newton's last iterate.
Result<double> witness_newton(const NurbsCurve& curve, const Vec3& point, double t0, double lo, double hi,
                              bool closed, double& best_t, double& best_d2);
void track_curve_sample(CurveSampleTracker& tracker, double t, const Vec3& point);
// 128 bits over the degree, the knots and the control points (exact bit patterns).
std::array<std::uint64_t, 2> curve_fingerprint(const NurbsCurve& curve);

namespace detail {
// This thread's caches, for the tests: entry counts, the samples stored since the sample cache
// was last emptied, and emptying both.
std::size_t projection_memo_entries();
std::size_t curve_sample_cache_entries();
std::size_t curve_sample_cache_total();
void clear_curve_projection_caches();
}  // namespace detail

}  // namespace tessora::geometry
