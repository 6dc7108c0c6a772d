/*
 * Plays a window system in memory, where a window is a record with a rectangle, a bitmap, an owner
 * thread and a window procedure. Sent and posted messages run on the owner thread: directly when
 * it is the sender, otherwise through its queue, which pumpMessages or runMessageLoop drains. Both
 * loops also send WM_PAINT to the thread's visible invalid windows. Drawing lands in the window's
 * own bitmap, and captureWindow composes a window with its children. One mutex guards windows and
 * queues, and window procedures are called with it released.
 */
#include "HeadlessWindowSystem.h"

#include <algorithm>

#include "platform/render/SoftwareRenderSystem.h"

namespace platform {

HeadlessWindowSystem::~HeadlessWindowSystem() = default;

// Both overloads expect m_mutex to be held. The pointer must not be used after the lock is
// released, since destroyWindow may then erase the record.
const HeadlessWindowSystem::Record* HeadlessWindowSystem::find(uintptr_t id) const {
  auto it = m_windows.find(id);
  return it == m_windows.end() ? nullptr : &it->second;
}

HeadlessWindowSystem::Record* HeadlessWindowSystem::find(uintptr_t id) {
  auto it = m_windows.find(id);
  return it == m_windows.end() ? nullptr : &it->second;
}

// A null parent makes a top-level window, while a parent that no longer exists makes the call fail
// with null. The calling thread becomes the owner, so it has to run the message loop for messages
// from other threads.
WindowHandle HeadlessWindowSystem::createWindow(WindowHandle parent, const Rect& rect, WindowProc proc) {
  std::lock_guard<std::mutex> guard(m_mutex);
  const uintptr_t parentId = idOf(parent);
  Record* parentRecord = nullptr;
  if (parentId != 0) {
    parentRecord = find(parentId);
    if (parentRecord == nullptr) {
      return nullptr;
    }
  }
  // Handles are never reused, so a stale handle is always recognised as no window.
  Record record;
  record.id = m_nextId;
  m_nextId += 0x10;
  record.parent = parentId;
  record.rect = rect;
  record.pixels.reset(rect.width(), rect.height());
  record.owner = std::this_thread::get_id();
  // The procedure is shared so that dispatch can keep it alive while a call into it destroys the
  // window.
  record.proc = std::make_shared<WindowProc>(std::move(proc));
  if (parentRecord != nullptr) {
    parentRecord->children.push_back(record.id);
  }
  const uintptr_t id = record.id;
  m_windows.emplace(id, std::move(record));
  return reinterpret_cast<WindowHandle>(id);
}

// Works in three steps: collect the subtree under the lock, send WM_DESTROY without it, then erase
// under the lock again. The records still exist during WM_DESTROY, so a procedure can still query
// its window. These calls run on the calling thread, whichever thread owns the window.
void HeadlessWindowSystem::destroyWindow(WindowHandle window) {
  std::vector<uintptr_t> order;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (find(idOf(window)) == nullptr) {
      return;
    }
    // Children before their parent, deepest first.
    std::vector<uintptr_t> pending{idOf(window)};
    // For A with children B and C, and D inside B, the stack visits A, C, B, D; reversed, that
    // gives D, B, C, A.
    while (!pending.empty()) {
      const uintptr_t id = pending.back();
      pending.pop_back();
      order.push_back(id);
      for (uintptr_t child : find(id)->children) {
        pending.push_back(child);
      }
    }
    std::reverse(order.begin(), order.end());
  }
  for (uintptr_t id : order) {
    dispatch(id, WM_DESTROY, 0, 0);
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  for (uintptr_t id : order) {
    Record* record = find(id);
    // A WM_DESTROY handler may have destroyed this window itself through a nested call.
    if (record == nullptr) {
      continue;
    }
    if (Record* parentRecord = find(record->parent)) {
      auto& siblings = parentRecord->children;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
    }
    m_windows.erase(id);
  }
  // Sent messages waiting for a destroyed window are answered with 0.
  for (auto& [thread, queue] : m_queues) {
    // The messages stay queued. When their thread reaches them, dispatch finds no window and calls
    // nothing.
    for (Message& message : queue.messages) {
      if (message.reply && find(message.window) == nullptr) {
        message.reply->done = true;
      }
    }
  }
  m_replies.notify_all();
}

bool HeadlessWindowSystem::isWindow(WindowHandle window) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return find(idOf(window)) != nullptr;
}

