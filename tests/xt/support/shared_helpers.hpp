// Constants and helpers several of the reader's and translator's test sources use: one
// definition, so that the sources can also be compiled together.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "node_builder.hpp"
#include "transmit_writer.hpp"
#include "xt/decoded.hpp"
#include "xt/reader.hpp"

namespace tessora::xt::testing {

inline constexpr double kPi = std::numbers::pi;
inline const Vec3 kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};
// The world's axes, and the same axes moved off the origin.
inline const Frame kWorld{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}};
inline const Frame kShiftedFrame{{1, 2, 3}, {0, 0, 1}, {1, 0, 0}};

// The built nodes written as a transmit file and read back; throws what the reader refuses.
inline TransmitFile parse_built(const NodeBuilder& b, Form form = Form::Neutral) {
  auto file = parse_transmit_file(write_transmit(b.spec(form)));
  if (!file) throw std::runtime_error(file.error().message());
  return std::move(*file);
}

// The reader's message for these bytes, or "(parsed)".
inline std::string parse_error(const std::vector<std::uint8_t>& bytes) {
  auto file = parse_transmit_file(bytes);
  return file ? std::string("(parsed)") : file.error().message();
}

// A result's error message, or "(no error)".
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("(no error)") : r.error().message();
}

inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline void expect_near(const Vec3& a, const Vec3& b, double eps) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

}  // namespace tessora::xt::testing
