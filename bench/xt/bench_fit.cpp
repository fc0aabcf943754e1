// Curve fitting against Open CASCADE's approximations, in one run: for every intersection curve
// (and SP-curve) of the parts given, our whole adaptive fit (sampling, refinement, interpolation,
// checks), GeomAPI_PointsToBSpline (degree 3, C2, 1e-5 mm) through our final samples, and
// Approx_Curve3d (cubic, C2, 1e-5 mm) of an adaptor that evaluates the same true curve through
// our samplers. Each result is measured against the true curve: the largest distance from 64
// true points per span of the true curve's parameter to the fitted curve.
//   bench_fit <rounds> <part.sldprt>...    one table row per part and kind, then the totals
//   bench_fit spans <rounds> <n>...         a long smooth curve of n spans fitted with the checks
//                                           prepared and with each check projected alone
//   bench_fit chart <rounds> <segments>...  the oblique cut whose ellipse is a closed chart of that
//                                           many segments, translated whole (the chart refined 16
//                                           points a segment, cut at its vertex and fitted)
#include <Adaptor3d_Curve.hxx>
#include <Approx_Curve3d.hxx>
#include <GeomAPI_PointsToBSpline.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Standard_Failure.hxx>
#include <TColgp_Array1OfPnt.hxx>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "geometry/curve_projection.hpp"
#include "measure.hpp"
#include "body_fixtures.hpp"
#include "real_blocks.hpp"
#include "xt/body_step.hpp"
#include "xt/chart_fit.hpp"
#include "xt/charts.hpp"
#include "xt/curve_fit.hpp"
#include "xt/pcurve_samples.hpp"
#include "xt/sp_curves.hpp"
#include "xt/reader.hpp"

using namespace tessora::xt;
using tessora::bench::best_seconds;
using tessora::Result;

namespace {

// One curve to fit: our fit from scratch (its interpolated samples on request), and the true
// curve over [0, spans] that the fit samples.
struct FitCase {
  std::string kind;
  std::function<Result<NurbsCurve>(std::vector<Vec3>*)> ours;
  std::function<Vec3(double)> truth;
  std::size_t spans;
};

// The true curve as Open CASCADE's approximation asks for it, derivatives by central differences.
class TrueCurve final : public Adaptor3d_Curve {
 public:
  TrueCurve(std::function<Vec3(double)> f, double lo, double hi) : f_(std::move(f)), lo_(lo), hi_(hi) {}
  Standard_Real FirstParameter() const override { return lo_; }
  Standard_Real LastParameter() const override { return hi_; }
  GeomAbs_Shape Continuity() const override { return GeomAbs_C2; }
  Standard_Integer NbIntervals(const GeomAbs_Shape) const override { return 1; }
  void Intervals(TColStd_Array1OfReal& t, const GeomAbs_Shape) const override {
    t(t.Lower()) = lo_;
    t(t.Lower() + 1) = hi_;
  }
  Standard_Boolean IsClosed() const override { return Standard_False; }
  Standard_Boolean IsPeriodic() const override { return Standard_False; }
  gp_Pnt Value(const Standard_Real u) const override { return pnt(at(u)); }
  void D0(const Standard_Real u, gp_Pnt& p) const override { p = Value(u); }
  void D1(const Standard_Real u, gp_Pnt& p, gp_Vec& v1) const override {
    gp_Vec v2;
    D2(u, p, v1, v2);
  }
  // Central differences about the point nearest u that keeps a step inside the range, the first
  // derivative carried over to u along the second.
  void D2(const Standard_Real u, gp_Pnt& p, gp_Vec& v1, gp_Vec& v2) const override {
    p = Value(u);
    const double h = std::min(kStep, (hi_ - lo_) / 4);
    const double c = std::clamp(u, lo_ + h, hi_ - h);
    const Vec3 a = at(c - h), m = at(c), b = at(c + h);
    const Vec3 second = (a + b - 2.0 * m) / (h * h);
    v1 = vec((b - a) / (2 * h) + (u - c) * second);
    v2 = vec(second);
  }
  Standard_Real Resolution(const Standard_Real r3d) const override { return r3d; }
  GeomAbs_CurveType GetType() const override { return GeomAbs_OtherCurve; }
  Handle(Adaptor3d_Curve) ShallowCopy() const override { return new TrueCurve(f_, lo_, hi_); }
  Handle(Adaptor3d_Curve) Trim(const Standard_Real first, const Standard_Real last, const Standard_Real) const override {
    return new TrueCurve(f_, first, last);
  }

