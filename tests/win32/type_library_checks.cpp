// What a client learns from the registered type library must be exactly the published surface.
#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "Quelvar_h.h"
#include "client_support.h"
#include "client_checks.h"

namespace client {
namespace {

// Compares the registered type library, as a client would read it, with a table of expected
// methods. The walk starts at the library, goes on to the dispatch half of the dual interface,
// crosses from there to the vtable half, and ends at the class. Each function of the vtable half
// is matched by its index with the table row of the same index, so row order is part of what is
// tested. Descriptions and attributes are borrowed from the type info that returned them and go
// back to it before it is released, while the strings are freed by the caller.
struct Method {
  const wchar_t* name;
  std::vector<const wchar_t*> parameters;
  VARTYPE result;  // what the [out, retval] pointer points to
};

// Row order is the vtable order and also fixes the dispatch ids: row 0 expects 0x60030000 and
// GetUnInstallString, row 6, expects 0x60030006. The parameter lists leave out the result, which
// check_method expects as one extra, last parameter. A new row also needs the two sevens in
// check_type_library raised.
const Method kMethods[] = {
    {L"SaveDBSettings", {L"configFilepath", L"dbType", L"Uid", L"pwd", L"Ini_Cat", L"DataSrc", L"Db2Port"}, VT_BOOL},
    {L"SaveArchiveSettings",
     {L"configFilepath", L"srvName", L"dbname", L"ownerName", L"sTargetRFIDREADTNN", L"sTargetContainerDetailTNN",
      L"sTargetRFIDOrderLineTNN", L"sTargetRFIDOrderHeaderTNN", L"sOraDBname", L"sDBLinkName"},
     VT_VARIANT},
    {L"SaveWebserviceUrls",
     {L"configFilepath", L"syncBackURl", L"encodingUrl", L"printURL", L"compCatUrl", L"sValidationfilepath"},
     VT_BOOL},
    {L"SaveRemotingSettings", {L"configFilepath", L"srvName", L"ChnlTyp", L"sHost", L"sPort"}, VT_BOOL},
    {L"SaveDozareRuzedozClientSettings", {L"configFilepath", L"sPalletizerWebService", L"sValidationLocation"},
     VT_BOOL},
    {L"SavePalletValidatorClientSettings", {L"configFilepath", L"sURL"}, VT_BOOL},
    {L"GetUnInstallString", {L"i_sDisplayName"}, VT_BSTR},
};

// No description, help context or help file for `index` (-1: the library itself).
bool undocumented(ITypeLib* library, INT index, const std::string& what) {
  BSTR doc = nullptr;
  BSTR help_file = nullptr;
  DWORD context = 0;
  const HRESULT hr = library->GetDocumentation(index, nullptr, &doc, &context, &help_file);
  // SysStringLen gives 0 for a null BSTR, so a missing string and an empty one both count as no
  // documentation.
  const bool none = SUCCEEDED(hr) && SysStringLen(doc) == 0 && SysStringLen(help_file) == 0 && context == 0;
  check(none, what + " carries no documentation",
        hex(hr) + " doc='" + utf8(doc ? doc : L"") + "' help='" + utf8(help_file ? help_file : L"") +
            "' context=" + std::to_string(context));
  SysFreeString(doc);
  SysFreeString(help_file);
  return none;
}

// Compares one function of the vtable half with its row. Mismatches are gathered in flags and a
// detail string, so one run names every wrong parameter and not just the first.
void check_method(ITypeInfo* info, UINT index, const Method& method) {
  FUNCDESC* function = nullptr;
  if (FAILED(info->GetFuncDesc(index, &function))) {
    check(false, "function " + std::to_string(index) + " readable");
    return;
  }
  const std::string name = utf8(method.name);
  // Slot 0 takes the method name and the parameters follow. SaveDBSettings has 7 parameters plus
  // the result, so cParams is 8 and 9 slots are needed. Unfilled slots stay null, which
  // SysFreeString accepts at the end.
  std::vector<BSTR> names(function->cParams + 1, nullptr);
  UINT got = 0;
  info->GetNames(function->memid, names.data(), static_cast<UINT>(names.size()), &got);
  check(got >= 1 && names[0] && std::wstring(names[0]) == method.name, "method " + std::to_string(index) + " is " + name,
        got ? utf8(names[0]) : "no name");
  // The index is appended as a decimal digit to a hex prefix in the message, which reads correctly
  // only while it is below 10.
  check(function->memid == static_cast<MEMBERID>(0x60030000 + index), name + " has dispatch id 0x6003000" + std::to_string(index),
        hex(function->memid));
  // In the vtable half the function returns HRESULT and the real result is a trailing pointer.
  // cParamsOpt would be -1 for a variable argument list, hence the test for zero or more.
  check(function->invkind == INVOKE_FUNC && function->funckind == FUNC_PUREVIRTUAL && function->callconv == CC_STDCALL &&
            function->elemdescFunc.tdesc.vt == VT_HRESULT && function->cParamsOpt >= 0,
        name + " is a method returning HRESULT, no variable argument list",
        "invkind " + std::to_string(function->invkind) + " funckind " + std::to_string(function->funckind) +
            " callconv " + std::to_string(function->callconv) + " vt " + std::to_string(function->elemdescFunc.tdesc.vt) +
            " cParamsOpt " + std::to_string(function->cParamsOpt));

  const std::size_t count = method.parameters.size();
  check(function->cParams == static_cast<SHORT>(count + 1), name + " has " + std::to_string(count) + " parameters and a result",
        std::to_string(function->cParams));
  bool names_ok = true;
  bool flags_ok = true;
  std::string detail;
  // Bounded by both the table and the library, so a wrong parameter count is reported above
  // without reading past the end of either list.
  for (std::size_t p = 0; p < count && p < static_cast<std::size_t>(function->cParams); ++p) {
    // names is one ahead of the parameters because slot 0 is the method: parameter 0 sits in
    // names[1]. The test against got comes first, so only returned names are compared.
    if (p + 1 >= got || !names[p + 1] || std::wstring(names[p + 1]) != method.parameters[p]) {
      names_ok = false;
      detail += " name" + std::to_string(p);
    }
    const ELEMDESC& e = function->lprgelemdescParam[p];
    const USHORT flags = e.paramdesc.wParamFlags;
    const bool optional = std::wstring(method.parameters[p]) == L"Db2Port";
    // The flags must match exactly. Db2Port has to carry the optional bit, and a default value on
    // any parameter would add a further bit and fail.
    const USHORT want = PARAMFLAG_FIN | PARAMFLAG_FOUT | (optional ? PARAMFLAG_FOPT : 0);
    // lptdesc is meaningful only for VT_PTR, so that test has to stay ahead of the dereference.
    if (flags != want || e.tdesc.vt != VT_PTR || e.tdesc.lptdesc->vt != VT_BSTR) {
      flags_ok = false;
      detail += " param" + std::to_string(p) + " flags=" + std::to_string(flags);
    }
  }
  check(names_ok, name + " parameter names are the published ones", detail);
  check(flags_ok, name + " parameters are [in, out] BSTR*, only Db2Port optional, no defaults", detail);
  // The result sits at index count, for example 7 in SaveDBSettings. Without this guard a function
  // with too few parameters would be read past its array.
  if (function->cParams == static_cast<SHORT>(count + 1)) {
    const ELEMDESC& r = function->lprgelemdescParam[count];
    check(r.paramdesc.wParamFlags == (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL) && r.tdesc.vt == VT_PTR &&
              r.tdesc.lptdesc->vt == method.result,
          name + " result is [out, retval] of the published type",
          "flags=" + std::to_string(r.paramdesc.wParamFlags) + " vt=" + std::to_string(r.tdesc.lptdesc ? r.tdesc.lptdesc->vt : 0));
  }
  BSTR doc = nullptr;
  BSTR help_file = nullptr;
  DWORD context = 0;
  info->GetDocumentation(function->memid, nullptr, &doc, &context, &help_file);
  check(SysStringLen(doc) == 0 && SysStringLen(help_file) == 0 && context == 0, name + " carries no documentation");
  SysFreeString(doc);
  SysFreeString(help_file);
  // Each returned name is a BSTR owned by the caller; the function description is separate and
  // goes back to info.
  for (BSTR b : names) SysFreeString(b);
  info->ReleaseFuncDesc(function);
}

}  // namespace

// Failures that leave no pointer to go on with end the walk early, after releasing what is already
// held. Other mismatches are recorded and the walk continues.
void check_type_library() {
  ITypeLib* library = nullptr;
  HRESULT hr = LoadRegTypeLib(LIBID_Quelvar, 19, 0, 0, &library);
  check(hr == S_OK, "the registered type library 19.0, locale 0, loads", hex(hr));
  if (FAILED(hr)) return;

  // LoadRegTypeLib may settle for a higher minor version than the one asked for, so the loaded
  // library is asked for its own version.
  TLIBATTR* attributes = nullptr;
  library->GetLibAttr(&attributes);
#ifdef _WIN64
  // The expected system kind follows the bitness this client is built for, so each build tests the
  // library registered for its own architecture.
  const SYSKIND syskind = SYS_WIN64;
#else
  const SYSKIND syskind = SYS_WIN32;
#endif
  // Only the three named flag bits have to be clear; other library flags do not fail this check.
  check(IsEqualGUID(attributes->guid, LIBID_Quelvar) && attributes->wMajorVerNum == 19 &&
            attributes->wMinorVerNum == 0 && attributes->lcid == 0 && attributes->syskind == syskind &&
            (attributes->wLibFlags & (LIBFLAG_FRESTRICTED | LIBFLAG_FCONTROL | LIBFLAG_FHIDDEN)) == 0,
        "library: its GUID, version 19.0, locale 0, this architecture, no flags",
        std::to_string(attributes->wMajorVerNum) + "." + std::to_string(attributes->wMinorVerNum) + " lcid " +
            std::to_string(attributes->lcid) + " flags " + std::to_string(attributes->wLibFlags));
  library->ReleaseTLibAttr(attributes);
  BSTR library_name = nullptr;
  library->GetDocumentation(-1, &library_name, nullptr, nullptr, nullptr);
  check(library_name && std::wstring(library_name) == L"Quelvar", "library is named Quelvar");
  SysFreeString(library_name);
  undocumented(library, -1, "library");
  // A dual interface counts as one entry although it has two halves, so the interface and the
  // class make 2.
  check(library->GetTypeInfoCount() == 2, "library holds the interface and the class only",
        std::to_string(library->GetTypeInfoCount()));
  for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) undocumented(library, static_cast<INT>(i), "type " + std::to_string(i));

