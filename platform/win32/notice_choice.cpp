/*
 * Picks, at each failure, between a message box and the event log, from the process's window
 * station and session. The rule itself is kept apart from the system queries that feed it, and the
 * choice receives its question as a function.
 */
#include "platform/win32/notice_choice.h"

#include <windows.h>

#include "platform/win32/event_log_notice.h"
#include "platform/win32/message_box_notice.h"

namespace quelvar::win32 {

bool is_interactive(bool station_visible, unsigned long session) { return station_visible && session != 0; }

bool process_is_interactive() {
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  // The process's window station is not ours to close.
  const HWINSTA station = GetProcessWindowStation();
  // The order of the tests matters: flags is read only after the query succeeds, so a missing
  // station or a failed query counts as not visible.
  const bool visible = station && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed) &&
                       (flags.dwFlags & WSF_VISIBLE);
  DWORD session = 0;
  // A failed lookup counts as session 0, which selects the log.
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = 0;
  return is_interactive(visible, session);
}

NoticeChoice::NoticeChoice(std::function<bool()> interactive, std::unique_ptr<Notice> box,
                           std::unique_ptr<Notice> log)
    : interactive_(std::move(interactive)), box_(std::move(box)), log_(std::move(log)) {}

void NoticeChoice::show(const std::string& caption, const std::string& description) {
  // Neither pointer is checked here, so both notices must be non-null from construction.
  Notice& chosen = interactive_() ? *box_ : *log_;
  chosen.show(caption, description);
}

std::unique_ptr<Notice> make_failure_notice() {
  return std::make_unique<NoticeChoice>(process_is_interactive, std::make_unique<MessageBoxNotice>(),
                                        std::make_unique<EventLogNotice>());
}

}  // namespace quelvar::win32
