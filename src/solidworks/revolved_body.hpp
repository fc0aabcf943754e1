// The fallback for a body the translator refuses: a solid whose single face, without loops, is
// a closed NURBS profile spun through a full turn (a ring without edges). It is written as one
// ADVANCED_FACE on a SURFACE_OF_REVOLUTION bounded by two seams, the profile at angle 0 and the
// circle its start point traces, meeting in one vertex.
#pragma once

#include <optional>

#include "solidworks/block_conversion.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::solidworks {

// The body text (entities from #1, the shape representation last with context "$") and its one
// face; none for any other body.
std::optional<TranslatedBody> write_revolved_body(const xt::TransmitFile& file, const xt::Node& body);

}  // namespace tessora::solidworks
