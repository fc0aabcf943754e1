// libFuzzer targets for the assembly readers, one per executable, chosen by a definition:
//   FUZZ_APPEARANCE         the appearance records of part and assembly display lists
//   FUZZ_COMPONENT_TREE     the component tree XML
//   FUZZ_ASSEMBLY_DISPLAY   the whole assembly display, with services that find no part file
// Inputs of the last one carry several streams: u32 length and bytes of the tree XML, u32 length
// and bytes of "FaceTessellations/Directory" (length 0: none), then "Contents/DisplayLists", which
// also serves as the tessellation stream "FaceTessellations/T".
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "saved_display/appearance.hpp"
#include "saved_display/assembly.hpp"
#include "saved_display/component_tree.hpp"
#include "saved_display/part_display.hpp"
#include "saved_display/step_colors.hpp"
#include "saved_display/xml.hpp"

using namespace tessora;
using namespace tessora::saved_display;

namespace {

// Builds its index, which then finds nothing.
class FindsNothing final : public AssemblyServices {
 public:
  Result<std::unique_ptr<const FileIndex>> build_reference_index(const std::filesystem::path&) const override {
    return std::unique_ptr<const FileIndex>(std::make_unique<Empty>());
  }
  std::optional<std::string> most_recent_configuration(const StreamMap&) const override { return std::nullopt; }
  std::optional<PreciseFaceColours> read_part_face_colours(const std::filesystem::path&, const std::string&) const override {
    return std::nullopt;
  }

 private:
  class Empty final : public FileIndex {
   public:
    Result<std::filesystem::path> find(const std::filesystem::path&, std::string_view stored) const override {
      return Error(ErrorKind::NotFound, std::string(stored));
    }
  };
};

// The next length-prefixed piece of the input.
Bytes take(Bytes& input) {
  if (input.size() < 4) return {};
  std::uint32_t n;
  std::memcpy(&n, input.data(), 4);
  input = input.subspan(4);
  const std::size_t length = std::min<std::size_t>(n, input.size());
  const Bytes piece = input.first(length);
  input = input.subspan(length);
  return piece;
}

std::vector<std::uint8_t> copy(Bytes bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes input(data, size);
#if defined(FUZZ_APPEARANCE)
  if (auto faces = parse_face_tessellations(input)) read_face_appearance(input, *faces);
  read_part_color(input);
  read_body_color(input);
  for (std::size_t o = 0; o < std::min<std::size_t>(input.size(), 64); ++o) read_visual_properties_color(input, o);
  read_assembly_appearance(input, {"P-1@A", "Bracket-1@Frame", "Hinge-1@Frame/Pin-1@Hinge"});
#elif defined(FUZZ_COMPONENT_TREE)
  DisplayBundle bundle;
  bundle.nodes.push_back(Json{{"id", 1}, {"parentId", nullptr}, {"name", "A"}});
  read_component_tree({{"swXmlContents/COMPINSTANCETREE", copy(input)}}, bundle);
#elif defined(FUZZ_ASSEMBLY_DISPLAY)
  StreamMap streams;
  streams["swXmlContents/COMPINSTANCETREE"] = copy(take(input));
  if (const Bytes directory = take(input); !directory.empty()) streams["FaceTessellations/Directory"] = copy(directory);
  streams["Contents/DisplayLists"] = copy(input);
  streams["FaceTessellations/T"] = copy(input);
  static const FindsNothing services;
  auto bundle = saved_display_from_streams(streams, "fuzz/Frame.SLDASM", services);
  if (!bundle) return 0;
  display_bounds(*bundle);
  display_face_colors(*bundle);
  (void)encode_bundle(std::move(*bundle));
#else
#error "define the fuzz target"
#endif
  return 0;
}
