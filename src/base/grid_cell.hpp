// The key of a cell of a uniform grid in space, for hash maps that file points or pieces of
// curves by the cell they lie in.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace tessora {

// FNV-1a over the cell's three indices. Two cells may share a key: a look-up still compares
// what it finds there with what it looks for.
inline std::uint64_t grid_cell_key(std::int64_t x, std::int64_t y, std::int64_t z) {
  std::uint64_t h = 14695981039346656037ull;
  for (const std::int64_t v : {x, y, z}) h = (h ^ static_cast<std::uint64_t>(v)) * 1099511628211ull;
  return h;
}

}  // namespace tessora
