#pragma once

#include <oaidl.h>

#include <string>
#include <vector>

#include "platform/win32/handles.h"

namespace quelvar::com {

// A late-bound call's arguments rebuilt so that DispInvoke can hand every [in, out] BSTR* parameter
// a real BSTR reference, whatever the caller passed:
//  - VT_BSTR|VT_BYREF goes through as it is;
//  - VT_VARIANT|VT_BYREF (how script hosts pass a variable) binds to the variable's BSTR, or, when
//    the variable holds something else, to a temporary string whose new value, if the operation
//    writes one, is stored back into the variable;
//  - anything else is coerced into a temporary BSTR the caller never sees again;
//  - an omitted optional parameter (absent, or VT_ERROR with DISP_E_PARAMNOTFOUND) is an empty one;
//  - named arguments are put in their parameter's place.
// The rebuilt list is positional and complete, so DispInvoke never meets a missing argument.
class InvokeArguments {
 public:
  InvokeArguments() = default;
  InvokeArguments(const InvokeArguments&) = delete;
  InvokeArguments& operator=(const InvokeArguments&) = delete;

  // S_OK, or the DISP_E code of the first fault with *arg_err set to the caller's argument index
  // where one argument is to blame. `function` describes the vtable method.
  HRESULT bind(const FUNCDESC& function, const DISPPARAMS& params, LCID lcid, UINT* arg_err);
  DISPPARAMS* params() { return &rebuilt_; }
  // After the call: new values of temporaries bound to script variables go back into them.
  void write_back() noexcept;

 private:
  struct Slot {
    win32::Bstr value;           // a temporary
    VARIANT* variable = nullptr;  // the caller's variable that receives a changed `value`
    std::wstring original;
  };

  HRESULT bind_one(std::size_t parameter, VARIANT* argument, LCID lcid, VARIANTARG& out);

  std::vector<Slot> slots_;       // one per parameter, in parameter order
  std::vector<VARIANTARG> args_;  // DISPPARAMS order: last parameter first
  DISPPARAMS rebuilt_{};
};

}  // namespace quelvar::com
