// The adaptive cubic fit over sampled spans, the interpolation through points, the breakpoints of
// SP-curve fits, and the chart sampler with its refinement onto two surfaces.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <numbers>
#include <regex>
#include <set>

#include "body_fixtures.hpp"
#include "curve_fixtures.hpp"
#include "geometry/curve_projection.hpp"
#include "real_blocks.hpp"
#include "shared_helpers.hpp"
#include "transmit_writer.hpp"
#include "xt/chart_fit.hpp"
#include "xt/charts.hpp"
#include "xt/curve_fit.hpp"
#include "xt/pcurve_samples.hpp"
#include "xt/reader.hpp"
#include "xt/sp_curves.hpp"

namespace tessora::xt {
namespace {

using testing::kPi;
using testing::nurbs;

// Spans between breakpoints of a function of t; remembers every sample count it was asked for.
class FunctionSpans final : public SpanSampler {
 public:
  FunctionSpans(std::function<Result<Vec3>(double)> f, std::vector<double> breaks)
      : f_(std::move(f)), breaks_(std::move(breaks)) {}
  std::size_t span_count() const override { return breaks_.size() - 1; }
  Result<std::vector<Vec3>> span_samples(std::size_t span, std::size_t n) override {
    asked.insert({span, n});
    std::vector<Vec3> out;
    for (std::size_t j = 0; j < n; ++j) {
      auto p = f_(static_cast<double>(j) * (breaks_[span + 1] - breaks_[span]) / static_cast<double>(n) + breaks_[span]);
      if (!p) return std::move(p).error();
      out.push_back(*p);
    }
    return out;
  }
  Result<Vec3> end_point() override { return f_(breaks_.back()); }

  std::set<std::pair<std::size_t, std::size_t>> asked;
  std::size_t largest_count() const {
    std::size_t largest = 0;
    for (const auto& [span, n] : asked) largest = std::max(largest, n);
    return largest;
  }

