/*
 * Shows a caption and description as wide text in a modal box.
 */
#include "platform/win32/message_box_notice.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace quelvar::win32 {

void MessageBoxNotice::show(const std::string& caption, const std::string& description) {
  // The wide temporaries live until the call returns, so both pointers stay valid.
  MessageBoxW(nullptr, to_wide(description).c_str(), to_wide(caption).c_str(), MB_OK | MB_TASKMODAL);
}

}  // namespace quelvar::win32
