#include "geometry/projection_cells.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "base/number_format.hpp"
#include "geometry/constants.hpp"
#include "geometry/kernel_error.hpp"
#include "geometry/kept_structures.hpp"
#include "geometry/knots.hpp"
#include "geometry/surface.hpp"
#include "geometry/surface_lattice.hpp"

namespace tessora::geometry {
namespace {

// 1 + 4 · 2^-52: a merged sphere's radius is widened by this factor against rounding.
constexpr double kRadiusWidening = 1.0000000000000009;
// Gilbert's steps towards a cell hull's nearest point before its plane test gives up.
constexpr std::size_t kHullSteps = 12;

struct Sphere {
  Vec3 centre;
  double radius = 0;
};

// The span count and pieces per span of one direction, without building the list.
std::size_t cell_parameter_count(const std::vector<double>& knots, std::size_t degree, bool closed) {
  const std::size_t spans = interior_breakpoints(knots, degree).size() + 1;
  const std::size_t pieces = closed ? std::max<std::size_t>(4 * degree, 8) : std::max<std::size_t>(degree + 1, 3);
  std::size_t count;
  if (__builtin_mul_overflow(spans, pieces, &count) || count == std::numeric_limits<std::size_t>::max()) {
    return std::numeric_limits<std::size_t>::max();
  }
  return count + 1;
}

// a · b, or none when it overflows or passes the limit.
std::optional<std::size_t> product_within(std::size_t a, std::size_t b, std::size_t limit) {
  std::size_t product;
  if (__builtin_mul_overflow(a, b, &product) || product > limit) return std::nullopt;
  return product;
}

// The box over points projected on given axes, widened by a margin; none when a bound is not
// finite. NaN projections are passed over (an empty run leaves +∞ and −∞, which are not finite).
class BoxBounds {
 public:
  // `axes` as box_frame gives them: the third is the cross product of the first two.
  explicit BoxBounds(const std::array<Vec3, 3>& axes)
      : axes_(axes), box_{{axes[0], axes[1]}, {kInfinity, kInfinity, kInfinity}, {-kInfinity, -kInfinity, -kInfinity}} {}

  void add(const Vec3& p) {
    for (std::size_t k = 0; k < 3; ++k) take(k, axes_[k].dot(p));
  }
  // A projection that is not finite makes the box unusable (a merged node box must contain its
  // children, which a NaN-skipping minimum cannot promise).
  void add_strict(const Vec3& p) {
    for (std::size_t k = 0; k < 3; ++k) {
      const double projection = axes_[k].dot(p);
      if (!std::isfinite(projection)) strict_failed_ = true;
      take(k, projection);
    }
  }

  std::optional<CellBox> widened(double margin) const {
    if (strict_failed_) return std::nullopt;
    CellBox out = box_;
    for (std::size_t k = 0; k < 3; ++k) {
      out.low[k] = box_.low[k] - margin;
      out.high[k] = box_.high[k] + margin;
      if (!std::isfinite(out.low[k]) || !std::isfinite(out.high[k])) return std::nullopt;
    }
    return out;
  }

 private:
  // A NaN projection is passed over.
  void take(std::size_t k, double projection) {
    box_.low[k] = fmin_inline(box_.low[k], projection);
    box_.high[k] = fmax_inline(box_.high[k], projection);
  }

  std::array<Vec3, 3> axes_;
  CellBox box_;
  bool strict_failed_ = false;
};

// The sphere around a cell box, the margin counted once more.
Sphere cell_sphere(const CellBox& box, double resolution) {
  Vec3 centre;
  double squares = 0;
  const std::array<Vec3, 3> axes = box.frame();
  for (std::size_t k = 0; k < 3; ++k) {
    centre += axes[k] * ((box.low[k] + box.high[k]) / 2);
    const double half = (box.high[k] - box.low[k]) / 2;
    squares += half * half;
  }
  return {centre, std::sqrt(squares) + resolution};
}

// The smallest sphere around two spheres, widened against rounding.
Sphere merged_sphere(const Sphere& a, const Sphere& b) {
  const double gap = (b.centre - a.centre).length();
  Sphere out;
  if (a.radius >= b.radius + gap) {
    out = a;
  } else if (b.radius >= a.radius + gap) {
    out = b;
  } else {
    const double r = (b.radius + (a.radius + gap)) / 2;
    out = {a.centre + (b.centre - a.centre) * ((r - a.radius) / gap), r};
  }
  out.radius *= kRadiusWidening;
  return out;
}

// Appends the tree over rectangles of cells, children first.
class CellTreeBuilder {
 public:
  CellTreeBuilder(ProjectionCells& cells, const std::vector<Sphere>& cell_spheres)
      : cells_(cells), cell_spheres_(cell_spheres) {}

