// B-spline surfaces that wind round an axis many times, as a thread's or a coil's sides do: a
// sweep along a helix whose lines along one parameter direction are helices about one axis, each
// turning steadily round it. The axis is found from the surface itself, or taken from a cylinder,
// cone or other surface of revolution beside it; with it, where a point lies on the surface: its
// parameters and its angle about the axis, unwrapped along the winding direction so that points a
// turn apart are told apart.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "xt/body_writer.hpp"

namespace tessora::xt {

struct HelicalSurface {
  Surface surface;      // the decoded B-spline surface (Nurbs)
  Frame frame;          // z along the axis; angles from x
  bool along_v = true;  // the direction that winds round the axis (v, else u)
  // Parameters along the winding direction and the angle about the axis there, unwrapped from
  // the first, at the middle of the other direction; each step turns less than an eighth of a turn.
  std::vector<double> steps, angles;
  double middle = 0;  // the parameter across the winding direction at which they were taken

  // Where a point of the surface lies: its parameter across the winding direction, along it, and
  // its angle about the axis unwrapped as the steps' are.
  struct Place {
    double across = 0, along = 0, unwrapped = 0;
  };
  std::optional<Place> place(const Vec3& point) const;
  // The surface point at (across, along), and the unwrapped angle there.
  std::optional<Vec3> point(double across, double along) const;
  std::optional<double> unwrapped(double across, double along) const;
  // The surface's section by the half-plane at `angle` about the axis (unwrapped: it names the
  // turn) between two of its points there, fitted along the surface from the first to the
  // second; none when it cannot be traced.
  std::optional<Curve> section(double angle, const Place& from, const Place& to) const;

 private:
  // The last foot found, from which the next search starts: the points asked for come in runs
  // along a loop or a seam.
  mutable geometry::ProjectionStart start_;
};

// The winding of a B-spline surface node whose lines along one direction each turn more than
// a turn about one axis, found once per surface: the axis of a surface of revolution that a face
// on it meets along an edge, else one fitted to the surface's own lines. None for other surfaces,
// and where no axis has every such line turn steadily round it.
std::shared_ptr<const HelicalSurface> helical_surface(BodyWriter& writer, std::uint32_t surface_index);

}  // namespace tessora::xt
