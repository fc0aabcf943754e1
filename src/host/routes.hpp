// The route table of the local server: every route lies under the URL token.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/documents.hpp"
#include "host/lifetime.hpp"
#include "host/picker.hpp"
#include "net/router.hpp"

namespace tessora::host {

inline constexpr std::string_view kAppName = "Tessora";

// What the route table hands to its handlers. Each handler takes only the parts it needs.
struct ServerState {
  std::shared_ptr<DocumentStore> documents = std::make_shared<DocumentStore>();
  std::shared_ptr<AliveState> alive = std::make_shared<AliveState>();
  SessionCount sessions = make_session_count();
  LifetimeTimings timings;
  // The picker thread behind "/api/select"; none: the route shows dialogs itself.
  std::shared_ptr<StepPicker> picker;
};

// GET and POST "/api/language": the stored interface language as a JSON string.
net::Handler get_language();
net::Handler set_language();

// The whole router: the routes of the table nested under `token` ("/" and 32 hex digits).
net::Router build_router(std::string_view token, const ServerState& state);

}  // namespace tessora::host
