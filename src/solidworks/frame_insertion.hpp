// Putting a whole STEP model under a new top product, "Coordinate frame", whose placement carries
// the frame the user set, by inserting a few entities before the DATA section's "ENDSEC;" and
// leaving every existing entity as it is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "platform/file.hpp"

namespace tessora::solidworks {

// Three rows of four, row-major: the columns are the images of the X, Y and Z axes and the
// translation in millimetres. The Y column is checked but not written.
using FrameMatrix = std::array<double, 12>;

// STEP lines that add a coordinate-frame product, and where they go in the source.
struct FrameInsertion {
  std::string text;
  std::uint64_t offset = 0;  // bytes from the start of the scan
};

// One pass over a STEP text, fed in pieces of any size. It keeps only the statement being read
// (its text outside strings and comments, at most kStatementCap bytes) and, per entity, the few
// numbers that the insertion needs, so its memory does not grow with the file's text.
class FrameScanner {
 public:
  static constexpr std::size_t kStatementCap = 65536;

  void feed(std::span<const std::uint8_t> bytes);
  // The entities to insert for `frame` and where; none when the file's structure is not one
  // the insertion handles (the caller then rewrites the whole file).
  std::optional<FrameInsertion> finish(const FrameMatrix& frame) const;

 private:
  void end_statement();
  void read_entity(std::string_view statement);

  // Lexical state.
  bool in_comment_ = false;
  std::uint8_t quote_ = 0;      // the quote that opened the current string, 0 outside strings
  bool after_slash_ = false;    // previous byte outside comments and strings was "/"
  bool after_star_ = false;     // previous byte inside the comment was "*"
  std::string statement_;
  std::uint64_t position_ = 0;  // bytes consumed
  std::uint64_t statement_end_ = 0;  // just after the last ";" outside comments and strings

  // Sections.
  int data_sections_ = 0;
  bool in_data_ = false;
  std::optional<std::uint64_t> insertion_offset_;  // set by the DATA section's ENDSEC

  // Entities.
  std::uint64_t highest_ = 0;
  std::unordered_set<std::uint64_t> product_definitions_;
  std::unordered_set<std::uint64_t> shape_representations_;
  std::unordered_map<std::uint64_t, std::uint64_t> definition_shapes_;  // shape -> definition
  std::unordered_set<std::uint64_t> used_children_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> shape_links_;  // (shape, representation)
};

// The next "#n" reference in `rest`, which moves past it. Pieces after a "#" that do not start
// with a digit, or whose digits overflow 64 bits, are passed over.
std::optional<std::uint64_t> next_reference(std::string_view& rest);

// Appends "#n=entity;" with a carriage return and line feed, n one above `last`, which becomes
// n; returns n.
std::uint64_t append_frame_entity(std::uint64_t& last, std::string& text, std::string_view entity);

// "NAME('',(x,y,z))" with the seventeen-digit real form.
std::string frame_vector_text(std::string_view name, double x, double y, double z);

// Reads `file` from `start` in 256 KiB positional reads and finds where a frame product goes.
// Fails with "Invalid frame matrix" before reading when a value is not finite. The file is
// closed in every outcome.
Result<std::optional<FrameInsertion>> add_coordinate_frame(platform::File file, std::uint64_t start,
                                                           const FrameMatrix& frame);

}  // namespace tessora::solidworks