  // Over cell indices [c, d) in u and [e, f) in v; the result is the index of its root.
  std::uint32_t build_cell_tree(std::size_t c, std::size_t d, std::size_t e, std::size_t f) {
    const std::size_t columns = cells_.vs.size() - 1;
    if (d - c == 1 && f - e == 1) {
      const std::size_t cell = c * columns + e;
      const Sphere& s = cell_spheres_[cell];
      return append({s.centre, s.radius, kInnerNode, kInnerNode, static_cast<std::uint32_t>(cell)});
    }
    std::uint32_t first, second;
    if (d - c >= f - e) {
      const std::size_t m = (c + d) / 2;
      first = build_cell_tree(c, m, e, f);
      second = build_cell_tree(m, d, e, f);
    } else {
      const std::size_t m = (e + f) / 2;
      first = build_cell_tree(c, d, e, m);
      second = build_cell_tree(c, d, m, f);
    }
    cells_.node_boxes.push_back(node_box(c, d, e, f, first, second));
    const Sphere s = merged_sphere(sphere_of(first), sphere_of(second));
    const auto box = static_cast<std::uint32_t>(cells_.node_boxes.size() - 1);
    return append({s.centre, s.radius, first, second, kInnerNode, box});
  }

 private:
  const Vec3& node(std::size_t i, std::size_t j) const { return cells_.nodes[i * cells_.vs.size() + j]; }
  Sphere sphere_of(std::uint32_t index) const { return {cells_.tree[index].centre, cells_.tree[index].radius}; }

  std::uint32_t append(CellTreeNode n) {
    cells_.tree.push_back(n);
    return static_cast<std::uint32_t>(cells_.tree.size() - 1);
  }

  // A box framed by the rectangle's corner points around the corners of both children's boxes.
  CellBox node_box(std::size_t c, std::size_t d, std::size_t e, std::size_t f, std::uint32_t first,
                   std::uint32_t second) const {
    const Vec3 du = (node(d, e) - node(c, e)) + (node(d, f) - node(c, f));
    const Vec3 dv = (node(c, f) - node(c, e)) + (node(d, f) - node(d, e));
    const auto axes = box_frame(du, dv);
    if (!axes) return CellBox::unbounded();
    BoxBounds bounds(*axes);
    for (std::uint32_t child : {first, second}) {
      const CellBox::Corners corners(cells_.tree_box(child));
      for (unsigned which = 0; which < 8; ++which) bounds.add_strict(corners.corner(which));
    }
    return bounds.widened(cells_.node_margin).value_or(CellBox::unbounded());
  }

