// The open documents: each is one file on disk with four results that are expensive to make
// and therefore made at most once (when they succeed) for the document's life, and the store
// that hands out their ids.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "platform/file.hpp"
#include "runtime/async_sync.hpp"
#include "runtime/once_cell.hpp"
#include "solidworks/services.hpp"

namespace tessora::host {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using solidworks::AssemblySource;
using solidworks::CombinedPart;
using solidworks::SharedDisplayColors;
using solidworks::StepSource;

inline constexpr std::string_view kUnsupportedExtensionText = "STEP, STP, SLDPRT 또는 SLDASM 파일을 선택하세요.";
inline constexpr std::string_view kClosedDocumentText = "이미 닫힌 모델입니다.";
inline constexpr std::string_view kNotSolidWorksText = "SolidWorks 원본을 선택하세요.";
inline constexpr std::string_view kChangedFileText =
    "열어 둔 SolidWorks 파일이 변경되었습니다. 파일을 다시 열어 주세요.";

// True when the extension is "sldasm" in any ASCII case.
bool is_sldasm_path(const fs::path& path);

// The STEP file beside a SolidWorks document for the extension "step" or "stp" (exactly these
// lower-case words), when it is a regular file. A file named in upper case (".STEP") counts
// when no lower-case one exists.
std::optional<fs::path> companion_path(const fs::path& document, std::string_view extension);

class Document : public std::enable_shared_from_this<Document> {
 public:
  // Checks the extension before touching the file, then opens it and records its state. A
  // STEP document keeps the file open as its STEP text; a SolidWorks file is closed again.
  static Result<std::shared_ptr<Document>> open(
      fs::path path, std::shared_ptr<const solidworks::Services> services = solidworks::default_services());

  const fs::path& path() const { return path_; }
  std::uint64_t size() const { return opened_.size; }
  bool is_solidworks() const { return is_solidworks_; }
  const solidworks::Services& services() const { return *services_; }
  const std::shared_ptr<const solidworks::Services>& shared_services() const { return services_; }

  // Proves that a SolidWorks file is still the one that was opened (same size, last write,
  // device and inode: a file replaced under the same name is another file) and returns a new
  // handle on it for the caller to hold while it works.
  Result<platform::File> check_unchanged() const;

  // The `DocumentInfo` record; companions are looked up on disk at every call.
  Json to_json(std::uint64_t id) const;
  std::optional<Json> companion_json(std::string_view extension) const;

  // Readers of the four results. Each runs its work as blocking jobs; none holds a lock of
  // the store.
  boost::asio::awaitable<Result<StepSource>> source_step();
  boost::asio::awaitable<Result<SharedDisplayColors>> display_colors();
  boost::asio::awaitable<Result<AssemblySource>> assembly_source();
  boost::asio::awaitable<std::shared_ptr<CombinedPart>> combined_part();  // null: none

  // What the cells hold now, without starting any work.
  std::optional<StepSource> filled_source_step() const { return source_step_.get(); }
  std::optional<AssemblySource> filled_assembly_source() const { return assembly_source_.get(); }
  // Stores colours read elsewhere, unless the cell is filled or being filled.
  bool offer_display_colors(SharedDisplayColors colors) { return display_colors_.offer(std::move(colors)); }

 private:
  Document(fs::path path, platform::FileStat opened, bool is_solidworks,
           std::shared_ptr<const solidworks::Services> services);
  boost::asio::awaitable<Result<StepSource>> convert_to_step(AssemblySource source);

  const fs::path path_;
  const platform::FileStat opened_;
  const bool is_solidworks_;
  const std::shared_ptr<const solidworks::Services> services_;
  runtime::OnceCell<StepSource> source_step_;
  runtime::OnceCell<AssemblySource> assembly_source_;
  runtime::OnceCell<SharedDisplayColors> display_colors_;
  runtime::OnceCell<std::shared_ptr<CombinedPart>> combined_part_;
};

// The open documents by id. Ids start at 1 and are never reused. The lock is held only for
// one map operation (and the records that `add` and `list` build), never while results are made.
class DocumentStore {
 public:
  explicit DocumentStore(std::shared_ptr<const solidworks::Services> services = solidworks::default_services())
      : services_(std::move(services)) {}

  const std::shared_ptr<const solidworks::Services>& services() const { return services_; }

  // Opens a file with this store's services (not yet added).
  Result<std::shared_ptr<Document>> open(fs::path path) const { return Document::open(std::move(path), services_); }

  boost::asio::awaitable<Json> add(std::shared_ptr<Document> document);
  boost::asio::awaitable<Result<std::shared_ptr<Document>>> get(std::uint64_t id);
  boost::asio::awaitable<void> remove(std::uint64_t id);
  boost::asio::awaitable<Json> list();  // a JSON array in ascending id order

 private:
  std::shared_ptr<const solidworks::Services> services_;
  runtime::AsyncMutex mutex_;
  std::uint64_t next_id_ = 0;                                    // the last id handed out
  std::map<std::uint64_t, std::shared_ptr<Document>> documents_;  // guarded by mutex_
};

// Makes a SolidWorks document's STEP text in the background, after its first view has been
// answered, so that later requests find it ready or under way. Its outcome is only what it
// leaves in the document's cells; errors are dropped (the next request that needs the text
// runs the same chain and reports them).
boost::asio::awaitable<void> prepare_document(std::shared_ptr<Document> document);

}  // namespace tessora::host
