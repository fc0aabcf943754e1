#include "geometry/smooth_joins.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tessora::geometry {
namespace {

// How far a removed join point may lie from where the smooth net puts it, relative to the net's
// size (at least 1 mm).
constexpr double kJoinResidual = 1e-7;
// A join's parameter share closer to 0 or 1 than this crowds its knots together.
constexpr double kLeastShare = 1e-3;

// The maps of the pieces: piece k's weights are multiplied by c[k]^i (i along the piece), and the
// share of the piece after join k in the two pieces' span is `after[k]`: a smooth net has the
// join's point at after·A + (1 − after)·B, A and B its neighbours.
struct Maps {
  std::vector<double> c;
  std::vector<double> after;
  double margin = 0;  // the smallest share or its complement
};

// What a join asks of the maps: the weights either side relative to the join's and where the join
// divides the chord between its neighbours.
struct Join {
  double weight_before = 0, weight_after = 0;  // the join's weight over its neighbours'
  double at = 0;                                // |J − A| / |B − A|
};

// The maps that follow from the first join's share: at join k the share of the piece after it is
// (1 − at)·weight_before·c[k], and then c[k + 1] = at·weight_after / (1 − that share).
std::optional<Maps> maps_from(const std::vector<Join>& joins, double first_share) {
  Maps maps;
  double c = first_share / ((1 - joins[0].at) * joins[0].weight_before);
  maps.margin = 1;
  for (const Join& join : joins) {
    const double share = (1 - join.at) * join.weight_before * c;
    if (!(share > kLeastShare && share < 1 - kLeastShare)) return std::nullopt;
    maps.c.push_back(c);
    maps.after.push_back(share);
    maps.margin = std::min({maps.margin, share, 1 - share});
    c = join.at * join.weight_after / (1 - share);
  }
  maps.c.push_back(c);
  return maps;
}

std::optional<Join> join_of(const Vec4& a, const Vec4& j, const Vec4& b) {
  if (!(a.w > 0 && j.w > 0 && b.w > 0)) return std::nullopt;
  const Vec3 pa = (1 / a.w) * a.xyz(), pj = (1 / j.w) * j.xyz(), pb = (1 / b.w) * b.xyz();
  const double chord = (pb - pa).length();
  if (!(chord > 0)) return std::nullopt;
  const double at = (pj - pa).length() / chord;
  if (!(at > 0 && at < 1)) return std::nullopt;
  return Join{j.w / a.w, j.w / b.w, at};
}

double length4(const Vec4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z + v.w * v.w); }

// The lines of the net along the direction: line j holds point j of every row (along u), or row
// j itself (along v).
std::vector<std::vector<Vec4>> lines_of(const NurbsSurface& s, bool along_u) {
  if (!along_u) return s.control_points;
  return control_columns(s);
}

// The surface with new knots and lines along the direction, the other direction as it was.
std::optional<NurbsSurface> surface_of_lines(const NurbsSurface& surface, bool along_u, std::vector<double> knots,
                                             std::vector<std::vector<Vec4>> lines) {
  std::vector<std::vector<Vec4>> rows;
  if (along_u) {
    rows.assign(lines.front().size(), {});
    for (const auto& column : lines) {
      for (std::size_t i = 0; i < column.size(); ++i) rows[i].push_back(column[i]);
    }
  } else {
    rows = std::move(lines);
  }
  auto out = NurbsSurface::create(surface.degree_u, surface.degree_v, along_u ? std::move(knots) : surface.knots_u,
                                  along_u ? surface.knots_v : std::move(knots), std::move(rows));
  if (!out) return std::nullopt;
  return std::move(*out);
}

Vec4 difference(const Vec4& a, const Vec4& b) { return a + (-1.0) * b; }