  ProjectionCells& cells_;
  const std::vector<Sphere>& cell_spheres_;
};

std::string triple_text(const std::array<double, 3>& values) {
  return "[" + format_debug(values[0]) + ", " + format_debug(values[1]) + ", " + format_debug(values[2]) + "]";
}

}  // namespace

// ---- records ----

CellBox CellBox::unbounded() {
  return {{Vec3{1, 0, 0}, Vec3{0, 1, 0}},
          {-kInfinity, -kInfinity, -kInfinity},
          {kInfinity, kInfinity, kInfinity}};
}

Vec3 CellBox::corner(unsigned which) const { return Corners(*this).corner(which); }

CellBox::Corners::Corners(const CellBox& box) {
  const std::array<Vec3, 3> axes = box.frame();
  for (std::size_t k = 0; k < 3; ++k) {
    terms[k][0] = axes[k] * box.low[k];
    terms[k][1] = axes[k] * box.high[k];
  }
}

Vec3 CellBox::Corners::corner(unsigned which) const {
  Vec3 p;
  for (std::size_t k = 0; k < 3; ++k) p += terms[k][(which >> k) & 1u];
  return p;
}

std::string CellBox::debug_text() const {
  return "CellBox { axes: [" + axes[0].debug_text() + ", " + axes[1].debug_text() + ", " + axis(2).debug_text() +
         "], low: " + triple_text(low) + ", high: " + triple_text(high) + " }";
}

std::string CellTreeNode::debug_text() const {
  const std::string children_text =
      is_leaf() ? "none" : "(" + std::to_string(first) + ", " + std::to_string(second) + ")";
  return "CellTreeNode { centre: " + centre.debug_text() + ", radius: " + format_debug(radius) +
         ", children: " + children_text + ", cell: " + std::to_string(cell) + ", box: " + std::to_string(box) + " }";
}

std::string ProjectionCells::debug_text() const {
  const auto box_text = [](const CellBox& b) { return b.debug_text(); };
  return "ProjectionCells { us: " + debug_list(us) + ", vs: " + debug_list(vs) +
         ", nodes: " + debug_list(nodes, [](const Vec3& p) { return p.debug_text(); }) +
         ", boxes: " + debug_list(boxes, box_text) +
         ", tree: " + debug_list(tree, [](const CellTreeNode& n) { return n.debug_text(); }) +
         ", node_boxes: " + debug_list(node_boxes, box_text) + ", node_margin: " + format_debug(node_margin) +
         ", scale: " + format_debug(scale) + ", resolution: " + format_debug(resolution) + " }";
}

// ---- pieces of the build ----

std::vector<double> cell_parameters(const std::vector<double>& knots, std::size_t degree, bool closed) {
  const double start = knots[degree];
  const double end = knots[knots.size() - degree - 1];
  std::vector<double> breaks = {start};
  const std::vector<double> interior = interior_breakpoints(knots, degree);
  breaks.insert(breaks.end(), interior.begin(), interior.end());
  breaks.push_back(end);
  const std::size_t pieces = closed ? std::max<std::size_t>(4 * degree, 8) : std::max<std::size_t>(degree + 1, 3);
  std::vector<double> out;
  out.reserve(pieces * (breaks.size() - 1) + 1);
  for (std::size_t s = 0; s + 1 < breaks.size(); ++s) {
    const double a = breaks[s], b = breaks[s + 1];
    for (std::size_t k = 0; k < pieces; ++k) out.push_back(a + (static_cast<double>(k) * (b - a)) / static_cast<double>(pieces));
  }
  out.push_back(end);
  return out;
}

std::vector<double> knots_to_insert(const std::vector<double>& knots, std::size_t degree,
                                    const std::vector<double>& parameters) {
  std::vector<double> insert;
  for (double t : parameters) {
    const auto [first, last] = std::equal_range(knots.begin(), knots.end(), t);
    const auto same = static_cast<std::size_t>(std::count_if(first, last, [t](double k) {
      return std::bit_cast<std::uint64_t>(k) == std::bit_cast<std::uint64_t>(t);
    }));
    for (std::size_t m = same; m < degree; ++m) insert.push_back(t);
  }
  return insert;
}

FlatNet FlatNet::of_rows(const std::vector<std::vector<Vec4>>& rows, std::size_t first_row, std::size_t last_row,
                        std::size_t first_column, std::size_t last_column) {
  FlatNet net;
  net.rows = last_row + 1 - first_row;
  net.width = last_column + 1 - first_column;
  net.entries.reserve(net.rows * net.width);
  for (std::size_t r = first_row; r <= last_row; ++r) {
    const auto& row = rows[r];
    net.entries.insert(net.entries.end(), row.begin() + static_cast<std::ptrdiff_t>(first_column),
                       row.begin() + static_cast<std::ptrdiff_t>(last_column + 1));
  }
  return net;
}

FlatNet FlatNet::transposed() const {
  FlatNet out;
  out.rows = width;
  out.width = rows;
  out.entries.resize(entries.size());
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < width; ++j) out.entries[j * rows + i] = entries[i * width + j];
  }
  return out;
}

void FlatNet::keep_rows(std::size_t first, std::size_t last) {
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>((last + 1) * width), entries.end());
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(first * width));
  rows = last + 1 - first;
}

