/*
 * Lets the user choose files by running zenity as a separate program and reading the paths it
 * prints. `show_dialog` joins the steps: it checks for a display, builds the arguments and the
 * environment changes, waits for the program to end, and has `dialog_result` turn its exit status
 * and output into paths. The argument list and the parser depend on each other, because both rely
 * on the same separator between several paths. `file_dialog` is the short way in, which fills a
 * request and attaches it to the main window.
 */
#include "host/file_dialog.hpp"

#include <cstdlib>

#include "base/text.hpp"
#include "desktop/window.hpp"

namespace tessora::host {

namespace {

// GTK matches patterns case-sensitively; brackets also show the ".STEP" and ".SLDPRT" names
// that SolidWorks writes.
constexpr std::string_view kOpenFilter =
    "STEP / SolidWorks (*.step;*.stp;*.sldprt;*.sldasm) | "
    "*.[sS][tT][eE][pP] *.[sS][tT][pP] *.[sS][lL][dD][pP][rR][tT] *.[sS][lL][dD][aA][sS][mM]";
constexpr std::string_view kStepFilter = "STEP (*.step;*.stp) | *.[sS][tT][eE][pP] *.[sS][tT][pP]";
constexpr std::string_view kGlbFilter = "GLB (*.glb) | *.[gG][lL][bB]";

// Accepts both usual spellings in any case, such as "ko_KR.UTF-8" and "en_US.utf8".
bool names_utf8(std::string_view locale) {
  const std::string lower = ascii_lowercase(locale);
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// An unset variable and an empty one both give "", which is how locale lookup treats them too.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string_view open_dialog_title(desktop::UiLanguage language) {
  if (language == "en") return "Open CAD file";
  if (language == "zh") return "打开 CAD 文件";
  if (language == "vi") return "Mở tệp CAD";
  // Korean is also the answer for a language not listed above.
  return "CAD 파일 열기";
}

std::vector<std::string> dialog_arguments(const DialogRequest& request) {
  std::vector<std::string> args{std::string(kDialogProgram), "--file-selection"};
  if (!request.title.empty()) args.push_back("--title=" + request.title);
  // Without an owner there is no window to be modal to, so both options are left out together.
  if (request.owner != 0) {
    args.push_back("--attach=" + std::to_string(request.owner));
    args.push_back("--modal");
  }
  if (request.save) {
    args.push_back("--save");
    args.push_back("--confirm-overwrite");
    args.push_back("--file-filter=" + std::string(request.glb ? kGlbFilter : kStepFilter));
    // One argument: a name starting with "-" stays the option's value.
    if (!request.initial_name.empty() && request.initial_name.size() <= kMaxInitialName) {
      args.push_back("--filename=" + request.initial_name);
    }
  } else {
    args.push_back("--multiple");
    args.push_back("--separator=" + std::string(kPathSeparator));
    args.push_back("--file-filter=" + std::string(kOpenFilter));
  }
  return args;
}

std::vector<std::pair<std::string, std::optional<std::string>>> dialog_environment() {
  const std::string all = env_text("LC_ALL");
  const std::string ctype = env_text("LC_CTYPE");
  const std::string lang = env_text("LANG");
  // The usual order of precedence for the character set: LC_ALL, then LC_CTYPE, then LANG,
  // skipping empty ones.
  const std::string& effective = !all.empty() ? all : !ctype.empty() ? ctype : lang;
  if (names_utf8(effective)) return {};
  // UTF-8 characters, the user's language for the texts.
  std::vector<std::pair<std::string, std::optional<std::string>>> changes{{"LC_CTYPE", "C.UTF-8"}};
  if (!all.empty()) {
    // LC_ALL would override the LC_CTYPE set above, so it has to go, and its value moves to
    // variables that rank lower. LC_ALL=ko_KR.EUC-KR becomes LC_CTYPE=C.UTF-8 with LANG and
    // LC_MESSAGES set to ko_KR.EUC-KR. When LC_ALL is empty, changing LC_CTYPE alone is enough.
    changes.emplace_back("LC_ALL", std::nullopt);
    changes.emplace_back("LANG", all);
    changes.emplace_back("LC_MESSAGES", all);
  }
  return changes;
}

Result<Paths> dialog_result(const DialogRequest& request, const platform::ProcessOutput& output) {
  if (output.exit_status == 1) return Paths{};
  if (output.exit_status != 0) return Error::msg("파일 대화 상자 오류 " + std::to_string(output.exit_status));
  std::string_view text = output.standard_output;
  // Removes one line feed and no more, so a file name that itself ends in a line feed keeps it.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);  // zenity ends with one line feed
  Paths paths;
  while (!text.empty()) {
    // A save dialog gives one path, so its output is taken whole. For an open dialog
    // "/a/x.step///b/y.stp" splits at 9 into "/a/x.step"; 11 characters are then removed and
    // "/b/y.stp" is left for the next round.
    std::size_t end = request.save ? std::string_view::npos : text.find(kPathSeparator);
    std::string_view one = text.substr(0, end);
    // zenity prints "(null)" for a name it cannot convert to UTF-8.
    if (one.empty() || one.front() != '/') {
      // One unusable name fails the whole choice, even when the paths before it were good.
      return Error(ErrorKind::InvalidData,
                   "파일 대화 상자가 고른 파일 이름을 넘겨주지 못했습니다. UTF-8이 아닌 이름은 고를 수 "
                   "없습니다: " + std::string(one));
    }
    paths.emplace_back(std::string(one));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + kPathSeparator.size());
  }
  return paths;
}

Result<Paths> show_dialog(const DialogRequest& request) {
  // zenity cannot show anything without a display, and then exits with 1 like a cancel.
  if (!platform::has_display()) {
    return Error(ErrorKind::Unsupported,
                 "파일 대화 상자를 띄울 화면이 없습니다. DISPLAY와 WAYLAND_DISPLAY가 모두 설정되지 "
                 "않았습니다.");
  }
  platform::ProgramOptions options;
  options.environment = dialog_environment();
  options.end_at_exit = true;
  options.group = request.group;
  auto output = platform::run_program(dialog_arguments(request), options);
  if (!output) {
    // Keeps the kind and system code of the original error, so callers can still tell the causes
    // apart behind the longer message.
    return Error(output.error().kind(),
                 "파일 대화 상자 프로그램(" + std::string(kDialogProgram) + ")을 시작하지 못했습니다: " +
                     output.error().message(),
                 output.error().os_code());
  }
  return dialog_result(request, *output);
}

Result<Paths> file_dialog(bool save, std::string_view initial_name, bool glb) {
  DialogRequest request;
  request.save = save;
  request.glb = glb;
  // The suggested name is ignored for an open dialog.
  if (save) request.initial_name = std::string(initial_name);
  // A handle of 0 leaves the dialog unattached.
  request.owner = desktop::main_window_handle();
  return show_dialog(request);
}

}  // namespace tessora::host
