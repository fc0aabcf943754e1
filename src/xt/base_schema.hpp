// The base schema 13006 as constant data: the one node-class table the reader holds in full.
#pragma once

#include <cstdint>
#include <span>

namespace tessora::xt {

// One field specification: element count 0 is a scalar, 1 a variable-length field, n ≥ 2 a
// fixed array of n elements.
struct BaseField {
  const char* name;
  char letter;
  std::uint16_t count;
};

struct BaseClass {
  std::uint16_t code;
  const char* name;
  std::span<const BaseField> fields;
};

// The class with that type code, or null when the base schema has none.
const BaseClass* base_schema_class(std::int64_t code);

// All 67 classes, ordered by code.
std::span<const BaseClass> base_schema_classes();

}  // namespace tessora::xt
