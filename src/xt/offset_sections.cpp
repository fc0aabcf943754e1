#include "xt/offset_sections.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "xt/loop_seams.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

// Where to cut a section that the faces reach as far as `reach` (the low end when `low`): at the
// knot nearest it on the far side within `margin` (or as near inside as a parameter found from
// points can stray), else the margin on.
double cut_at(const std::vector<double>& knots, double reach, double margin, bool low) {
  const double sign = low ? -1 : 1;
  double cut = reach + sign * margin;
  for (const double knot : knots) {
    const double beyond = sign * (knot - reach);
    if (beyond >= -1e-3 * margin && beyond <= margin && std::fabs(knot - reach) < std::fabs(cut - reach)) cut = knot;
  }
  return cut;
}

}  // namespace

void cut_offset_section(BodyWriter& writer, std::uint32_t surface_index, Surface::Offset& offset) {
  auto* swept = std::get_if<Surface::Swept>(&offset.base->form);
  const auto* section = swept ? std::get_if<Curve::Nurbs>(&swept->section.form) : nullptr;
  if (!section || swept->section.closed_domain()) return;
  const auto domain = section->domain();
  if (!domain) return;
  const TransmitFile& file = *writer.file;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const Node* face : faces_on_surface(writer, surface_index)) {
    for (const Node* loop : node_chain(file, field_pointer(*face, "loop"), "next")) {
      for (const Vec3& p : loop_points(file, loop_fins(file, *loop).fins, /*traced=*/true)) {
        const auto t = swept->section.closest_parameter(false, false, LineDistance{p, swept->direction});
        if (!t || !std::isfinite(*t)) return;
        lo = std::min(lo, *t);
        hi = std::max(hi, *t);
      }
    }
  }
  if (!(lo < hi)) return;
  const double margin = 1e-3 * (hi - lo);
  const double from = std::max(domain->first, cut_at(section->knots, lo, margin, true));
  const double to = std::min(domain->second, cut_at(section->knots, hi, margin, false));
  const double slack = 1e-9 * (domain->second - domain->first);
  if (from <= domain->first + slack && to >= domain->second - slack) return;
  auto cut = section->trimmed(from, to);
  if (!cut) return;
  Surface base{Surface::Swept{Curve{std::move(*cut)}, swept->direction}};
  offset.base = Owned<Surface>(std::move(base));
}

}  // namespace tessora::xt
