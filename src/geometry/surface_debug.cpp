// The debug text of a surface with its cells, kept apart from the surface itself because it
// reaches into every projection structure.
#include <string>

#include "geometry/affine_sphere.hpp"
#include "geometry/projection_cells.hpp"
#include "geometry/sample_grid.hpp"
#include "geometry/surface.hpp"

namespace tessora::geometry {
namespace {

constexpr const char* kEmptyCell = "<empty>";

// A cell of a shared value: <empty> before it is filled, none when it holds no value.
template <class T>
std::string shared_cell_text(const LazyCell<std::shared_ptr<const T>>& cell) {
  const auto* value = cell.get();
  if (value == nullptr) return kEmptyCell;
  return *value ? (*value)->debug_text() : "none";
}

std::string control_net_text(const std::vector<std::vector<Vec4>>& rows) {
  return debug_list(rows, [](const std::vector<Vec4>& row) {
    return debug_list(row, [](const Vec4& p) { return p.debug_text(); });
  });
}

}  // namespace

std::string NurbsSurface::debug_text() const {
  const auto* closed = closed_directions.get();
  const std::string closed_text =
      closed ? "(" + std::string(closed->first ? "true" : "false") + ", " + (closed->second ? "true" : "false") + ")"
             : kEmptyCell;
  return "NurbsSurface { degree_u: " + std::to_string(degree_u) + ", degree_v: " + std::to_string(degree_v) +
         ", knots_u: " + debug_list(knots_u) + ", knots_v: " + debug_list(knots_v) +
         ", control_points: " + control_net_text(control_points) + ", analytic: " + shared_cell_text(analytic) +
         ", affine_sphere: " + shared_cell_text(affine_sphere) + ", validated: " + (validated ? "true" : "false") +
         ", closed_directions: " + closed_text + ", projection_grid: " + shared_cell_text(projection_grid) +
         ", projection_dense_grid: " + shared_cell_text(projection_dense_grid) +
         ", projection_ring_grid: " + shared_cell_text(projection_ring_grid) +
         ", projection_cells: " + shared_cell_text(projection_cells) +
         ", transposed_of: " + (transposed_of.get() ? transposed_of.get()->debug_text() : "none") + " }";
}

}  // namespace tessora::geometry