  // The dispatch half of the dual interface.
  ITypeInfo* dispatch = nullptr;
  // For a dual interface the lookup by GUID returns the dispatch half, which is why TKIND_DISPATCH
  // is expected below.
  hr = library->GetTypeInfoOfGuid(IID__WebConfig, &dispatch);
  check(hr == S_OK, "_WebConfig is described", hex(hr));
  if (FAILED(hr)) {
    library->Release();
    return;
  }
  // This one pointer is reused for the dispatch half, the vtable half and the class. Each use must
  // be released through its own type info before the next overwrites it.
  TYPEATTR* type = nullptr;
  dispatch->GetTypeAttr(&type);
  const WORD dispatch_flags = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;
  // Masking and comparing with the whole mask requires all the listed bits and tolerates extra
  // ones.
  check(type->typekind == TKIND_DISPATCH && (type->wTypeFlags & dispatch_flags) == dispatch_flags,
        "_WebConfig (dispatch half) is hidden, dual, non-extensible", "flags " + std::to_string(type->wTypeFlags));
  dispatch->ReleaseTypeAttr(type);
  BSTR interface_name = nullptr;
  dispatch->GetDocumentation(MEMBERID_NIL, &interface_name, nullptr, nullptr, nullptr);
  check(interface_name && std::wstring(interface_name) == L"_WebConfig", "the interface is named _WebConfig");
  SysFreeString(interface_name);