WindowHandle HeadlessWindowSystem::parent(WindowHandle window) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  const Record* record = find(idOf(window));
  return record != nullptr ? reinterpret_cast<WindowHandle>(record->parent) : nullptr;
}

// The rectangle is the stored one: relative to the parent for a child window, as placement and
// composeLocked read it.
bool HeadlessWindowSystem::getWindowRect(WindowHandle window, Rect* rect) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  const Record* record = find(idOf(window));
  if (record == nullptr || rect == nullptr) {
    return false;
  }
  *rect = record->rect;
  return true;
}

// Windows have no frame here, so the client area is the full window size moved to the origin.
bool HeadlessWindowSystem::getClientRect(WindowHandle window, Rect* rect) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  const Record* record = find(idOf(window));
  if (record == nullptr || rect == nullptr) {
    return false;
  }
  *rect = Rect{0, 0, record->rect.width(), record->rect.height()};
  return true;
}

// A change of size replaces the bitmap and sends WM_SIZE; a mere move does neither. Passing false
// for repaint leaves an earlier pending paint in place.
bool HeadlessWindowSystem::moveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height,
                                      bool repaint) {
  bool resized = false;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    Record* record = find(idOf(window));
    if (record == nullptr) {
      return false;
    }
    resized = record->rect.width() != width || record->rect.height() != height;
    record->rect = Rect{x, y, x + width, y + height};
    record->invalid = record->invalid || repaint;
    if (resized) {
      record->pixels.reset(width, height);
    }
  }
  if (resized) {
    // Height goes in the high 16 bits and width in the low 16: 640 by 480 gives 0x01E00280.
    const auto size =
        static_cast<intptr_t>((static_cast<uint32_t>(height) << 16) | (static_cast<uint32_t>(width) & 0xFFFF));
    // Sent after the lock is released, because sendMessage takes the same non-recursive mutex.
    sendMessage(window, WM_SIZE, 0, size);
  }
  return true;
}

// The result tells whether the window exists, not whether it was visible before. Showing a window
// that is already visible still repaints it, but WM_SHOWWINDOW goes out only on a change.
bool HeadlessWindowSystem::showWindow(WindowHandle window, bool show) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    Record* record = find(idOf(window));
    if (record == nullptr) {
      return false;
    }
    changed = record->visible != show;
    record->visible = show;
    if (show) {
      // The whole subtree is marked, hidden children included; their flags wait until
      // visibleLocked lets them be painted.
      std::vector<uintptr_t> pending{record->id};
      while (!pending.empty()) {
        Record* marked = find(pending.back());
        pending.pop_back();
        marked->invalid = true;
        pending.insert(pending.end(), marked->children.begin(), marked->children.end());
      }
      if (record->owner != std::this_thread::get_id()) {
        m_queues[record->owner].changed.notify_all();
        wake(record->owner);
      }
    }
  }
  if (changed) {
    sendMessage(window, WM_SHOWWINDOW, show ? 1 : 0, 0);
  }
  return true;
}

bool HeadlessWindowSystem::isVisible(WindowHandle window) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  const Record* record = find(idOf(window));
  return record != nullptr && record->visible;
}

uint32_t HeadlessWindowSystem::getExStyle(WindowHandle window) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  const Record* record = find(idOf(window));
  return record != nullptr ? record->exStyle : 0;
}

