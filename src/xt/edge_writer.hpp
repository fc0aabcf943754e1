// Edges and vertices as EDGE_CURVE and VERTEX_POINT entities, each node written once per body.
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "xt/body_writer.hpp"

namespace tessora::xt {

Result<std::uint64_t> write_edge(BodyWriter& writer, std::uint32_t edge);
Result<std::uint64_t> write_vertex(BodyWriter& writer, std::uint32_t vertex);

}  // namespace tessora::xt
