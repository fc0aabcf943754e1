/*
 * Writes a body's shape representation and, when the writer holds a colour, a style chain for each
 * listed item ahead of it. Entities go out from the innermost up, because each one quotes the
 * number that emit returned for the one before it.
 */
#include "xt/styles.hpp"

#include <string>

#include "base/number_format.hpp"

namespace tessora::xt {

std::uint64_t write_styled_item(BodyWriter& writer, std::uint64_t item, const Colour& colour) {
  const auto rgb = writer.emit("COLOUR_RGB(''," + format_step_real(colour[0]) + "," + format_step_real(colour[1]) +
                               "," + format_step_real(colour[2]) + ")");
  const auto fill_colour = writer.emit("FILL_AREA_STYLE_COLOUR(''," + entity_ref(rgb) + ")");
  const auto fill = writer.emit("FILL_AREA_STYLE('',(" + entity_ref(fill_colour) + "))");
  const auto area = writer.emit("SURFACE_STYLE_FILL_AREA(" + entity_ref(fill) + ")");
  const auto side = writer.emit("SURFACE_SIDE_STYLE('',(" + entity_ref(area) + "))");
  const auto usage = writer.emit("SURFACE_STYLE_USAGE(.BOTH.," + entity_ref(side) + ")");
  const auto assignment = writer.emit("PRESENTATION_STYLE_ASSIGNMENT((" + entity_ref(usage) + "))");
  return writer.emit("STYLED_ITEM('',(" + entity_ref(assignment) + ")," + entity_ref(item) + ")");
}

void write_representation(BodyWriter& writer, std::string_view name, std::span<const std::uint64_t> items) {
  if (writer.colour) {
    // The STYLED_ITEM numbers are dropped: a style points at its item, so the representation lists
    // the plain items with or without a colour.
    for (std::uint64_t item : items) write_styled_item(writer, item, *writer.colour);
  }
  writer.emit(std::string(name) + "('',(" + entity_ref_list(items) + "),$)");
}

}  // namespace tessora::xt
