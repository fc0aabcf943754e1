// The SolidWorks file container: an OLE compound file, or the sectioned layout in which each
// stream is a raw-deflate section found by a marker. Both are read into a map of named streams,
// keeping only the names a caller asks for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file.hpp"
#include "saved_display/bytes.hpp"

namespace tessora::saved_display {

// Stream name ("Contents/DisplayLists") to its whole content.
using StreamMap = std::unordered_map<std::string, std::vector<std::uint8_t>>;

// The stream of a part's saved display: its faces, grouped into bodies.
inline constexpr char kDisplayLists[] = "Contents/DisplayLists";

// Decides from a stream's name alone whether the caller wants it.
using StreamPredicate = std::function<bool(std::string_view name)>;

bool is_saved_display_stream(std::string_view name);
bool is_precise_geometry_stream(std::string_view name);
bool is_display_or_features_stream(std::string_view name);
bool is_component_tree_stream(std::string_view name);

// Largest container we read into memory.
inline constexpr std::uint64_t kMaxContainerSize = std::uint64_t{1} << 31;

struct ContainerLimits {
  // Largest section a sectioned file may declare.
  std::uint64_t section_size = std::uint64_t{1} << 30;
  // Bytes one file may make us inflate or copy out, summed over all its streams (rejected
  // sections included), so that many sections cannot add up to unbounded memory or time.
  std::uint64_t stream_bytes_per_file = std::uint64_t{1} << 30;
};

// Section names are stored with each byte rotated; this undoes it and reads Latin-1.
std::string decode_section_name(Bytes bytes, unsigned rotation);

// Reads the whole container from the start of `file` (the handle stays open). None when the
// container cannot be read; an empty map when it holds nothing the predicate takes.
std::optional<StreamMap> read_streams(const platform::File& file, const StreamPredicate& keep);

// The same over a container already in memory (either layout).
std::optional<StreamMap> read_streams_from_bytes(Bytes container, const StreamPredicate& keep,
                                                 const ContainerLimits& limits = {});

}  // namespace tessora::saved_display