void refine_control_net(FlatNet& net, std::vector<double>& knots, std::size_t degree,
                        const std::vector<double>& parameters) {
  std::vector<double> x = knots_to_insert(knots, degree, parameters);
  if (x.empty() || degree == 0 || net.rows == 0) return;
  std::sort(x.begin(), x.end());
  // Knot refinement (Piegl and Tiller, The NURBS Book, A5.4), each row one control point.
  using Index = std::ptrdiff_t;
  const std::vector<double>& u = knots;
  const std::size_t width = net.width;
  const Index p = static_cast<Index>(degree);
  const Index n = static_cast<Index>(net.rows) - 1;
  const Index m = n + p + 1;
  const Index r = static_cast<Index>(x.size()) - 1;
  const Index a = static_cast<Index>(find_span(knots, degree, x.front()));
  const Index b = static_cast<Index>(find_span(knots, degree, x.back())) + 1;
  FlatNet out;
  out.rows = static_cast<std::size_t>(n + r + 2);
  out.width = width;
  out.entries.resize(out.rows * width);
  std::vector<double> ubar(static_cast<std::size_t>(m + r + 2));
  const auto Q = [&](Index i) { return out.row(static_cast<std::size_t>(i)); };
  const auto P = [&](Index i) { return net.row(static_cast<std::size_t>(i)); };
  const auto copy_row = [width](const Vec4* from, Vec4* to) { std::copy_n(from, width, to); };
  const auto U = [&](Index i) { return u[static_cast<std::size_t>(i)]; };
  const auto X = [&](Index i) { return x[static_cast<std::size_t>(i)]; };
  const auto Ubar = [&](Index i) -> double& { return ubar[static_cast<std::size_t>(i)]; };
  for (Index j = 0; j <= a - p; ++j) copy_row(P(j), Q(j));
  for (Index j = b - 1; j <= n; ++j) copy_row(P(j), Q(j + r + 1));
  for (Index j = 0; j <= a; ++j) Ubar(j) = U(j);
  for (Index j = b + p; j <= m; ++j) Ubar(j + r + 1) = U(j);
  Index i = b + p - 1;
  Index k = b + p + r;
  for (Index j = r; j >= 0; --j) {
    while (X(j) <= U(i) && i > a) {
      copy_row(P(i - p - 1), Q(k - p - 1));
      Ubar(k) = U(i);
      --k;
      --i;
    }
    copy_row(Q(k - p), Q(k - p - 1));
    for (Index l = 1; l <= p; ++l) {
      const Index ind = k - p + l;
      double alpha = Ubar(k + l) - X(j);
      if (alpha == 0.0) {
        copy_row(Q(ind), Q(ind - 1));
      } else {
        alpha = alpha / (Ubar(k + l) - U(i - p + l));
        Vec4* target = Q(ind - 1);
        const Vec4* next = Q(ind);
        for (std::size_t c = 0; c < width; ++c) target[c] = alpha * target[c] + (1.0 - alpha) * next[c];
      }
    }
    Ubar(k) = X(j);
    --k;
  }
  net = std::move(out);
  knots = std::move(ubar);
}

std::pair<std::size_t, std::size_t> span_control_range(const std::vector<double>& knots, std::size_t degree,
                                                       std::size_t count, double t0, double t1) {
  if (knots.empty() || count == 0) return {0, 0};
  const auto at_or_below = static_cast<std::size_t>(std::upper_bound(knots.begin(), knots.end(), t0) - knots.begin());
  const auto below = static_cast<std::size_t>(std::lower_bound(knots.begin(), knots.end(), t1) - knots.begin());
  const std::size_t s0 = at_or_below == 0 ? 0 : at_or_below - 1;
  const std::size_t s1 = below == 0 ? 0 : below - 1;
  const std::size_t first = s0 >= degree ? s0 - degree : 0;
  const std::size_t last = std::max(s0, s1);
  return {std::min(first, count - 1), std::min(last, count - 1)};
}

Result<std::array<Vec3, 3>> box_frame(const Vec3& du, const Vec3& dv) {
  // v / |v| when |v|² > 0 and |v| is finite.
  const auto unit = [](const Vec3& v) -> std::optional<Vec3> {
    const double squared = v.length_squared();
    const double length = std::sqrt(squared);
    if (squared > 0 && std::isfinite(length)) return v / length;
    return std::nullopt;
  };
  const Vec3 a1 = unit(du).value_or(unit(dv).value_or(Vec3{1, 0, 0}));
  auto p = a1.any_perpendicular();
  if (!p) return std::move(p).error();
  const Vec3 n = unit(a1.cross(dv)).value_or(*p);
  const Vec3 a2 = unit(n.cross(a1)).value_or(*p);
  return std::array<Vec3, 3>{a1, a2, a1.cross(a2)};
}

