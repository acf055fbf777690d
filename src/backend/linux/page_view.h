#pragma once
// The web view that shows the page inside a page window, and the module that makes them.
// The window program links GTK only; WebKit and the page's files are in the module
// "tessaro-dorvik-page.so" beside it, loaded once a window is already on the screen, so
// that a cold start shows the window before the hundred libraries under WebKit are read.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/log.h"
#include "util/result.h"

namespace tq {

using CommandReply = std::function<void(bool ok, const nlohmann::ordered_json& value)>;

struct PageViewEvents {
  // A command from our page; the reply may be called later, from any thread.
  std::function<void(const std::string& name, const nlohmann::ordered_json& args, CommandReply reply)> command;
  std::function<void(const std::string& url)> open_in_browser;
};

// One web view. Main thread only.
class PageView {
 public:
  virtual ~PageView() = default;
  // The view's widget, owned by this object; the caller puts it in a window.
  virtual GtkWidget* widget() = 0;
  virtual void load(const std::string& url) = 0;
  // Runs a script in the page, if the view shows one of ours.
  virtual void run_script(const std::string& script) = 0;
};

// The web context every view shares: an ephemeral one (the page keeps nothing on disk) that
// serves the embedded files under tq://app/ with the content security policy on every
// response. Main thread only, after GTK is initialised.
class PageViews {
 public:
  virtual ~PageViews() = default;
  // `background`: drawn until the page draws, so a dark theme sees no white flash.
  virtual std::unique_ptr<PageView> create(PageViewEvents events, const GdkRGBA& background) = 0;
};

// What the module takes from the program that loads it: where its log records go (it has
// its own copy of the log, which would otherwise write nowhere).
struct PageHost {
  std::function<void(log::Level, std::string_view target, std::string_view text)> log;
};

// The module's one exported function.
inline constexpr const char* kPageModuleEntry = "tq_page_views_new";
using PageModuleEntry = PageViews* (*)(const PageHost& host);
inline constexpr const char* kPageModuleFile = "tessaro-dorvik-page.so";

// Loads the module from beside the running program once, and makes the views' context on
// first use; an error says what failed. The module is never unloaded (WebKit cannot be).
class PageModule {
 public:
  explicit PageModule(PageHost host) : host_(std::move(host)) {}
  Result<PageViews*, std::string> views();

 private:
  PageHost host_;
  std::unique_ptr<PageViews> views_;
  std::string error_;
};

}  // namespace tq