// One stand of the knot at index r, the last of a run of `stands` (at most degree + 1), taken
// from every line, when no line's curve moves farther than `tolerance` (the bound on the
// homogeneous points that keeps the rational curve within it); false, and nothing changed,
// otherwise. The removal of one knot from a B-spline curve as The NURBS Book sets it out.
bool remove_knot_once(KnotLines& given, std::size_t r, std::size_t stands, double tolerance) {
  const auto p = static_cast<std::ptrdiff_t>(given.degree);
  const auto& U = given.knots;
  const double u = U[r];
  const auto first = static_cast<std::ptrdiff_t>(r) - p, last = static_cast<std::ptrdiff_t>(r - stands);
  const std::ptrdiff_t off = first - 1;
  if (off < 0 || last + 1 < first) return false;
  std::vector<std::vector<Vec4>> lines = given.lines;
  std::vector<Vec4> temp(static_cast<std::size_t>(last + 2 - off));
  const auto at = [](std::vector<Vec4>& v, std::ptrdiff_t i) -> Vec4& { return v[static_cast<std::size_t>(i)]; };
  const auto share = [&](std::ptrdiff_t i) {
    return (u - U[static_cast<std::size_t>(i)]) / (U[static_cast<std::size_t>(i + p + 1)] - U[static_cast<std::size_t>(i)]);
  };
  for (auto& line : lines) {
    // A polynomial line moves as far as its points; a rational one no farther than its homogeneous
    // points move, scaled by its least weight over its reach.
    double least_weight = INFINITY, reach = 0;
    bool rational = false;
    for (const Vec4& q : line) {
      least_weight = std::min(least_weight, q.w);
      reach = std::max({reach, std::fabs(q.x / q.w), std::fabs(q.y / q.w), std::fabs(q.z / q.w)});
      rational = rational || q.w != 1;
    }
    const double bound = rational ? tolerance * least_weight / (1 + reach) : tolerance;
    at(temp, 0) = at(line, off);
    at(temp, last + 1 - off) = at(line, last + 1);
    std::ptrdiff_t i = first, j = last, ii = 1, jj = last - off;
    while (j > i) {
      const double ai = share(i), aj = share(j);
      at(temp, ii) = (1 / ai) * difference(at(line, i), (1 - ai) * at(temp, ii - 1));
      at(temp, jj) = (1 / (1 - aj)) * difference(at(line, j), aj * at(temp, jj + 1));
      ++i, ++ii, --j, --jj;
    }
    const double miss = j < i ? length4(difference(at(temp, ii - 1), at(temp, jj + 1)))
                              : length4(difference(at(line, i), share(i) * at(temp, ii + 1) + (1 - share(i)) * at(temp, ii - 1)));
    if (!(miss <= bound)) return false;
    for (i = first, j = last; j > i; ++i, --j) {
      at(line, i) = at(temp, i - off);
      at(line, j) = at(temp, j - off);
    }
    line.erase(line.begin() + (2 * static_cast<std::ptrdiff_t>(r) - static_cast<std::ptrdiff_t>(stands) - p) / 2);
  }
  given.lines = std::move(lines);
  given.knots.erase(given.knots.begin() + static_cast<std::ptrdiff_t>(r));
  return true;
}

// The ratio of the lines' speeds after and before the join whose knot run of `degree` stands
// starts at index q and ends before e, taken on the line whose slower side is fastest; none when
// no line moves on both sides.
std::optional<double> speed_ratio(const KnotLines& given, std::size_t q, std::size_t e) {
  const auto& U = given.knots;
  double best = 0, ratio = 0;
  for (const auto& line : given.lines) {
    const double before = length4(difference(line[q - 1], line[q - 2])) / (U[q] - U[q - 1]);
    const double after = length4(difference(line[q], line[q - 1])) / (U[e] - U[q]);
    if (std::min(before, after) > best) {
      best = std::min(before, after);
      ratio = after / before;
    }
  }
  if (!(best > 0 && std::isfinite(ratio))) return std::nullopt;
  return ratio;
}

}  // namespace

std::optional<double> first_full_knot(const std::vector<double>& knots, std::size_t degree) {
  if (degree < 1 || knots.size() < 2 * degree + 2) return std::nullopt;
  const double lo = knots[degree], hi = knots[knots.size() - 1 - degree];
  for (std::size_t q = 0, e = 0; q < knots.size(); q = e) {
    while (e < knots.size() && knots[e] == knots[q]) ++e;
    if (knots[q] > lo && knots[q] < hi && e - q >= degree) return knots[q];
  }
  return std::nullopt;
}

