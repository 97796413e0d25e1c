#include "platform/win32/event_log_notice.h"

#include <windows.h>

#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace quelvar::win32 {
namespace {

// The source registers no message file, so the viewer shows the entry's one string as it is.
constexpr DWORD kFailureEvent = 1;

}  // namespace

void EventLogNotice::show(const std::string& caption, const std::string& description) {
  const std::wstring source = to_wide(caption);
  const std::wstring text = to_wide(description);
  const EventSource log(RegisterEventSourceW(nullptr, source.c_str()));
  if (log) {
    const wchar_t* strings[] = {text.c_str()};
    ReportEventW(log.get(), EVENTLOG_ERROR_TYPE, 0, kFailureEvent, nullptr, 1, 0, strings, nullptr);
  }
  OutputDebugStringW((source + L": " + text + L"\n").c_str());
}

}  // namespace quelvar::win32