double box_distance(const CellBox& box, const Vec3& query) {
  const std::array<Vec3, 3> axes = box.frame();
  double sum = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const double p = axes[k].dot(query);
    double e = 0;
    // Comparisons pass over NaN terms.
    if (box.low[k] - p > e) e = box.low[k] - p;
    if (p - box.high[k] > e) e = p - box.high[k];
    sum += e * e;
  }
  return std::sqrt(sum);
}

std::size_t ProjectionCells::cell_index_of(double u, double v) const {
  const auto index_in = [](const std::vector<double>& bounds, double t) {
    const auto at_or_below = static_cast<std::size_t>(std::upper_bound(bounds.begin(), bounds.end(), t) - bounds.begin());
    const std::size_t i = at_or_below == 0 ? 0 : at_or_below - 1;
    return std::min(i, bounds.size() - 2);
  };
  return index_in(us, u) * (vs.size() - 1) + index_in(vs, v);
}

namespace {

constexpr std::size_t kMaxSpanDegree = 7;
using SpanPoints = std::array<Vec4, kMaxSpanDegree + 1>;

// The Bézier points over [a, b] ⊂ span s of the p + 1 points that act on it: point k is the
// blossom at a (p − k times) and b (k times), by de Boor's steps, each a convex combination
// since a and b lie in the span. The steps' weights depend on the knots alone, so they are
// taken once for all the rows of a patch.
class SpanBlossom {
 public:
  SpanBlossom(const std::vector<double>& knots, std::size_t p, std::size_t s, double a, double b) : p_(p) {
    for (std::size_t k = 0; k <= p; ++k) {
      for (std::size_t r = 1; r <= p; ++r) {
        const double t = r + k <= p ? a : b;
        for (std::size_t i = r; i <= p; ++i) {
          const double lo = knots[s - p + i], hi = knots[s + 1 + i - r];
          alpha_[k][r - 1][i] = hi > lo ? (t - lo) / (hi - lo) : 0.0;
        }
      }
    }
  }

  // d[0] is point s − p.
  void apply(const SpanPoints& d, SpanPoints& out) const {
    for (std::size_t k = 0; k <= p_; ++k) {
      SpanPoints w = d;
      for (std::size_t r = 1; r <= p_; ++r) {
        for (std::size_t i = p_; i >= r; --i) {
          const double alpha = alpha_[k][r - 1][i];
          w[i] = (1.0 - alpha) * w[i - 1] + alpha * w[i];
        }
      }
      out[k] = w[p_];
    }
  }

 private:
  std::size_t p_;
  std::array<std::array<std::array<double, kMaxSpanDegree + 1>, kMaxSpanDegree>, kMaxSpanDegree + 1> alpha_;
};

}  // namespace

