#pragma once
#include <deque>
#include <memory>

#include "VideoDevices.h"

namespace platform::vcam {

// An enumeration over monikers already collected, handed out in order.
class ListEnumMoniker final : public EnumMoniker {
 public:
  explicit ListEnumMoniker(std::vector<std::unique_ptr<Moniker>> monikers);
  Result next(std::unique_ptr<Moniker>* moniker) override;

 private:
  std::deque<std::unique_ptr<Moniker>> m_monikers;
};

}  // namespace platform::vcam
