/*
 * Adapts this module's functions to the interface through which the stored-display reader calls
 * them, so that the reader need not depend on this module. The services object holds no state of
 * its own; a reference index belongs to the IndexedFiles returned for it.
 */
#include "solidworks/assembly_services.hpp"

#include "solidworks/configurations.hpp"
#include "solidworks/part_face_colours.hpp"
#include "solidworks/reference_index.hpp"

namespace tessora::solidworks {
namespace {

namespace fs = std::filesystem;
namespace sd = saved_display;

class IndexedFiles final : public sd::AssemblyServices::FileIndex {
 public:
  explicit IndexedFiles(ReferenceIndex index) : index_(std::move(index)) {}
  Result<fs::path> find(const fs::path& base_folder, std::string_view stored_path) const override {
    return index_.find(base_folder, stored_path);
  }

 private:
  ReferenceIndex index_;
};

class ImportServices final : public sd::AssemblyServices {
 public:
  Result<std::unique_ptr<const FileIndex>> build_reference_index(const fs::path& folder) const override {
    auto index = ReferenceIndex::build(folder);
    if (!index) return std::move(index).error();
    // The index is moved into the returned object, which can therefore outlive this call and the
    // services' caller.
    return std::unique_ptr<const FileIndex>(std::make_unique<IndexedFiles>(std::move(*index)));
  }

  std::optional<std::string> most_recent_configuration(const sd::StreamMap& part_streams) const override {
    const PartConfigurations configurations = read_configurations(part_streams);
    const auto name = configurations.names.find(configurations.most_recent_id);
    // An id that is empty or has no name gives none; the iterator is read only after both checks.
    if (configurations.most_recent_id.empty() || name == configurations.names.end()) return std::nullopt;
    return name->second;
  }

  std::optional<sd::PreciseFaceColours> read_part_face_colours(const fs::path& part,
                                                              const std::string& configuration) const override {
    // The qualifier is needed: inside the class the bare name finds this member, not the free
    // function. Its error is dropped, and the reader just gets no colours.
    auto colours = solidworks::read_part_face_colours(part, configuration);
    if (!colours) return std::nullopt;
    return std::move(*colours);
  }
};

}  // namespace

const sd::AssemblyServices& assembly_services() {
  // Built on the first call, which C++ makes safe between threads, and kept until the program
  // ends, so the reference can be stored.
  static const ImportServices services;
  return services;
}

}  // namespace tessora::solidworks
