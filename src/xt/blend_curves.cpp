/*
 * Evaluates curves drawn in a blend's (u, v) plane as points in space, by wrapping the blend's
 * section evaluation in a callback that the shared pcurve routines sample or fit; a separate
 * lookup follows an edge's curve back to its blend and 2D curve.
 */
#include "xt/blend_curves.hpp"

#include "xt/decode.hpp"
#include "xt/pcurve_samples.hpp"

namespace tessora::xt {
namespace {

// No map is passed, so point and span sampling take u as the spine parameter itself; only the fit
// can remap it.
PcurveTarget on_blend(const BlendSweep& sweep) { return blend_pcurve_target(sweep); }

}  // namespace

// The callback keeps a reference to the sweep and the map's pointer, so both must outlive it.
PcurveTarget blend_pcurve_target(const BlendSweep& sweep, const SpineParameterMap* spine_parameter) {
  if (!spine_parameter) return [&sweep](double u, double v) { return blend_surface_point(sweep, u, v); };
  return [&sweep, spine_parameter](double u, double v) -> Result<Vec3> {
    auto t = (*spine_parameter)(u);
    // A failed mapping becomes the point's error, and no section is evaluated.
    if (!t) return std::move(t).error();
    return blend_surface_point(sweep, *t, v);
  };
}

Result<Vec3> pcurve_blend_point(const NurbsCurve& curve2d, const BlendSweep& sweep, double t) {
  return pcurve_point(curve2d, on_blend(sweep), t);
}

Result<std::vector<Vec3>> span_samples_on_blend(const NurbsCurve& curve2d, const BlendSweep& sweep,
                                                std::span<const double> s, std::size_t i, std::size_t n,
                                                std::size_t k0, std::size_t k1) {
  return pcurve_span_samples(curve2d, on_blend(sweep), s, i, n, k0, k1);
}

Result<NurbsCurve> fit_blend_sp_curve(const BlendSweep& sweep, const NurbsCurve& curve2d, double t0, double t1,
                                      const SpineParameterMap* spine_parameter) {
  return fit_pcurve(curve2d, blend_pcurve_target(sweep, spine_parameter), t0, t1, nullptr, {}, Corners::Jointed);
}

std::optional<BlendSpCurve> blend_sp_curve_of(const TransmitFile& file, std::uint32_t curve) {
  const Node* node = node_by_index(file, curve);
  // The limit ends the walk even if trimmed curves refer to each other in a ring; a node still
  // trimmed then fails the SP_CURVE test below.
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
