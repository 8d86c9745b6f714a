// The UI start routine: archive, main window, main document, message loop, and the way out when
// no window can be made.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/headless.h"
#include "shell/ui_start.h"

namespace {

namespace headless = engine::headless;

TEST(UiStart, LoadsTheMainDocumentShowsTheWindowAndReturnsTheLoopsCode) {
  const std::vector<uint8_t> notAnArchive = {'n', 'o', 'p', 'e'};
  struct Case {
    const char* what;
    bool windowFails;
    int expected;
  } cases[] = {{"window made", false, 37}, {"no window", true, shell::kNoWindowExitCode}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    headless::FailWindowCreation(c.windowFails);
    bool loopRan = false;
    std::unique_ptr<shell::MainFrame> frame;
    int code = shell::StartUi(*headless::Api(), notAnArchive.data(), notAnArchive.size(),
                              [&] { loopRan = true; return 37; }, &frame, shell::CommandSet{});
    headless::FailWindowCreation(false);
    EXPECT_EQ(code, c.expected);
    EXPECT_EQ(loopRan, !c.windowFails);  // without a window nothing could ever end the loop
    EXPECT_EQ(shell::g_archive, nullptr);  // a block that is no archive leaves none open
    ASSERT_NE(frame, nullptr);
    if (!c.windowFails) {
      ASSERT_NE(frame->window(), nullptr);
      EXPECT_EQ(headless::LoadedUri(frame->window()), u"this://app/quillmoor/res_excel/index.html");
      EXPECT_TRUE(headless::Shown(frame->window()));
    } else {
      EXPECT_EQ(frame->window(), nullptr);
    }
  }
}

}  // namespace
