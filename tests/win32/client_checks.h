#pragma once

#include <string>

namespace client {

void check_type_library();
void check_version_resource();
void check_lifetime();
// A host that only gets and releases the class factory: the module stays pinned.
void check_factory_pin();
// `work` is a folder the checks may fill; the uninstall entries are the ones scripts/test-wine.sh adds.
void check_operations(const std::wstring& work);
// From the multithreaded apartment, through proxies.
void check_marshalled(const std::wstring& work);
// Failing calls, run under box_watcher.exe: each prints "call <label> boxes=<n>" first.
void check_failures(const std::wstring& work);
// Failing calls from a process on a window station without a display: no box, the event log instead.
void check_unattended_failures(const std::wstring& work);

}  // namespace client
