#pragma once

#include "component/notice.h"

namespace quelvar::win32 {

// The failure box: OK only, no icon, task-modal, so that while it is up every top-level window of
// the calling thread is disabled and the host's own interface cannot call the object again. It
// blocks the calling thread until the user dismisses it; its answer is of no use.
class MessageBoxNotice final : public Notice {
 public:
  void show(const std::string& caption, const std::string& description) override;
};

}  // namespace quelvar::win32
