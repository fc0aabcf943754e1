// Synthetic SolidWorks containers and display lists, built from the byte layouts, so that each
// rule of the reader has a small fixture of its own.
#pragma once

#include <array>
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

// --- Appearance records ---

// Colours (0xRRGGBB) the appearance and assembly tests give parts and faces.
inline constexpr std::uint32_t kRed = 0xC00000, kGreen = 0x00A000, kBlue = 0x1020F0;

// A visual properties object of colour 0xRRGGBB: the first of its class (class tag FFFF and the
// class name) when `tag` is none, else a later object of the class `tag` (8000 to FFFE). Both
// end in the stored string that follows the three COLORREFs.
ByteVector visual_properties(std::uint32_t rgb, std::optional<std::uint16_t> tag = std::nullopt);
// A reference to an object stored earlier: its archive index.
ByteVector back_reference(std::int16_t index);

// A face identity string's text ("moSurfIdRep_c,..."), distinct per `n`.
std::string surf_id_text(int n);

// The records a part stores after a face block: two equal identity strings around the face's
// visual properties `object`, its archive `index` (when positive, the index later faces may
// refer to) and its face id.
ByteVector part_face_records(const std::string& identity, std::int32_t face_id, const ByteVector& object,
                             std::int16_t index = 0);

// The component sections of an assembly's display list.
class AssemblyAppearanceWriter {
 public:
  // The head of a component's section: its component reference.
  AssemblyAppearanceWriter& component(const std::string& reference);
  // A face record: the face's visual properties `object` after the face-data class tag `tag`
  // (none: after "uoTempFaceTessData_c"), its face id and its identity string. The identity
  // string is followed by the pattern that makes `tag` a face-data tag.
  AssemblyAppearanceWriter& face(std::uint32_t face_id, const ByteVector& object,
                                 std::optional<std::uint16_t> tag = 0x8005);
  // How a body record introduces its visual properties: u32 0 and 02 00 00 00 01 00 00 00, or
  // as SolidWorks 2016 writes it, 02 00 00 00 01 00 00 00 alone or 01 00 00 00 FF FF FF FF.
  enum class BodyForm { Zero, ObjectFollows, NewObject };
  // A body record with the visual properties `object` (empty: bytes that hold no colour).
  AssemblyAppearanceWriter& body(const ByteVector& object, BodyForm form = BodyForm::Zero);
  AssemblyAppearanceWriter& bytes(const ByteVector& raw);
  ByteVector take();

 private:
  ByteVector out_;
  int faces_ = 0;
};

// --- Component tree XML ---

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The 16 numbers of a stored transform, column by column: rotation given row major, translation
// in metres.
std::string transform_text(const std::array<double, 9>& rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1},
                           const std::array<double, 3>& translation = {0, 0, 0});

// Writes "swXmlContents/COMPINSTANCETREE" text: files, models with their references, and
// configurations, each with any extra attributes a case needs.
class TreeXmlWriter {
 public:
  // Adds a swFile; returns its id.
  std::string file(const std::string& path, const std::string& doc_type, const Attributes& extra = {});
  // Adds a swModel of the file; returns its id.
  std::string model(const std::string& file_id, const Attributes& extra = {});
  // Adds to model `parent` a swReference to model `child`, named "{name}-{number}", with the
  // identity transform unless `extra` gives one.
  TreeXmlWriter& reference(const std::string& parent, const std::string& child, const std::string& name,
                           int number, const Attributes& extra = {});
  TreeXmlWriter& configuration(const std::string& model_id, const Attributes& extra = {});
  // An assembly file "C:\Work\{stem}.SLDASM" with its model and its one configuration;
  // returns the model's id.
  std::string top_assembly(const std::string& stem);
  // A part file "C:\Work\{stem}.SLDPRT" and its model; returns the model's id.
  std::string part(const std::string& stem, const Attributes& model_extra = {});
  std::string xml() const;

 private:
  struct Model {
    std::string id;
    Attributes attributes;
    std::vector<Attributes> references;
  };
  std::string next_id();
  std::vector<Attributes> files_;
  std::vector<Model> models_;
  std::vector<Attributes> configurations_;
  int ids_ = 0;
};

// --- Tessellation streams of an assembly ---

// "FaceTessellations/Directory": version, then one record per instance.
class DirectoryWriter {
 public:
  explicit DirectoryWriter(std::uint32_t version = 2);
  // A record: the instance's reference, alias id A, tessellation id X, the name of its
  // tessellation stream (empty: an alias) `gap` bytes after the ids, and V.
  DirectoryWriter& record(const std::string& reference, std::uint64_t alias, std::uint64_t id,
                          const std::string& stream, std::uint32_t v = 7, int gap = 0);
  ByteVector take() { return std::move(out_); }

 private:
  ByteVector out_;
};

// The 16-byte header before an instance's faces in a tessellation stream.
ByteVector instance_header(std::uint32_t v, std::uint64_t id, std::uint32_t face_count);

// A container in the sectioned layout holding the given streams.
ByteVector container(const std::vector<std::pair<std::string, ByteVector>>& streams);

// zlib data (with its 2-byte header) of the bytes.
ByteVector zlib_compress(const ByteVector& content);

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
