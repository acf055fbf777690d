#include <gtest/gtest.h>

#include <functional>

#include "backend/fake/fake_screen_source.h"
#include "capture/capture.h"
#include "support/jpeg_decode.h"

namespace tq {
namespace {

using FD = FakeScreenSource::FakeDisplay;

FD display(uint64_t id, double x, double y, double w, double h, uint32_t pw = 0, uint32_t ph = 0,
           std::array<uint8_t, 3> colour = {128, 128, 128}) {
  FD d;
  d.bounds = Display{id, x, y, w, h};
  d.pixel_width = pw;
  d.pixel_height = ph;
  d.colour = colour;
  return d;
}

std::pair<uint32_t, uint32_t> jpeg_size(const Result<JpegBytes, CaptureError>& r) {
  if (!r) return {0, 0};
  const auto d = test::decode_jpeg(*r);
  return d ? std::pair{d->width, d->height} : std::pair{0u, 0u};
}

TEST(CaptureScreens, DisplayExamplesGiveTheirShotSizes) {
  struct Case {
    const char* name;
    std::vector<FD> displays;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"retina 1440x900 at 2880x1800", {display(1, 0, 0, 1440, 900, 2880, 1800)}, 1280, 800},
      {"1024x768 is not enlarged", {display(1, 0, 0, 1024, 768)}, 1024, 768},
      {"side by side", {display(1, 0, 0, 1920, 1080), display(2, 1920, 0, 1920, 1080)}, 1920, 540},
      {"small side by side is enlarged", {display(1, 0, 0, 800, 600), display(2, 800, 0, 800, 600)}, 1920, 720},
      {"stacked", {display(1, 0, 0, 1440, 900), display(2, -240, 900, 1920, 1080)}, 1552, 1600},
      {"fractional bounds truncate", {display(1, 0.9, 0.2, 1024.7, 768.9, 1024, 768)}, 1024, 768},
      {"a tall narrow display keeps its height", {display(1, 0, 0, 600, 2400)}, 600, 2400},
      {"one of two failing: prepared alone, 1280 wide",
       {display(1, 0, 0, 1920, 1080), [] {
          FD d = display(2, 1920, 0, 1920, 1080);
          d.capture_fails = true;
          return d;
        }()},
       1280, 720},
      {"a display without size is skipped", {display(1, 0, 0, 1920, 1080), display(2, 1920, 0, 0, 1080)}, 1280, 720},
      {"one of two black: prepared alone, 1280 wide",
       {display(1, 0, 0, 1920, 1080), display(2, 1920, 0, 1920, 1080, 0, 0, {0, 0, 0})}, 1280, 720},
  };
  bool blur = false;
  for (const Case& c : cases) {
    blur = !blur;  // a blurred and an unblurred shot have the same size: alternate
    FakeScreenSource source;
    source.set_displays(c.displays);
    const auto shot = capture_screens(source, blur);
    ASSERT_TRUE(shot) << c.name;
    EXPECT_EQ(jpeg_size(shot), std::pair(c.width, c.height)) << c.name << (blur ? " blurred" : "");
  }
}

TEST(CaptureScreens, PermissionMissingIsReportedBeforeAnyCapture) {
  FakeScreenSource source;
  source.permission = false;
  const auto shot = capture_screens(source, false);
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), CaptureError::kPermissionMissing);
  EXPECT_EQ(source.captures, 0);
  EXPECT_EQ(source.requests, 0);  // never prompts
}

TEST(CaptureScreens, NothingCapturedIsFailed) {
  FakeScreenSource unreadable;
  unreadable.list_fails = true;
  FakeScreenSource none;
  none.set_displays({});
  FakeScreenSource all_fail;
  FD d = display(1, 0, 0, 800, 600);
  d.capture_fails = true;
  all_fail.set_displays({d, d});
  // What XWayland and a refusing compositor hand back: frames with nothing on them.
  FakeScreenSource all_black;
  all_black.set_displays({display(1, 0, 0, 800, 600, 0, 0, {0, 0, 0}), display(2, 800, 0, 800, 600, 0, 0, {3, 1, 2})});
  for (FakeScreenSource* s : {&unreadable, &none, &all_fail, &all_black}) {
    const auto shot = capture_screens(*s, false);
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), CaptureError::kFailed);
  }
  EXPECT_EQ(capture_error_text(CaptureError::kFailed), "capture_failed");
  EXPECT_EQ(capture_error_text(CaptureError::kPermissionMissing), "permission_missing");
}

TEST(CaptureScreens, BlankMeansEveryPixelBlack) {
  struct Case {
    const char* name;
    std::function<void(ScreenImage&)> paint;
    bool blank;
  };
  const Case cases[] = {
      {"all zero", [](ScreenImage&) {}, true},
      {"dark noise below 4 with any alpha", [](ScreenImage& img) { img.fill(3, 2, 3, 0); }, true},
      {"a black desktop with one dim pixel in the last corner",
       [](ScreenImage& img) { img.at(img.width - 1, img.height - 1)[2] = 4; }, false},
      {"a dark grey screen", [](ScreenImage& img) { img.fill(20, 20, 20); }, false},
  };
  for (const Case& c : cases) {
    ScreenImage img(64, 48);
    c.paint(img);
    EXPECT_EQ(is_blank(img), c.blank) << c.name;
  }
  EXPECT_TRUE(is_blank(ScreenImage{}));
}

TEST(CaptureScreens, AtMostSixteenDisplaysAreCaptured) {
  std::vector<FD> many;
  for (int i = 0; i < 20; ++i) many.push_back(display(uint64_t(i + 1), i * 100.0, 0, 100, 100));
  FakeScreenSource source;
  source.set_displays(many);
  const auto shot = capture_screens(source, false);
  ASSERT_TRUE(shot);
  EXPECT_EQ(source.captures, 16);
  EXPECT_EQ(jpeg_size(shot), std::pair(1920u, 120u));  // union 1600 x 100, s = 1.2
}

TEST(PrepareImage, WidthRules) {
  struct Case {
    uint32_t w, h, max_width, want_w, want_h;
  };
  const Case cases[] = {
      {2880, 1800, 1280, 1280, 800},
      {1281, 1, 1280, 1280, 1},   // height rounds down but stays at least 1
      {5000, 3, 1280, 1280, 1},
      {1280, 5000, 1280, 1280, 5000},
      {100, 80, 1920, 100, 80},
  };
  for (const Case& c : cases) {
    const auto r = prepare_image(ScreenImage(c.w, c.h), false, c.max_width);
    ASSERT_TRUE(r);
    EXPECT_EQ(jpeg_size(r), std::pair(c.want_w, c.want_h)) << c.w << "x" << c.h;
  }
  const auto empty = prepare_image(ScreenImage{}, false, 1280);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), CaptureError::kFailed);
}

}  // namespace
}  // namespace tq