// Returns the previous style; 0 can mean either no style or no such window. WS_EX_LAYOUTRTL is
// read at the next capture or placement query, so nothing needs to be recomputed here.
uint32_t HeadlessWindowSystem::setExStyle(WindowHandle window, uint32_t style) {
  std::lock_guard<std::mutex> guard(m_mutex);
  Record* record = find(idOf(window));
  if (record == nullptr) {
    return 0;
  }
  const uint32_t previous = record->exStyle;
  record->exStyle = style;
  return previous;
}

bool HeadlessWindowSystem::invalidate(WindowHandle window, bool /*erase*/) {
  std::lock_guard<std::mutex> guard(m_mutex);
  Record* record = find(idOf(window));
  if (record == nullptr) {
    return false;
  }
  record->invalid = true;
  // The owner thread needs no waking when it is the caller, as it checks the flag before it next
  // waits.
  if (record->owner != std::this_thread::get_id()) {
    m_queues[record->owner].changed.notify_all();
    wake(record->owner);
  }
  return true;
}

// Paints now instead of waiting for the loop, and does nothing for a window that is not invalid.
// If another thread owns the window, the call blocks until that thread has painted.
bool HeadlessWindowSystem::updateWindow(WindowHandle window) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    Record* record = find(idOf(window));
    if (record == nullptr) {
      return false;
    }
    if (!record->invalid) {
      return true;
    }
    // Cleared before the paint, so that an invalidate made by the WM_PAINT handler survives and
    // leads to another paint.
    record->invalid = false;
  }
  sendMessage(window, WM_PAINT, 0, 0);
  return true;
}

// Calls the procedure on the current thread, whoever owns the window. The lock is released first
// so that the procedure can call back into this class; a missing window or an empty procedure
// gives 0.
intptr_t HeadlessWindowSystem::dispatch(uintptr_t id, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::shared_ptr<WindowProc> proc;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    const Record* record = find(id);
    if (record == nullptr) {
      return 0;
    }
    proc = record->proc;
  }
  return (proc && *proc) ? (*proc)(message, wParam, lParam) : 0;
}

intptr_t HeadlessWindowSystem::sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const Record* record = find(idOf(window));
  if (record == nullptr) {
    return 0;
  }
  // A message to the thread's own window skips the queue, so it runs ahead of messages posted
  // earlier.
  if (record->owner == std::this_thread::get_id()) {
    lock.unlock();
    return dispatch(idOf(window), message, wParam, lParam);
  }
  // The reply is shared by the queued message and this waiting sender, so neither depends on the
  // other's lifetime.
  auto reply = std::make_shared<SentReply>();
  Queue& queue = m_queues[record->owner];
  queue.messages.push_back(Message{idOf(window), message, wParam, lParam, reply});
  queue.changed.notify_all();
  wake(record->owner);
  // Waiting releases the mutex, so the owner can take the message. It ends when runOne stores the
  // result or destroyWindow gives up on the message; record may be gone by then and is not used
  // again.
  m_replies.wait(lock, [&] { return reply->done; });
  return reply->result;
}

bool HeadlessWindowSystem::postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> guard(m_mutex);
  const Record* record = find(idOf(window));
  if (record == nullptr) {
    return false;
  }
  Queue& queue = m_queues[record->owner];
  queue.messages.push_back(Message{idOf(window), message, wParam, lParam, nullptr});
  queue.changed.notify_all();
  wake(record->owner);
  return true;
}

// Posted messages carry no reply and their result is dropped. For sent ones, result and done are
// set together under the mutex, so the woken sender sees both.
void HeadlessWindowSystem::runOne(Message& message) {
  const intptr_t result = dispatch(message.window, message.message, message.wParam, message.lParam);
  if (message.reply) {
    std::lock_guard<std::mutex> guard(m_mutex);
    message.reply->result = result;
    message.reply->done = true;
    m_replies.notify_all();
  }
}

