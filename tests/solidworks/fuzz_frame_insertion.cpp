// libFuzzer target for the coordinate-frame scanner. The first two bytes choose where the rest
// is split in two pieces: the scanner must give the same answer as for the text read at once,
// and an insertion offset must lie inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "solidworks/frame_insertion.hpp"

namespace {
constexpr tessora::solidworks::FrameMatrix kFrame{0, 0, 1, 10.5, 1, 0, 0, -20, 0, 1, 0, 3.25};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t split_at = (std::size_t(data[0]) << 8 | data[1]);
  std::span<const std::uint8_t> text(data + 2, size - 2);
  const std::size_t split = text.empty() ? 0 : split_at % (text.size() + 1);

  tessora::solidworks::FrameScanner whole;
  whole.feed(text);
  const auto once = whole.finish(kFrame);

  tessora::solidworks::FrameScanner pieces;
  pieces.feed(text.first(split));
  pieces.feed(text.subspan(split));
  const auto twice = pieces.finish(kFrame);

  if (once.has_value() != twice.has_value()) std::abort();
  if (once && (once->text != twice->text || once->offset != twice->offset)) std::abort();
  if (once && once->offset > text.size()) std::abort();
  return 0;
}
