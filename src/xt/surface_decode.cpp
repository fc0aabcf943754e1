// The decoding of surface nodes, B-spline surfaces and lemon-shaped tori.
#include <cmath>
#include <limits>

#include "base/number_format.hpp"
#include "base/text.hpp"
#include "xt/decode.hpp"

namespace tessora::xt {
namespace {

// Depth is 0 at the outermost surface, so eight offsets round a base still decode and a ninth is
// refused. The limit also ends the recursion on a file whose offsets refer to one another in a
// ring.
constexpr int kMaxOffsetNesting = 8;

std::string index_text(const Node& node) { return std::to_string(node.index); }

// The node's "node_id" when it holds a set integer, its index otherwise: how messages name a node
// the decoder does not read.
std::string node_label(const Node& node) {
  if (const auto id = field_int(node, "node_id")) return std::to_string(*id);
  return index_text(node);
}

Result<Surface> read_torus(const Node& node) {
  auto major = read_length(node, "major_radius");
  if (!major) return std::move(major).error();
  auto minor = read_length(node, "minor_radius");
  if (!minor) return std::move(minor).error();
  auto frame = read_frame(node, "centre", "axis");
  if (!frame) return std::move(frame).error();
  const double r_major = *major, r_minor = *minor;
  // A negative major radius stands for a lemon, which exists only where the minor circle reaches
  // across the axis. With major −3 mm, minor 5 mm passes, while minor 3 mm only touches the axis
  // and is refused.
  if (r_major < 0 && r_minor <= -r_major) {
    return xt_error("TORUS " + index_text(node) + " has major radius " + format_plain(r_major) + " mm and minor " +
                    format_plain(r_minor) + " mm, not a lemon");
  }
  // Only an exact zero is refused. A positive major radius below the minor one, a torus that
  // crosses its own axis, is passed on as a Torus.
  if (r_major == 0) return xt_error("TORUS " + index_text(node) + " has major radius 0, which the format says is a sphere");
  return Surface{Surface::Torus{*frame, r_major, r_minor}};
}

// The columns of a net (column j = the j-th point of every row), each clamped along u.
Result<std::vector<std::vector<Vec4>>> clamp_rows(std::vector<std::vector<Vec4>> rows, std::int64_t degree,
                                                  const std::vector<double>& knots, std::vector<double>& clamped_knots) {
  // Serves both directions of a net: the caller passes rows with the v knots, or columns with the
  // u knots. The lines share one degree and knot vector, so the clamped knots of the last one are
  // kept for them all; with no lines, `clamped_knots` stays as it was.
  for (auto& row : rows) {
    auto clamped = clamp_bspline(degree, knots, std::move(row));
    if (!clamped) return std::move(clamped).error();
    row = std::move(clamped->points);
    clamped_knots = std::move(clamped->knots);
  }
  return rows;
}

}  // namespace

// Picks the form by the node's type name. Only OFFSET_SURF calls back into this function, one
// level deeper. A failure in a nested base, profile or section is handed up unchanged and fails
// the whole surface.
Result<Surface> read_surface(const TransmitFile& file, const Node& node, int depth) {
  if (depth > kMaxOffsetNesting) return xt_error("surfaces nest more than 8 deep");
  const std::string& type = node.type_name();
  if (type == "PLANE") {
    auto frame = read_frame(node, "pvec", "normal");
    if (!frame) return std::move(frame).error();
    return Surface{Surface::Plane{*frame}};
  }
  if (type == "CYLINDER" || type == "CONE") {
    auto frame = read_frame(node, "pvec", "axis");
    if (!frame) return std::move(frame).error();
    auto radius = read_length(node, "radius");
    if (!radius) return std::move(radius).error();
    if (type == "CYLINDER") return Surface{Surface::Cylinder{*frame, *radius}};
    // Sine and cosine are ratios, so they are read as plain reals and not through read_length like
    // the radius.
    auto sin = read_real(node, "sin_half_angle");
    if (!sin) return std::move(sin).error();
    auto cos = read_real(node, "cos_half_angle");
    if (!cos) return std::move(cos).error();
    return Surface{Surface::Cone{*frame, *radius, *sin, *cos}};
  }
  if (type == "SPHERE") {
    auto frame = read_frame(node, "centre", "axis");
    if (!frame) return std::move(frame).error();
    auto radius = read_length(node, "radius");
    if (!radius) return std::move(radius).error();
    return Surface{Surface::Sphere{*frame, *radius}};
  }
  if (type == "TORUS") return read_torus(node);
  if (type == "B_SURFACE") {
    const Node* nurbs = field_node(file, node, "nurbs");
    if (!nurbs) return xt_error("B_SURFACE " + index_text(node) + " has no NURBS_SURF");
    auto surface = read_nurbs_surface(file, *nurbs);
    if (!surface) return std::move(surface).error();
    return Surface{std::move(*surface)};
  }
  if (type == "OFFSET_SURF") {
    const Node* base_node = field_node(file, node, "surface");
    if (!base_node) return xt_error("OFFSET_SURF " + index_text(node) + " has no underlying surface");
    auto base = read_surface(file, *base_node, depth + 1);
    if (!base) return std::move(base).error();
    // The sense comes from the base's node, as the Surface decoded from it above is not given one.
    // Only '-' makes it false; a missing field or another character counts as forward.
    const bool base_sense = field_char(*base_node, "sense") != std::optional<std::uint8_t>('-');
    auto distance = read_length(node, "offset");
    if (!distance) return std::move(distance).error();
    return Surface{Surface::Offset{Owned<Surface>(std::move(*base)), base_sense, *distance}};
  }
  if (type == "SPUN_SURF") {
    const Node* profile_node = field_node(file, node, "profile");
    if (!profile_node) return xt_error("SPUN_SURF " + index_text(node) + " has no profile");
    auto profile = read_curve(file, *profile_node);
    if (!profile) return std::move(profile).error();
    auto base = read_point(node, "base");
    if (!base) return std::move(base).error();
    auto axis = read_direction(node, "axis");
    if (!axis) return std::move(axis).error();
    return Surface{Surface::Spun{std::move(*profile), *base, *axis}};
  }
  if (type == "SWEPT_SURF") {
    const Node* section_node = field_node(file, node, "section");
    if (!section_node) return xt_error("SWEPT_SURF " + index_text(node) + " has no section");
    auto section = read_curve(file, *section_node);
    if (!section) return std::move(section).error();
    auto sweep = read_direction(node, "sweep");
    if (!sweep) return std::move(sweep).error();
    return Surface{Surface::Swept{std::move(*section), *sweep}};
  }
  return xt_error("surface " + node_label(node) + " is a " + quoted_file_text(type) + ", which is not read yet");
}

// Cuts one flat vertex array into rows, clamps them along v, turns the net to clamp it along u,
// and turns it back. The net handed to NurbsSurface::create is therefore indexed by u first, then
// v.
Result<NurbsSurface> read_nurbs_surface(const TransmitFile& file, const Node& node) {
  const std::string label = "NURBS_SURF " + index_text(node);
  std::int64_t degrees[2] = {0, 0};
  const char* degree_fields[2] = {"u_degree", "v_degree"};
  for (int i = 0; i < 2; ++i) {
    const auto value = field_int(node, degree_fields[i]);
    if (!value || *value <= 0) {
      return xt_error(label + " has " + degree_fields[i] + " " + std::to_string(value.value_or(0)));
    }
    degrees[i] = *value;
  }
  // A missing or negative count becomes 0, so the casts to unsigned below get no negative number;
  // the checks on the net then deal with the zero.
  const auto positive = [&](const char* field) -> std::int64_t {
    const auto value = field_int(node, field);
    return value && *value > 0 ? *value : 0;
  };
  const std::int64_t nu = positive("n_u_vertices");
  const std::int64_t nv = positive("n_v_vertices");
  const std::int64_t dimension = positive("vertex_dim");
  const bool rational = field_logical(node, "rational").value_or(false);
  const Node* vertices_node = field_node(file, node, "bspline_vertices");
  if (!vertices_node) return xt_error(label + " has no vertices");
  const std::vector<double> values = field_real_array(*vertices_node, "vertices");

  std::span<const double> used = values;
  const auto nu_dim = checked_product(static_cast<std::uint64_t>(nu), static_cast<std::uint64_t>(dimension));
  const auto wanted = nu_dim ? checked_product(*nu_dim, static_cast<std::uint64_t>(nv)) : std::nullopt;
  // An array longer than the counts call for is cut to length: 4 by 3 vertices of dimension 3 use
  // the first 36 values. A shorter one, or a product that overflows, goes on uncut to the checks
  // that follow.
  if (wanted && *wanted != 0 && *wanted < values.size()) used = used.first(static_cast<std::size_t>(*wanted));
  auto points = read_control_points(used, dimension, rational, 1000.0);
  if (!points) return std::move(points).error();

  const auto net = checked_product(static_cast<std::uint64_t>(nu), static_cast<std::uint64_t>(nv));
  // This equality keeps the slicing below inside `points`. A zero `nv` needs its own test, since
  // an empty array would match it; a zero `nu` with no points gets through and is refused as
  // having no rows.
  if (nv == 0 || !net || *net != points->size()) {
    return xt_error(label + " has " + std::to_string(points->size()) + " vertices for a " + std::to_string(nu) +
                    " by " + std::to_string(nv) + " net");
  }
  std::vector<std::vector<Vec4>> rows(static_cast<std::size_t>(nu));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // v runs fastest in the file's order: with `nv` 3, row 2 takes points 6 to 8.
    const auto begin = points->begin() + static_cast<std::ptrdiff_t>(i * static_cast<std::size_t>(nv));
    rows[i].assign(begin, begin + static_cast<std::ptrdiff_t>(nv));
  }

