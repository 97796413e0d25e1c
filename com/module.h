#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

#include "platform/win32/handles.h"

namespace quelvar::com {

// Process-wide bookkeeping of the server: its own file and the count of live objects and server
// locks that DllCanUnloadNow reads.
std::wstring module_path();

void lock_module() noexcept;
void unlock_module() noexcept;
bool module_in_use() noexcept;

// One count of the module lock for the holder's lifetime.
class ModuleLock {
 public:
  ModuleLock() noexcept { lock_module(); }
  ~ModuleLock() { unlock_module(); }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;
};

// The embedded type library's description of _WebConfig: the dispatch half (what IDispatch hands
// out) and the vtable half (what DispInvoke calls through).
struct WebConfigTypeInfo {
  win32::ComPtr<ITypeInfo> dispatch;
  win32::ComPtr<ITypeInfo> vtable;
};
HRESULT load_web_config_type_info(WebConfigTypeInfo& info);

}  // namespace quelvar::com
