// Edges and vertices as EDGE_CURVE and VERTEX_POINT entities, each node written once per body.
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "xt/body_writer.hpp"
#include "xt/curve_writer.hpp"

namespace tessora::xt {

Result<std::uint64_t> write_edge(BodyWriter& writer, std::uint32_t edge);

// The first step of write_edge: the edge's curve, written with the edge's ends and end vertices
// as the curve writers' context. Working an edge out ahead of the body's writer takes the same
// step, so that its curve is fitted from the same data.
struct EdgeCurveStep {
  const Node& edge;
  std::int64_t key = 0;  // the EDGE's key in texts
  std::uint32_t v_start = 0, v_end = 0;
  double tolerance = 0;  // mm: the edge's own and its vertices' tolerances, 0 when exact
  EdgeCurve curve;
  // A ring without vertices given its vertex on a blend face's seam (ring_vertex_on_seam), its
  // curve run from there; none where the vertex goes where the curve closes.
  std::optional<Vec3> ring_vertex;
};
Result<EdgeCurveStep> write_edge_curve_step(BodyWriter& writer, std::uint32_t edge);
Result<std::uint64_t> write_vertex(BodyWriter& writer, std::uint32_t vertex);

}  // namespace tessora::xt