// Handles the calling thread's messages and paints without ever waiting for new ones. False means
// that a quit is pending; the flags are only read here, and runMessageLoop is what clears them.
bool HeadlessWindowSystem::pumpMessages() {
  // Only what is queued now: a producer that posts as fast as we run must not keep us here for ever.
  size_t pending = 0;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    pending = m_queues[std::this_thread::get_id()].messages.size();
  }
  for (; pending > 0; --pending) {
    Message message;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      Queue& queue = m_queues[std::this_thread::get_id()];
      if (queue.quit || m_quitAll) {
        return false;
      }
      // A handler that pumps messages itself may already have taken some of those counted.
      if (queue.messages.empty()) {
        break;
      }
      message = std::move(queue.messages.front());
      queue.messages.pop_front();
    }
    runOne(message);
  }
  paintInvalid();
  std::lock_guard<std::mutex> guard(m_mutex);
  const Queue& queue = m_queues[std::this_thread::get_id()];
  return !queue.quit && !m_quitAll;
}

void HeadlessWindowSystem::runMessageLoop() {
  for (;;) {
    Message message;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      Queue& queue = m_queues[std::this_thread::get_id()];
      const std::thread::id self = std::this_thread::get_id();
      // Painting counts as work too: without the last condition, an invalid window would stay
      // unpainted until some message arrived.
      queue.changed.wait(lock,
                         [&] { return queue.quit || m_quitAll || !queue.messages.empty() || hasInvalidLocked(self); });
      if (queue.quit || m_quitAll) {
        // Resetting the flags lets a later message loop run instead of returning at once.
        queue.quit = false;
        m_quitAll = false;
        return;
      }
      // Messages go first, and painting waits until the queue is empty. The lock is released
      // because paintInvalid takes it again.
      if (queue.messages.empty()) {
        lock.unlock();
        paintInvalid();
        continue;
      }
      message = std::move(queue.messages.front());
      queue.messages.pop_front();
    }
    runOne(message);
  }
}

void HeadlessWindowSystem::postQuit() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_quitAll = true;
  for (auto& [thread, queue] : m_queues) {
    queue.changed.notify_all();
    wake(thread);
  }
}

// Callers hold m_mutex, so the m_wake callback must not call back into methods that lock it.
void HeadlessWindowSystem::wake(std::thread::id thread) const {
  if (m_wake) {
    m_wake(thread);
  }
}

// A window counts as visible only if it and all its ancestors are, so one hidden parent holds back
// the paints of its whole subtree.
bool HeadlessWindowSystem::visibleLocked(const Record& record) const {
  for (const Record* r = &record; r != nullptr; r = find(r->parent)) {
    if (!r->visible) {
      return false;
    }
  }
  return true;
}

bool HeadlessWindowSystem::hasInvalidLocked(std::thread::id thread) const {
  for (const auto& [id, record] : m_windows) {
    if (record.invalid && record.owner == thread && visibleLocked(record)) {
      return true;
    }
  }
  return false;
}

// Finds and clears the flags under one lock, so an invalidate that comes after it is kept for the
// next round. Hidden windows keep their flag until they are shown.
std::vector<uintptr_t> HeadlessWindowSystem::takeInvalidLocked(std::thread::id thread) {
  std::vector<uintptr_t> ids;
  for (auto& [id, record] : m_windows) {
    if (record.invalid && record.owner == thread && visibleLocked(record)) {
      record.invalid = false;
      ids.push_back(id);
    }
  }
  return ids;
}

void HeadlessWindowSystem::paintInvalid() {
  std::vector<uintptr_t> ids;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    ids = takeInvalidLocked(std::this_thread::get_id());
  }
  // Parents before children (ids grow with creation), so a child's paint lands on top.
  for (uintptr_t id : ids) {
    dispatch(id, WM_PAINT, 0, 0);
  }
}

// Changes only the window's stored pixels and sends no paint message; the result is seen through
// captureWindow.
bool HeadlessWindowSystem::drawBitmap(WindowHandle window, const render::Bitmap& bitmap, int32_t x, int32_t y) {
  std::lock_guard<std::mutex> guard(m_mutex);
  Record* record = find(idOf(window));
  if (record == nullptr) {
    return false;
  }
  record->pixels.blit(bitmap, x, y);
  return true;
}