  auto u_knots = read_knots(file, node, "n_u_knots", "u_knots", "u_knot_mult");
  if (!u_knots) return std::move(u_knots).error();
  auto v_knots = read_knots(file, node, "n_v_knots", "v_knots", "v_knot_mult");
  if (!v_knots) return std::move(v_knots).error();

  if (rows.empty()) return xt_error(label + " has no rows");
  std::vector<double> clamped_v;
  // Points along a row differ in v, hence the v degree and v knots here; the columns take those of
  // u.
  auto clamped_rows = clamp_rows(std::move(rows), degrees[1], *v_knots, clamped_v);
  if (!clamped_rows) return std::move(clamped_rows).error();
  if (clamped_rows->front().empty()) return xt_error(label + " has no columns");

  // Along u: the columns go through the same clamping, then back into rows.
  const std::size_t column_count = clamped_rows->front().size();
  std::vector<std::vector<Vec4>> columns(column_count);
  for (std::size_t j = 0; j < column_count; ++j) {
    columns[j].reserve(clamped_rows->size());
    for (const auto& row : *clamped_rows) columns[j].push_back(j < row.size() ? row[j] : Vec4{});
  }
  std::vector<double> clamped_u;
  auto clamped_columns = clamp_rows(std::move(columns), degrees[0], *u_knots, clamped_u);
  if (!clamped_columns) return std::move(clamped_columns).error();
  // Counted on a clamped column, not taken from `nu`, so it follows whatever length clamping
  // gives. The loop below relies on all columns having that length, as they share one knot vector.
  const std::size_t row_count = clamped_columns->front().size();
  std::vector<std::vector<Vec4>> out(row_count);
  for (std::size_t i = 0; i < row_count; ++i) {
    out[i].reserve(column_count);
    for (const auto& column : *clamped_columns) out[i].push_back(column[i]);
  }
  return NurbsSurface::create(static_cast<std::size_t>(degrees[0]), static_cast<std::size_t>(degrees[1]),
                              std::move(clamped_u), std::move(clamped_v), std::move(out));
}

