// The routes over open documents: the list, closing, opening a companion STEP file, and the
// geometry of a document (its STEP text, its stored-display preview, selected shapes).
#pragma once

#include <memory>

#include "host/documents.hpp"
#include "host/picker.hpp"
#include "net/http.hpp"

namespace tessora::host {

inline constexpr std::string_view kNoCompanionText = "같은 이름의 STEP 파일을 찾을 수 없습니다.";
inline constexpr std::string_view kNoStoredDisplayText = "저장된 표시 형상을 읽을 수 없어 정밀 형상을 복원합니다.";
inline constexpr std::string_view kNoShapesChosenText = "정밀 형상을 읽을 SolidWorks 부품을 선택하세요.";
inline constexpr std::string_view kShapesOfLinkedStepText = "연결된 STEP에서 부품을 선택하세요.";

// GET "/api/initial": every open document's record, by ascending id.
net::Handler initial_documents(std::shared_ptr<DocumentStore> store);
// POST "/api/select": asks the user for files (through the picker thread when there is one,
// else in a dialog of its own) and opens them in order: a `DocumentInfo` for each file opened,
// an `OpenFailure` {"fileName", "error"} in the place of each that was not.
net::Handler select_documents(std::shared_ptr<DocumentStore> store, std::shared_ptr<StepPicker> picker);
// DELETE "/api/documents/{id:u64}": 200 and no body, whether or not the id was open.
net::Handler delete_document(std::shared_ptr<DocumentStore> store);
// POST "/api/documents/{id:u64}/companion/{extension}": opens the STEP file beside a
// SolidWorks document as a document of its own.
net::Handler open_companion(std::shared_ptr<DocumentStore> store);
// GET "/api/documents/{id:u64}/source": the STEP text, streamed.
net::Handler document_source(std::shared_ptr<DocumentStore> store);
// GET "/api/documents/{id:u64}/preview": the stored-display bundle, or 422 when the editor
// should read the STEP text instead.
net::Handler document_preview(std::shared_ptr<DocumentStore> store);
// POST "/api/documents/{id:u64}/shapes": the shapes bundle of the posted keys, streamed.
net::Handler document_shapes(std::shared_ptr<DocumentStore> store);

// The 200 answer that streams a STEP source through a duplicate of its file, with no content
// type and no length.
Result<net::Response> file_response(const StepSource& source);

}  // namespace tessora::host