 private:
  std::function<Result<Vec3>(double)> f_;
  std::vector<double> breaks_;
};

// Points that jump by up to 0.01 mm from one parameter to the next: no cubic settles on them.
Result<Vec3> noisy(double t) {
  const auto bits = std::bit_cast<std::uint64_t>(t) * 0x9e3779b97f4a7c15ULL;
  return Vec3{10 * t, 0.01 * static_cast<double>(bits >> 40) / static_cast<double>(1ULL << 24), 0};
}

double largest_distance(const NurbsCurve& fit, const std::function<Vec3(double)>& truth, int samples) {
  double largest = 0;
  for (int i = 0; i <= samples; ++i) {
    const auto q = geometry::project_point_to_curve(fit, truth(static_cast<double>(i) / samples));
    largest = std::max(largest, q ? q->distance : 1e300);
  }
  return largest;
}

TEST(FitPoints, DegreeFollowsTheDistinctPoints) {
  struct Case {
    std::vector<Vec3> points;
    std::size_t degree, control_points;
  };
  const Case cases[] = {
      {{{0, 0, 0}, {1, 0, 0}}, 1, 2},
      {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 2, 3},
      {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 3, 4},
      {{{0, 0, 0}, {0, 0, 5e-13}, {1, 0, 0}}, 1, 2},  // the repeated point goes first
      {{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 2, 0}}, 3, 5},
  };
  for (const auto& c : cases) {
    auto fit = fit_points(c.points);
    ASSERT_TRUE(fit.ok()) << fit.error().message();
    EXPECT_EQ(fit->degree, c.degree);
    EXPECT_EQ(fit->control_points.size(), c.control_points);
    // Chord-length parameters: the domain is the polyline's length.
    double length = 0;
    for (std::size_t i = 1; i < c.points.size(); ++i) length += (c.points[i] - c.points[i - 1]).length();
    EXPECT_NEAR(fit->domain()->second, length, 1e-12);
  }
  for (const std::vector<Vec3>& bad : {std::vector<Vec3>{}, {{1, 1, 1}}, {{1, 1, 1}, {1, 1, 1 + 1e-13}}}) {
    EXPECT_EQ(fit_points(bad).error().message(), "a fitted curve has fewer than two distinct points");
  }
}

TEST(FitBreakpoints, KnotsInsideTheRangeMerged) {
  const NurbsCurve curve = nurbs(2, {0, 0, 0, 0.5, 0.5, 0.75, 1, 1, 1}, std::vector<Vec4>(6, {0, 0, 0, 1}));
  struct Case {
    double t0, t1;
    std::vector<double> want;
  };
  const Case cases[] = {{0, 1, {0, 0.5, 0.75, 1}},
                        {0.25, 1, {0.25, 0.5, 0.75, 1}},
                        {0.5, 0.8, {0.5, 0.75, 0.8}},
                        {0.5, 0.5, {0.5}},
                        {0.6, 0.7, {0.6, 0.7}}};
  for (const auto& c : cases) EXPECT_EQ(fit_breakpoints(curve, c.t0, c.t1), c.want) << c.t0 << " " << c.t1;
  // Knots within 1e-9 of the one kept before them are that knot; an inner one that near t1 is t1.
  const NurbsCurve close = nurbs(2, {0, 0, 0, 0.5, 0.5 + 1e-10, 0.75, 1 - 5e-10, 1, 1, 1},
                                 std::vector<Vec4>(7, {0, 0, 0, 1}));
  EXPECT_EQ(fit_breakpoints(close, 0, 1), (std::vector<double>{0, 0.5, 0.75, 1}));
  EXPECT_EQ(fit_breakpoints(close, 0.5 + 5e-11, 0.8), (std::vector<double>{0.5 + 5e-11, 0.75, 0.8}));
}

TEST(AdaptiveFit, StraightLineSettlesInTheFirstPass) {
  FunctionSpans line([](double t) -> Result<Vec3> { return Vec3{t, 2 * t, -t}; }, {0, 1, 2.5, 3});
  auto fit = fit_sampled_curve(line);
  ASSERT_TRUE(fit.ok()) << fit.error().message();
  EXPECT_EQ(fit->control_points.size(), 3 * 8 + 1u);
  EXPECT_EQ(line.largest_count(), 16u);
  EXPECT_EQ(line.asked.size(), 6u);  // 8 and 16 per span, each asked once
}

TEST(AdaptiveFit, SmoothCurveComesWithin1e5) {
  const auto helix = [](double t) { return Vec3{20 * std::cos(4 * t), 20 * std::sin(4 * t), 7 * t}; };
  FunctionSpans spans([&](double t) -> Result<Vec3> { return helix(t); }, {0, 0.3, 1});
  auto fit = fit_sampled_curve(spans);
  ASSERT_TRUE(fit.ok()) << fit.error().message();
  EXPECT_LE(largest_distance(*fit, helix, 2000), 1e-5);
  EXPECT_GT(spans.largest_count(), 16u);  // it had to refine
}

// A kink in every unit of t, and a jump where each unit ends.
Result<Vec3> kinked(double t) { return Vec3{10 * t, 5 * std::fabs(t - std::floor(t) - 0.3183), std::sin(t)}; }

TEST(AdaptiveFit, RefinementCapsAndTheFailureText) {
  const std::regex text(R"(no cubic through its points comes within 0\.001 mm of it \(closest \d\.\d\de-?\d+ mm\))");
  struct Case {
    Result<Vec3> (*curve)(double);
    std::vector<double> breaks;
    std::size_t largest;  // check samples of the last pass
  };
  // One span doubles up to 1024 and stops when marked there; three spans stop at 512 each, since
  // 2·(1536 + 1536) > 4096 and the pass at 512 came no nearer than the one at 256; 600 spans
  // (more than the fits of the shared parts) are past that budget after their first pass, try
  // one more at 16 and stop, since it comes no nearer. The kinked curve also jumps where each
  // unit of t ends: the spline runs away across the jumps, farther at 16 points a span than at
  // 8, and the pass at 16 ends it.
  std::vector<double> long_curve(601);
  for (std::size_t i = 0; i < long_curve.size(); ++i) long_curve[i] = static_cast<double>(i);
  const Case cases[] = {{noisy, {0, 1}, 2048}, {noisy, {0, 1, 2, 3}, 1024}, {noisy, long_curve, 32},
                        {kinked, long_curve, 32}};
  for (const auto& c : cases) {
    FunctionSpans spans(c.curve, c.breaks);
    auto fit = fit_sampled_curve(spans);
    ASSERT_FALSE(fit.ok());
    EXPECT_TRUE(std::regex_match(fit.error().message(), text)) << fit.error().message();
    EXPECT_EQ(spans.largest_count(), c.largest);
  }
}

TEST(AdaptiveFit, RefinesPastTheCheckBudgetOnlyAFitItWouldRefuse) {
  // Helices of 162 spans, turning `turn` radians a span: their first pass of 8 points a
  // span already takes the check budget. Within 0.001 mm there, the fit is kept as the budget
  // leaves it; farther off, it refines on while it comes nearer, until it settles.
  struct Case {
    double turn;  // radians a span
    std::size_t largest;
    double within;  // mm
  };
  const Case cases[] = {{1, 16, 1e-3}, {3, 128, 1e-5}};
  std::vector<double> breaks(163);
  for (std::size_t i = 0; i < breaks.size(); ++i) breaks[i] = static_cast<double>(i);
  for (const Case& c : cases) {
    const auto helix = [&](double t) { return Vec3{20 * std::cos(c.turn * t), 20 * std::sin(c.turn * t), 3 * t}; };
    FunctionSpans spans([&](double t) -> Result<Vec3> { return helix(t); }, breaks);
    const auto fit = fit_sampled_curve(spans);
    ASSERT_TRUE(fit.ok()) << c.turn << ": " << fit.error().message();
    EXPECT_EQ(spans.largest_count(), c.largest) << c.turn;
    EXPECT_LE(largest_distance(*fit, [&](double t) { return helix(162 * t); }, 4000), c.within) << c.turn;
  }
}

TEST(AdaptiveFit, KeepsWhatItsCallerAccepts) {
  // Points that jump by up to 0.01 mm: the best fit stays some thousandths of a millimetre off.
  // A caller that accepts 0.05 mm (a body of that tolerance) keeps it; one that accepts less than
  // 0.001 mm still gets 0.001 mm.
  struct Case {
    double accepted;
    std::string text;  // the error's start; empty: the fit is kept
  };
  const Case cases[] = {{0.05, ""},
                        {0.002, "no cubic through its points comes within 0.002 mm of it (closest "},
                        {1e-6, "no cubic through its points comes within 0.001 mm of it (closest "}};
  for (const Case& c : cases) {
    FunctionSpans spans(noisy, {0, 1, 2});
    auto fit = fit_sampled_curve(spans, nullptr, c.accepted);
    if (c.text.empty()) {
      EXPECT_TRUE(fit.ok()) << c.accepted << ": " << fit.error().message();
    } else {
      ASSERT_FALSE(fit.ok()) << c.accepted;
      EXPECT_TRUE(fit.error().message().starts_with(c.text)) << fit.error().message();
    }
  }
}

// A curve that turns a corner of `angle` at t = c: a helix before, a bent line after, some 200 mm
// long over t in [0, 2.5].
std::function<Vec3(double)> cornered(double c, double angle) {
  return [c, angle](double t) {
    if (t <= c) return Vec3{80 * std::sin(t), 80 * (1 - std::cos(t)), 30 * t};
    const Vec3 at{80 * std::sin(c), 80 * (1 - std::cos(c)), 30 * c};
    const Vec3 along{std::cos(c + angle), std::sin(c + angle), 0.3};
    const double s = t - c;
    return at + along * (80 * s) + Vec3{0, 0, 1} * (20 * s * s);
  };
}

TEST(AdaptiveFit, CornersAreTurnedOnlyWhereTheSmoothFitIsRefused) {
  const std::regex refused(R"(no cubic through its points comes within 0\.001 mm of it \(closest \d\.\d\de-\d+ mm\))");
  struct Case {
    double corner, angle;
    std::vector<double> breaks;
  };
  // Inside a span, on a breakpoint, on a sample of the first pass, and two corners of one curve
  // in one span are each turned; the turn from 0.15 rad to near a right angle.
  const Case cases[] = {{0.37, 0.6, {0, 1, 2.5}},     {1.0, 1.5, {0, 1, 2.5}},  {0.375, 0.15, {0, 1, 2.5}},
                        {2.1234, 0.3, {0, 0.5, 2.5}}, {0.37, 0.6, {0, 2.5}}};
  for (const Case& c : cases) {
    const auto truth = cornered(c.corner, c.angle);
    const auto f = [&](double t) -> Result<Vec3> { return truth(t); };
    FunctionSpans smooth(f, c.breaks);
    const auto refused_fit = fit_sampled_curve(smooth);
    ASSERT_FALSE(refused_fit.ok()) << c.corner;
    EXPECT_TRUE(std::regex_match(refused_fit.error().message(), refused)) << refused_fit.error().message();

    FunctionSpans spans(f, c.breaks);
    const auto fit = fit_sampled_curve(spans, nullptr, kAcceptedFitDeviation, Corners::Jointed);
    ASSERT_TRUE(fit.ok()) << c.corner << ": " << fit.error().message();
    const double length = c.breaks.back();
    EXPECT_LE(largest_distance(*fit, [&](double t) { return truth(t * length); }, 1000), 1e-5) << c.corner;
    // The fit turns at the corner: a knot there repeated three times.
    std::size_t tripled = 0;
    for (std::size_t k = 4; k + 6 < fit->knots.size(); ++k) tripled += fit->knots[k] == fit->knots[k + 2];
    EXPECT_EQ(tripled, 1u) << c.corner;
    EXPECT_NEAR((*fit->point_at(fit->knots.front()) - truth(0)).length(), 0, 1e-12);
    EXPECT_NEAR((*fit->point_at(fit->knots.back()) - truth(length)).length(), 0, 1e-12);
  }
  // A smooth curve gives the same fit either way; noise stays refused.
  const auto helix = [](double t) -> Result<Vec3> { return Vec3{20 * std::cos(4 * t), 20 * std::sin(4 * t), 7 * t}; };
  FunctionSpans plain(helix, {0, 0.3, 1}), jointed(helix, {0, 0.3, 1});
  EXPECT_EQ(fit_sampled_curve(plain)->debug_text(),
            fit_sampled_curve(jointed, nullptr, kAcceptedFitDeviation, Corners::Jointed)->debug_text());
  FunctionSpans noise(noisy, {0, 1, 2});
  EXPECT_FALSE(fit_sampled_curve(noise, nullptr, kAcceptedFitDeviation, Corners::Jointed).ok());
}

TEST(AdaptiveFit, EndPointSpanCountAndSampleErrors) {
  FunctionSpans no_end([](double) -> Result<Vec3> { return Error::msg("no point there"); }, {0});
  EXPECT_EQ(fit_sampled_curve(no_end).error().message(), "no point there");  // the end point is asked first
  FunctionSpans one_point([](double t) -> Result<Vec3> { return Vec3{t, 0, 0}; }, {0});
  EXPECT_EQ(fit_sampled_curve(one_point).error().message(), "the curve has no points");
  FunctionSpans failing([](double t) -> Result<Vec3> {
    if (t > 0.4 && t < 0.6) return Error::msg("cannot project a homogeneous point with zero weight");
    return Vec3{t, 0, 0};
  }, {0, 1});
  EXPECT_EQ(fit_sampled_curve(failing).error().message(), "cannot project a homogeneous point with zero weight");

  std::vector<double> many(kMaxFitSpans + 2);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(i);
  FunctionSpans too_many([](double t) -> Result<Vec3> { return Vec3{t, 0, 0}; }, many);
  EXPECT_EQ(fit_sampled_curve(too_many).error().message(), "a fitted curve would need more than 65536 spans");
  EXPECT_TRUE(too_many.asked.empty());
}

// Spans from each of `firsts` to the next, the last to `end`. A fine span is sampled evenly along
// its chord as finely as the fit asks, its last sample standing `hook` mm aside (a refined chart
// segment meeting a chart point off the curve); the others give their first point alone however
// finely they are asked, and are left to it (chart segments not refined). As a fine span's samples
// close in, the spline takes its bend at the joint from the hook and swings a long bare span out
// by up to thousands of millimetres, between samples that all lie on it.
class FineAndBareSpans final : public SpanSampler {
 public:
  FineAndBareSpans(std::vector<Vec3> firsts, const Vec3& end, std::vector<char> fine, double hook)
      : firsts_(std::move(firsts)), end_(end), fine_(std::move(fine)), hook_(hook) {}
  std::size_t span_count() const override { return firsts_.size(); }
  Result<std::vector<Vec3>> span_samples(std::size_t span, std::size_t n) override {
    if (!fine_[span]) return std::vector<Vec3>{firsts_[span]};
    const Vec3 next = span + 1 < firsts_.size() ? firsts_[span + 1] : end_;
    std::vector<Vec3> out;
    for (std::size_t j = 0; j < n; ++j) {
      out.push_back(firsts_[span] + static_cast<double>(j) / static_cast<double>(n) * (next - firsts_[span]));
    }
    if (n > 1) out.back().z += hook_;
    return out;
  }
  Result<Vec3> end_point() override { return end_; }
  bool left_to_its_first_point(std::size_t span) const override { return !fine_[span]; }

