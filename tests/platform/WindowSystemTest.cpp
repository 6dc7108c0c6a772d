/*
 * Exercises HeadlessWindowSystem without a display: first how messages cross threads, then
 * rectangles, styles and the order of destruction. Window procedures are lambdas that write into
 * local variables, and the checks read those after pumping, moving or destroying windows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/HeadlessWindowSystem.h"

using platform::HeadlessWindowSystem;
using platform::Rect;
using platform::WindowHandle;

TEST(HeadlessWindowSystem, MessagesRunOnTheOwnerThread) {
  HeadlessWindowSystem windows;
  const std::thread::id owner = std::this_thread::get_id();
  std::vector<uint32_t> seen;
  bool allOnOwner = true;
  WindowHandle window =
      windows.createWindow(nullptr, Rect{0, 0, 10, 10}, [&](uint32_t message, uintptr_t, intptr_t lParam) {
        allOnOwner = allOnOwner && std::this_thread::get_id() == owner;
        seen.push_back(message);
        // The sender passes 41 and must get 42 back, which proves that the procedure's result made
        // the trip.
        return lParam + 1;
      });
  ASSERT_NE(window, nullptr);

  // A message sent from another thread waits until the owner pumps, and carries its result back.
  std::atomic<intptr_t> result{0};
  std::thread sender([&] { result = windows.sendMessage(window, 0x418, 0, 41); });
  EXPECT_TRUE(windows.postMessage(window, 0x419, 0, 0));
  // The sender is blocked until this thread pumps, so joining it first would deadlock. 0 works as
  // "no answer yet" because the real answer is 42.
  while (result.load() == 0) {
    windows.pumpMessages();
    std::this_thread::yield();
  }
  sender.join();
  EXPECT_EQ(result.load(), 42);
  EXPECT_TRUE(allOnOwner);
  EXPECT_NE(std::find(seen.begin(), seen.end(), 0x419u), seen.end());
  windows.destroyWindow(window);
  EXPECT_FALSE(windows.isWindow(window));
  // A live window would have answered 1 + 1 = 2, so 0 shows that the procedure no longer runs.
  EXPECT_EQ(windows.sendMessage(window, 0x418, 0, 1), 0);
  EXPECT_FALSE(windows.postMessage(window, 0x418, 0, 1));
}

TEST(HeadlessWindowSystem, GeometryStylesAndDestructionOrder) {
  HeadlessWindowSystem windows;
  std::vector<std::string> order;
  auto recorder = [&](const char* name) {
    return [&order, name](uint32_t message, uintptr_t, intptr_t lParam) -> intptr_t {
      if (message == platform::WM_DESTROY) {
        order.push_back(name);
      }
      if (message == platform::WM_SIZE) {
        // lParam packs the width in the low 16 bits and the height in the next 16: 0x0064012C
        // gives 300x100.
        order.push_back(std::string(name) + " size " + std::to_string(lParam & 0xFFFF) + "x" +
                        std::to_string((lParam >> 16) & 0xFFFF));
      }
      return 0;
    };
  };
  WindowHandle top = windows.createWindow(nullptr, Rect{0, 0, 800, 600}, recorder("top"));
  WindowHandle child = windows.createWindow(top, Rect{10, 20, 110, 220}, recorder("child"));
  WindowHandle grandChild = windows.createWindow(child, Rect{0, 0, 5, 5}, recorder("grandchild"));
  // A parent that is not a known window makes the creation fail with null.
  EXPECT_EQ(windows.createWindow(reinterpret_cast<WindowHandle>(0x7), Rect{}, nullptr), nullptr);

  Rect rect;
  ASSERT_TRUE(windows.getWindowRect(child, &rect));
  EXPECT_EQ(rect, (Rect{10, 20, 110, 220}));
  ASSERT_TRUE(windows.getClientRect(child, &rect));
  // The client rectangle starts at 0,0, so only the size remains: 110 - 10 = 100 and 220 - 20 =
  // 200.
  EXPECT_EQ(rect, (Rect{0, 0, 100, 200}));
  // Takes position, width and height, whereas Rect holds two corners.
  EXPECT_TRUE(windows.moveWindow(child, 1, 2, 300, 100, true));
  EXPECT_TRUE(windows.moveWindow(child, 5, 5, 300, 100, true));  // same size: no WM_SIZE
  // Returns the style from before the call, which is 0 for a new window.
  EXPECT_EQ(windows.setExStyle(child, platform::WS_EX_LAYOUTRTL), 0u);
  EXPECT_EQ(windows.getExStyle(child), static_cast<uint32_t>(platform::WS_EX_LAYOUTRTL));
  EXPECT_EQ(windows.parent(grandChild), child);

  windows.destroyWindow(top);
  // Destroying the top window takes its descendants along, deepest first, and the single size
  // entry confirms that the second move sent none.
  EXPECT_EQ(order, (std::vector<std::string>{"child size 300x100", "grandchild", "child", "top"}));
  EXPECT_FALSE(windows.isWindow(grandChild));
}
