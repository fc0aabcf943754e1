// Reading the entity references of a translated body's shape representation.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tessora::solidworks {

// The items of a representation, "#3,#17", as numbers plus `base`; "잘못된 형상 참조" unless
// every piece between commas is "#" and decimal digits (a "+" after "#" allowed).
Result<std::vector<std::uint64_t>> parse_step_refs(std::string_view items, std::uint64_t base);

}  // namespace tessora::solidworks
