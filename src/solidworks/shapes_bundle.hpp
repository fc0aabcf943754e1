// The shapes bundle: STEP texts of requested parts back to back behind a JSON header that says
// where each lies, framed like the stored display's bundle, in a temporary file that the host
// streams to the editor.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/file.hpp"

namespace tessora::solidworks {

// Where one requested part's STEP text lies in the data block.
struct BundleShape {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const BundleShape&) const = default;
};

// The entries and the data block as the writers build them: a new text goes at the end, a
// repeated one only repeats its entry.
struct ShapesData {
  std::vector<BundleShape> shapes;
  std::vector<std::uint8_t> data;

  // Appends `text` and its entry; returns the entry.
  BundleShape add(std::string_view text);
};

// The framed bundle {"shapes", "warning", "worldSpace"} with the data block, in an anonymous
// temporary file positioned at its start.
Result<platform::File> write_shapes_bundle(ShapesData shapes, bool warning, bool world_space);

}  // namespace tessora::solidworks
