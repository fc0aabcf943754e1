// Synthetic SolidWorks containers and display lists, built from the byte layouts, so that each
// rule of the reader has a small fixture of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessora::saved_display::fixtures {

using ByteVector = std::vector<std::uint8_t>;

ByteVector raw_deflate(const ByteVector& content);

// One section of the sectioned layout. The optional fields spoil one header field.
struct Section {
  std::string name;  // Latin-1 code points as UTF-8 are not needed here: ASCII or raw bytes
  ByteVector content;
  std::optional<std::uint32_t> crc;            // default: the content's CRC-32
  std::optional<std::uint32_t> declared_size;  // default: content.size()
  std::optional<std::uint32_t> name_length;    // default: name.size()
  std::optional<ByteVector> compressed;        // default: raw deflate of content
};

// File prefix whose rotation byte is `rotation` (bytes 4..6 zero), as SolidWorks 2016+ writes.
ByteVector sectioned_prefix(std::uint8_t rotation = 4);
// The section's bytes: marker, header, the name rotated right by `rotation`, deflate data.
ByteVector section_bytes(const Section& section, unsigned rotation = 4);
ByteVector sectioned_file(const std::vector<Section>& sections, std::uint8_t rotation = 4);

// An OLE compound file (written by libgsf) holding the streams under their "/"-separated paths.
ByteVector ole_file(const std::vector<std::pair<std::string, ByteVector>>& streams);

// Builds a "Contents/DisplayLists" stream: face blocks, body-name records, filler.
class DisplayListWriter {
 public:
  struct Vertex { float x, y, z; };

  // One face block: strips of the given vertex counts, consecutive vertices from `vertices`
  // (generated on a line when empty), with normals when asked.
  DisplayListWriter& face(const std::vector<std::uint32_t>& strips, bool normals = true,
                          std::vector<Vertex> vertices = {});
  DisplayListWriter& body(const std::string& name);
  DisplayListWriter& bytes(const ByteVector& raw);
  DisplayListWriter& u32(std::uint32_t value);
  ByteVector take() { return std::move(out_); }
  const ByteVector& data() const { return out_; }

 private:
  void array_header(std::uint32_t element, std::uint32_t type, std::uint32_t count);
  ByteVector out_;
};

// A stored string: FF FE FF, length, UTF-16LE (ASCII text only).
ByteVector stored_string(const std::string& ascii);

// A part file in the sectioned layout holding only this display list.
ByteVector part_file(const ByteVector& display_lists);

// A fresh folder under the system's temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::filesystem::path write(const std::string& name, const ByteVector& bytes) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tessora::saved_display::fixtures