 private:
  std::vector<Vec3> firsts_;
  Vec3 end_;
  std::vector<char> fine_;
  double hook_;
};

// The farthest a fit strays from the x axis, at 4000 parameters.
double farthest_from_the_axis(const NurbsCurve& fit) {
  const auto [t0, t1] = *fit.domain();
  double farthest = 0;
  for (int i = 0; i <= 4000; ++i) {
    const Vec3 p = *fit.point_at(t0 + (t1 - t0) * i / 4000);
    farthest = std::max(farthest, std::hypot(p.y, p.z));
  }
  return farthest;
}

// A fit that runs away beside a bare span is never kept: it is made again with the bare span filled
// from the spans' first points' own curve, or from its chord where that curve runs away itself (a
// chart point 0.002 mm aside, 0.001 mm before the next), and keeps to the axis.
TEST(AdaptiveFit, RunAwayBesideABareSpanIsCaughtWhereTheFitIsMade) {
  constexpr double kAccepted = 0.05;
  struct Case {
    std::vector<Vec3> firsts;
    Vec3 end;
    std::vector<char> fine;
    double hook;
    bool kept;
  };
  const Case cases[] = {
      {{{0, 0, 0}, {1, 0, 0}}, {2, 0, 0}, {1, 0}, 2e-4, true},
      {{{0, 0, 0}, {1, 0, 0}}, {2, 0, 0}, {1, 0}, 0.01, true},
      {{{0, 0, 0}, {1, 0, 0}}, {11, 0, 0}, {1, 0}, 2e-4, true},
      {{{0, 0, 0}, {1, 0, 0}}, {11, 0, 0}, {1, 0}, 0.01, true},
      {{{0, 0, 0}, {0.999, 0, 0.002}, {1, 0, 0}}, {11, 0, 0}, {1, 0, 0}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "bare to " << c.end.x << ", hook " << c.hook << ", " << c.firsts.size()
                                      << " spans");
    FineAndBareSpans spans(c.firsts, c.end, c.fine, c.hook);
    const auto fit = fit_sampled_curve(spans, nullptr, kAccepted);
    ASSERT_EQ(fit.ok(), c.kept) << (fit ? "" : fit.error().message());
    if (fit) {
      EXPECT_LE(farthest_from_the_axis(*fit), kAccepted);
    } else {
      EXPECT_TRUE(fit.error().message().ends_with(", running away between two of them)")) << fit.error().message();
    }
  }
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Two fits' results agree bit for bit: the same error text, or the same degree, knots, control
// points and interpolated points.
void expect_same_fit(SpanSampler& first, SpanSampler& second, const std::string& what) {
  std::vector<Vec3> points_first, points_second;
  const auto prepared = fit_sampled_curve(first, &points_first);
  const auto alone = detail::fit_sampled_curve_projecting_each_check(second, &points_second);
  ASSERT_EQ(prepared.ok(), alone.ok()) << what;
  if (!prepared) {
    EXPECT_EQ(prepared.error().message(), alone.error().message()) << what;
    return;
  }
  EXPECT_EQ(prepared->degree, alone->degree) << what;
  ASSERT_EQ(prepared->knots.size(), alone->knots.size()) << what;
  ASSERT_EQ(prepared->control_points.size(), alone->control_points.size()) << what;
  for (std::size_t i = 0; i < alone->knots.size(); ++i) {
    ASSERT_TRUE(same_bits(prepared->knots[i], alone->knots[i])) << what << ": knot " << i;
  }
  for (std::size_t i = 0; i < alone->control_points.size(); ++i) {
    const Vec4 &a = prepared->control_points[i], &b = alone->control_points[i];
    ASSERT_TRUE(same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z) && same_bits(a.w, b.w))
        << what << ": control point " << i;
  }
  EXPECT_EQ(points_first, points_second) << what;
}

// Curves that make the checks work: turns that pass close by each other, a curve that crosses
// itself and closes, a cusp, a span of no length, far from the origin, tiny, noise that never
// settles, and one that settles only after several passes.
TEST(AdaptiveFit, PreparedChecksDecideAsChecksOnTheWholeCurve) {
  struct Case {
    const char* name;
    std::function<Result<Vec3>(double)> f;
    std::vector<double> breaks;
  };
  const auto evenly = [](double lo, double hi, std::size_t spans) {
    std::vector<double> b;
    for (std::size_t i = 0; i <= spans; ++i) b.push_back(lo + (hi - lo) * static_cast<double>(i) / static_cast<double>(spans));
    return b;
  };
  const auto point = [](Vec3 p) -> Result<Vec3> { return p; };
  const Case cases[] = {
      {"tight helix", [&](double t) { return point({5 * std::cos(t), 5 * std::sin(t), 0.002 * t}); }, evenly(0, 30, 20)},
      {"figure eight, closed",
       [&](double t) { return point({10 * std::sin(t), 5 * std::sin(2 * t), 0}); }, evenly(0, 2 * kPi, 24)},
      {"cusp", [&](double t) { return point({t * t * t, t * t, 0}); }, evenly(-1, 1, 6)},
      {"span of no length", [&](double t) { return point({t, std::sin(3 * t), 0}); }, {0, 1, 1, 2.5}},
      {"far from the origin",
       [&](double t) { return point({1e5 + 20 * std::cos(t), -3e5 + 20 * std::sin(t), 1e5 + t}); }, evenly(0, 6, 9)},
      {"a micrometre long", [&](double t) { return point({1e-3 * t, 1e-3 * t * t, 1e-3 * std::sin(7 * t)}); }, evenly(0, 1, 5)},
      {"noise", noisy, {0, 1}},
      {"kink", [&](double t) { return point({t, std::fabs(t - 0.37), 0}); }, evenly(0, 1, 4)},
      {"wiggles", [&](double t) { return point({t, 0.3 * std::sin(12 * t) * std::exp(-t), 0.01 * std::cos(30 * t)}); },
       evenly(0, 3, 12)},
      {"doubling back",
       [&](double t) { return point({std::fabs(std::fmod(t, 2.0) - 1), 1e-4 * t, 0}); }, evenly(0, 6, 12)},
  };
  for (const Case& c : cases) {
    FunctionSpans first(c.f, c.breaks), second(c.f, c.breaks);
    expect_same_fit(first, second, c.name);
    EXPECT_EQ(first.asked, second.asked) << c.name;
  }
}

// The intersection charts and fitted SP-curves of a real part, fitted both ways.
TEST(AdaptiveFit, PreparedChecksDecideAsChecksOnTheWholeCurveForARealPart) {
  std::string why;
  const auto folder = testing::testdata_folder(why);
  if (!folder) GTEST_SKIP() << why;
  const auto part = *folder / "solidworks/sw2022_pixie/PIXIE_OpticalCap.SLDPRT";
  if (!std::filesystem::exists(part)) GTEST_SKIP() << part << " is missing";
  std::size_t charts = 0, sp_curves = 0;
  for (const testing::RealBlock& block : testing::real_blocks_of_part(part)) {
    auto file = parse_transmit_file(block.bytes);
    if (!file) continue;
    for (const Node& node : file->nodes) {
      const std::string what = node.type_name() + " " + std::to_string(node.index);
      if (node.type_name() == "INTERSECTION") {
        auto chart = read_chart(*file, node);
        auto pair = decoded_surface_pair(*file, node);
        if (!chart || !pair || chart->size() < 2) continue;
        const IntersectionSurfaces two{IntersectionSurfaces::Two{std::move(pair->first), std::move(pair->second)}};
        ChartSampler first_chart{*chart, &two, ChartRefinementCache{}}, second_chart{*chart, &two, ChartRefinementCache{}};
        ChartSpans first(first_chart), second(second_chart);
        expect_same_fit(first, second, what);
        ++charts;
      } else if (node.type_name() == "SP_CURVE") {
        auto sp = read_sp_curve(*file, node);
        if (!sp || exact_sp_curve(sp->surface, sp->curve2d)) continue;
        const auto domain = sp->curve2d.domain();
        if (!domain) continue;
        const PcurveTarget on_surface = [&](double u, double v) { return sp->surface.point_at(u, v); };
        PcurveSpans first(sp->curve2d, on_surface, domain->first, domain->second);
        PcurveSpans second(sp->curve2d, on_surface, domain->first, domain->second);
        expect_same_fit(first, second, what);
        ++sp_curves;
      }
    }
  }
  EXPECT_GT(charts, 0u);
  EXPECT_GT(sp_curves, 0u);
}

// A circle of radius 10 in z = 0: the intersection of a cylinder about z and the plane z = 0.
IntersectionSurfaces cylinder_and_plane() {
  const Frame frame{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}};
  return {IntersectionSurfaces::Two{Surface{Surface::Cylinder{frame, 10}}, Surface{Surface::Plane{frame}}}};
}