Result<std::vector<Vec3>> patch_hull(const NurbsSurface& surface, double u0, double u1, double v0, double v1) {
  TESSORA_TRY(surface.validate());
  // The spans [first, last] of one direction that meet [t0, t1]; their control points act there.
  const auto spans = [](const std::vector<double>& knots, std::size_t degree, std::size_t count, double t0, double t1) {
    const std::size_t first = find_span(knots, degree, t0);
    const auto above = static_cast<std::size_t>(std::lower_bound(knots.begin(), knots.end(), t1) - knots.begin());
    return std::pair{first, std::clamp(above == 0 ? 0 : above - 1, first, count - 1)};
  };
  const std::size_t p = surface.degree_u, q = surface.degree_v;
  const auto [su0, su1] = spans(surface.knots_u, p, surface.control_points.size(), u0, u1);
  const auto [sv0, sv1] = spans(surface.knots_v, q, surface.control_points.front().size(), v0, v1);
  if (su0 == su1 && sv0 == sv1 && p <= kMaxSpanDegree && q <= kMaxSpanDegree) {
    // One span each way (the common case): on the stack.
    std::array<SpanPoints, kMaxSpanDegree + 1> along_u;  // [v index][Bézier index in u]
    SpanPoints column, bezier;
    const SpanBlossom blossom_u(surface.knots_u, p, su0, u0, u1);
    const SpanBlossom blossom_v(surface.knots_v, q, sv0, v0, v1);
    for (std::size_t j = 0; j <= q; ++j) {
      for (std::size_t i = 0; i <= p; ++i) column[i] = surface.control_points[su0 - p + i][sv0 - q + j];
      blossom_u.apply(column, along_u[j]);
    }
    std::vector<Vec3> points;
    points.reserve((p + 1) * (q + 1));
    for (std::size_t k = 0; k <= p; ++k) {
      for (std::size_t j = 0; j <= q; ++j) column[j] = along_u[j][k];
      blossom_v.apply(column, bezier);
      for (std::size_t l = 0; l <= q; ++l) {
        auto point = project_homogeneous(bezier[l]);
        if (!point) return std::move(point).error();
        points.push_back(*point);
      }
    }
    return points;
  }
  // Refined along rows so that t0 and t1 are knots of full multiplicity, then cut to the rows
  // over [t0, t1].
  const auto refine = [](FlatNet& net, std::vector<double> knots, std::size_t degree, double t0, double t1) {
    refine_control_net(net, knots, degree, {t0, t1});
    const auto [first, last] = span_control_range(knots, degree, net.rows, t0, t1);
    net.keep_rows(first, last);
  };
  FlatNet net = FlatNet::of_rows(surface.control_points, su0 - p, su1, sv0 - q, sv1);
  const auto knots_of = [](const std::vector<double>& knots, std::size_t degree, std::size_t s0, std::size_t s1) {
    return std::vector<double>(knots.begin() + static_cast<std::ptrdiff_t>(s0 - degree),
                               knots.begin() + static_cast<std::ptrdiff_t>(s1 + degree + 2));
  };
  refine(net, knots_of(surface.knots_u, p, su0, su1), p, u0, u1);
  net = net.transposed();
  refine(net, knots_of(surface.knots_v, q, sv0, sv1), q, v0, v1);
  // The net is indexed [v][u] now; the points go out u-major as on the stack path.
  std::vector<Vec3> points;
  points.reserve(net.entries.size());
  for (std::size_t k = 0; k < net.width; ++k) {
    for (std::size_t row = 0; row < net.rows; ++row) {
      auto point = project_homogeneous(net.entries[row * net.width + k]);
      if (!point) return std::move(point).error();
      points.push_back(*point);
    }
  }
  return points;
}

bool hull_beyond(const std::vector<Vec3>& points, const Vec3& query, double threshold) {
  if (points.empty()) return false;
  // The point with the least (P − Q) · e, and that least value.
  const auto lowest = [&](const Vec3& e) {
    std::pair<double, const Vec3*> low{(points[0] - query).dot(e), &points[0]};
    for (const Vec3& p : points) {
      const double t = (p - query).dot(e);
      if (t < low.first) low = {t, &p};
    }
    return low;
  };
  const Vec3* nearest = &points[0];
  for (const Vec3& p : points) {
    if ((p - query).length_squared() < (*nearest - query).length_squared()) nearest = &p;
  }
  Vec3 x = *nearest;  // a point of the hull; |x − Q| bounds the hull's distance above
  for (std::size_t step = 0; step < kHullSteps; ++step) {
    const Vec3 offset = x - query;
    const double length = offset.length();
    if (!(length >= threshold)) return false;  // the hull reaches nearer (or NaN)
    const Vec3 e = offset / length;
    const auto [bound, vertex] = lowest(e);
    if (bound >= threshold) return true;
    // The nearest point to Q on the segment from x to that point.
    const Vec3 along = *vertex - x;
    const double span = along.length_squared();
    if (!(span > 0)) return false;
    const double t = std::clamp(-offset.dot(along) / span, 0.0, 1.0);
    x = x + along * t;
  }
  return false;
}

// ---- the build ----