 private:
  static constexpr double kStep = 1e-3;
  Vec3 at(double u) const { return f_(std::clamp(u, lo_, hi_)); }
  static gp_Pnt pnt(const Vec3& p) { return {p.x, p.y, p.z}; }
  static gp_Vec vec(const Vec3& v) { return {v.x, v.y, v.z}; }
  std::function<Vec3(double)> f_;
  double lo_, hi_;
};

NurbsCurve from_occt(const Handle(Geom_BSplineCurve) & c) {
  std::vector<double> knots;
  for (int i = 1; i <= c->NbKnots(); ++i) {
    for (int k = 0; k < c->Multiplicity(i); ++k) knots.push_back(c->Knot(i));
  }
  std::vector<Vec4> points;
  for (int i = 1; i <= c->NbPoles(); ++i) {
    const gp_Pnt p = c->Pole(i);
    const double w = c->Weight(i);
    points.push_back({p.X() * w, p.Y() * w, p.Z() * w, w});
  }
  auto curve = NurbsCurve::create(static_cast<std::size_t>(c->Degree()), knots, points);
  if (!curve) {
    std::fprintf(stderr, "%s\n", curve.error().message().c_str());
    std::exit(1);
  }
  return std::move(*curve);
}

double deviation(const NurbsCurve& fit, const FitCase& c) {
  double worst = 0;
  for (std::size_t i = 0; i < c.spans; ++i) {
    for (int j = 0; j <= 64; ++j) {
      const auto q = tessora::geometry::project_point_to_curve(fit, c.truth(static_cast<double>(i) + j / 64.0));
      worst = std::max(worst, q ? q->distance : 1e300);
    }
  }
  return worst;
}

// Every INTERSECTION of the file with two decoded surfaces, its whole chart fitted.
void intersection_cases(const TransmitFile& file, std::vector<FitCase>& out) {
  for (const Node& node : file.nodes) {
    if (node.type_name() != "INTERSECTION") continue;
    auto chart = read_chart(file, node);
    auto pair = decoded_surface_pair(file, node);
    if (!chart || !pair) continue;
    auto surfaces = std::make_shared<IntersectionSurfaces>(
        IntersectionSurfaces{IntersectionSurfaces::Two{std::move(pair->first), std::move(pair->second)}});
    auto points = std::make_shared<std::vector<Vec3>>(std::move(*chart));
    FitCase c;
    c.kind = "intersection";
    c.spans = points->size() - 1;
    c.ours = [=](std::vector<Vec3>* samples) {
      ChartSampler sampler{*points, surfaces.get(), ChartRefinementCache{}};
      return fit_chart(sampler, samples);
    };
    c.truth = [=](double p) {
      const auto i = std::min(static_cast<std::size_t>(p), points->size() - 2);
      const double s = p - static_cast<double>(i);
      const Vec3 a = (*points)[i], chord = (*points)[i + 1] - a;
      // The chart points themselves lie only near the curve: they are refined too.
      if (chord.length() <= 1e-12) return a;
      return refine_chart_point(*surfaces, a, chord, s, chord / chord.length()).value_or(a + s * chord);
    };
    out.push_back(std::move(c));
  }
}

// A fitted SP-curve over the whole domain of its pcurve; the true curve's parameter p runs over
// the fit's spans (p = i + f is the fraction f of span i).
FitCase sp_curve_case(std::string kind, Surface surface, NurbsCurve curve2d) {
  auto data = std::make_shared<SpCurve>(SpCurve{std::move(surface), std::move(curve2d)});
  const auto [lo, hi] = *data->curve2d.domain();
  auto breaks = std::make_shared<std::vector<double>>(fit_breakpoints(data->curve2d, lo, hi));
  FitCase c;
  c.kind = std::move(kind);
  c.spans = breaks->size() - 1;
  c.ours = [=](std::vector<Vec3>* samples) { return fit_sp_curve(data->surface, data->curve2d, lo, hi, samples); };
  c.truth = [=](double p) {
    const auto i = std::min(static_cast<std::size_t>(p), breaks->size() - 2);
    const double t = (*breaks)[i] + (p - static_cast<double>(i)) * ((*breaks)[i + 1] - (*breaks)[i]);
    auto q = pcurve_point(data->curve2d, data->surface, t);
    return q ? *q : Vec3{};
  };
  return c;
}

// Every SP-curve of the file that is fitted (its surface decodes and it has no exact form).
void sp_curve_cases(const TransmitFile& file, std::vector<FitCase>& out) {
  for (const Node& node : file.nodes) {
    if (node.type_name() != "SP_CURVE") continue;
    auto sp = read_sp_curve(file, node);
    if (!sp || exact_sp_curve(sp->surface, sp->curve2d) || !sp->curve2d.domain()) continue;
    out.push_back(sp_curve_case("SP-curve", std::move(sp->surface), std::move(sp->curve2d)));
  }
}

// Random cubic pcurves wandering across random bicubic B-spline patches of 6 by 6 points.
std::vector<FitCase> random_pcurve_cases(int count) {
  std::mt19937 random(4242);
  std::uniform_real_distribution<double> height(-15, 15), step(0.05, 0.2), turn(-1, 1);
  std::vector<FitCase> out;
  const std::vector<double> knots = {0, 0, 0, 0, 1.0 / 3, 2.0 / 3, 1, 1, 1, 1};
  for (int k = 0; k < count; ++k) {
    std::vector<std::vector<Vec4>> net(6, std::vector<Vec4>(6));
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j) net[i][j] = {20.0 * i, 20.0 * j, height(random), 1};
    }
    auto patch = NurbsSurface::create(3, 3, knots, knots, net);
    std::vector<Vec4> path;
    double u = 0.2, v = 0.2, heading = 0.7;
    const int points = 12;
    for (int i = 0; i < points; ++i) {
      path.push_back({u, v, 0, 1});
      heading += turn(random);
      u = std::clamp(u + step(random) * std::cos(heading), 0.02, 0.98);
      v = std::clamp(v + step(random) * std::sin(heading), 0.02, 0.98);
    }
    std::vector<double> pknots = {0, 0, 0, 0};
    for (int i = 1; i <= points - 4; ++i) pknots.push_back(static_cast<double>(i) / (points - 3));
    pknots.insert(pknots.end(), {1, 1, 1, 1});
    auto pcurve = NurbsCurve::create(3, pknots, path);
    if (!patch || !pcurve) continue;
    out.push_back(sp_curve_case("random pcurve", Surface{std::move(*patch)}, std::move(*pcurve)));
  }
  return out;
}

