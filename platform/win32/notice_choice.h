#pragma once

#include <functional>
#include <memory>

#include "component/notice.h"

namespace quelvar::win32 {

// Whether a box shown by this process can reach anyone. Session 0 holds services and an installer's
// custom actions that run as the system, and no user; a window station without WSF_VISIBLE has no
// display at all. A box there is never seen, so it is never dismissed, and the caller (a silent
// install, say) would wait for ever.
bool is_interactive(bool station_visible, unsigned long session);
// The same question asked of this process's own window station and session.
bool process_is_interactive();

// The failure notice of the Windows platform: `box` when the process is interactive, `log`
// otherwise. Asked at every failure, as a process may change its window station.
class NoticeChoice final : public Notice {
 public:
  NoticeChoice(std::function<bool()> interactive, std::unique_ptr<Notice> box, std::unique_ptr<Notice> log);
  void show(const std::string& caption, const std::string& description) override;

 private:
  std::function<bool()> interactive_;
  std::unique_ptr<Notice> box_;
  std::unique_ptr<Notice> log_;
};

// The box for interactive processes, the event log and debugger output for the others.
std::unique_ptr<Notice> make_failure_notice();

}  // namespace quelvar::win32
