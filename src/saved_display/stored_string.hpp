// Stored strings of SolidWorks' serialised records: FF FE FF, a 1-, 2- or 4-byte length, then
// UTF-16LE text. The records around them are found by trying a string at every FF FE FF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "saved_display/bytes.hpp"

namespace tessora::saved_display {

struct StoredString {
  std::size_t end = 0;  // offset just after the text
  std::string text;
};

// Text bytes that scans of one stream may decode. Stored strings can overlap (a marker inside
// another string's text, each declaring up to 4,096 characters), so trying every marker of
// crafted input would decode about 8 KB per 3 bytes; real streams decode each string once.
class TextBudget {
 public:
  explicit TextBudget(std::size_t stream_size)
      : left_(4 * std::uint64_t{stream_size} + (std::uint64_t{1} << 16)) {}
  // Takes `bytes` from the budget; false, for good, once it would run out.
  bool spend(std::uint64_t bytes);
  bool exhausted() const { return exhausted_; }

 private:
  std::uint64_t left_;
  bool exhausted_ = false;
};

// The stored string at `position`; none when the prefix is absent, a length is too large, the
// text runs past the end or is not valid UTF-16, or the budget (when given) runs out.
std::optional<StoredString> read_cstring(Bytes bytes, std::size_t position, TextBudget* budget = nullptr);

// Every readable stored string of `bytes`, in order: the search for the next marker resumes 3
// bytes after each one found, so strings inside other records are visited too.
class StoredStringScan {
 public:
  StoredStringScan(Bytes bytes, TextBudget& budget, std::size_t from = 0)
      : bytes_(bytes), budget_(budget), next_(from) {}

  struct Hit {
    std::size_t position;  // of the FF FE FF
    StoredString string;
  };
  // The next readable string; none at the end, and when the budget has run out.
  std::optional<Hit> next();
  // Where the search for the next marker starts.
  std::size_t position() const { return next_; }

 private:
  Bytes bytes_;
  TextBudget& budget_;
  std::size_t next_;
};

}  // namespace tessora::saved_display
