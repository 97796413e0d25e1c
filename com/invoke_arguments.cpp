/*
 * Turns the argument list of a late-bound call into a complete positional list of BSTR references.
 * bind() first maps each parameter to the caller's argument, then has bind_one() point it at the
 * caller's own string or at a temporary in a slot. The caller runs the method with params() and
 * then write_back(), all while this object and the caller's arguments are alive, because the
 * rebuilt list points into both.
 */
#include "com/invoke_arguments.h"

#include <oleauto.h>

namespace quelvar::com {
namespace {

bool is_omitted(const VARIANT* argument) {
  return !argument || (V_VT(argument) == VT_ERROR && V_ERROR(argument) == DISP_E_PARAMNOTFOUND);
}

bool is_bstr_reference(const ELEMDESC& parameter) {
  return parameter.tdesc.vt == VT_PTR && parameter.tdesc.lptdesc && parameter.tdesc.lptdesc->vt == VT_BSTR;
}

// SysStringLen gives 0 for a null BSTR and counts embedded nulls, so the comparison in
// write_back() sees the whole string.
std::wstring text_of(BSTR value) { return std::wstring(value ? value : L"", SysStringLen(value)); }

}  // namespace

HRESULT InvokeArguments::bind(const FUNCDESC& function, const DISPPARAMS& params, LCID lcid, UINT* arg_err) {
  UINT dummy = 0;
  if (!arg_err) arg_err = &dummy;
  if (params.cNamedArgs > params.cArgs || (params.cArgs && !params.rgvarg) ||
      (params.cNamedArgs && !params.rgdispidNamedArgs)) {
    return E_INVALIDARG;
  }
  // Every parameter but the trailing [out, retval] one is the caller's to fill.
  std::size_t count = static_cast<std::size_t>(function.cParams);
  if (count && (function.lprgelemdescParam[count - 1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL)) --count;

  const std::size_t positional = params.cArgs - params.cNamedArgs;
  if (positional > count) return DISP_E_BADPARAMCOUNT;

  // Where each parameter's argument is in the caller's list; positional arguments are stored last first.
  std::vector<int> source(count, -1);
  // With three arguments of which one is named, rgvarg[0] is the named one, so parameter 0 takes
  // index 2 and parameter 1 takes index 1.
  for (std::size_t p = 0; p < positional; ++p) source[p] = static_cast<int>(params.cArgs - 1 - p);
  for (UINT i = 0; i < params.cNamedArgs; ++i) {
    const DISPID id = params.rgdispidNamedArgs[i];
    // A parameter already filled, by position or by an earlier name, cannot be named again.
    if (id < 0 || static_cast<std::size_t>(id) >= count || source[static_cast<std::size_t>(id)] != -1) {
      *arg_err = i;
      return DISP_E_PARAMNOTFOUND;
    }
    source[static_cast<std::size_t>(id)] = static_cast<int>(i);
  }

  // Sized once before the loop: bind_one() stores pointers obtained from the slots, and a later
  // reallocation would leave them dangling.
  slots_ = std::vector<Slot>(count);
  args_.assign(count, VARIANTARG{});
  for (std::size_t p = 0; p < count; ++p) {
    const ELEMDESC& parameter = function.lprgelemdescParam[p];
    VARIANT* argument = source[p] >= 0 ? &params.rgvarg[source[p]] : nullptr;
    const bool optional = (parameter.paramdesc.wParamFlags & PARAMFLAG_FOPT) != 0;
    if (!is_bstr_reference(parameter)) return DISP_E_TYPEMISMATCH;  // not a method of this interface's kind
    if (is_omitted(argument) && !optional) {
      if (argument) *arg_err = static_cast<UINT>(source[p]);
      return params.cNamedArgs == 0 && !argument ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL;
    }
    VARIANTARG& out = args_[count - 1 - p];
    const HRESULT hr = bind_one(p, argument, lcid, out);
    // An omitted argument binds successfully, so a failure here means the argument exists and
    // source[p] is not -1.
    if (FAILED(hr)) {
      *arg_err = static_cast<UINT>(source[p]);
      return hr;
    }
  }
  rebuilt_.rgvarg = args_.data();
  rebuilt_.cArgs = static_cast<UINT>(args_.size());
  rebuilt_.rgdispidNamedArgs = nullptr;
  rebuilt_.cNamedArgs = 0;
  return S_OK;
}

HRESULT InvokeArguments::bind_one(std::size_t parameter, VARIANT* argument, LCID lcid, VARIANTARG& out) {
  Slot& slot = slots_[parameter];
  V_VT(&out) = VT_BSTR | VT_BYREF;
  V_BSTRREF(&out) = slot.value.put();
  if (is_omitted(argument)) return S_OK;  // optional: an empty string

  if (V_VT(argument) == (VT_BSTR | VT_BYREF)) {
    V_BSTRREF(&out) = V_BSTRREF(argument);
    return V_BSTRREF(argument) ? S_OK : DISP_E_TYPEMISMATCH;
  }
  if (V_VT(argument) == (VT_VARIANT | VT_BYREF)) {
    VARIANT* variable = V_VARIANTREF(argument);
    if (!variable) return DISP_E_TYPEMISMATCH;
    if (V_VT(variable) == VT_BSTR) {
      V_BSTRREF(&out) = &V_BSTR(variable);
      return S_OK;
    }
    if (V_VT(variable) == (VT_BSTR | VT_BYREF) && V_BSTRREF(variable)) {
      V_BSTRREF(&out) = V_BSTRREF(variable);
      return S_OK;
    }
    // Remembered for write_back(); the conversion below then reads the variable itself. A variable
    // holding the integer 1433 is passed as the string "1433".
    slot.variable = variable;
    argument = variable;
  }
  VARIANT coerced;
  VariantInit(&coerced);
  // VARIANT_ALPHABOOL makes a Boolean the word for true or false instead of -1 or 0.
  const HRESULT hr = VariantChangeTypeEx(&coerced, argument, lcid, VARIANT_ALPHABOOL, VT_BSTR);
  if (FAILED(hr)) {
    slot.variable = nullptr;
    return DISP_E_TYPEMISMATCH;
  }
  slot.value.reset(V_BSTR(&coerced));  // ownership moves to the slot
  slot.original = text_of(slot.value.get());
  return S_OK;
}

void InvokeArguments::write_back() noexcept {
  for (Slot& slot : slots_) {
    // Unchanged text leaves the variable alone, so an integer that was only read stays an integer
    // and does not become a string.
    if (!slot.variable || text_of(slot.value.get()) == slot.original) continue;
    VariantClear(slot.variable);
    V_VT(slot.variable) = VT_BSTR;
    // release() gives the string to the variable, so the slot does not free it as well.
    V_BSTR(slot.variable) = slot.value.release();
    slot.variable = nullptr;
  }
}

}  // namespace quelvar::com
