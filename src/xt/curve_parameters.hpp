// Small numeric services of the translator: sampling a curve, the parameters at which a curve
// passes given points, periodic parameters brought into one period, and conversions of control
// points between Euclidean, homogeneous and planar forms. Pure functions; failures of evaluation
// or projection make the point concerned drop out.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "xt/decoded.hpp"

namespace tessora::xt {

// point_at t0 + i·(t1 − t0) / steps for i = 0 … steps, samples that fail left out.
std::vector<Vec3> sample_curve(const Curve& curve, double t0, double t1, int steps = 16);
// sample_curve over the curve's domain; empty for a curve without one (a line).
std::vector<Vec3> curve_samples_16(const Curve& curve);

// (P − P0)·d / 1000: metres along the line.
std::vector<double> line_parameters(const Curve::Line& line, std::span<const Vec3> points);
// The parameters of the closest curve points; points that do not project are left out.
std::vector<double> nurbs_parameters(const NurbsCurve& curve, std::span<const Vec3> points);
bool projects_onto(const NurbsCurve& curve, const Vec3& point);
// Angles in [0, 2π) of points on a circle (by the frame) or an ellipse (by the closest
// parameter); non-finite angles and points of other curves are left out.
std::vector<double> angle_parameters(const Curve& curve, std::span<const Vec3> points);
// Parameters strictly inside (lo, hi) unchanged; the others replaced by the closest parameter of
// their point with the curve extended at both ends, when there is one.
std::vector<double> refine_outside_parameters(const Curve& curve, std::span<const Vec3> points,
                                              std::span<const double> parameters, double lo, double hi);

// The angle of a point about a circle's or an ellipse's frame, its coordinates scaled by the
// semi-axes a and b (1 and 1 for a plain angle).
double frame_angle(const Frame& frame, double a, double b, const Vec3& p);

// x brought into [a, a + 2π), and into [a, a + |p|) for a period p.
double wrap_angle(double x, double a);
double wrap_period(double x, double a, double p);

// Points along a curve over [t0, t1] (point_extended): each sixteenth of the stretch and each
// quarter of a spline's knot spans, halved until each step turns at most an eighth of a turn about
// the frame's axis: enough to see every crossing of a half-plane through the axis. With each point its parameter; none when a point fails.
struct CurveSample {
  double t = 0;
  Vec3 point;
};
std::vector<CurveSample> turn_samples(const Curve& curve, double t0, double t1, const Frame& frame);
// The same points, each step moving at most a sixteenth of `period` in `position` (a point's place
// in a direction that repeats every period, such as a closed surface's parameter).
std::vector<CurveSample> turn_samples(const Curve& curve, double t0, double t1,
                                      const std::function<double(const Vec3&)>& position, double period);
// The same for a curve given by its points at parameters (none where one fails), its spans
// between `knots` (none for one span).
std::vector<CurveSample> turn_samples(const std::function<std::optional<Vec3>(double)>& point,
                                      const std::vector<double>& knots, double t0, double t1,
                                      const std::function<double(const Vec3&)>& position, double period);

// (x, y, z) → (x, y, z, 1).
std::vector<Vec4> with_unit_weights(std::span<const Vec3> points);
// A Euclidean position with its weight (x, y, z, w) → (x·w, y·w, z·w, w).
std::vector<Vec4> homogenize(std::span<const Vec4> points);
// Homogeneous parameter-space points → their (u, v).
std::vector<std::pair<double, double>> planar_coordinates(std::span<const Vec4> points);
// Homogeneous (U, V) in metres on a plane → homogeneous space points in millimetres.
std::vector<Vec4> plane_to_space(const Frame& plane, std::span<const Vec4> points);

}  // namespace tessora::xt