std::optional<KnotLines> remove_smooth_joins(const KnotLines& given, double tolerance) {
  const std::size_t p = given.degree;
  const std::size_t m = given.knots.size();
  if (p < 1 || given.lines.empty() || m < 2 * p + 2) return std::nullopt;
  for (const auto& line : given.lines) {
    if (line.size() + p + 1 != m) return std::nullopt;
  }
  if (!validate_knots(given.knots, p)) return std::nullopt;
  const double lo = given.knots[p], hi = given.knots[m - 1 - p];
  KnotLines out = given;
  bool removed = false, stretched = false;
  std::size_t q = p + 1;
  while (q + p + 1 < out.knots.size()) {
    auto& U = out.knots;
    std::size_t e = q;
    while (e < U.size() && U[e] == U[q]) ++e;
    if (e + p >= U.size()) break;  // the run reaches the last knots
    const std::size_t stands = e - q;
    if (!(U[q] > lo && U[q] < hi) || stands < p || stands > p + 1) {
      q = e;
      continue;
    }
    KnotLines tried = out;
    bool stretch = false;
    if (stands == p) {
      // Give the pieces after the join the speed of those before it.
      const auto ratio = speed_ratio(out, q, e);
      if (ratio && std::fabs(*ratio - 1) > 1e-12) {
        for (std::size_t i = e; i < tried.knots.size(); ++i) tried.knots[i] = U[q] + *ratio * (tried.knots[i] - U[q]);
        stretch = true;
      }
    }
    if (remove_knot_once(tried, e - 1, stands, tolerance)) {
      out = std::move(tried);
      removed = true;
      stretched = stretched || stretch;
      continue;  // the same run, one stand fewer
    }
    q = e;
  }
  if (!removed) return std::nullopt;
  if (stretched) {
    auto& U = out.knots;
    const double end = U[U.size() - 1 - p];
    for (double& k : U) k = lo + (k - lo) * ((hi - lo) / (end - lo));
    std::fill(U.begin(), U.begin() + static_cast<std::ptrdiff_t>(p + 1), lo);
    std::fill(U.end() - static_cast<std::ptrdiff_t>(p + 1), U.end(), hi);
  }
  return out;
}

std::optional<NurbsCurve> smooth_curve_joins(const NurbsCurve& curve, double tolerance) {
  if (!curve.validate() || !first_full_knot(curve.knots, curve.degree)) return std::nullopt;
  auto smooth = remove_smooth_joins({curve.degree, curve.knots, {curve.control_points}}, tolerance);
  if (!smooth) return std::nullopt;
  auto out = NurbsCurve::create(curve.degree, std::move(smooth->knots), std::move(smooth->lines.front()));
  if (!out) return std::nullopt;
  return std::move(*out);
}

std::optional<NurbsSurface> smooth_surface_joins(const NurbsSurface& surface, bool along_u, double tolerance) {
  if (!surface.validate() ||
      !first_full_knot(along_u ? surface.knots_u : surface.knots_v, along_u ? surface.degree_u : surface.degree_v)) {
    return std::nullopt;
  }
  auto smooth = remove_smooth_joins(
      {along_u ? surface.degree_u : surface.degree_v, along_u ? surface.knots_u : surface.knots_v, lines_of(surface, along_u)},
      tolerance);
  if (!smooth) return std::nullopt;
  return surface_of_lines(surface, along_u, std::move(smooth->knots), std::move(smooth->lines));
}