Result<std::optional<ProjectionCells>> ProjectionCells::build(const NurbsSurface& surface, std::size_t strip_bytes) {
  auto closed = surface.closed_flags();
  if (!closed) return std::move(closed).error();
  const std::size_t count_u = cell_parameter_count(surface.knots_u, surface.degree_u, closed->first);
  const std::size_t count_v = cell_parameter_count(surface.knots_v, surface.degree_v, closed->second);
  if (count_u < 2 || count_v < 2) return std::optional<ProjectionCells>{};
  // Counted before anything is allocated.
  const auto cell_count = product_within(count_u - 1, count_v - 1, kMaxProjectionCells);
  if (!cell_count) return std::optional<ProjectionCells>{};

  ProjectionCells cells;
  cells.us = cell_parameters(surface.knots_u, surface.degree_u, closed->first);
  cells.vs = cell_parameters(surface.knots_v, surface.degree_v, closed->second);

  double scale = 0;
  for (const auto& row : surface.control_points) {
    for (const Vec4& p : row) {
      if (std::fabs(p.w) <= 1e-12) return kernel_error(kZeroWeightPoint);
      scale = std::fmax(scale, std::fabs(p.x / p.w));
      scale = std::fmax(scale, std::fabs(p.y / p.w));
      scale = std::fmax(scale, std::fabs(p.z / p.w));
    }
  }

  const std::size_t rows = surface.control_points.size();
  const std::size_t columns = rows == 0 ? 0 : surface.control_points.front().size();
  const std::size_t refined_rows = rows + knots_to_insert(surface.knots_u, surface.degree_u, cells.us).size();
  const std::size_t refined_columns = columns + knots_to_insert(surface.knots_v, surface.degree_v, cells.vs).size();
  if (!product_within(refined_rows, refined_columns, kMaxRefinedControlPoints)) return std::optional<ProjectionCells>{};

  // Bézier decomposition: the whole net refined along u; then along v a strip of its rows at a
  // time, each strip transposed, refined and projected on its own. The refinement blends rows
  // entry by entry, so a strip's points have the bits the whole net would give them, and only a
  // strip of the net refined both ways is held at once.
  if (rows == 0 || columns == 0) return std::optional<ProjectionCells>{};
  std::vector<double> knots_u = surface.knots_u;
  FlatNet net = FlatNet::of_rows(surface.control_points, 0, rows - 1, 0, columns - 1);
  refine_control_net(net, knots_u, surface.degree_u, cells.us);
  const std::size_t nu = net.rows;
  // The v knots and count the refinement along v gives, from a net of no width.
  std::vector<double> knots_v = surface.knots_v;
  FlatNet no_width{{}, columns, 0};
  refine_control_net(no_width, knots_v, surface.degree_v, cells.vs);
  const std::size_t nv = no_width.rows;

  const double resolution =
      static_cast<double>((surface.degree_u + 1) * (surface.degree_v + 1)) * 0x1p-52 * scale;
  const std::size_t cell_rows = cells.us.size() - 1;
  const std::size_t cell_columns = cells.vs.size() - 1;
  std::vector<std::pair<std::size_t, std::size_t>> u_ranges(cell_rows);
  for (std::size_t i = 0; i < cell_rows; ++i) {
    u_ranges[i] = span_control_range(knots_u, surface.degree_u, nu, cells.us[i], cells.us[i + 1]);
  }
  std::vector<std::pair<std::size_t, std::size_t>> v_ranges(cell_columns);
  for (std::size_t j = 0; j < cell_columns; ++j) {
    v_ranges[j] = span_control_range(knots_v, surface.degree_v, nv, cells.vs[j], cells.vs[j + 1]);
  }

  std::vector<Sphere> spheres;
  spheres.reserve(*cell_count);
  cells.boxes.reserve(*cell_count);
  // The first cell that ends the build waits until every point is projected: a point that does
  // not project fails the build before any cell does, as when the whole net was projected first.
  std::optional<Error> frame_error;
  bool unbounded = false;
  // A row of the net in the strip: its entries as refined along u, along v, and projected.
  const std::size_t row_bytes = columns * sizeof(Vec4) + nv * (sizeof(Vec4) + sizeof(Vec3));
  const std::size_t strip_rows = std::max<std::size_t>(1, strip_bytes / row_bytes);
  FlatNet strip;
  std::vector<Vec3> points;  // the strip's point (iu, iv) at (iu − first) · nv + iv
  std::size_t next_row = 0;  // the first row of the net not projected yet
  for (std::size_t i0 = 0; i0 < cell_rows;) {
    // Cell rows [i0, i1) on the net's rows [first, last], at least one cell row a strip.
    std::size_t first = std::min(next_row, u_ranges[i0].first);
    std::size_t last = u_ranges[i0].second;
    std::size_t i1 = i0 + 1;
    for (; i1 < cell_rows; ++i1) {
      const std::size_t wider_first = std::min(first, u_ranges[i1].first);
      const std::size_t wider_last = std::max(last, u_ranges[i1].second);
      if (wider_last + 1 - wider_first > strip_rows) break;
      first = wider_first;
      last = wider_last;
    }
    if (i1 == cell_rows) last = nu - 1;
    next_row = std::max(next_row, last + 1);

    const std::size_t width = last + 1 - first;
    strip.rows = columns;
    strip.width = width;
    strip.entries.resize(columns * width);
    for (std::size_t iu = first; iu <= last; ++iu) {
      const Vec4* row = net.row(iu);
      for (std::size_t iv = 0; iv < columns; ++iv) strip.entries[iv * width + (iu - first)] = row[iv];
    }
    std::vector<double> strip_knots = surface.knots_v;
    refine_control_net(strip, strip_knots, surface.degree_v, cells.vs);
    points.resize(width * nv);
    for (std::size_t iv = 0; iv < nv; ++iv) {
      const Vec4* row = strip.row(iv);
      for (std::size_t k = 0; k < width; ++k) {
        auto p = project_homogeneous(row[k]);
        if (!p) return std::move(p).error();
        points[k * nv + iv] = *p;
      }
    }

    const auto at = [&](std::size_t iu, std::size_t iv) -> const Vec3& { return points[(iu - first) * nv + iv]; };
    for (std::size_t i = i0; i < i1 && !frame_error && !unbounded; ++i) {
      const auto [u_first, u_last] = u_ranges[i];
      for (std::size_t j = 0; j < cell_columns; ++j) {
        const auto [v_first, v_last] = v_ranges[j];
        const Vec3 du = (at(u_last, v_first) - at(u_first, v_first)) + (at(u_last, v_last) - at(u_first, v_last));
        const Vec3 dv = (at(u_first, v_last) - at(u_first, v_first)) + (at(u_last, v_last) - at(u_last, v_first));
        auto axes = box_frame(du, dv);
        if (!axes) {
          frame_error = std::move(axes).error();
          break;
        }
        BoxBounds bounds(*axes);
        for (std::size_t iu = u_first; iu <= u_last; ++iu) {
          for (std::size_t iv = v_first; iv <= v_last; ++iv) bounds.add(at(iu, iv));
        }
        const auto box = bounds.widened(resolution);
        if (!box) {
          unbounded = true;
          break;
        }
        spheres.push_back(cell_sphere(*box, resolution));
        cells.boxes.push_back(*box);
      }
    }
    i0 = i1;
  }
  net = {};
  strip = {};
  points = {};

  cells.nodes.resize(cells.us.size() * cells.vs.size());
  TESSORA_TRY(surface_lattice_points(surface, cells.us, cells.vs, cells.nodes));
  if (frame_error) return std::move(*frame_error);
  if (unbounded) return std::optional<ProjectionCells>{};

  cells.node_margin = 1e-9 * scale;
  cells.scale = scale;
  cells.resolution = resolution;
  cells.tree.reserve(2 * *cell_count);
  cells.node_boxes.reserve(*cell_count);
  CellTreeBuilder(cells, spheres).build_cell_tree(0, cells.us.size() - 1, 0, cells.vs.size() - 1);
  if (!(cells.node_margin > 0 && std::isfinite(cells.node_margin))) cells.node_boxes = {};
  return std::optional<ProjectionCells>(std::move(cells));
}

Result<const ProjectionCells*> projection_cells(const NurbsSurface& surface) {
  return fill_shared(surface, surface.projection_cells, &KeptStructures::cells,
                     [&]() -> Result<std::shared_ptr<const ProjectionCells>> {
                       auto built = ProjectionCells::build(surface);
                       if (!built) return std::move(built).error();
                       if (!*built) return std::shared_ptr<const ProjectionCells>{};
                       return std::make_shared<const ProjectionCells>(std::move(**built));
                     });
}

}  // namespace tessora::geometry
