/*
 * Builds the main window and its web view on a toolkit loaded at run time, runs the message loop,
 * and opens and closes pop-up windows. Asynchronous creations become ordinary calls by pumping
 * messages until the completion arrives. Handlers on the views share queues with the host, which
 * it empties after each pumped message, so new windows are created outside the callback that asked
 * for them. Teardown runs from the views through the environment and the platform to the library,
 * because the earlier objects depend on the later ones.
 */
#include "desktop/window_host.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "desktop/navigation.hpp"
#include "desktop/user_data.hpp"

namespace tessora::desktop {

namespace {

// Puts the WebKitGTK notice in front of the cause but keeps its kind and OS code, so callers can
// still tell failures apart.
Error webkit_unavailable(const Error& cause) {
  return Error(cause.kind(), std::string(kWebKitUnavailable) + "\n" + cause.message(), cause.os_code());
}

// Starts an asynchronous creation and runs the message loop until its completion arrives: the
// toolkit delivers completions from the loop. A quit posted meanwhile cancels the wait.
template <class T>
Result<std::shared_ptr<T>> wait_for_completion(
    Platform& platform, const std::function<Status(std::function<void(Result<std::shared_ptr<T>>)>)>& start) {
  // The callback shares ownership of the outcome because a cancelled or failed wait returns while
  // the completion may still be outstanding; a late call then writes to storage it keeps alive,
  // not to a dead stack frame. Only the first result counts, and if start() completes at once the
  // loop below is not entered.
  auto outcome = std::make_shared<std::optional<Result<std::shared_ptr<T>>>>();
  auto started = start([outcome](Result<std::shared_ptr<T>> result) {
    if (!*outcome) outcome->emplace(std::move(result));
  });
  if (!started) return std::move(started).error();
  while (!*outcome) {
    auto message = platform.pump_message();
    if (!message) return std::move(message).error();
    if (*message == Platform::Message::Quit) {
      return Error(ErrorKind::Cancelled, "the wait was cancelled: the program was asked to quit");
    }
  }
  return std::move(**outcome);
}

// The first setting that fails ends the sequence and its error is returned. Zoom is only ever
// switched off here, so with zoom enabled the view keeps its own default.
Status apply_settings(WebView& view, bool zoom_enabled) {
  auto settings = view.settings();
  if (!settings) return std::move(settings).error();
  WebSettings& s = **settings;
  if (!zoom_enabled) TESSORA_TRY(s.put_zoom_control_enabled(false));
  TESSORA_TRY(s.put_status_bar_enabled(false));
  TESSORA_TRY(s.put_dev_tools_enabled(false));
  // These settings may be absent: a null pointer skips the step without an error.
  if (AcceleratorKeySettings* keys = s.accelerator_keys()) TESSORA_TRY(keys->put_browser_accelerator_keys_enabled(false));
  TESSORA_TRY(s.put_default_context_menus_enabled(false));
  return {};
}

// The handlers only decide, queue and post: the loop does the rest between messages.
Status add_handlers(Platform& platform, WebView& view, WindowId window, const std::string& app_url,
                    const std::shared_ptr<bool>& first_inline, const std::shared_ptr<NewWindowQueue>& new_windows,
                    const std::shared_ptr<WebMessageQueue>& web_messages) {
  TESSORA_TRY(view.add_navigation_starting([app_url, first_inline](NavigationStartingArgs& args) -> Status {
    auto uri = args.uri();
    if (!uri) return std::move(uri).error();
    // The exchange uses the flag up whether or not the navigation is then allowed, so at most one
    // navigation per view is judged as the first.
    const bool first = std::exchange(*first_inline, false);
    if (navigation_allowed(*uri, app_url, first)) return {};
    return args.put_cancel(true);
  }));
  Platform* p = &platform;  // every view is released before the platform
  TESSORA_TRY(view.add_new_window_requested(
      [p, window, app_url, new_windows](const std::shared_ptr<NewWindowRequestedArgs>& args) -> Status {
        auto uri = args->uri();
        if (!uri) return std::move(uri).error();
        TESSORA_TRY(args->put_handled(true));  // the view never opens a window of its own
        if (!new_window_allowed(*uri, app_url)) return {};
        // The deferral keeps the request open after this handler returns, until
        // open_requested_windows() has attached a view and completes it. With a null deferral the
        // request stays marked as handled and no window opens.
        auto deferral = args->get_deferral();
        if (!deferral) return std::move(deferral).error();
        if (!*deferral) return {};
        new_windows->push_back({args, std::move(*deferral)});
        p->post_wake(window);
        return {};
      }));
  TESSORA_TRY(view.add_window_close_requested([p, window]() -> Status {
    p->post_close(window);
    return {};
  }));
  if (web_messages) {
    TESSORA_TRY(view.add_web_message_received([p, window, web_messages](WebMessageArgs& args) -> Status {
      auto source = args.source();
      if (!source) return std::move(source).error();
      // Messages count only when they come from the inline page itself, whose source is kBlank;
      // others are ignored without reporting an error.
      if (*source != kBlank) return {};
      auto json = args.web_message_as_json();
      if (!json) return std::move(json).error();
      web_messages->push_back(std::move(*json));
      p->post_wake(window);
      return {};
    }));
  }
  return {};
}

void release(ViewWindow& window) {
  window.view.reset();
  window.frame.reset();  // closes the controller and destroys the window
  window.first_inline.reset();
}

}  // namespace

Result<std::unique_ptr<DesktopWindow>> DesktopWindow::create(const WindowOptions& options, const WindowContent& content,
                                                             bool zoom_enabled) {
  // The lambda is needed because load_webkit_layer has a default argument, which is lost when the
  // function itself is stored in a LayerLoad.
  auto host = WindowHost::create([] { return load_webkit_layer(); }, options, content, zoom_enabled);
  if (!host) return std::move(host).error();
  return std::unique_ptr<DesktopWindow>(std::move(*host));
}

Result<LoadedLayer> load_webkit_layer(const std::function<Result<WebViewLoader>()>& load_library) {
  auto loader = load_library();
  if (!loader) {
    // The library could not be mapped: WebKitGTK (or the layer itself) is missing.
    if (loader.error().kind() == ErrorKind::Other) return webkit_unavailable(loader.error());
    return std::move(loader).error();
  }
  // The first call fetches the library's entry function and the second runs it, giving the table.
  const LayerTable* table = loader->entry()();
  // The version is compared before open() is used, since a table of another version may be laid
  // out differently. A null table is reported as interface 0.
  if (!table || table->version != kLayerVersion) {
    return Error(ErrorKind::Unsupported,
                 std::string(kLayerFileName) + " belongs to another build of the program (interface " +
                     std::to_string(table ? table->version : 0) + ", this program needs " +
                     std::to_string(kLayerVersion) + ")");
  }
  auto platform = table->open();
  if (!platform) return webkit_unavailable(platform.error());
  return LoadedLayer{std::move(*loader), std::move(*platform)};
}

// The frame comes first because the controller is created for its window id. When a later step
// fails, the locals unwind in reverse: the view is released, then the frame, whose destructor
// closes the controller and destroys the window. The window is still hidden on return, and showing
// it is left to the caller.
Result<ViewWindow> open_webview_frame(Platform& platform, WebEnvironment& environment, const WindowOptions& size,
                                      const std::string& title, const std::string& app_url,
                                      const std::shared_ptr<NewWindowQueue>& new_windows,
                                      const std::shared_ptr<WebMessageQueue>& web_messages, bool zoom_enabled) {
  auto frame = WindowFrame::create(platform, title, size.width, size.height, size.min_width, size.min_height);
  if (!frame) return std::move(frame).error();
  const WindowId window = (*frame)->window();

  auto controller = wait_for_completion<WebController>(
      platform, [&](ControllerCompletion done) { return environment.create_controller(window, std::move(done)); });
  if (!controller) return std::move(controller).error();
  // A completion may succeed and still carry a null controller, so both cases are checked before
  // it is dereferenced.
  if (!*controller) return Error(ErrorKind::Other, "WebView2 controller is unavailable");
  auto view = (*controller)->core_webview();
  if (!view) return std::move(view).error();
  (*frame)->set_controller(std::move(*controller));

  // A queue for web messages marks inline content, so the flag starts true just for that; pop-ups
  // pass null and start with false.
  auto first_inline = std::make_shared<bool>(web_messages != nullptr);
  TESSORA_TRY(apply_settings(**view, zoom_enabled));
  TESSORA_TRY(add_handlers(platform, **view, window, app_url, first_inline, new_windows, web_messages));
  return ViewWindow{std::move(first_inline), std::move(*frame), std::move(*view)};
}

// The host object is made only after the last step that can fail, so drop() does not meet a
// half-built one.
Result<std::unique_ptr<WindowHost>> WindowHost::create(const LayerLoad& load_layer, const WindowOptions& options,
                                                       const WindowContent& content, bool zoom_enabled) {
  // Each step's result is a local until the host takes them all, so a failure releases what
  // exists in reverse order of creation.
  auto layer = load_layer();
  if (!layer) return std::move(layer).error();
  Platform& platform = *layer->platform;

  auto base = user_data_base();
  if (!base) return Error(ErrorKind::NotFound, kNoUserDataBase);
  const std::filesystem::path profile = *base / "Qenvari/WebView2" / options.app_name;
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  // A folder that exists already is not an error for create_directories, so later starts pass here
  // too.
  if (ec) return Error::os(ec.value());

  auto environment = wait_for_completion<WebEnvironment>(
      platform, [&](EnvironmentCompletion done) { return platform.create_environment(profile.string(), std::move(done)); });
  if (!environment) return webkit_unavailable(environment.error());
  if (!*environment) return Error(ErrorKind::Other, "WebView2 environment is unavailable");

  auto new_windows = std::make_shared<NewWindowQueue>();
  auto web_messages = std::make_shared<WebMessageQueue>();
  const bool inline_html = content.kind == WindowContent::Kind::Html;
  const std::string app_url = inline_html ? std::string(kBlank) : content.text;

  auto main = open_webview_frame(platform, **environment, options, options.title, app_url, new_windows,
                                 inline_html ? web_messages : nullptr, zoom_enabled);
  if (!main) return std::move(main).error();
  // Navigation starts after the handlers are installed, so the very first load already goes
  // through the navigation check.
  TESSORA_TRY(inline_html ? main->view->navigate_to_string(content.text) : main->view->navigate(content.text));

  // The id is published after the last early return, so a failed creation leaves no id of a
  // destroyed window behind.
  set_main_window_handle(platform.native_handle(main->frame->window()));
  platform.show_window(main->frame->window());

  std::unique_ptr<WindowHost> host(new WindowHost());
  host->loader_ = std::move(layer->loader);
  host->platform_ = std::move(layer->platform);
  host->environment_ = std::move(*environment);
  host->app_url_ = app_url;
  host->main_ = std::move(*main);
  host->new_windows_ = std::move(new_windows);
  host->web_messages_ = std::move(web_messages);
  host->options_ = options;
  host->zoom_enabled_ = zoom_enabled;
  return host;
}

// After run() has finished, the platform is gone and this second drop() returns at once.
WindowHost::~WindowHost() { drop(); }

Status WindowHost::run() {
  if (!platform_) return Error(ErrorKind::Other, "the window has closed already");
  Status result = loop();
  drop();
  return result;
}

Status WindowHost::loop() {
  for (;;) {
    auto message = platform_->pump_message();
    if (!message) return std::move(message).error();
    if (*message == Platform::Message::Quit) return {};
    open_requested_windows();
    close_requested_popups();
    // Pop-ups still open when the main window closes are not handled here; drop() releases them.
    if (main_.frame->take_close_request()) return {};
    web_messages_->clear();  // nothing in this program sends any
  }
}

void WindowHost::open_requested_windows() {
  while (!new_windows_->empty()) {
    // Opening a window pumps messages, so handlers can add requests while this one is in progress.
    // The entry is therefore moved out instead of referenced, and the loop tests the queue afresh
    // each time.
    PendingNewWindow request = std::move(new_windows_->front());
    new_windows_->pop_front();  // the queue is free again before any call below
    const WindowOptions& size = popup_options_ ? *popup_options_ : options_;
    const std::string title = popup_options_ ? popup_options_->title : options_.title + " · Viewer";

    auto opened = open_webview_frame(*platform_, *environment_, size, title, app_url_, new_windows_, nullptr,
                                     zoom_enabled_);
    std::optional<Error> failure;
    if (!opened) {
      failure = opened.error();
    } else if (auto attached = request.args->put_new_window(opened->view); !attached) {
      failure = attached.error();
      // The window opened but could not be given to the request, so it is released without having
      // been shown.
      release(*opened);
    } else {
      platform_->show_window(opened->frame->window());
      popups_.push_back(std::move(*opened));
    }
    (void)request.deferral->complete();
    request = {};
    // The error box comes after the deferral is completed and the request released, so a box that
    // waits for the user does not hold up the requesting page.
    if (failure) show_error(failure->message());
  }
}

void WindowHost::close_requested_popups() {
  // Flagged pop-ups move to a local list first, so popups_ is already consistent when closing a
  // window calls back into the program.
  std::vector<ViewWindow> closing;
  for (auto it = popups_.begin(); it != popups_.end();) {
    if (it->frame->take_close_request()) {
      closing.push_back(std::move(*it));
      it = popups_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& popup : closing) release(popup);
}

void WindowHost::show_error(const std::string& text) {
  if (!platform_) return;
  // Window 0 stands for no owner, for when the main frame is already gone.
  platform_->show_error(main_.frame ? main_.frame->window() : 0, options_.title, text);
}

void WindowHost::drop() {
  // The platform pointer doubles as the sign that the host is still alive, which makes a repeated
  // call harmless.
  if (!platform_) return;
  clear_main_window_handle();
  release(main_);
  for (auto& popup : popups_) release(popup);
  popups_.clear();
  new_windows_->clear();  // pending requests let go of their arguments and deferrals
  new_windows_.reset();
  web_messages_.reset();
  environment_.reset();
  app_url_.clear();
  // The platform's code lives in the loaded library, so it has to be destroyed while that is still
  // mapped, and after the objects it created.
  platform_.reset();
  loader_.reset();
}

}  // namespace tessora::desktop