std::optional<NurbsSurface> smooth_rational_joins(const NurbsSurface& surface, bool along_u) {
  if (!surface.validate()) return std::nullopt;
  const std::size_t p = along_u ? surface.degree_u : surface.degree_v;
  const std::vector<double>& knots = along_u ? surface.knots_u : surface.knots_v;
  if (p < 2 || knots.size() < 2 * (p + 1)) return std::nullopt;
  // Bézier pieces only: the ends clamped, every interior knot p times.
  if (knots[p] != knots.front() || knots[knots.size() - 1 - p] != knots.back()) return std::nullopt;
  std::vector<double> breaks = {knots[0]};
  for (std::size_t i = p + 1; i + p + 1 < knots.size(); i += p) {
    if (!std::all_of(knots.begin() + static_cast<std::ptrdiff_t>(i), knots.begin() + static_cast<std::ptrdiff_t>(i + p),
                     [&](double k) { return k == knots[i]; }) ||
        knots[i + p] == knots[i]) {
      return std::nullopt;
    }
    breaks.push_back(knots[i]);
  }
  breaks.push_back(knots.back());
  const std::size_t pieces = breaks.size() - 1;
  if (pieces < 2 || knots.size() != (pieces + 1) * p + 2) return std::nullopt;
  std::vector<std::vector<Vec4>> lines = lines_of(surface, along_u);
  if (lines.empty() || lines.front().size() != pieces * p + 1) return std::nullopt;

  // The joins along the line whose chords are longest ask for the maps; every line must be
  // smooth with them.
  std::size_t reference = 0;
  double longest = -1;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    double shortest = INFINITY;
    for (std::size_t k = 1; k < pieces; ++k) {
      const auto a = lines[j][k * p - 1].to_point(), b = lines[j][k * p + 1].to_point();
      shortest = a && b ? std::min(shortest, (*b - *a).length()) : 0;
    }
    if (shortest > longest) {
      longest = shortest;
      reference = j;
    }
  }
  std::vector<Join> joins;
  for (std::size_t k = 1; k < pieces; ++k) {
    const auto& line = lines[reference];
    const auto join = join_of(line[k * p - 1], line[k * p], line[k * p + 1]);
    if (!join) return std::nullopt;
    joins.push_back(*join);
  }
  // Keep the knots where they are when the first join's share allows it; otherwise the share
  // that leaves every join the widest margin.
  std::optional<Maps> maps = maps_from(joins, (breaks[2] - breaks[1]) / (breaks[2] - breaks[0]));
  if (!maps) {
    for (int i = 1; i < 256; ++i) {
      auto tried = maps_from(joins, i / 256.0);
      if (tried && (!maps || tried->margin > maps->margin)) maps = std::move(tried);
    }
  }
  if (!maps) return std::nullopt;

  // The pieces' spans from the shares, scaled to the domain.
  std::vector<double> spans = {1};
  for (std::size_t k = 0; k + 1 < pieces; ++k) spans.push_back(spans.back() * maps->after[k] / (1 - maps->after[k]));
  double total = 0;
  for (const double s : spans) total += s;
  const double a = knots.front(), b = knots.back();
  std::vector<double> new_knots(p + 1, a);
  double at = a;
  for (std::size_t k = 0; k + 1 < pieces; ++k) {
    at += (b - a) * spans[k] / total;
    new_knots.insert(new_knots.end(), p - 1, at);
  }
  new_knots.insert(new_knots.end(), p + 1, b);
  for (std::size_t k = 1; k + 1 < new_knots.size(); ++k) {
    if (!(new_knots[k] >= new_knots[k - 1])) return std::nullopt;
  }

  // Each piece's weights times c^i, then scaled by the product of the maps before it so that it
  // meets the piece before; the join's point is dropped where it lies on the chord between its
  // neighbours as the spans either side put it.
  const double size = std::max(1.0, surface.max_abs_control_coordinate());
  for (auto& line : lines) {
    std::vector<Vec4> smooth = {line[0]};
    double scale = 1;
    for (std::size_t k = 0; k < pieces; ++k) {
      double power = 1;
      for (std::size_t i = 1; i <= p; ++i) {
        power *= maps->c[k];
        smooth.push_back((scale * power) * line[k * p + i]);
      }
      scale *= power;
    }
    std::vector<Vec4> kept;
    for (std::size_t i = 0; i < smooth.size(); ++i) {
      const std::size_t k = i / p;
      if (i % p == 0 && k > 0 && k < pieces) {
        const double share = maps->after[k - 1];
        const Vec4 on_chord = share * smooth[i - 1] + (1 - share) * smooth[i + 1];
        const Vec4 miss = on_chord + (-1.0) * smooth[i];
        if (!(length4(miss) <= kJoinResidual * size * smooth[i].w)) return std::nullopt;
        continue;
      }
      kept.push_back(smooth[i]);
    }
    line = std::move(kept);
  }

  return surface_of_lines(surface, along_u, std::move(new_knots), std::move(lines));
}

}  // namespace tessora::geometry