struct Totals {
  std::size_t curves = 0, failed = 0;
  double ours_s = 0, points_s = 0, approx_s = 0;
  std::size_t ours_poles = 0, points_poles = 0, approx_poles = 0;
  double ours_dev = 0, points_dev = 0, approx_dev = 0;
  std::size_t points_failed = 0, approx_failed = 0;
};

constexpr int kApproxSegments = 1000;

void measure(const FitCase& c, int rounds, Totals& t) {
  std::vector<Vec3> samples;
  auto ours = c.ours(&samples);
  if (!ours) {
    ++t.failed;
    std::fprintf(stderr, "%s: %s\n", c.kind.c_str(), ours.error().message().c_str());
    return;
  }
  ++t.curves;
  t.ours_s += best_seconds(rounds, [&] { (void)c.ours(nullptr); });
  t.ours_poles += ours->control_points.size();
  t.ours_dev = std::max(t.ours_dev, deviation(*ours, c));

  // The samples our interpolation keeps (repeated points dropped, as fit_points does).
  std::vector<Vec3> kept;
  for (const Vec3& p : samples) {
    if (kept.empty() || (p - kept.back()).length() > 1e-12) kept.push_back(p);
  }
  TColgp_Array1OfPnt points(1, static_cast<int>(kept.size()));
  for (std::size_t i = 0; i < kept.size(); ++i) points.SetValue(static_cast<int>(i) + 1, gp_Pnt(kept[i].x, kept[i].y, kept[i].z));
  Handle(Geom_BSplineCurve) through;
  t.points_s += best_seconds(rounds, [&] {
    try {
      GeomAPI_PointsToBSpline fit(points, 3, 3, GeomAbs_C2, 1e-5);
      through = fit.IsDone() ? fit.Curve() : nullptr;
    } catch (const Standard_Failure&) {
      through = nullptr;
    }
  });
  if (through.IsNull()) {
    ++t.points_failed;
  } else {
    t.points_poles += static_cast<std::size_t>(through->NbPoles());
    t.points_dev = std::max(t.points_dev, deviation(from_occt(through), c));
  }

  Handle(Geom_BSplineCurve) approximated;
  t.approx_s += best_seconds(rounds, [&] {
    try {
      Handle(Adaptor3d_Curve) adaptor = new TrueCurve(c.truth, 0, static_cast<double>(c.spans));
      Approx_Curve3d approx(adaptor, 1e-5, GeomAbs_C2, kApproxSegments, 3);
      approximated = approx.IsDone() || approx.HasResult() ? approx.Curve() : nullptr;
    } catch (const Standard_Failure&) {
      approximated = nullptr;
    }
  });
  if (std::getenv("BENCH_FIT_TRACE")) {
    std::fprintf(stderr, "%s: %zu spans; ours %zu poles; PtB %d; Approx %d poles, total s %.3f %.3f %.3f\n", c.kind.c_str(), c.spans,
                 ours->control_points.size(), through.IsNull() ? -1 : through->NbPoles(),
                 approximated.IsNull() ? -1 : approximated->NbPoles(), t.ours_s, t.points_s, t.approx_s);
  }
  if (approximated.IsNull()) {
    ++t.approx_failed;
  } else {
    t.approx_poles += static_cast<std::size_t>(approximated->NbPoles());
    t.approx_dev = std::max(t.approx_dev, deviation(from_occt(approximated), c));
  }
}

