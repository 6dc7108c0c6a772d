/*
 * Hands out a collected list front to back, moving each moniker to the caller; once the list is
 * used up, next() clears the output and returns kFalse.
 */
#include "ListEnumMoniker.h"

namespace platform::vcam {

ListEnumMoniker::ListEnumMoniker(std::vector<std::unique_ptr<Moniker>> monikers)
    : m_monikers(std::make_move_iterator(monikers.begin()), std::make_move_iterator(monikers.end())) {}

Result ListEnumMoniker::next(std::unique_ptr<Moniker>* moniker) {
  if (moniker == nullptr) {
    return kPointer;
  }
  if (m_monikers.empty()) {
    moniker->reset();
    return kFalse;
  }
  *moniker = std::move(m_monikers.front());
  m_monikers.pop_front();
  return kOk;
}

}  // namespace platform::vcam
