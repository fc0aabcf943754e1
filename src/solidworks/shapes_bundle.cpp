/*
 * Gathers texts into one byte block and writes them to a temporary file behind a JSON header that
 * locates each. Offsets count from the start of the block, not of the file.
 */
#include "solidworks/shapes_bundle.hpp"

#include <span>

#include "saved_display/bundle.hpp"

namespace tessora::solidworks {

BundleShape ShapesData::add(std::string_view text) {
  // Taken before the insert, while the block's size is still where the text will begin: after a
  // 5-byte text, a 3-byte one gets offset 5 and length 3.
  const BundleShape shape{data.size(), text.size()};
  data.insert(data.end(), text.begin(), text.end());
  shapes.push_back(shape);
  return shape;
}

Result<platform::File> write_shapes_bundle(ShapesData shapes, bool warning, bool world_space) {
  saved_display::Json header = saved_display::Json::object();
  header["shapes"] = saved_display::Json::array();
  for (const auto& shape : shapes.shapes) {
    header["shapes"].push_back({{"offset", shape.offset}, {"length", shape.length}});
  }
  header["warning"] = warning;
  header["worldSpace"] = world_space;
  auto framed = saved_display::encode_frame(header, std::move(shapes.data));
  // Only a header of 4 GiB or more cannot be framed.
  if (!framed) return Error::msg("SolidWorks 읽기 실패 · number too large to fit in target type");
  auto file = platform::File::create_anonymous_temp();
  if (!file) return std::move(file).error();
  TESSORA_TRY(file->write_all(std::as_bytes(std::span(framed->header))));
  TESSORA_TRY(file->write_all(std::as_bytes(std::span(framed->data))));
  // Writing leaves the position at the end.
  TESSORA_TRY(file->rewind());
  return std::move(*file);
}

}  // namespace tessora::solidworks