void row(const std::string& name, const std::string& kind, const Totals& t) {
  std::printf("| %s | %s | %zu | %.4f | %.4f | %.4f | %.2f | %.2f | %zu | %zu | %zu | %.1e | %.1e | %.1e |\n", name.c_str(),
              kind.c_str(), t.curves, t.ours_s, t.points_s, t.approx_s, t.ours_s / t.points_s, t.ours_s / t.approx_s,
              t.ours_poles, t.points_poles, t.approx_poles, t.ours_dev, t.points_dev, t.approx_dev);
  if (t.failed || t.points_failed || t.approx_failed) {
    std::printf("|  | failed: ours %zu, PointsToBSpline %zu, Approx_Curve3d %zu |\n", t.failed, t.points_failed,
                t.approx_failed);
  }
  std::fflush(stdout);
}

// A smooth curve cut into spans of parameter length 1, as long as the spans are many.
class WaveSpans final : public SpanSampler {
 public:
  explicit WaveSpans(std::size_t spans) : spans_(spans) {}
  std::size_t span_count() const override { return spans_; }
  Result<std::vector<Vec3>> span_samples(std::size_t span, std::size_t n) override {
    std::vector<Vec3> out;
    for (std::size_t j = 0; j < n; ++j) out.push_back(at(static_cast<double>(span) + static_cast<double>(j) / static_cast<double>(n)));
    return out;
  }
  Result<Vec3> end_point() override { return at(static_cast<double>(spans_)); }

 private:
  // Most of a turn of radius 20 mm, waved along it.
  Vec3 at(double t) const {
    const double angle = 5 * t / static_cast<double>(spans_);
    return {20 * std::cos(angle) * (1 + 0.01 * std::sin(t)), 20 * std::sin(angle), 0.05 * std::sin(3 * t)};
  }
  std::size_t spans_;
};