Vec3 on_circle(double angle) { return {10 * std::cos(angle), 10 * std::sin(angle), 0}; }

TEST(ChartRefinement, NewtonOntoTwoSurfaces) {
  const auto two = cylinder_and_plane();
  const Vec3 a = on_circle(0), b = on_circle(kPi / 2);
  const Vec3 d = (b - a) / (b - a).length();
  const auto q = refine_chart_point(two, a, b - a, 0.5, d);
  ASSERT_TRUE(q);
  EXPECT_LE((*q - on_circle(kPi / 4)).length(), 1e-9);

  // Two planes meeting along z: from the chord point (3.05, 0, 0.05) the walk goes to (0, 0, 3.1),
  // farther than the chord is long.
  const Frame yz{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, xz{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const IntersectionSurfaces planes{IntersectionSurfaces::Two{Surface{Surface::Plane{yz}}, Surface{Surface::Plane{xz}}}};
  const Vec3 chord{0.1, 0, 0.1};
  EXPECT_FALSE(refine_chart_point(planes, {3, 0, 0}, chord, 0.5, chord / chord.length()));
  // Parallel planes: no line to walk onto.
  const IntersectionSurfaces parallel{IntersectionSurfaces::Two{Surface{Surface::Plane{yz}}, Surface{Surface::Plane{yz}}}};
  EXPECT_FALSE(refine_chart_point(parallel, {0, 0, 0}, {0, 1, 0}, 0.5, {0, 1, 0}));
  // Blend boundaries are refined with the blend surfaces, which come later.
  const IntersectionSurfaces bound{IntersectionSurfaces::BlendBoundary{
      Curve{Curve::Line{{0, 0, 0}, {1, 0, 0}}}, surface_signed_distance(Surface{Surface::Plane{yz}}), 2}};
  EXPECT_FALSE(refine_chart_point(bound, a, b - a, 0.5, d));
}

// A plane cutting a fillet's tube obliquely, the tube known only by its distance (a blend face's
// surface): chart points are refined onto the ellipse where both meet, not left on the chord.
TEST(ChartRefinement, NewtonOntoASurfaceMeasuredAsATube) {
  // The tube of radius 2 about the x axis, cut by the plane x = z.
  const IntersectionSurfaces::Distance tube = [](const Vec3& p) -> std::optional<SurfaceDistance> {
    const double r = std::hypot(p.y, p.z);
    if (r <= 1e-12) return std::nullopt;
    return SurfaceDistance{r - 2, Vec3{0, p.y / r, p.z / r}};
  };
  const Surface plane{Surface::Plane{Frame{{0, 0, 0}, Vec3{1, 0, -1} / std::sqrt(2.0), {0, 1, 0}}}};
  const IntersectionSurfaces::Distance cut = [&](const Vec3& p) { return plane.signed_distance(p); };
  const IntersectionSurfaces measured{IntersectionSurfaces::Measured{tube, cut}};
  // Points of the ellipse at angles a about the x axis: (2 sin a, 2 cos a, 2 sin a).
  const auto on_ellipse = [](double a) { return Vec3{2 * std::sin(a), 2 * std::cos(a), 2 * std::sin(a)}; };
  const Vec3 a = on_ellipse(0), b = on_ellipse(kPi / 3);
  const Vec3 d = (b - a) / (b - a).length();
  for (const double s : {0.25, 0.5, 0.75}) {
    const auto q = refine_chart_point(measured, a, b - a, s, d);
    ASSERT_TRUE(q) << s;
    EXPECT_LE(std::fabs(std::hypot(q->y, q->z) - 2), 1e-9) << s;
    EXPECT_LE(std::fabs(q->x - q->z), 1e-9) << s;
    EXPECT_LE(std::fabs((*q - (s * (b - a) + a)).dot(d)), 1e-9) << s;  // in the plane square to the chord
  }
  // A point the tube cannot measure (on its axis) is left out.
  const IntersectionSurfaces::Distance nowhere = [](const Vec3&) { return std::optional<SurfaceDistance>{}; };
  EXPECT_FALSE(refine_chart_point(IntersectionSurfaces{IntersectionSurfaces::Measured{nowhere, cut}}, a, b - a, 0.5, d));
}

// A wavy bicubic patch over [-2, 2]² cut by a cylinder of radius 1 about z: the curve where they
// meet turns through 150 degrees over one chart segment. The segment's points are walked one after
// the other, each from the last one's feet; each must be the point its own walk from scratch finds,
// on both surfaces and in order along the chord, none of them on another stretch of the turn.
TEST(ChartSampler, WalksFromTheLastFeetFollowATightTurn) {
  std::vector<std::vector<Vec4>> rows(4, std::vector<Vec4>(4));
  const double heights[4][4] = {{0, 0.8, -0.6, 0.2}, {0.5, -0.9, 1.1, -0.3}, {-0.4, 1.2, -0.8, 0.6}, {0.1, -0.5, 0.7, 0}};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) rows[i][j] = Vec4{-2 + 4.0 * i / 3, -2 + 4.0 * j / 3, heights[i][j], 1};
  }
  const std::vector<double> knots{0, 0, 0, 0, 1, 1, 1, 1};
  const NurbsSurface patch = NurbsSurface::create(3, 3, knots, knots, rows).value();
  const Surface cylinder{Surface::Cylinder{Frame{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, 1}};
  const IntersectionSurfaces two{IntersectionSurfaces::Two{Surface{patch}, cylinder}};
  // The chart's ends: on the cylinder at 0 and 150 degrees, lifted onto the patch.
  // The patch's x and y are linear in u and v: x = -2 + 4u, y = -2 + 4v.
  const auto patch_at = [&](double x, double y) { return patch.point_at((x + 2) / 4, (y + 2) / 4).value(); };
  const auto on_curve = [&](double angle) { return patch_at(std::cos(angle), std::sin(angle)); };
  const Vec3 a = on_curve(0), b = on_curve(150 * kPi / 180);
  ChartSampler sampler{{a, b}, &two, std::nullopt};
  const auto samples = chart_segment_samples(sampler, 0, 16);
  ASSERT_EQ(samples.size(), 16u);
  const Vec3 chord = b - a;
  const Vec3 d = chord / chord.length();
  double along = 0;
  for (std::size_t j = 1; j < samples.size(); ++j) {
    const Vec3& q = samples[j];
    const auto alone = refine_chart_point(two, a, chord, static_cast<double>(j) / 16, d);
    ASSERT_TRUE(alone) << j;
    EXPECT_LE((q - *alone).length(), 1e-12) << j;
    EXPECT_LE(std::fabs(std::hypot(q.x, q.y) - 1), 1e-9) << j;
    EXPECT_LE(std::fabs(patch_at(q.x, q.y).z - q.z), 1e-9) << j;
    EXPECT_GT(d.dot(q - a), along) << j;
    along = d.dot(q - a);
  }
}

TEST(ChartSampler, SegmentSamplesAndTheirCache) {
  const auto two = cylinder_and_plane();
  ChartSampler sampler{{on_circle(0), on_circle(kPi / 2), on_circle(kPi), on_circle(kPi)}, &two, ChartRefinementCache{}};
  const auto eight = chart_segment_samples(sampler, 0, 8);
  ASSERT_EQ(eight.size(), 8u);
  EXPECT_EQ(sampler.cache->size(), 7u);
  for (std::size_t j = 0; j < 8; ++j) EXPECT_NEAR(std::hypot(eight[j].x, eight[j].y), 10, 1e-9);
  const auto sixteen = chart_segment_samples(sampler, 0, 16);
  ASSERT_EQ(sixteen.size(), 16u);
  EXPECT_EQ(sampler.cache->size(), 15u);  // 1/8 … 7/8 were found before
  for (std::size_t j = 0; j < 8; ++j) EXPECT_EQ(sixteen[2 * j], eight[j]);
  EXPECT_EQ(chart_segment_samples(sampler, 2, 8), std::vector<Vec3>{on_circle(kPi)});  // a chord of length 0
  EXPECT_EQ(chart_segment_samples(sampler, 1, 1), std::vector<Vec3>{on_circle(kPi / 2)});

  EXPECT_EQ(densify_chart(sampler, 4).size(), 3 * 4 - 3 + 1u);  // the empty chord gives its first point alone
  ChartSampler bare{sampler.points, nullptr, ChartRefinementCache{}};
  EXPECT_EQ(densify_chart(bare, 16), bare.points);
  EXPECT_EQ(chart_segment_samples(bare, 0, 16), std::vector<Vec3>{on_circle(0)});
  // Without a cache every refinement runs again, to the same points.
  ChartSampler uncached{sampler.points, &two, std::nullopt};
  EXPECT_EQ(chart_segment_samples(uncached, 0, 8), eight);
}

// The rib's coarse chart ends where the dome's profile ends. Refined between its two points, a
// sample lies on the rib plane and on the dome as bounded; none on the cone that the profile's
// continuation spins above the dome, though that cone solves both surfaces' equations.
TEST(ChartSampler, RefinedPointsStayWithinTheSurfaces) {
  const testing::FixtureBody fixture = testing::dome_rib();
  auto file = parse_transmit_file(testing::write_transmit(fixture.nodes.spec()));
  ASSERT_TRUE(file.ok());
  const auto profile_point = testing::dome_rib_profile_point;
  std::size_t charts = 0;
  for (const Node& node : file->nodes) {
    if (node.type_name() != "INTERSECTION") continue;
    auto chart = read_chart(*file, node);
    auto pair = decoded_surface_pair(*file, node);
    ASSERT_TRUE(chart && pair);
    ASSERT_EQ(chart->size(), 2u);
    const IntersectionSurfaces two{IntersectionSurfaces::Two{std::move(pair->first), std::move(pair->second)}};
    ChartSampler sampler{*chart, &two, ChartRefinementCache{}};
    const auto samples = chart_segment_samples(sampler, 0, 16);
    EXPECT_GE(samples.size(), 8u) << node.index;
    for (const Vec3& q : samples) {
      EXPECT_NEAR(q.y, 1, 1e-3) << node.index;
      // The dome's radius falls along its profile: the profile point of the sample's radius,
      // clamped to the profile's ends, must be the sample's meridian point.
      const double r = std::hypot(q.x, q.y);
      double lo = 0, hi = 1;
      for (int k = 0; k < 60; ++k) (profile_point((lo + hi) / 2).x > r ? lo : hi) = (lo + hi) / 2;
      const Vec3 c = profile_point(lo);
      EXPECT_LE(std::hypot(c.x - r, c.z - q.z), 1e-3) << node.index << ": (" << q.x << ", " << q.y << ", " << q.z << ")";
    }
    ++charts;
  }
  EXPECT_EQ(charts, 2u);
}

TEST(ChartFit, RefinedChartsFollowTheTrueCurve) {
  const auto two = cylinder_and_plane();
  std::vector<Vec3> coarse;
  for (int k = 0; k <= 5; ++k) coarse.push_back(on_circle(k * 0.5));  // five chords of 0.5 rad
  ChartSampler sampler{coarse, &two, ChartRefinementCache{}};
  auto fit = fit_chart_with_fallback(sampler);
  ASSERT_TRUE(fit.ok()) << fit.error().message();
  EXPECT_FALSE(fit->fell_back);
  EXPECT_LE(largest_distance(fit->curve, [](double s) { return on_circle(2.5 * s); }, 1000), 1e-5);

  // Without refinement the chart itself is the curve: two points give the straight segment.
  ChartSampler segment{{{0, 0, 0}, {3, 4, 0}}, nullptr, std::nullopt};
  auto straight = fit_chart_with_fallback(segment);
  ASSERT_TRUE(straight.ok());
  EXPECT_EQ(straight->curve.degree, 1u);
  EXPECT_FALSE(straight->fell_back);
  ChartSampler lone{{{1, 2, 3}}, nullptr, std::nullopt};
  EXPECT_EQ(fit_chart(lone).error().message(), "the curve has no points");

  // Blend-boundary data whose refinement finds nothing: the chart points alone, and the first fit
  // succeeded, so it did not fall back.
  const IntersectionSurfaces bound{IntersectionSurfaces::BlendBoundary{
      Curve{Curve::Line{{0, 0, 0}, {0, 0, 1}}},
      surface_signed_distance(Surface{Surface::Plane{{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}}}), 10}};
  ChartSampler on_bound{coarse, &bound, ChartRefinementCache{}};
  auto plain = fit_chart_with_fallback(on_bound);
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->fell_back);
  EXPECT_EQ(plain->curve.control_points.size(), coarse.size());
}

