// Writes the status item's composed image for a few typical states as PNG files:
//   tq_title_preview OUTPUT_DIR
// title-running.png, title-ready.png, title-offline.png, title-attention.png and the same
// with a "-dark" suffix for a dark menu bar, plus icon-only.png (signed out).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "menubar/title_image.h"

namespace {

constexpr int64_t kNow = 1'714'557'600'000;

tq::Snapshot base() {
  tq::Snapshot s;
  s.phase = tq::Phase::kReady;
  s.user = tq::Me{"u1", "ada@example.com", "Ada", "member", "1", true, {"Acme"}};
  s.today_seconds = 3 * 3600 + 49 * 60;
  s.screen_permission = true;
  s.settings.menu_bar_seconds = false;
  return s;
}

tq::Snapshot running() {
  tq::Snapshot s = base();
  s.phase = tq::Phase::kRunning;
  s.settings.menu_bar_seconds = true;
  s.running = tq::RunningInfo{"e1", "p1", "Website", kNow - (1 * 3600 + 7 * 60 + 42) * 1000};
  return s;
}

bool write(const std::filesystem::path& path, const tq::RgbaImage& image) {
  auto png = tq::encode_png(image);
  if (!png) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), png.error().c_str());
    return false;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  std::printf("%s (%d x %d)\n", path.c_str(), image.width, image.height);
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);

  tq::TitleImage title;
  if (!title.font()) std::fprintf(stderr, "no title font found: the fallback is drawn\n");

  tq::Snapshot offline = running();
  offline.online = false;
  tq::Snapshot attention = running();
  attention.screen_permission = false;
  const std::pair<const char*, tq::Snapshot> states[] = {
      {"running", running()}, {"ready", base()}, {"offline", offline}, {"attention", attention}};

  bool ok = true;
  for (const auto& [name, snapshot] : states) {
    for (bool dark : {false, true}) {
      const std::string file = std::string("title-") + name + (dark ? "-dark" : "") + ".png";
      ok = write(dir / file, title.draw(snapshot, kNow, dark).image) && ok;
    }
  }
  tq::Snapshot signed_out;
  signed_out.phase = tq::Phase::kSignedOut;
  ok = write(dir / "icon-only.png", title.draw(signed_out, kNow, false).image) && ok;
  return ok ? 0 : 1;
}
