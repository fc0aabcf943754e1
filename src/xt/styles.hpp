// The presentation of colours in STEP: the eight-entity style chain of one item, and the shape
// representation of a body, whose items carry the body colour.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "xt/body_writer.hpp"

namespace tessora::xt {

// COLOUR_RGB ... STYLED_ITEM for the item; returns the STYLED_ITEM's number.
std::uint64_t write_styled_item(BodyWriter& writer, std::uint64_t item, const Colour& colour);

// With the writer's colour, one style chain per item first; then "{name}('',(items),$)".
void write_representation(BodyWriter& writer, std::string_view name, std::span<const std::uint64_t> items);

}  // namespace tessora::xt
