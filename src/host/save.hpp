// Saving: POST "/api/documents/{id}/save/{kind}" asks the user for a target in the save
// dialog, writes a new temporary file beside it, makes that durable and renames it over the
// target, so that the target is either replaced whole or left as it was.
//
// Kinds: "step" (STEP text from the editor, compacted on its way to the file), "glb" (bytes
// from the editor, written unchanged), "copy" (the document's own STEP text) and "frame" (the
// document's STEP text with a coordinate-frame product inserted; the body is the frame).
// Answers: the target path as a JSON string; null when the dialog was cancelled;
// {"rewrite":true} when the STEP text cannot take the frame (the editor then sends "step");
// 400 with the error's text for every failure.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/documents.hpp"
#include "host/file_stream.hpp"  // kChangedStepText: a source changed since it was opened
#include "net/http.hpp"

namespace tessora::host {

inline constexpr std::string_view kUnknownSaveKindText = "잘못된 저장 형식";
inline constexpr std::string_view kSolidWorksTargetText = "저장할 파일 이름에 STEP 또는 GLB 확장자를 사용하세요.";
inline constexpr std::string_view kIncompleteExportText = "내보낼 데이터가 불완전합니다.";
inline constexpr std::string_view kShortSourceText = "STEP 파일을 끝까지 읽지 못했습니다.";
inline constexpr std::string_view kBackgroundTaskFailedText = "background task failed";

// Writes go through buffers of this size.
inline constexpr std::size_t kSaveBufferBytes = 512 * 1024;
// The largest "frame" body.
inline constexpr std::size_t kFrameBodyLimit = 4096;

enum class SaveKind { Step, Copy, Glb, Frame };

// The path segment, compared exactly: "step", "copy", "glb" or "frame".
std::optional<SaveKind> parse_save_kind(std::string_view text);

// The document's stem, "_simplified." and "glb" or "step".
std::string suggested_name(const std::filesystem::path& document, SaveKind kind);

// POST "/api/documents/{id:u64}/save/{kind}".
net::Handler save_document_handler(std::shared_ptr<DocumentStore> store);

}  // namespace tessora::host