// A refined chart of 200 points round half of a cylinder of radius 10, cut by the wavy surface
// z = a·sin(20θ), is refined to 1601 points. Flat, the circle needs a few dozen spans, not one a
// point; with waves of 0.5 mm every 3 mm it needs more spans than the chart has points. Either
// way the thinned curve keeps to both surfaces as closely as a fit settles.
TEST(ChartFit, RefinedChartsThinnedToTheSpansTheCurveNeeds) {
  const Frame frame{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}};
  const Surface cylinder{Surface::Cylinder{frame, 10}};
  const struct {
    double amplitude;
    std::size_t fewest, most;  // control points of the thinned fit
  } cases[] = {{0, 5, 40}, {0.5, 250, 800}};
  for (const auto& c : cases) {
    const double a = c.amplitude;
    const auto wave = [a](const Vec3& p) -> std::optional<SurfaceDistance> {
      const double r2 = p.x * p.x + p.y * p.y, theta = std::atan2(p.y, p.x);
      const double slope = 20 * a * std::cos(20 * theta) / r2;
      const Vec3 gradient{slope * p.y, -slope * p.x, 1};
      const double length = gradient.length();
      return SurfaceDistance{(p.z - a * std::sin(20 * theta)) / length, gradient / length};
    };
    const IntersectionSurfaces surfaces{IntersectionSurfaces::Measured{surface_signed_distance(cylinder), wave}};
    const auto truth = [a](double theta) { return Vec3{10 * std::cos(theta), 10 * std::sin(theta), a * std::sin(20 * theta)}; };
    std::vector<Vec3> chart;
    for (int k = 0; k <= 200; ++k) chart.push_back(truth(k * kPi / 200));

    ChartSampler dense_sampler{chart, &surfaces, ChartRefinementCache{}};
    auto dense = fit_chart_with_fallback(dense_sampler);
    ChartSampler sampler{chart, &surfaces, ChartRefinementCache{}};
    auto thin = fit_chart_with_fallback(sampler, kAcceptedFitDeviation, kSettledFitDeviation);
    ASSERT_TRUE(dense.ok() && thin.ok()) << a;
    EXPECT_FALSE(thin->fell_back);
    EXPECT_GE(dense->curve.control_points.size(), chart.size()) << a;
    const std::size_t spans = thin->curve.control_points.size();
    EXPECT_GE(spans, c.fewest) << a;
    EXPECT_LE(spans, c.most) << a;

    // Both surfaces at the thinned curve's points, and its distance from the true curve.
    const auto [t0, t1] = *thin->curve.domain();
    double off_surfaces = 0;
    for (int i = 0; i <= 4000; ++i) {
      const auto p = thin->curve.point_at(i * (t1 - t0) / 4000 + t0);
      ASSERT_TRUE(p.ok());
      off_surfaces = std::max({off_surfaces, std::fabs(cylinder.signed_distance(*p)->distance),
                               std::fabs(wave(*p)->distance)});
    }
    EXPECT_LE(off_surfaces, 2 * kSettledFitDeviation) << a;
    EXPECT_LE(largest_distance(thin->curve, [&](double s) { return truth(s * kPi); }, 4000), 2 * kSettledFitDeviation) << a;
    EXPECT_LE((*thin->curve.point_at(t0) - chart.front()).length(), 1e-12);
    EXPECT_LE((*thin->curve.point_at(t1) - chart.back()).length(), 1e-12);
  }
}

