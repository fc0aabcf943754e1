#include "band_fixtures.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "shared_helpers.hpp"
#include "xt/decode.hpp"

namespace tessora::xt::testing {
namespace {

using geometry::NurbsCurve;
using geometry::Vec4;
using Cover = BandPrism::Cover;

constexpr double kRunOn = 2;  // of a net beyond the prism's ends

NurbsCurve made(std::size_t degree, std::vector<double> knots, std::vector<Vec4> points) {
  auto curve = NurbsCurve::create(degree, std::move(knots), std::move(points));
  if (!curve) throw std::invalid_argument(curve.error().message());
  return std::move(*curve);
}

// A section as the file stores it (periodic ones unclamped, never evaluated as such), and the same
// curve clamped, which is evaluated.
struct Section {
  NurbsCurve stored;
  NurbsCurve curve;
};
Section section_of(std::size_t degree, std::vector<double> knots, std::vector<Vec4> points) {
  auto clamped = clamp_bspline(static_cast<std::int64_t>(degree), knots, points);
  if (!clamped) throw std::invalid_argument(clamped.error().message());
  return {NurbsCurve{degree, std::move(knots), std::move(points)}, made(degree, clamped->knots, clamped->points)};
}

// The sections' centres, off the origin, so that an integral about the origin (the per-face
// readings') meets their waves unevenly, as one about a point off the axis does.
const Vec3 kBandCentre{15, 10, 0};

// The band's section in z = 0: periodic, its knots from −degree to spans + degree and its first
// points again at its end, or clamped over [0, spans] with its last point its first.
Section band_section(const BandPrism& band) {
  const int n = band.spans, d = band.degree;
  const auto point = [&](double theta) {
    const double r = 10 * (1 + band.depth * std::cos(band.lobes * theta));
    const double w = band.rational ? 1 + 0.4 * std::sin(3 * theta) : 1;
    const double x = kBandCentre.x + r * std::cos(theta), y = kBandCentre.y + (band.inward ? -1 : 1) * r * std::sin(theta);
    return Vec4{w * x, w * y, 0, w};
  };
  std::vector<Vec4> points;
  std::vector<double> knots;
  if (band.periodic) {
    for (int j = 0; j < n + d; ++j) points.push_back(point(2 * kPi * (j % n) / n));
    for (int k = -d; k <= n + d; ++k) knots.push_back(k);
  } else {
    for (int j = 0; j < n + d; ++j) points.push_back(point(2 * kPi * j / (n + d - 1)));
    points.back() = points.front();
    knots.assign(d + 1, 0);
    for (int k = 1; k < n; ++k) knots.push_back(k);
    knots.insert(knots.end(), d + 1, n);
  }
  return section_of(d, std::move(knots), std::move(points));
}

// The curve moved up by z, as stored.
NurbsCurve raised(NurbsCurve curve, double z) {
  for (Vec4& h : curve.control_points) h.z += h.w * z;
  return curve;
}

Vec3 at(const NurbsCurve& curve, double t, double z) { return *curve.point_at(t) + Vec3{0, 0, z}; }

// The area inside a closed curve in z = 0, by the shoelace rule over 20000 of its points.
double area_inside(const NurbsCurve& curve) {
  const auto [t0, t1] = *curve.domain();
  const int steps = 20000;
  double twice = 0;
  for (int i = 0; i < steps; ++i) {
    const Vec3 a = *curve.point_at(t0 + (t1 - t0) * i / steps), b = *curve.point_at(t0 + (t1 - t0) * (i + 1) / steps);
    twice += a.x * b.y - b.x * a.y;
  }
  return std::fabs(twice / 2);
}

// The net's direction up the side, from z0 to z1: a clamped uniform knot vector and the heights of
// its control points at their Greville abscissae, so that the height runs linearly with it.
struct Up {
  BsplineData data;
  std::vector<double> heights;
};
Up up_the_side(int degree, int spans, double z0, double z1) {
  std::vector<double> knots(degree + 1, 0);
  for (int k = 1; k < spans; ++k) knots.push_back(double(k) / spans);
  knots.insert(knots.end(), degree + 1, 1.0);
  Up up;
  up.data = bspline_data(made(degree, knots, std::vector<Vec4>(spans + degree, Vec4{0, 0, 0, 1})), 3);
  for (int k = 0; k < spans + degree; ++k) {
    double g = 0;
    for (int i = 1; i <= degree; ++i) g += knots[k + i];
    up.heights.push_back(z0 + (z1 - z0) * g / degree);
  }
  return up;
}

// The surface node of the section swept along `up`, the section first unless `second`.
std::uint32_t swept_net(NodeBuilder& n, const NurbsCurve& section, const Up& up, bool second) {
  BsplineData along = bspline_data(section, 3);
  BsplineData across = up.data;
  const bool rational = along.rational;
  const auto& cps = section.control_points;
  std::vector<double> values;
  const auto push = [&](const Vec4& h, double z) {
    values.insert(values.end(), {h.x / 1000, h.y / 1000, h.w * z / 1000});
    if (rational) values.push_back(h.w);
  };
  if (second) {
    for (const double z : up.heights) {
      for (const Vec4& h : cps) push(h, z);
    }
  } else {
    for (const Vec4& h : cps) {
      for (const double z : up.heights) push(h, z);
    }
  }
  BsplineData& first = second ? across : along;
  first.vertices = std::move(values);
  first.rational = rational;
  first.dimension = rational ? 4 : 3;
  const auto nu = static_cast<std::int64_t>(second ? up.heights.size() : cps.size());
  const auto nv = static_cast<std::int64_t>(second ? cps.size() : up.heights.size());
  return n.b_surface(first, second ? along : across, nu, nv);
}

// An iso-line of the net where the section's parameter runs from t0 to t1 at the fraction `up`
// of the other direction: an SP-curve line.
std::uint32_t across_net(BrepBuilder& s, std::uint32_t surface, bool second, double t0, double t1, double up) {
  const auto uv = [&](double t) { return second ? Vec4{up, t, 0, 1} : Vec4{t, up, 0, 1}; };
  return s.sp_curve(surface, made(1, {0, 0, 1, 1}, {uv(t0), uv(t1)}));
}

FixtureBody prism_on(std::string name, const Section& stored, const BandPrism& band, double height) {
  const NurbsCurve& section = stored.curve;
  NodeBuilder n;
  BrepBuilder s(n);
  const bool ccw = !band.inward;
  const char side = ccw ? '+' : '-';
  const auto [t0, t1] = *section.domain();
  std::vector<std::uint32_t> faces;
  std::vector<BrepBuilder::Use> under, over;  // the ends' loops
  if (band.cover == Cover::whole || band.cover == Cover::beyond) {
    const bool beyond = band.cover == Cover::beyond;
    const double z0 = beyond ? -kRunOn : 0, z1 = beyond ? height + kRunOn : height;
    const auto surface = swept_net(n, stored.stored, up_the_side(band.degree_up, band.spans_up, z0, z1), band.section_second);
    const auto rim = [&](double z) {
      const auto vertex = s.vertex(at(section, t0, z));
      return s.edge(s.bspline(raised(stored.stored, z)), vertex, vertex);
    };
    const auto bottom = rim(0), top = rim(height);
    faces.push_back(s.face(surface, side, {{{bottom, ccw}}, {{top, !ccw}}}));
    under = {{bottom, !ccw}};
    over = {{top, ccw}};
  } else {
    // Two faces, over the section's first and second half, with straight edges up between them.
    const double tm = 0.5 * (t0 + t1);
    const bool open = band.cover == Cover::open;
    const Up up = up_the_side(band.degree_up, band.spans_up, 0, height);
    std::vector<std::uint32_t> bottoms, tops, risers;
    std::vector<std::uint32_t> low, high;
    for (const double t : {t0, tm}) {
      low.push_back(s.vertex(at(section, t, 0)));
      high.push_back(s.vertex(at(section, t, height)));
      risers.push_back(s.edge(s.line(at(section, t, 0), kZ), low.back(), high.back()));
    }
    const std::uint32_t shared = open ? 0 : swept_net(n, stored.stored, up, band.section_second);
    for (int half = 0; half < 2; ++half) {
      const double a = half ? tm : t0, b = half ? t1 : tm;
      const std::size_t from = half, to = (half + 1) % 2;
      std::uint32_t surface = shared;
      std::uint32_t bottom_curve = 0, top_curve = 0;
      if (open) {
        const NurbsCurve piece = *section.trimmed(a, b);
        surface = swept_net(n, piece, up, band.section_second);
        bottom_curve = s.bspline(piece);
        top_curve = s.bspline(raised(piece, height));
      } else {
        bottom_curve = across_net(s, surface, band.section_second, a, b, 0);
        top_curve = across_net(s, surface, band.section_second, a, b, 1);
      }
      bottoms.push_back(s.edge(bottom_curve, low[from], low[to]));
      tops.push_back(s.edge(top_curve, high[from], high[to]));
      // Anticlockwise about the outward normal: along the section's direction at the bottom when
      // it runs anticlockwise about z, against it when it runs clockwise.
      faces.push_back(ccw ? s.face(surface, side,
                                   {{{bottoms[half], true}, {risers[to], true}, {tops[half], false}, {risers[from], false}}})
                          : s.face(surface, side,
                                   {{{bottoms[half], false}, {risers[from], true}, {tops[half], true}, {risers[to], false}}}));
    }
    under = ccw ? std::vector<BrepBuilder::Use>{{bottoms[1], false}, {bottoms[0], false}}
                : std::vector<BrepBuilder::Use>{{bottoms[0], true}, {bottoms[1], true}};
    over = ccw ? std::vector<BrepBuilder::Use>{{tops[0], true}, {tops[1], true}}
               : std::vector<BrepBuilder::Use>{{tops[1], false}, {tops[0], false}};
  }
  faces.push_back(s.face(s.plane({0, 0, 0}, kZ, kX), '-', {under}));
  faces.push_back(s.face(s.plane({0, 0, height}, kZ, kX), '+', {over}));
  return one_solid(std::move(name), std::move(n), s, faces, area_inside(section) * height);
}

}  // namespace

std::string band_prism_name(const BandPrism& band) {
  static const char* covers[] = {"one face between its rims", "its net running on past the ends",
                                 "two faces cut up the side", "two open nets"};
  std::string name = "prism on a section of " + std::to_string(band.spans) + " spans of degree " +
                     std::to_string(band.degree) + (band.periodic ? ", periodic" : ", clamped") +
                     (band.rational ? ", rational" : "") + ", " + std::to_string(band.spans_up) + " spans of degree " +
                     std::to_string(band.degree_up) + " up, " + covers[static_cast<int>(band.cover)];
  if (band.inward) name += ", its normal inwards";
  if (band.section_second) name += ", the section along the net's second parameter";
  return name;
}

FixtureBody band_prism(const BandPrism& band) { return prism_on(band_prism_name(band), band_section(band), band, 5); }


}  // namespace tessora::xt::testing
