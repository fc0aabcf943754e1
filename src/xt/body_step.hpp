// The translation of one BODY of a parsed transmit file into a standalone ISO 10303-21 text:
// faces, edges and vertices with exact curves and surfaces, the shells and solids, sheets or wires
// of the body type, the representation with its colours, and the tolerance and unit entities.
//
// Reentrant: each call keeps its state in its own BodyWriter, so several threads may translate
// bodies of one TransmitFile at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "xt/attributes.hpp"
#include "xt/body_writer.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::xt {

class RepeatedFits;

struct BodyStep {
  std::optional<Colour> colour;
  std::vector<StepFace> faces;  // in writing order
  // "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n", the entities from #1, "ENDSEC;\nEND-ISO-10303-21;\n".
  std::string text;
  std::optional<std::string> name;
  std::uint64_t approximation_count = 0;  // fitted curves and lofted surfaces
  std::uint64_t chart_fit_count = 0;      // intersection curves fitted from their charts alone
  std::uint64_t section_evaluations = 0;  // blend section centres computed for its blend faces
};

// The largest VERTEX and EDGE tolerance of the whole file, in metres (0 without one). It does not
// depend on the body: callers translating several bodies of a file compute it once.
double file_tolerance(const TransmitFile& file);

Result<BodyStep> body_to_step(const TransmitFile& file, const Node& body, std::uint32_t body_index);

// `threads` (this one among them) work the body's edges out ahead of its writer and check its
// faces' edges after it; the text is the same for any number. With `repeated` (a store of this
// file's), the body takes the intersection fits the file's other bodies made before it and keeps
// its own there; the text is the same with it or without.
Result<BodyStep> body_to_step(const TransmitFile& file, const Node& body, std::uint32_t body_index,
                              double file_tolerance, std::size_t threads = 1, RepeatedFits* repeated = nullptr);

}  // namespace tessora::xt