// Chart points that the surfaces (or a blend's contacts) move by more than the bound leave their
// segments to the chart, unless the chart is too coarse to stand alone: its bare curve misses the
// surfaces by more than a fit may.
TEST(ChartFit, ChartsAcrossACreaseTurnACorner) {
  // A roof 200 mm across, a quadratic over its ridge (the knot doubled) and straight along it, cut
  // by an upright plane at a slant: the curve turns a corner on the ridge, inside a segment of its
  // chart. The refined fit is refused smooth and kept turning a corner, within 1e-5 mm.
  const double profile[5][2] = {{0, 0}, {50, 30}, {100, 80}, {150, 30}, {200, 0}};
  std::vector<std::vector<Vec4>> rows;
  for (const auto& [x, z] : profile) rows.push_back({{x, 0, z, 1}, {x, 100, z, 1}});
  auto roof = NurbsSurface::create(2, 1, {0, 0, 0, 0.5, 0.5, 1, 1, 1}, {0, 0, 1, 1}, rows);
  ASSERT_TRUE(roof.ok()) << roof.error().message();
  const Vec3 normal = *Vec3{-0.3, 1, 0}.normalized();
  const Surface roof_surface{*roof};
  const IntersectionSurfaces two{
      IntersectionSurfaces::Two{roof_surface, Surface{Surface::Plane{Frame{{0, 20, 0}, normal, {0, 0, 1}}}}}};
  // The cut at u: y = 20 + 0.3·x.
  const auto on_cut = [&](double u) {
    const double x = roof_surface.point_at(u, 0)->x;
    return *roof_surface.point_at(u, (20 + 0.3 * x) / 100);
  };
  std::vector<Vec3> chart;
  for (const double u : {0.0, 0.13, 0.29, 0.41, 0.58, 0.72, 0.86, 1.0}) chart.push_back(on_cut(u));
  ChartSampler smooth{chart, &two, ChartRefinementCache{}};
  const auto refused = fit_chart_with_fallback(smooth);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().message().starts_with("no cubic through its points comes within 0.001 mm of it"));
  ChartSampler sampler{chart, &two, ChartRefinementCache{}};
  const auto fit = fit_chart_with_fallback(sampler, kAcceptedFitDeviation, 0, Corners::Jointed);
  ASSERT_TRUE(fit.ok()) << fit.error().message();
  EXPECT_FALSE(fit->fell_back);
  EXPECT_LE(largest_distance(fit->curve, on_cut, 1000), 1e-5);
}

