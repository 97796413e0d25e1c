#pragma once

#include "component/notice.h"

namespace quelvar::win32 {

// The failure notice where nobody could answer a box: one error entry in the Application event log,
// with the caption as its source, and the same text to the debugger output (what a debug-output
// viewer shows). Neither waits for anyone.
class EventLogNotice final : public Notice {
 public:
  void show(const std::string& caption, const std::string& description) override;
};

}  // namespace quelvar::win32
