// Field readers, frames, parameter lists and the decoding of curve nodes and B-spline data.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/number_format.hpp"
#include "base/text.hpp"
#include "geometry/kernel_error.hpp"
#include "xt/decode.hpp"

namespace tessora::xt {
namespace {

Error has_no(const Node& node, std::string_view field) {
  return xt_error(quoted_file_text(node.type_name()) + " " + std::to_string(node.index) + " has no " +
                  std::string(field));
}

Vec3 to_vec3(const Triple& t) { return {t[0], t[1], t[2]}; }

// A set integer field's value, none for anything else.
std::optional<std::int64_t> set_integer(const Node& node, std::string_view field) { return field_int(node, field); }

// a × b, or none when it does not fit in 64 bits (then it exceeds every length in memory).
// The first `wanted` values, or all of them when fewer are stored or `wanted` is 0 or too large
// to count.
std::span<const double> leading_values(std::span<const double> values, std::optional<std::uint64_t> wanted) {
  // An unset count, 0 and a count beyond the stored values all give the whole span, so this step
  // never fails; a mismatch surfaces later, when the values are split into vectors or the knots
  // are counted.
  if (!wanted || *wanted == 0 || *wanted >= values.size()) return values;
  return values.first(static_cast<std::size_t>(*wanted));
}

// Boehm's insertion of v once into the knots of a degree-p B-spline.
void insert_knot_once(std::vector<double>& knots, std::vector<Vec4>& points, std::size_t p, double v) {
  const std::size_t n = points.size();
  // l becomes the first index past p whose knot exceeds v. The starting value stands when there is
  // none before n, as for the upper end of the valid range; the new knot then goes in just before
  // knots[n]. The caller must have more than p points.
  std::size_t l = std::max(n, p + 1);
  for (std::size_t i = p + 1; i < n; ++i) {
    if (knots[i] > v) {
      l = i;
      break;
    }
  }
  const std::size_t k = l - 1;
  std::vector<Vec4> out(n + 1);
  for (std::size_t i = 0; i <= n; ++i) {
    // Only p points change their value. With p = 2 and k = 4, points 0 to 2 stay, 3 and 4 are
    // blended from their neighbours, and the old points from 4 on move up by one. Since k is at
    // least p, index 0 always takes this branch and points[i - 1] is never read before the start.
    if (i + p <= k) {
      out[i] = points[i];
    } else if (i <= k) {
      const double span = knots[i + p] - knots[i];
      const double alpha = span == 0 ? 0.0 : (v - knots[i]) / span;
      out[i] = alpha * points[i] + (1.0 - alpha) * points[i - 1];
    } else {
      out[i] = points[i - 1];
    }
  }
  points = std::move(out);
  // Knots and points each grow by one, so knots.size() = points.size() + p + 1 still holds for the
  // next insertion. The knots are changed last because the blending above reads the old ones.
  knots.insert(knots.begin() + static_cast<std::ptrdiff_t>(l), v);
}

}  // namespace

Result<Vec3> read_point(const Node& node, std::string_view field) {
  const auto v = field_vector(node, field);
  if (!v) return has_no(node, field);
  return kMetre * to_vec3(*v);
}

Result<Vec3> read_direction(const Node& node, std::string_view field) {
  const auto v = field_vector(node, field);
  if (!v) return has_no(node, field);
  // A direction carries no length, so kMetre is not applied; a failed normalisation is passed on
  // to the caller.
  return to_vec3(*v).normalized();
}

Result<double> read_length(const Node& node, std::string_view field) {
  const auto v = field_real(node, field);
  if (!v) return has_no(node, field);
  return kMetre * *v;
}

Result<double> read_real(const Node& node, std::string_view field) {
  const auto v = field_real(node, field);
  if (!v) return has_no(node, field);
  return *v;
}

Result<Frame> read_frame(const Node& node, std::string_view position_field, std::string_view axis_field) {
  auto origin = read_point(node, position_field);
  if (!origin) return std::move(origin).error();
  auto z = read_direction(node, axis_field);
  if (!z) return std::move(z).error();
  Vec3 r;
  if (const auto stored = field_vector(node, "x_axis")) {
    r = to_vec3(*stored);
  } else {
    auto perpendicular = z->any_perpendicular();
    if (!perpendicular) return std::move(perpendicular).error();
    r = *perpendicular;
  }
  // Subtracting the part of r along z makes x perpendicular to it even when the stored axis is
  // slightly tilted: z = (0,0,1) and r = (3,0,4) leave (3,0,0), hence x = (1,0,0). If r is
  // parallel to z nothing is left to normalise.
  auto x = (r - r.dot(*z) * *z).normalized();
  if (!x) return std::move(x).error();
  return Frame{*origin, *z, *x};
}

bool within_range(double t, double lo, double hi) { return lo <= t && t <= hi; }

std::vector<double> interior_parameters(std::span<const double> values, double lo, double hi, double s) {
  std::vector<double> kept;
  // s / 1e6 rather than 1e-6 · s: with s = 10 the margin is exactly 1e-5.
  const double margin = s / 1e6;
  for (double t : values) {
    // Both comparisons are strict and leave the ends out: with s = 10, lo = 0 and hi = 1, only
    // values between 0.00001 and 0.99999 remain. A NaN fails them and is dropped.
    if (lo + margin < t && t < hi - margin) kept.push_back(t);
  }
  return kept;
}

std::vector<double> dedup_parameters(std::span<const double> values, double s) {
  std::vector<double> kept;
  for (double t : values) {
    // Each value is compared with the last one kept, not with its direct predecessor, so a run of
    // tiny steps cannot vanish as a whole: with s = 1, of 0, 0.8e-9 and 1.6e-9 the first and third
    // stay. Equal values that are not neighbours both survive, so the input should be sorted.
    if (kept.empty() || !(std::fabs(t - kept.back()) <= s / 1e9)) kept.push_back(t);
  }
  return kept;
}

Result<Curve> read_curve(const TransmitFile& file, const Node& node) {
  const std::string& type = node.type_name();
  if (type == "LINE") {
    auto point = read_point(node, "pvec");
    if (!point) return std::move(point).error();
    auto direction = read_direction(node, "direction");
    if (!direction) return std::move(direction).error();
    return Curve{Curve::Line{*point, *direction}};
  }
  if (type == "CIRCLE" || type == "ELLIPSE") {
    auto frame = read_frame(node, "centre", "normal");
    if (!frame) return std::move(frame).error();
    if (type == "CIRCLE") {
      auto radius = read_length(node, "radius");
      if (!radius) return std::move(radius).error();
      return Curve{Curve::Circle{*frame, *radius}};
    }
    auto major = read_length(node, "major_radius");
    if (!major) return std::move(major).error();
    auto minor = read_length(node, "minor_radius");
    if (!minor) return std::move(minor).error();
    return Curve{Curve::Ellipse{*frame, *major, *minor}};
  }
  if (type == "B_CURVE") {
    const Node* nurbs = field_node(file, node, "nurbs");
    if (!nurbs) return xt_error("B_CURVE " + std::to_string(node.index) + " has no NURBS_CURVE");
    // Control points are lengths here and take kMetre, whereas read_sp_curve_2d passes 1.0 and
    // keeps the stored coordinates.
    auto curve = read_nurbs_curve(file, *nurbs, kMetre);
    if (!curve) return std::move(curve).error();
    return Curve{std::move(*curve)};
  }
  return xt_error("curve " + std::to_string(node.index) + " is a " + quoted_file_text(type) +
                  ", which is not read as a basis curve");
}

Result<NurbsCurve> read_sp_curve_2d(const TransmitFile& file, const Node& node) {
  if (node.type_name() != "B_CURVE") {
    return xt_error("an SP-curve's 2D curve is a " + quoted_file_text(node.type_name()) + ", not a B-curve");
  }
  const Node* nurbs = field_node(file, node, "nurbs");
  if (!nurbs) return xt_error("B_CURVE " + std::to_string(node.index) + " has no NURBS_CURVE");
  return read_nurbs_curve(file, *nurbs, 1.0);
}

Result<NurbsCurve> read_nurbs_curve(const TransmitFile& file, const Node& node, double scale) {
  const auto degree = set_integer(node, "degree");
  if (!degree || *degree <= 0) {
    return xt_error("NURBS_CURVE " + std::to_string(node.index) + " has degree " +
                    std::to_string(degree.value_or(0)));
  }
  const auto dim_value = set_integer(node, "vertex_dim");
  // A missing or non-positive dimension becomes 0, which read_control_points rejects; it also
  // keeps the conversion to unsigned below from seeing a negative number.
  const std::int64_t dimension = dim_value && *dim_value > 0 ? *dim_value : 0;
  const bool rational = field_logical(node, "rational").value_or(false);
  const Node* vertices_node = field_node(file, node, "bspline_vertices");
  if (!vertices_node) return xt_error("NURBS_CURVE " + std::to_string(node.index) + " has no vertices");
  const std::vector<double> values = field_real_array(*vertices_node, "vertices");

  // 0 asks leading_values for everything, which is what a missing or negative n_vertices gets. An
  // overflowing product gives none, with the same effect.
  std::optional<std::uint64_t> wanted = 0;
  const auto count = set_integer(node, "n_vertices");
  if (count && *count >= 0) wanted = checked_product(static_cast<std::uint64_t>(*count), static_cast<std::uint64_t>(dimension));
  auto points = read_control_points(leading_values(values, wanted), dimension, rational, scale);
  if (!points) return std::move(points).error();
  auto knots = read_knots(file, node, "n_knots", "knots", "knot_mult");
  if (!knots) return std::move(knots).error();
  // Stored knots may be unclamped, so they go through clamp_bspline before the curve is created.
  // It also checks that the degree, points and knots fit together, which neither reader can do
  // alone.
  auto clamped = clamp_bspline(*degree, std::move(*knots), std::move(*points));
  if (!clamped) return std::move(clamped).error();
  return NurbsCurve::create(static_cast<std::size_t>(*degree), std::move(clamped->knots), std::move(clamped->points));
}

Result<std::vector<Vec4>> read_control_points(std::span<const double> values, std::int64_t dimension, bool rational,
                                              double scale) {
  // The dimension is tested first because the remainder by 0 is undefined. An empty array passes
  // and gives no points; clamp_bspline then refuses it.
  const bool divides = dimension > 0 && values.size() % static_cast<std::uint64_t>(dimension) == 0 &&
                       std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
  if (!divides) {
    return xt_error("a B-spline vertex array of " + std::to_string(values.size()) + " values does not divide into " +
                    std::to_string(dimension) + "-vectors");
  }
  // A rational vertex spends its last component on the weight: dimension 4 is a weighted 3D point,
  // and dimension 3 is either a plain 3D point or a weighted 2D one.
  const std::int64_t spatial = rational ? dimension - 1 : dimension;
  if (spatial != 2 && spatial != 3) {
    return xt_error("B-spline vertices of dimension " + std::to_string(dimension) + " are not read");
  }
  const auto dim = static_cast<std::size_t>(dimension);
  std::vector<Vec4> points;
  points.reserve(values.size() / dim);
  for (std::size_t i = 0; i < values.size(); i += dim) {
    const double* g = values.data() + i;
    // The scale applies to the coordinates but not to the weight, and the coordinates are neither
    // multiplied nor divided by it. Planar points get z = 0, and non-rational ones weight 1.
    points.push_back(
        {g[0] * scale, g[1] * scale, spatial == 3 ? g[2] * scale : 0.0, rational ? g[dim - 1] : 1.0});
  }
  return points;
}

Result<std::vector<double>> read_knots(const TransmitFile& file, const Node& node, std::string_view count_field,
                                       std::string_view knots_field, std::string_view multiplicity_field) {
  const Node* knots_node = field_node(file, node, knots_field);
  if (!knots_node) return has_no(node, knots_field);
  std::vector<double> knots = field_real_array(*knots_node, "knots");
  const Node* mult_node = field_node(file, node, multiplicity_field);
  if (!mult_node) return has_no(node, multiplicity_field);
  std::vector<std::int64_t> multiplicities = field_pointer_array(*mult_node, "mult");
  const std::string label = quoted_file_text(node.type_name()) + " " + std::to_string(node.index);

  // A stated count may be smaller than the arrays, whose surplus is then cut off, but not larger.
  // Without a usable count the two arrays must agree in length by themselves, which the next check
  // enforces.
  if (const auto stated = set_integer(node, count_field); stated && *stated >= 0) {
    const std::size_t held = std::min(knots.size(), multiplicities.size());
    if (static_cast<std::uint64_t>(*stated) > held) {
      return xt_error(label + " states " + std::to_string(*stated) + " knots and has " + std::to_string(held));
    }
    knots.resize(static_cast<std::size_t>(*stated));
    multiplicities.resize(static_cast<std::size_t>(*stated));
  }
  if (knots.size() != multiplicities.size() ||
      !std::all_of(knots.begin(), knots.end(), [](double k) { return std::isfinite(k); })) {
    return xt_error(label + " has " + std::to_string(knots.size()) + " knots and " +
                    std::to_string(multiplicities.size()) + " multiplicities");
  }
  std::vector<double> expanded;
  for (std::size_t i = 0; i < knots.size(); ++i) {
    // Every multiplicity is checked before anything is expanded, so no negative value is turned
    // into a huge unsigned count and each knot adds at most 64 entries.
    if (multiplicities[i] < 1 || multiplicities[i] > 64) {
      return xt_error(label + " has a knot of multiplicity " + std::to_string(multiplicities[i]));
    }
  }
  // Knots 0, 1, 2 with multiplicities 3, 1, 3 become 0, 0, 0, 1, 2, 2, 2.
  for (std::size_t i = 0; i < knots.size(); ++i) expanded.insert(expanded.end(), static_cast<std::size_t>(multiplicities[i]), knots[i]);
  return expanded;
}

Result<ClampedBspline> clamp_bspline(std::int64_t degree, std::vector<double> knots, std::vector<Vec4> points) {
  // The counts are compared without forming n + p + 1 until n > p makes it safe.
  const std::size_t n = points.size();
  const auto p = static_cast<std::uint64_t>(std::max<std::int64_t>(degree, 0));
  if (n <= p) return xt_error("a degree " + std::to_string(degree) + " B-spline has only " + std::to_string(n) + " vertices");
  for (std::size_t i = 1; i < knots.size(); ++i) {
    if (knots[i] < knots[i - 1]) return xt_error("a B-spline's knots decrease");
  }
  if (knots.size() != n + p + 1) {
    return xt_error("a degree " + std::to_string(degree) + " B-spline with " + std::to_string(n) + " vertices needs " +
                    std::to_string(n + p + 1) + " knots, has " + std::to_string(knots.size()));
  }
  // The curve is defined from knots[p] to knots[n]; both indices exist because the length was just
  // checked to be n + p + 1.
  const double a = knots[p];
  const double b = knots[n];
  if (b <= a) {
    return xt_error("a B-spline's valid range [" + format_plain(a) + ", " + format_plain(b) + "] is empty");
  }
  const auto clamped_end = [&](auto first, auto last, double value) {
    return std::all_of(first, last, [&](double k) { return k == value; });
  };
  // An end counts as clamped when its outer p + 1 knots are exactly equal. Such a spline is
  // returned untouched, so its points pick up no rounding.
  if (clamped_end(knots.begin(), knots.begin() + static_cast<std::ptrdiff_t>(p + 1), a) &&
      clamped_end(knots.end() - static_cast<std::ptrdiff_t>(p + 1), knots.end(), b)) {
    return ClampedBspline{std::move(knots), std::move(points)};
  }

  // At multiplicity p the curve passes through a control point there, so p copies are enough; the
  // outermost copy is added below. Insertion leaves the curve's shape alone. For p = 2, knots 0 to
  // 6 and four points, a is 2 and b is 4, and the knots become 0, 1, 2, 2, 3, 4, 4, 5, 6 with six
  // points.
  for (const double v : {a, b}) {
    auto c = static_cast<std::size_t>(std::count(knots.begin(), knots.end(), v));
    for (; c < p; ++c) insert_knot_once(knots, points, p, v);
  }

  // Keep a and b p + 1 times at the ends and the points between.
  const Error went_wrong = xt_error("clamping a periodic B-spline went wrong");
  const auto last_a = std::find_if(knots.rbegin(), knots.rend(), [&](double k) { return k == a; });
  const auto first_b = std::find(knots.begin(), knots.end(), b);
  if (last_a == knots.rend() || first_b == knots.end()) return went_wrong;
  const std::size_t s = static_cast<std::size_t>(knots.rend() - last_a);  // 1 + index of the last a
  const std::size_t e = static_cast<std::size_t>(first_b - knots.begin());
  // These bounds keep s - p - 1 from wrapping below zero and both ranges below inside their
  // vectors.
  if (s < p + 1 || e < 1 || e + p > knots.size() || e + p < s || e > points.size()) return went_wrong;
  ClampedBspline out;
  out.knots.push_back(a);
  // The range takes the last p copies of a, the knots between, and the first p copies of b. In the
  // example s is 4 and e is 5, so indices 2 to 6 give 2, 2, 3, 4, 4, and the two added ends make
  // 2, 2, 2, 3, 4, 4, 4.
  out.knots.insert(out.knots.end(), knots.begin() + static_cast<std::ptrdiff_t>(s - p),
                   knots.begin() + static_cast<std::ptrdiff_t>(e + p));
  out.knots.push_back(b);
  // The points kept are those that act on the range from a to b: indices 1 to 4 in the example,
  // four points for seven knots, as degree 2 requires.
  out.points.assign(points.begin() + static_cast<std::ptrdiff_t>(s - p - 1),
                    points.begin() + static_cast<std::ptrdiff_t>(e));
  if (out.knots.size() != out.points.size() + p + 1) return went_wrong;
  return out;
}

}  // namespace tessora::xt
