#pragma once

#include "component/notice.h"

namespace quelvar::win32 {

// The failure box: modal, OK only, no icon, owned by no window; blocks the calling thread until
// the user dismisses it. Its answer is of no use.
class MessageBoxNotice final : public Notice {
 public:
  void show(const std::string& caption, const std::string& description) override;
};

}  // namespace quelvar::win32
