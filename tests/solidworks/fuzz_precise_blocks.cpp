// libFuzzer target for a part's precise-geometry blocks: the first byte chooses whether the rest
// is one precise-geometry stream, cut into blocks; a whole part container, whose blocks are
// selected for its configuration and parsed as the face colours do; or one transmit block,
// converted to precise bodies and written as a part's products, without and with display
// colours that give its faces alternating colours.
#include <cstddef>
#include <cstdint>
#include <span>

#include "saved_display/container.hpp"
#include "solidworks/part_export.hpp"
#include "solidworks/precise_bodies.hpp"
#include "xt/reader.hpp"

namespace {

namespace sw = tessora::solidworks;
namespace sd = tessora::saved_display;

void select_blocks(std::span<const std::uint8_t> container) {
  const auto streams = sd::read_streams_from_bytes(container, sd::is_precise_geometry_stream);
  if (!streams) return;
  (void)sw::select_precise_blocks(*streams, "fuzz.SLDPRT", "", [](std::span<const sw::Block> blocks) {
    bool has_bodies = false;
    for (const sw::Block& block : blocks) {
      auto file = tessora::xt::parse_transmit_file(block);
      if (!file) continue;
      for (const auto& node : file->nodes) has_bodies = has_bodies || node.type_name() == "BODY";
    }
    return tessora::Result<bool>(has_bodies);
  });
}

void write_products(std::span<const std::uint8_t> block) {
  auto converted = sw::convert_xt_block("fuzz.SLDPRT", block, std::nullopt);
  if (!converted || converted->bodies.empty()) return;
  sd::PartDisplayColors colours{.color = 0x808080};
  for (const sw::PreciseBody& body : converted->bodies) {
    sd::FaceColorMap faces;
    for (std::size_t i = 0; i < body.faces.size(); ++i) faces[body.faces[i].face_id] = i % 2 ? 0xFF0000 : 0x808080;
    colours.bodies.push_back(std::move(faces));
  }
  const sd::PartDisplayColors* const choices[] = {nullptr, &colours};
  for (const sd::PartDisplayColors* part_colours : choices) {
    sw::StepWriter writer;
    if (sw::write_part_product(writer, "fuzz", converted->bodies, {}, part_colours)) (void)std::move(writer).finish();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      (void)sw::parse_precise_blocks(rest);
      break;
    case 1:
      select_blocks(rest);
      break;
    default:
      write_products(rest);
  }
  return 0;
}