// Turns a torus that crosses its axis into a spun surface whose profile is a rational quadratic
// arc ending on the axis at both ends. Major −3 with minor 5 is a lemon, major 3 with minor 5 an
// apple; a ring, or radii of equal size, is refused.
Result<Surface> crossing_torus_as_spun(const Frame& frame, double major, double minor) {
  const bool lemon = major < 0 && minor > -major;
  const bool apple = major > 0 && minor > major;
  if (!lemon && !apple) {
    return xt_error("major radius " + format_plain(major) + " mm and minor radius " + format_plain(minor) +
                    " mm are not a lemon or an apple");
  }
  // The arc of the minor circle on the outer side of the axis, from one crossing (angle θ) down
  // to the other (−θ): under a half turn for a lemon, in two pieces; over one for an apple, in
  // four, so no piece reaches a half turn.
  const double theta = std::acos(-major / minor);
  // For major −3, minor 5, θ = acos(0.6) ≈ 0.927 and each of two pieces spans 0.927 rad. For major
  // 3, θ = acos(−0.6) ≈ 2.214 and each of four spans 1.107 rad.
  const int pieces = lemon ? 2 : 4;
  // A lemon's centre falls on the far side of the axis. The arc still ends on it: −3 + 5 · 0.6 =
  // 0, at heights ±4.
  const Vec3 c = frame.origin + major * frame.x;
  const Vec3& x = frame.x;
  const Vec3& z = frame.z;
  const auto weighted = [](const Vec3& p, double w) { return Vec4{p.x * w, p.y * w, p.z * w, w}; };
  // The middle weight of a quadratic arc is the cosine of half its span. θ / pieces stays below
  // π/4 in both cases, so `w` stays above 0.7 and the division by it below is well conditioned.
  const double w = std::cos(theta / pieces);
  std::vector<Vec4> points;
  std::vector<double> knots = {0, 0, 0};
  for (int k = 0; k < pieces; ++k) {
    const double from = theta * (1 - 2.0 * k / pieces), middle = theta * (1 - (2.0 * k + 1) / pieces);
    points.push_back(weighted(c + minor * (std::cos(from) * x + std::sin(from) * z), 1.0));
    // The middle control point lies where the tangents at the piece's ends meet, `minor / w` from
    // the centre, outside the arc itself.
    points.push_back(weighted(c + (minor / w) * (std::cos(middle) * x + std::sin(middle) * z), w));
    // A double knot at degree 2 makes the curve pass through the point two pieces share. A lemon
    // gets 0, 0, 0, 0.5, 0.5, 1, 1, 1 for its five points.
    if (k > 0) knots.insert(knots.end(), 2, static_cast<double>(k) / pieces);
  }
  // Each piece adds only its start and middle, so the end of the last one is added here.
  points.push_back(weighted(c + minor * (std::cos(-theta) * x + std::sin(-theta) * z), 1.0));
  knots.insert(knots.end(), {1, 1, 1});
  auto profile = NurbsCurve::create(2, std::move(knots), std::move(points));
  if (!profile) return std::move(profile).error();
  return Surface{Surface::Spun{Curve{std::move(*profile)}, frame.origin, frame.z}};
}

// Decodes lazily, one surface a call. Indices out of range, without a node or with a surface that
// fails to decode are passed over and their errors dropped, so none means the list is used up, not
// that something failed.
std::optional<Surface> DecodedSurfaces::next() {
  while (position_ < indices_.size()) {
    // The position moves on before decoding, so an index that fails is not tried again.
    const std::int64_t index = indices_[position_++];
    if (index <= 0 || index > std::numeric_limits<std::uint32_t>::max()) continue;
    const Node* node = node_by_index(*file_, static_cast<std::uint32_t>(index));
    if (!node) continue;
    auto surface = read_surface(*file_, *node, 0);
    if (surface) return std::move(*surface);
  }
  return std::nullopt;
}

}  // namespace tessora::xt