  // The vtable half carries the methods as the object implements them.
  HREFTYPE vtable_ref = 0;
  ITypeInfo* vtable = nullptr;
  // Index -1 is the special value that leads from one half of a dual interface to the other.
  if (SUCCEEDED(dispatch->GetRefTypeOfImplType(-1, &vtable_ref)) &&
      SUCCEEDED(dispatch->GetRefTypeInfo(vtable_ref, &vtable))) {
    vtable->GetTypeAttr(&type);
    const WORD vtable_flags = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION;
    check(type->typekind == TKIND_INTERFACE && (type->wTypeFlags & vtable_flags) == vtable_flags &&
              !(type->wTypeFlags & (TYPEFLAG_FCANCREATE | TYPEFLAG_FRESTRICTED)),
          "_WebConfig (vtable half) is hidden, dual, non-extensible, automation-compatible",
          "flags " + std::to_string(type->wTypeFlags));
    // cFuncs covers only the methods the interface adds, not those inherited from IDispatch; the
    // single implemented type is that base.
    check(type->cFuncs == 7 && type->cImplTypes == 1, "_WebConfig has seven methods of its own",
          std::to_string(type->cFuncs));
    HREFTYPE base_ref = 0;
    ITypeInfo* base = nullptr;
    BSTR base_name = nullptr;
    // For an interface, implemented type 0 is its base. If either call fails, base_name stays null
    // and the check below reports it.
    if (SUCCEEDED(vtable->GetRefTypeOfImplType(0, &base_ref)) && SUCCEEDED(vtable->GetRefTypeInfo(base_ref, &base))) {
      base->GetDocumentation(MEMBERID_NIL, &base_name, nullptr, nullptr, nullptr);
      base->Release();
    }
    check(base_name && std::wstring(base_name) == L"IDispatch", "_WebConfig derives from IDispatch");
    SysFreeString(base_name);
    // The limit of 7 is the number of rows in kMethods and keeps a library with more functions
    // from indexing past the table. The loop reads type, so the attributes are released only after
    // it.
    for (UINT i = 0; i < type->cFuncs && i < 7; ++i) check_method(vtable, i, kMethods[i]);
    vtable->ReleaseTypeAttr(type);
    vtable->Release();
  } else {
    check(false, "_WebConfig is dual: its vtable half is described");
  }
  dispatch->Release();

