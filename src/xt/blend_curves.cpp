#include "xt/blend_curves.hpp"

#include <cmath>

#include "xt/curve_fit.hpp"
#include "xt/decode.hpp"
#include "xt/token_source.hpp"

namespace tessora::xt {
namespace {

constexpr int kMaxTrimLinks = 8;

class BlendSpanSampler final : public SpanSampler {
 public:
  BlendSpanSampler(const BlendSweep& sweep, const NurbsCurve& curve2d, std::vector<double> breakpoints, double end)
      : sweep_(sweep), curve2d_(curve2d), breakpoints_(std::move(breakpoints)), end_(end) {}

  std::size_t span_count() const override { return breakpoints_.size() < 2 ? 0 : breakpoints_.size() - 1; }
  Result<std::vector<Vec3>> span_samples(std::size_t span, std::size_t n) override {
    return span_samples_on_blend(curve2d_, sweep_, breakpoints_, span, n, 0, n);
  }
  Result<Vec3> end_point() override { return pcurve_blend_point(curve2d_, sweep_, end_); }

 private:
  const BlendSweep& sweep_;
  const NurbsCurve& curve2d_;
  std::vector<double> breakpoints_;
  double end_;
};

}  // namespace

Result<Vec3> pcurve_blend_point(const NurbsCurve& curve2d, const BlendSweep& sweep, double t) {
  auto h = curve2d.homogeneous_point(t);
  if (!h) return std::move(h).error();
  if (std::fabs(h->w) <= 1e-12) return xt_error("cannot project a homogeneous point with zero weight");
  return blend_surface_point(sweep, h->x / h->w, h->y / h->w);
}

Result<std::vector<Vec3>> span_samples_on_blend(const NurbsCurve& curve2d, const BlendSweep& sweep,
                                                std::span<const double> s, std::size_t i, std::size_t n,
                                                std::size_t k0, std::size_t k1) {
  std::vector<Vec3> points;
  for (std::size_t k = k0; k < k1; ++k) {
    const double t = static_cast<double>(k) * (s[i + 1] - s[i]) / static_cast<double>(n) + s[i];
    auto p = pcurve_blend_point(curve2d, sweep, t);
    if (!p) return std::move(p).error();
    points.push_back(*p);
  }
  return points;
}

Result<NurbsCurve> fit_blend_sp_curve(const BlendSweep& sweep, const NurbsCurve& curve2d, double t0, double t1) {
  BlendSpanSampler sampler(sweep, curve2d, fit_breakpoints(curve2d, t0, t1), t1);
  return fit_sampled_curve(sampler);
}

std::optional<BlendSpCurve> blend_sp_curve_of(const TransmitFile& file, std::uint32_t curve) {
  const Node* node = node_by_index(file, curve);
  for (int link = 0; node && link < kMaxTrimLinks && node->type_name() == "TRIMMED_CURVE"; ++link) {
    node = field_node(file, *node, "basis_curve");
  }
  if (!node || node->type_name() != "SP_CURVE") return std::nullopt;
  const Node* blend = field_node(file, *node, "surface");
  if (!blend || blend->type_name() != "BLENDED_EDGE") return std::nullopt;
  const Node* b_curve = field_node(file, *node, "b_curve");
  if (!b_curve) return std::nullopt;
  auto curve2d = read_sp_curve_2d(file, *b_curve);
  if (!curve2d) return std::nullopt;
  return BlendSpCurve{blend, std::move(*curve2d)};
}

}  // namespace tessora::xt