int long_fits(int rounds, int argc, char** argv) {
  std::printf("| spans | poles (or the failure) | prepared checks s | each check alone s | speed-up | same curve |\n|---|---|---|---|---|---|\n");
  for (int a = 0; a < argc; ++a) {
    const auto n = static_cast<std::size_t>(std::atol(argv[a]));
    Result<NurbsCurve> prepared = tessora::Error::msg("not run"), alone = tessora::Error::msg("not run");
    const double prepared_s = best_seconds(rounds, [&] {
      WaveSpans spans(n);
      prepared = fit_sampled_curve(spans);
    });
    const double alone_s = best_seconds(rounds, [&] {
      WaveSpans spans(n);
      alone = detail::fit_sampled_curve_projecting_each_check(spans);
    });
    const bool same =
        prepared ? alone && prepared->knots == alone->knots &&
                       std::equal(prepared->control_points.begin(), prepared->control_points.end(),
                                  alone->control_points.begin(), alone->control_points.end(),
                                  [](const Vec4& p, const Vec4& q) { return p.x == q.x && p.y == q.y && p.z == q.z && p.w == q.w; })
                 : !alone && prepared.error().message() == alone.error().message();
    const std::string poles = prepared ? std::to_string(prepared->control_points.size()) : prepared.error().message();
    std::printf("| %zu | %s | %.4f | %.4f | %.1f | %s |\n", n, poles.c_str(), prepared_s, alone_s, alone_s / prepared_s,
                same ? "yes" : "NO");
    std::fflush(stdout);
  }
  return 0;
}

// The translation of the oblique cut with a closed chart of each length, best of the rounds: the
// control points of its one fitted curve, the STEP text's size and the process's peak memory so
// far (the lengths run in the order given).
int closed_charts(int rounds, int argc, char** argv) {
  std::printf("| chart segments | fit spans | poles (or the failure) | translation s | STEP bytes | peak KiB |\n"
              "|---|---|---|---|---|---|\n");
  for (int a = 0; a < argc; ++a) {
    const int segments = std::atoi(argv[a]);
    const testing::FixtureBody fixture = testing::oblique_cut_closed_chart(segments);
    auto file = parse_transmit_file(testing::write_transmit(fixture.nodes.spec()));
    if (!file) {
      std::fprintf(stderr, "%s\n", file.error().message().c_str());
      return 1;
    }
    Result<BodyStep> step = tessora::Error::msg("not run");
    const Node& body = *node_by_index(*file, fixture.body);
    const double seconds = best_seconds(rounds, [&] { step = body_to_step(*file, body, fixture.body); });
    std::string poles = step ? "" : step.error().message();
    std::size_t bytes = 0;
    if (step) {
      bytes = step->text.size();
      const auto at = step->text.find("=B_SPLINE_CURVE_WITH_KNOTS(");
      const auto end = step->text.find('\n', at);
      if (at != std::string::npos) {
        poles = std::to_string(std::count(step->text.begin() + at, step->text.begin() + end, '#'));
      }
    }
    std::printf("| %d | %d | %s | %.4f | %zu | %ld |\n", segments, 16 * segments, poles.c_str(), seconds, bytes,
                tessora::bench::peak_kib());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "spans") return long_fits(std::atoi(argv[2]), argc - 3, argv + 3);
  if (argc >= 4 && std::string(argv[1]) == "chart") return closed_charts(std::atoi(argv[2]), argc - 3, argv + 3);
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_fit <rounds> <part.sldprt>... | bench_fit spans <rounds> <n>... | "
                 "bench_fit chart <rounds> <segments>...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  std::printf("| part | curves | n | ours s | PointsToBSpline s | Approx_Curve3d s | ours / PtB | ours / Approx |"
              " ours poles | PtB poles | Approx poles | ours dev mm | PtB dev mm | Approx dev mm |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  const auto report = [&](const std::string& name, const std::vector<FitCase>& cases) {
    std::map<std::string, Totals> by_kind;
    for (const FitCase& c : cases) measure(c, rounds, by_kind[c.kind]);
    for (const auto& [kind, totals] : by_kind) row(name, kind, totals);
  };
  for (int a = 2; a < argc; ++a) {
    std::vector<FitCase> cases;
    for (const auto& block : testing::real_blocks_of_part(argv[a])) {
      auto file = parse_transmit_file(block.bytes);
      if (!file) continue;
      intersection_cases(*file, cases);
      sp_curve_cases(*file, cases);
    }
    std::string name = argv[a];
    name = name.substr(name.find_last_of('/') + 1);
    report(name.substr(0, name.rfind('.')), cases);
  }
  report("B-spline patches", random_pcurve_cases(20));
  return 0;
}
