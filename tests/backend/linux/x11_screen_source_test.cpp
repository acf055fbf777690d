#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/linux/x11_screen_source.h"
#include "capture/capture.h"
#include "support/jpeg_decode.h"
#include "support/x_server.h"

namespace tq {
namespace {

using test::Painter;
using test::Xvfb;

constexpr unsigned long kLeft = 0x336699, kRight = 0xCC3300, kMark = 0x10F020;

std::array<uint8_t, 4> rgba(unsigned long rgb) {
  return {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
}
std::array<uint8_t, 4> pixel(const ScreenImage& img, uint32_t x, uint32_t y) {
  const uint8_t* p = img.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

class X11ScreenSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    painter = std::make_unique<Painter>(server.name());
    ASSERT_TRUE(painter->dpy);
    painter->fill(0, 0, 800, 600, kLeft);
    painter->fill(800, 0, 800, 600, kRight);
    painter->fill(10, 20, 5, 5, kMark);
  }
  Xvfb server{"1600x600x24"};
  std::unique_ptr<Painter> painter;
};

TEST_F(X11ScreenSourceTest, CapturesTheRootPixelsExactlyWithAndWithoutSharedMemory) {
  for (bool shm : {true, false}) {
    X11ScreenSource source({server.name(), shm});
    EXPECT_TRUE(source.preflight());
    EXPECT_TRUE(source.request_access());
    const auto displays = source.displays();
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 1u);  // the server's one screen
    const Display d = displays->front();
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(d.width, 1600);
    EXPECT_EQ(d.height, 600);
    const auto img = source.capture(d);
    ASSERT_TRUE(img) << (shm ? "XShm" : "XGetImage");
    ASSERT_EQ(img->width, 1600u);
    ASSERT_EQ(img->height, 600u);
    EXPECT_EQ(pixel(*img, 0, 0), rgba(kLeft));
    EXPECT_EQ(pixel(*img, 9, 20), rgba(kLeft));
    EXPECT_EQ(pixel(*img, 10, 20), rgba(kMark));
    EXPECT_EQ(pixel(*img, 14, 24), rgba(kMark));
    EXPECT_EQ(pixel(*img, 15, 24), rgba(kLeft));
    EXPECT_EQ(pixel(*img, 799, 599), rgba(kLeft));
    EXPECT_EQ(pixel(*img, 800, 0), rgba(kRight));
    EXPECT_EQ(pixel(*img, 1599, 599), rgba(kRight));
  }
}

TEST_F(X11ScreenSourceTest, TwoMonitorsAreCapturedAndComposed) {
  painter->monitor("left", 0, 0, 800, 600, true);
  painter->monitor("right", 800, 0, 800, 600, false);
  X11ScreenSource source({server.name(), true});
  const auto displays = source.displays();
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->size(), 2u);
  const auto right = std::find_if(displays->begin(), displays->end(), [](const Display& d) { return d.x == 800; });
  ASSERT_NE(right, displays->end());
  const auto img = source.capture(*right);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 800u);
  EXPECT_EQ(pixel(*img, 0, 0), rgba(kRight));
  EXPECT_EQ(pixel(*img, 799, 599), rgba(kRight));

  // Union 1600 x 600 points: s = 1.2, a 1920 x 720 shot with the right monitor from x 960.
  const auto shot = capture_screens(source, false);
  ASSERT_TRUE(shot);
  const auto jpeg = test::decode_jpeg(*shot);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 1920u);
  EXPECT_EQ(jpeg->height, 720u);
  auto near = [&](uint32_t x, uint32_t y, unsigned long rgb) {
    const uint8_t* p = jpeg->rgb.data() + (std::size_t(y) * jpeg->width + x) * 3;
    const auto want = rgba(rgb);
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(p[c]) - int(want[c])) > 6) return false;
    return true;
  };
  EXPECT_TRUE(near(400, 360, kLeft));
  EXPECT_TRUE(near(950, 700, kLeft));
  EXPECT_TRUE(near(970, 10, kRight));
  EXPECT_TRUE(near(1900, 700, kRight));
}

TEST_F(X11ScreenSourceTest, BoundsPastTheRootWindowStayBlack) {
  X11ScreenSource source({server.name(), true});
  const auto img = source.capture(Display{0, 1500, 500, 400, 200});
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 400u);
  EXPECT_EQ(img->height, 200u);
  EXPECT_EQ(pixel(*img, 99, 99), rgba(kRight));
  EXPECT_EQ(pixel(*img, 100, 99), rgba(0));
  EXPECT_EQ(pixel(*img, 99, 100), rgba(0));
  EXPECT_FALSE(source.capture(Display{0, 1600, 0, 100, 100}));  // wholly off the screen
  EXPECT_FALSE(source.capture(Display{0, 0, 0, 0, 100}));
}

TEST(X11ScreenSourceNoServer, UnreachableDisplayFailsTheCapture) {
  // A display number no server answers: the socket directory entry does not exist.
  std::string name;
  for (int n = 6000;; ++n)
    if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0) {
      name = ":" + std::to_string(n);
      break;
    }
  X11ScreenSource source({name, true});
  EXPECT_TRUE(source.preflight());  // X11 has no capture permission to withhold
  EXPECT_FALSE(source.displays());
  EXPECT_FALSE(source.capture(Display{0, 0, 0, 100, 100}));
  const auto shot = capture_screens(source, true);
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), CaptureError::kFailed);
}

}  // namespace
}  // namespace tq