  ITypeInfo* coclass = nullptr;
  hr = library->GetTypeInfoOfGuid(CLSID_WebConfig, &coclass);
  check(hr == S_OK, "class WebConfig is described", hex(hr));
  if (SUCCEEDED(hr)) {
    coclass->GetTypeAttr(&type);
    // -1 is not equal to IMPLTYPEFLAG_FDEFAULT, so if the call leaves the value untouched the
    // check below fails.
    int default_flags = -1;
    coclass->GetImplTypeFlags(0, &default_flags);
    HREFTYPE ref = 0;
    ITypeInfo* implemented = nullptr;
    TYPEATTR* implemented_type = nullptr;
    bool is_web_config = false;
    // The class refers to its interface by reference. It is resolved and compared by GUID, and
    // is_web_config stays false if either step fails.
    if (SUCCEEDED(coclass->GetRefTypeOfImplType(0, &ref)) && SUCCEEDED(coclass->GetRefTypeInfo(ref, &implemented))) {
      implemented->GetTypeAttr(&implemented_type);
      is_web_config = IsEqualGUID(implemented_type->guid, IID__WebConfig);
      implemented->ReleaseTypeAttr(implemented_type);
      implemented->Release();
    }
    // Unlike the interface masks, the class flags are compared exactly, so an added flag such as
    // hidden would fail. One implemented type leaves no room for an event interface.
    check(type->typekind == TKIND_COCLASS && type->wTypeFlags == TYPEFLAG_FCANCREATE && type->cImplTypes == 1 &&
              default_flags == IMPLTYPEFLAG_FDEFAULT && is_web_config,
          "WebConfig is creatable, its one interface _WebConfig is the default, no event interface",
          "flags " + std::to_string(type->wTypeFlags) + " impl " + std::to_string(type->cImplTypes) + " implflags " +
              std::to_string(default_flags));
    BSTR class_name = nullptr;
    coclass->GetDocumentation(MEMBERID_NIL, &class_name, nullptr, nullptr, nullptr);
    check(class_name && std::wstring(class_name) == L"WebConfig", "the class is named WebConfig");
    SysFreeString(class_name);
    coclass->ReleaseTypeAttr(type);
    coclass->Release();
  }
  library->Release();
}

}  // namespace client