TEST(ChartFit, SegmentsHeldByTheSurfaces) {
  const auto two = cylinder_and_plane();
  // The ball of a blend of radius 2 rolling on z = 0 along a circle of radius 10 at z = 2: its
  // contacts are the same circle on the plane.
  const IntersectionSurfaces bound{IntersectionSurfaces::BlendBoundary{
      Curve{Curve::Circle{{{0, 0, 2}, {0, 0, 1}, {1, 0, 0}}, 10}},
      surface_signed_distance(Surface{Surface::Plane{{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}}}), 2}};
  const auto chart = [](int points, double step, double lift) {
    std::vector<Vec3> out;
    for (int k = 0; k < points; ++k) out.push_back(on_circle(k * step) + Vec3{0, 0, lift});
    return out;
  };
  const struct {
    const char* name;
    std::vector<Vec3> points;
    char refined;
  } cases[] = {
      {"a fine chart on the curve", chart(21, 0.05, 0), 1},
      {"a fine chart 1e-4 mm off the surfaces", chart(21, 0.05, 1e-4), 0},
      {"a chart of two points 1e-4 mm off, a quarter circle apart", chart(2, kPi / 2, 1e-4), 1},
  };
  for (const auto& c : cases) {
    for (const auto* surfaces : {&two, &bound}) {
      SCOPED_TRACE(std::string(c.name) + (surfaces == &bound ? ", a blend boundary" : ", two surfaces"));
      EXPECT_EQ(segments_held_by_the_surfaces(c.points, *surfaces, 1e-5),
                std::vector<char>(c.points.size() - 1, c.refined));
    }
  }
}

// A chart fine along most of the circle and coarse across one stretch: only the coarse segment's
// bare fit misses 1e-5 mm, so only it is refined, starting from its middle; the fit still follows
// the circle, with far fewer points than a chart refined throughout.
// A fillet's boundary on z = 0 whose support, as measured, dips by 0.001 mm within some
// hundredths of a millimetre of a chart point (a blend's tube measured there), charted by three
// points of the contact circle. The first segment, whose bare chart misses the contacts at its
// middle by far more than the dip, is refined, and the short second one, which the bare chart
// follows, is left to its chart points. The dip keeps the first segment's points doubling, to
// 1024, and the spline took the bend at its joint with the bare segment from the dip, a thousand
// times shorter than that segment, and swung the bare segment 0.3 mm off the blend.
TEST(ChartFit, RefinedSegmentBesideABareOneKeepsToTheBlend) {
  const auto plane = surface_signed_distance(Surface{Surface::Plane{{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}}});
  const Vec3 dimple = on_circle(0.7) + Vec3{0, 0, 2};
  constexpr double kDip = 1e-3;
  const IntersectionSurfaces::Distance dipped = [plane, dimple](const Vec3& p) {
    auto d = plane(p);
    const double r = (p - dimple).length() / 0.01;
    if (d) d->distance += kDip * std::exp(-r * r);
    return d;
  };
  const IntersectionSurfaces bound{
      IntersectionSurfaces::BlendBoundary{Curve{Curve::Circle{{{0, 0, 2}, {0, 0, 1}, {1, 0, 0}}, 10}}, dipped, 2}};
  const std::vector<Vec3> chart{on_circle(0), on_circle(0.7), on_circle(0.78)};
  ChartSampler sampler{chart, &bound, ChartRefinementCache{}};
  sampler.refined_segments = segments_off_the_curve(chart, bound, kSettledFitDeviation);
  const auto held = segments_held_by_the_surfaces(chart, bound, kSettledFitDeviation);
  for (std::size_t i = 0; i < held.size(); ++i) sampler.refined_segments[i] &= held[i];
  ASSERT_EQ(sampler.refined_segments, (std::vector<char>{1, 0}));
  const auto fit = fit_chart_with_fallback(sampler, kAcceptedFitDeviation, kSettledFitDeviation);
  ASSERT_TRUE(fit.ok()) << fit.error().message();
  const auto [t0, t1] = *fit->curve.domain();
  double farthest = 0;
  for (int i = 0; i <= 4000; ++i) {
    const Vec3 p = *fit->curve.point_at(t0 + (t1 - t0) * i / 4000);
    farthest = std::max(farthest, std::hypot(std::hypot(p.x, p.y) - 10, p.z));
  }
  EXPECT_LE(farthest, kAcceptedFitDeviation + kDip);
}

TEST(ChartFit, OnlySegmentsOffTheCurveAreRefined) {
  const auto two = cylinder_and_plane();
  std::vector<Vec3> chart;
  for (int k = 0; k <= 6; ++k) chart.push_back(on_circle(k * 0.05));
  for (int k = 0; k <= 6; ++k) chart.push_back(on_circle(0.8 + k * 0.05));  // the coarse segment is the 7th
  const auto off = segments_off_the_curve(chart, two, 1e-5);
  ASSERT_EQ(off.size(), chart.size() - 1);
  EXPECT_EQ(off[0], 0);
  EXPECT_EQ(off[1], 0);
  EXPECT_EQ(off[6], 1);
  EXPECT_EQ(off[12], 0);
  // The same circle as the contacts of a blend of radius 2 rolling on z = 0 about a spine at
  // z = 2: measured from the contact under each point, the same segments are off. A spine that
  // no ball of the radius can roll along (square to the plane) measures nothing: every segment.
  const auto rolling = [](const Curve& spine) {
    return IntersectionSurfaces{IntersectionSurfaces::BlendBoundary{
        spine, surface_signed_distance(Surface{Surface::Plane{{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}}}), 2}};
  };
  EXPECT_EQ(segments_off_the_curve(chart, rolling(Curve{Curve::Circle{{{0, 0, 2}, {0, 0, 1}, {1, 0, 0}}, 10}}), 1e-5),
            off);
  EXPECT_EQ(segments_off_the_curve(chart, rolling(Curve{Curve::Line{{0, 0, 0}, {0, 0, 1}}}), 1e-5),
            std::vector<char>(chart.size() - 1, 1));

  ChartSampler selective{chart, &two, ChartRefinementCache{}, off};
  std::vector<Vec3> points;
  auto fit = fit_chart(selective, &points);
  ASSERT_TRUE(fit.ok()) << fit.error().message();
  EXPECT_LE(largest_distance(*fit, [](double s) { return on_circle(1.1 * s); }, 1000), 1e-5);
  ChartSampler everywhere{chart, &two, ChartRefinementCache{}};
  std::vector<Vec3> all;
  ASSERT_TRUE(fit_chart(everywhere, &all).ok());
  EXPECT_LT(2 * points.size(), all.size());
}