// Draws the window at x, y in out, then its visible children over it in creation order, so later
// siblings cover earlier ones. The clip is in the coordinates of out and can only shrink on the
// way down.
void HeadlessWindowSystem::composeLocked(const Record& record, render::Bitmap& out, int32_t x, int32_t y,
                                         const Rect& clip) const {
  out.blit(record.pixels, x, y, clip);
  const bool mirrored = (record.exStyle & WS_EX_LAYOUTRTL) != 0;
  for (uintptr_t childId : record.children) {
    const Record* child = find(childId);
    if (child == nullptr || !child->visible) {
      continue;
    }
    // In a mirrored parent, child positions count from the right edge: with a parent 100 wide, a
    // child from 10 to 30 starts at 100 - 30 = 70.
    const int32_t left = x + (mirrored ? record.rect.width() - child->rect.right : child->rect.left);
    const int32_t top = y + child->rect.top;
    // A child shows only inside itself and inside its parent's clip.
    const Rect inside{std::max(clip.left, left), std::max(clip.top, top),
                      std::min(clip.right, left + child->rect.width()),
                      std::min(clip.bottom, top + child->rect.height())};
    if (inside.left < inside.right && inside.top < inside.bottom) {
      composeLocked(*child, out, left, top, inside);
    }
  }
}

// The window asked for is drawn even when it is hidden; only hidden children are left out.
bool HeadlessWindowSystem::captureWindow(WindowHandle window, render::Bitmap* pixels) {
  std::lock_guard<std::mutex> guard(m_mutex);
  const Record* record = find(idOf(window));
  if (record == nullptr || pixels == nullptr) {
    return false;
  }
  // A bitmap of the right size is drawn over as it is: the window's own pixels cover all of it.
  if (pixels->width() != record->rect.width() || pixels->height() != record->rect.height()) {
    pixels->reset(record->rect.width(), record->rect.height());
  }
  composeLocked(*record, *pixels, 0, 0, Rect{0, 0, pixels->width(), pixels->height()});
  return true;
}

// Gives null when the render script asks for a failure, so callers must be ready for that.
std::unique_ptr<render::RenderSystem> HeadlessWindowSystem::createRenderSystem() {
  if (m_renderScript->failCreateSystem) {
    return nullptr;
  }
  return std::make_unique<render::SoftwareRenderSystem>(*this, m_renderScript);
}

std::vector<WindowHandle> HeadlessWindowSystem::children(WindowHandle window) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  std::vector<WindowHandle> result;
  if (const Record* record = find(idOf(window))) {
    for (uintptr_t child : record->children) {
      result.push_back(reinterpret_cast<WindowHandle>(child));
    }
  }
  return result;
}

// Gives the window's rectangle relative to its top-level window, and whether it is really visible,
// ancestors included. The rectangle is not clipped to the parents.
bool HeadlessWindowSystem::placement(WindowHandle window, Placement* placement) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  const Record* record = find(idOf(window));
  if (record == nullptr || placement == nullptr) {
    return false;
  }
  placement->visible = visibleLocked(*record);
  Rect rect{0, 0, record->rect.width(), record->rect.height()};
  const Record* current = record;
  // Each step adds the offset within one parent and stops at the top-level window, whose own
  // position is left out. A window at left 5 in a child at left 20 ends up at 25, wherever the
  // top-level window stands.
  for (const Record* parentRecord = find(current->parent); parentRecord != nullptr;
       current = parentRecord, parentRecord = find(current->parent)) {
    const bool mirrored = (parentRecord->exStyle & WS_EX_LAYOUTRTL) != 0;
    const int32_t left = mirrored ? parentRecord->rect.width() - current->rect.right : current->rect.left;
    rect.left += left;
    rect.right += left;
    rect.top += current->rect.top;
    rect.bottom += current->rect.top;
  }
  placement->topLevel = reinterpret_cast<WindowHandle>(current->id);
  placement->rect = rect;
  return true;
}

}  // namespace platform
