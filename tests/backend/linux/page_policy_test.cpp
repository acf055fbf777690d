#include <gtest/gtest.h>

#include <regex>

#include "app/channel_frame.h"
#include "backend/linux/page_policy.h"
#include "backend/linux/page_resources.h"

namespace tq::page {
namespace {

TEST(PagePolicy, PageUrlPutsTheViewInTheFragment) {
  const std::pair<std::string, std::string> cases[] = {
      {"popover", "tq://app/index.html#popover"},
      {"", "tq://app/index.html#"},
      {"projects/new", "tq://app/index.html#projects/new"},
      {"a b#c%", "tq://app/index.html#a%20b%23c%25"},
      {"\"><script>", "tq://app/index.html#%22%3E%3Cscript%3E"},
  };
  for (const auto& [view, url] : cases) EXPECT_EQ(page_url(view), url) << view;
}

TEST(PagePolicy, OnlyOurOwnOriginCounts) {
  const std::pair<std::string, bool> cases[] = {
      {"tq://app/index.html#popover", true},
      {"tq://app/assets/index.js", true},
      {"tq://app/", true},
      {"tq://app", false},
      {"tq://app.example.com/index.html", false},
      {"tq://app@evil.example/index.html", false},
      {"tq://apps/index.html", false},
      {"https://app/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [url, ours] : cases) EXPECT_EQ(is_app_url(url), ours) << url;
}

TEST(PagePolicy, NavigationVerdicts) {
  using V = NavigationVerdict;
  struct Case {
    const char* what;
    Navigation nav;
    V verdict;
  };
  auto link = [](std::string url, bool new_window, int button = 1) {
    Navigation n;
    n.url = std::move(url);
    n.new_window = new_window;
    n.link_click = true;
    n.button = button;
    return n;
  };
  auto with = [](Navigation n, bool Navigation::*key) {
    n.*key = true;
    return n;
  };
  Navigation script_open;
  script_open.url = "https://example.com/";
  script_open.new_window = true;
  Navigation own_load;
  own_load.url = "tq://app/index.html#settings";
  Navigation redirect;
  redirect.url = "https://example.com/";

  const Case cases[] = {
      {"our page loads", own_load, V::kLoad},
      {"in-page link to our page", link("tq://app/index.html#login", false), V::kLoad},
      {"new-window https link", link("https://example.com/", true), V::kOpenInBrowser},
      {"new-window http link", link("http://example.com/", true), V::kOpenInBrowser},
      {"new-window mailto link", link("mailto:help@example.com", true), V::kOpenInBrowser},
      {"new-window tel link", link("tel:+491234", true), V::kOpenInBrowser},
      {"scheme case does not matter", link("HTTPS://example.com/", true), V::kOpenInBrowser},
      {"new-window file link stays refused", link("file:///etc/passwd", true), V::kRefuse},
      {"new-window link with Alt", with(link("https://example.com/", true), &Navigation::alt), V::kRefuse},
      {"new-window link with Super", with(link("https://example.com/", true), &Navigation::super), V::kRefuse},
      {"new-window link, middle button", link("https://example.com/", true, 2), V::kRefuse},
      {"Control-click on a link", with(link("https://example.com/", false), &Navigation::control),
       V::kOpenInBrowser},
      {"Shift-click on a link", with(link("https://example.com/", false), &Navigation::shift), V::kOpenInBrowser},
      {"Control-click with the middle button",
       with(link("https://example.com/", true, 2), &Navigation::control), V::kOpenInBrowser},
      {"plain click on an https link", link("https://example.com/", false), V::kRefuse},
      {"Control-click on a file link", with(link("file:///tmp/x", false), &Navigation::control), V::kRefuse},
      {"window.open", script_open, V::kRefuse},
      {"navigation by script", redirect, V::kRefuse},
      {"our page in a new window", with(own_load, &Navigation::new_window), V::kRefuse},
  };
  for (const Case& c : cases) EXPECT_EQ(decide(c.nav), c.verdict) << c.what;
}

TEST(PagePolicy, CommandMessages) {
  struct Case {
    const char* json;
    const char* name;   // nullptr: an error
    const char* args;
  };
  const Case cases[] = {
      {R"({"cmd":"get_snapshot","args":{}})", "get_snapshot", "{}"},
      {R"({"cmd":"start_timer","args":{"projectId":"p1"}})", "start_timer", R"({"projectId":"p1"})"},
      {R"({"cmd":"refresh"})", "refresh", "{}"},
      {R"({"cmd":"refresh","args":null})", "refresh", "{}"},
      {R"({"cmd":"x","args":[1]})", nullptr, nullptr},
      {R"({"cmd":"","args":{}})", nullptr, nullptr},
      {R"({"cmd":3})", nullptr, nullptr},
      {R"({"args":{}})", nullptr, nullptr},
      {R"("get_snapshot")", nullptr, nullptr},
      {"not json", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const auto message = parse_command_message(c.json);
    if (c.name == nullptr) {
      EXPECT_FALSE(message) << c.json;
      if (!message) {
        EXPECT_FALSE(message.error().empty());
      }
      continue;
    }
    ASSERT_TRUE(message) << c.json;
    EXPECT_EQ(message->name, c.name);
    EXPECT_EQ(message->args, nlohmann::ordered_json::parse(c.args));
  }
}

// A page's command travels on inside a channel message: one nested as deep as the channel
// takes is read, one level more is refused here, in the window process, before it is
// copied or written out.
TEST(PagePolicy, CommandMessagesNestedTooDeeplyAreRefused) {
  auto nested = [](int levels) {
    // {"cmd":"api_call","args":{"body": [[...]]}}: the message and args are two levels.
    return R"({"cmd":"api_call","args":{"body":)" + std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}";
  };
  EXPECT_TRUE(parse_command_message(nested(kMaxMessageDepth - 1)));
  const auto deep = parse_command_message(nested(kMaxMessageDepth));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "Malformed command: nested too deeply");
  EXPECT_FALSE(parse_command_message(nested(100'000)));
}

TEST(PagePolicy, LinksForTheBrowser) {
  struct Case {
    const char* link;
    const char* handed_on;  // nullptr: refused
  } cases[] = {
      {"https://dorvik.example/app?tab=1#top", "https://dorvik.example/app?tab=1#top"},
      {"http://127.0.0.1:8787/app", "http://127.0.0.1:8787/app"},
      {"mailto:help@dorvik.example", "mailto:help@dorvik.example"},
      {"mailto:help@dorvik.example?attach=/home/me/.ssh/id_rsa", "mailto:help@dorvik.example"},
      {"MAILTO:a@b.example?subject=x&body=y", "MAILTO:a@b.example"},
      {"mailto:a@b.example#x", "mailto:a@b.example"},
      {"tel:+49301234567", "tel:+49301234567"},
      {"tel:+49301234567?x=1", "tel:+49301234567"},
      {"mailto:?attach=/etc/passwd", nullptr},
      {"tel:", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"tq://app/index.html", nullptr},
  };
  for (const Case& c : cases) {
    const auto link = link_for_browser(c.link);
    if (c.handed_on == nullptr) EXPECT_FALSE(link) << c.link;
    else EXPECT_EQ(link.value_or("(refused)"), c.handed_on) << c.link;
  }
}

// The payload reaches the page as a string literal that JSON.parse reads back, whatever it
// holds: quotes, a closing script tag, line separators or bytes that are not UTF-8.
TEST(PagePolicy, EventScriptsCarryThePayloadAsData) {
  const std::string payloads[] = {
      R"({"phase":"ready","notice":"He said \"hi\"); alert(1); (\""})",
      "{\"notice\":\"</script><script>alert(1)</script>\"}",
      "{\"notice\":\"line\xE2\x80\xA8separator\"}",
  };
  const std::regex shape(R"re(^window\.__tq_event&&window\.__tq_event\("snapshot",JSON\.parse\((".*")\)\);$)re");
  for (const std::string& payload : payloads) {
    const std::string script = event_script("snapshot", payload);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(script, m, shape)) << script;
    EXPECT_EQ(nlohmann::json::parse(m[1].str()).get<std::string>(), payload);
  }
  const std::string broken = event_script("snapshot", "{\"a\":\"\xFF\"}");
  EXPECT_NE(broken.find("JSON.parse("), std::string::npos) << "invalid UTF-8 is replaced, not thrown";
}

TEST(PagePolicy, SetViewScriptQuotesTheView) {
  EXPECT_EQ(set_view_script("settings"), R"(location.hash="settings";)");
  EXPECT_EQ(set_view_script(R"(x";alert(1);")"), R"(location.hash="x\";alert(1);\"";)");
}

// The embedded page is complete: every file the document refers to is served, each with a
// MIME type that matches its extension; paths outside the table find nothing.
TEST(PageResources, TheDocumentAndEverythingItLoadsAreEmbedded) {
  const PageResource* index = find_page_resource("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(find_page_resource("/"), index);
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  const std::string html(reinterpret_cast<const char*>(index->data), index->size);
  const std::regex ref(R"re((?:src|href)="(/[^"]+)")re");
  int refs = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), ref); it != std::sregex_iterator(); ++it) {
    ++refs;
    EXPECT_NE(find_page_resource((*it)[1].str()), nullptr) << (*it)[1].str();
  }
  EXPECT_GT(refs, 0);

  const std::pair<std::string, std::string> by_extension[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
  };
  for (const PageResource& r : page_resources()) {
    for (const auto& [ext, mime] : by_extension) {
      if (r.path.ends_with(ext)) {
        EXPECT_EQ(r.mime, mime) << r.path;
      }
    }
  }
  for (const char* path : {"/../index.html", "/INDEX.html", "index.html", "/index.html/", "/etc/passwd"}) {
    EXPECT_EQ(find_page_resource(path), nullptr) << path;
  }
}

}  // namespace
}  // namespace tq::page