// A chart whose first point, a vertex, lies 0.002 mm off the curve (within the body's tolerance)
// and the rest on it: the refined points carry that offset, fading along the first segment, so the
// fit runs from the vertex onto the curve in a few spans (within the offset, up to what a fit
// settles at) instead of hooking between the vertex and the refined points beside it, which no
// number of spans takes out.
TEST(ChartFit, ChartPointOffTheCurveLeavesNoHook) {
  const auto two = cylinder_and_plane();
  const IntersectionSurfaces bound{IntersectionSurfaces::BlendBoundary{
      Curve{Curve::Circle{{{0, 0, 2}, {0, 0, 1}, {1, 0, 0}}, 10}},
      surface_signed_distance(Surface{Surface::Plane{{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}}}), 2}};
  const Vec3 lift{0, 0, 0.002};
  std::vector<Vec3> chart{on_circle(0) + lift};
  for (int k = 1; k <= 4; ++k) chart.push_back(on_circle(k * kPi / 8));
  for (const auto* surfaces : {&two, &bound}) {
    SCOPED_TRACE(surfaces == &bound ? "a blend boundary" : "two surfaces");
    ChartSampler sampler{chart, surfaces, ChartRefinementCache{}};
    auto fit = fit_chart(sampler);
    ASSERT_TRUE(fit.ok()) << fit.error().message();
    EXPECT_LT(fit->control_points.size(), 64u);
    const auto ends = fit->domain();
    ASSERT_TRUE(ends);
    EXPECT_LE((*fit->point_at(ends->first) - chart.front()).length(), 1e-12);
    EXPECT_LE((*fit->point_at(ends->second) - chart.back()).length(), 1e-12);
    // Within the offset along the first segment, on the curve past it.
    EXPECT_LE(largest_distance(*fit, [](double s) { return on_circle(s * kPi / 8); }, 200), 0.002 + kSettledFitDeviation);
    EXPECT_LE(largest_distance(*fit, [](double s) { return on_circle((1 + 3 * s) * kPi / 8); }, 600), 2e-5);
  }
}

// A chart of its two ends whose start, a vertex, lies 0.15 mm off the curve (off both surfaces,
// mostly across the plane), where an edge runs beside the curve 0.05 mm away (the rim of a sliver
// face at z = 0.05 on the cylinder): spread over the whole 4.3 mm segment, the offset made a ramp
// that crossed that edge two thirds of the way along. It fades out near the vertex, and past a
// quarter of the segment the fit keeps to the curve, in a few spans.
TEST(ChartFit, VertexOffsetFadesOutNearTheVertex) {
  const auto two = cylinder_and_plane();
  const IntersectionSurfaces bound{IntersectionSurfaces::BlendBoundary{
      Curve{Curve::Circle{{{0, 0, 2}, {0, 0, 1}, {1, 0, 0}}, 10}},
      surface_signed_distance(Surface{Surface::Plane{{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}}}), 2}};
  const Vec3 offset{-0.03, 0, 0.147};
  constexpr double kEnd = 0.43;  // rad: 4.3 mm of the circle
  const std::vector<Vec3> chart{on_circle(0) + offset, on_circle(kEnd)};
  for (const auto* surfaces : {&two, &bound}) {
    SCOPED_TRACE(surfaces == &bound ? "a blend boundary" : "two surfaces");
    ChartSampler sampler{chart, surfaces, ChartRefinementCache{}};
    // As an edge's curve is fitted: thinned to the points that keep it within a settled fit.
    auto thinned = fit_chart_with_fallback(sampler, kAcceptedFitDeviation, kSettledFitDeviation);
    ASSERT_TRUE(thinned.ok()) << thinned.error().message();
    ASSERT_FALSE(thinned->fell_back);
    const NurbsCurve* fit = &thinned->curve;
    EXPECT_LT(fit->control_points.size(), 64u);
    const auto ends = fit->domain();
    ASSERT_TRUE(ends);
    EXPECT_LE((*fit->point_at(ends->first) - chart.front()).length(), 1e-12);
    EXPECT_LE((*fit->point_at(ends->second) - chart.back()).length(), 1e-12);
    EXPECT_LE(largest_distance(*fit, [&](double s) { return on_circle(s * kEnd); }, 400),
              offset.length() + kSettledFitDeviation);
    EXPECT_LE(largest_distance(*fit, [&](double s) { return on_circle((0.25 + 0.75 * s) * kEnd); }, 400), 2e-5);
  }
}

// A blend boundary's refined point is the support point under the spine's foot, which drifts along
// the chord where the spine is not square to the support (here a spine rising 0.01 rad over the
// plane z = 0 at radius 1: about 0.01 mm back). On a chart shorter than that drift the points past
// the segment's ends are left out, and the fit stays between its vertices instead of running back
// past the first and turning.
TEST(ChartFit, ShortBlendBoundaryStaysBetweenItsEnds) {
  const double tilt = 0.01, length = 0.02;
  const IntersectionSurfaces bound{IntersectionSurfaces::BlendBoundary{
      Curve{Curve::Line{{0, 0, 1}, {std::cos(tilt), 0, std::sin(tilt)}}},
      surface_signed_distance(Surface{Surface::Plane{{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}}}), 1}};
  const Vec3 a{0, 0, 0}, chord{length, 0, 0}, d{1, 0, 0};
  const auto kept = refine_chart_point(bound, a, chord, 0.75, d);
  ASSERT_TRUE(kept);
  EXPECT_NEAR(kept->x, 0.75 * length - std::sin(tilt) * std::cos(tilt) - 0.75 * length * std::sin(tilt) * std::sin(tilt),
              1e-9);
  EXPECT_FALSE(refine_chart_point(bound, a, chord, 0.25, d));  // it would fall before a

  ChartSampler sampler{{a, a + chord}, &bound, ChartRefinementCache{}};
  auto fit = fit_chart_with_fallback(sampler);
  ASSERT_TRUE(fit.ok()) << fit.error().message();
  const auto [lo, hi] = *fit->curve.domain();
  double previous = -1;
  for (int k = 0; k <= 200; ++k) {
    const auto p = fit->curve.point_at(lo + (hi - lo) * k / 200);
    ASSERT_TRUE(p.ok());
    EXPECT_GE(p->x, std::fmax(previous, 0.0) - 1e-12) << "at " << k;
    EXPECT_LE(p->x, length + 1e-12) << "at " << k;
    previous = p->x;
  }
}

}  // namespace
}  // namespace tessora::xt
