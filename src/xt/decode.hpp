// Decoding of curve and surface nodes into the decoded types, and the readers of single named
// fields on which the decoders are built. Every failure is a text; nothing is filled partially.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "xt/decoded.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::xt {

// The most trimmed curves followed down to the curve they trim: a longer chain is taken to be a
// loop of references.
inline constexpr int kMaxTrimLinks = 8;

// a · b, or none when the product overflows: the sizes a file declares are checked with it
// before anything is allocated for them.
inline std::optional<std::uint64_t> checked_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// Field readers. A field that is missing, unset or of another kind gives "{type} {index} has no
// {field}".
Result<Vec3> read_point(const Node& node, std::string_view field);      // the vector × 1000
Result<Vec3> read_direction(const Node& node, std::string_view field);  // the vector normalised
Result<double> read_length(const Node& node, std::string_view field);   // the real × 1000
Result<double> read_real(const Node& node, std::string_view field);     // the real as stored
// Origin from the position field, z from the axis field, x from "x_axis" made perpendicular to
// z, or a computed perpendicular when "x_axis" holds no set vector.
Result<Frame> read_frame(const Node& node, std::string_view position_field, std::string_view axis_field);

// Parameter lists; s is the length of the parameter range the caller works on.
bool within_range(double t, double lo, double hi);
std::vector<double> interior_parameters(std::span<const double> values, double lo, double hi, double s);
std::vector<double> dedup_parameters(std::span<const double> values, double s);

// Curves.
Result<Curve> read_curve(const TransmitFile& file, const Node& node);
// The parameter-space curve of an SP-curve (its "b_curve" node), unscaled.
Result<NurbsCurve> read_sp_curve_2d(const TransmitFile& file, const Node& node);
// `scale` 1000 for model space, 1 for parameter space.
Result<NurbsCurve> read_nurbs_curve(const TransmitFile& file, const Node& node, double scale);
Result<std::vector<Vec4>> read_control_points(std::span<const double> values, std::int64_t dimension,
                                              bool rational, double scale);
// Each distinct knot repeated by its multiplicity.
Result<std::vector<double>> read_knots(const TransmitFile& file, const Node& node, std::string_view count_field,
                                       std::string_view knots_field, std::string_view multiplicity_field);

struct ClampedBspline {
  std::vector<double> knots;
  std::vector<Vec4> points;
};
// A clamped knot vector and its control points for degree p; the input unchanged when it is
// clamped already.
Result<ClampedBspline> clamp_bspline(std::int64_t degree, std::vector<double> knots, std::vector<Vec4> points);

// Surfaces. `depth` is 0 for a caller outside the decoder; offsets nest at most 8 deep.
Result<Surface> read_surface(const TransmitFile& file, const Node& node, int depth = 0);
Result<NurbsSurface> read_nurbs_surface(const TransmitFile& file, const Node& node);
// A torus whose tube crosses its axis, a lemon (major < 0 < −major < minor) or an apple
// (0 < major < minor), as the spin of the arc of its minor circle between the two crossings: the
// crossings become the poles at the ends of the profile, where readers close the surface.
Result<Surface> crossing_torus_as_spun(const Frame& frame, double major, double minor);

// The surfaces of the nodes a list of indices names, decoded one per request; indices that name
// no node, and nodes whose surface does not decode, are passed over.
class DecodedSurfaces {
 public:
  DecodedSurfaces(const TransmitFile& file, std::span<const std::int64_t> indices)
      : file_(&file), indices_(indices) {}
  std::optional<Surface> next();

 private:
  const TransmitFile* file_;
  std::span<const std::int64_t> indices_;
  std::size_t position_ = 0;
};

inline DecodedSurfaces decoded_surfaces(const TransmitFile& file, std::span<const std::int64_t> indices) {
  return DecodedSurfaces(file, indices);
}

}  // namespace tessora::xt
