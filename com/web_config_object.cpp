/*
 * Carries COM calls into the C++ core and brings the outcomes back as BSTRs, Booleans and
 * HRESULTs. Each Save method gives save() its named strings and a function that builds the
 * request; save() converts the strings, runs the operation, reports a failure and returns the
 * composed path. Late-bound calls come in through Invoke, which rebuilds the arguments and lets
 * DispInvoke call the same methods that vtable clients call directly. An operation that fails in
 * the core still returns S_OK, with a False or empty result; failing HRESULTs are for problems
 * with the call itself, such as a null result pointer or lack of memory.
 */
#include "com/web_config_object.h"

#include <oleauto.h>

#include <array>
#include <new>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/utf.h"
#include "com/invoke_arguments.h"
#include "component/platform.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_registry.h"

namespace quelvar::com {
namespace {

// A path names a file and a display name is matched against registry data, and both a Windows file
// name and registry data may hold a lone surrogate: such text goes down unit for unit (and a path
// comes back the same way).
std::string exact_text(const BSTR* argument) {
  // A null reference and a null BSTR both count as an empty string, which is how automation treats
  // a null BSTR.
  if (!argument || !*argument) return {};
  return win32::to_utf8(std::wstring_view(*argument, SysStringLen(*argument)));
}

// A Save value goes into a settings file, so it must be text; one that is not is described in the
// caller's terms, UTF-16 and a character position, and never shown.
std::string strict_text(const TextArgument& argument) {
  if (!argument.value || !*argument.value) return {};
  const std::u16string_view units(reinterpret_cast<const char16_t*>(*argument.value), SysStringLen(*argument.value));
  // The parameter name goes into the error text, which save() catches and turns into the refusal.
  return utf16_to_utf8(units, std::string("The value of parameter '") + argument.name + "'");
}

// Replaces the caller's string; a null reference (a C++ caller's choice) receives nothing.
HRESULT store(BSTR* target, const std::string& text) {
  if (!target) return S_OK;
  const std::wstring wide = win32::to_wide(text);
  BSTR value = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!value) return E_OUTOFMEMORY;
  // The old string is freed only once its replacement exists, so running out of memory leaves the
  // caller's string intact.
  SysFreeString(*target);
  *target = value;
  return S_OK;
}

// Nothing may unwind through the vtable: the operations themselves never throw, so what is left is
// running out of memory while converting.
template <typename Body>
HRESULT at_boundary(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    // An Error from strict_text() does not get this far, since save() catches it and reports it as
    // a failed operation.
    return E_UNEXPECTED;
  }
}

Platform in_process_platform() {
  Platform platform = default_platform();
  // An in-process server reads the registry as its host sees it: a 32-bit installer, the 32-bit products.
  platform.registry = std::make_unique<win32::Win32Registry>();
  return platform;
}

// Returns a FUNCDESC to the type info it came from on every way out of the scope, early returns
// and exceptions included. It takes no reference on the type info, which must therefore outlive
// it.
class FuncDesc {
 public:
  FuncDesc(ITypeInfo* info, FUNCDESC* desc) : info_(info), desc_(desc) {}
  FuncDesc(const FuncDesc&) = delete;
  FuncDesc& operator=(const FuncDesc&) = delete;
  ~FuncDesc() {
    if (desc_) info_->ReleaseFuncDesc(desc_);
  }
  const FUNCDESC* get() const { return desc_; }

 private:
  ITypeInfo* info_;
  FUNCDESC* desc_;
};

}  // namespace

WebConfigObject::WebConfigObject(WebConfigTypeInfo info)
    : type_info_(std::move(info)), web_config_(make_web_config(in_process_platform())) {}

WebConfigObject::~WebConfigObject() = default;

// The type information is loaded before the object is made, so a type library that cannot be
// loaded leaves nothing to clean up.
HRESULT WebConfigObject::create(REFIID iid, void** object) {
  return at_boundary([&] {
    WebConfigTypeInfo info;
    const HRESULT hr = load_web_config_type_info(info);
    if (FAILED(hr)) return hr;
    WebConfigObject* created = new WebConfigObject(std::move(info));
    // If the interface is not supported, the caller gets null and the Release below drops the last
    // reference and destroys the object.
    const HRESULT result = created->QueryInterface(iid, object);
    created->Release();  // the creation reference; the caller holds what QueryInterface gave
    return result;
  });
}

HRESULT WebConfigObject::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  // All three interfaces are answered with the same pointer, which also keeps the COM identity
  // rule that IUnknown is always the same address.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID__WebConfig)) {
    *object = static_cast<_WebConfig*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG WebConfigObject::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&references_)); }

ULONG WebConfigObject::Release() {
  const LONG left = InterlockedDecrement(&references_);
  if (left == 0) delete this;
  // Uses the local count, because after the delete the member no longer exists.
  return static_cast<ULONG>(left);
}

HRESULT WebConfigObject::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT WebConfigObject::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  // Index 0 is the only valid one, in step with the count of 1 from GetTypeInfoCount.
  if (index != 0) return DISP_E_BADINDEX;
  *info = type_info_.dispatch.copy().release();
  return S_OK;
}

HRESULT WebConfigObject::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!names || !ids) return E_POINTER;
  // Names are resolved in the same vtable description that Invoke searches, so the ids given out
  // here are the memids it compares.
  return DispGetIDsOfNames(type_info_.vtable.get(), names, count, ids);
}

HRESULT WebConfigObject::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* exception, UINT* arg_err) {
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  return at_boundary([&]() -> HRESULT {
    ITypeInfo* vtable = type_info_.vtable.get();
    TYPEATTR* attributes = nullptr;
    HRESULT hr = vtable->GetTypeAttr(&attributes);
    if (FAILED(hr)) return hr;
    // Copied out because the attributes are released before the loop starts.
    const WORD function_count = attributes->cFuncs;
    vtable->ReleaseTypeAttr(attributes);

    // Only this interface's own methods; the inherited IUnknown and IDispatch ones are not callable
    // by name.
    for (UINT index = 0; index < function_count; ++index) {
      FUNCDESC* raw = nullptr;
      // A description that cannot be read is skipped; if it was the wanted one, the call ends in
      // DISP_E_MEMBERNOTFOUND.
      if (FAILED(vtable->GetFuncDesc(index, &raw))) continue;
      const FuncDesc function(vtable, raw);
      if (raw->memid != id || raw->invkind != INVOKE_FUNC) continue;
      // Tests the bit rather than the whole value: a script host may send DISPATCH_METHOD |
      // DISPATCH_PROPERTYGET, which is 3, and that passes. DispInvoke is then given
      // DISPATCH_METHOD alone.
      if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
      // Stands in for a null params, so that bind() reports any missing required parameters in the
      // usual way.
      static DISPPARAMS no_arguments{};
      InvokeArguments arguments;
      hr = arguments.bind(*raw, params ? *params : no_arguments, lcid, arg_err);
      if (FAILED(hr)) return hr;
      // Takes the method's return value when the caller did not ask for one.
      win32::Variant ignored;
      hr = DispInvoke(static_cast<_WebConfig*>(this), vtable, id, DISPATCH_METHOD, arguments.params(),
                      result ? result : ignored.put(), exception, arg_err);
      // Runs whatever hr says, so a string that the method replaced before failing still reaches
      // the script's variable. It must come before `arguments` goes out of scope and takes the
      // temporaries with it.
      arguments.write_back();
      return hr;
    }
    return DISP_E_MEMBERNOTFOUND;
  });
}

// Shared body of the Save methods. N is deduced from the braced list at the call, and values[i] is
// the converted text of arguments[i]. The result is set to false before anything can fail, so an
// exception or early return leaves it false.
template <std::size_t N, typename MakeRequest>
HRESULT WebConfigObject::save(BSTR* configFilepath, VARIANT_BOOL* result, const TextArgument (&arguments)[N],
                              MakeRequest&& make_request) {
  if (!result) return E_POINTER;
  *result = VARIANT_FALSE;
  return at_boundary([&] {
    const std::string folder = exact_text(configFilepath);
    std::array<std::string, N> values;
    std::optional<OperationError> refusal;
    for (std::size_t i = 0; i < N; ++i) {
      try {
        // Only Error becomes a refusal; running out of memory passes through to at_boundary and
        // ends as E_OUTOFMEMORY.
        values[i] = strict_text(arguments[i]);
      } catch (const Error& refused) {
        // The values after this one do not matter: the save fails on this one.
        refusal = OperationError{refused.kind(), refused.what()};
        break;
      }
    }
    // Built after a refusal too, because refused_save() takes the request as well. If the third of
    // six values was refused, the first two hold their text and the other four are empty.
    const SaveRequest request = make_request(values);
    SaveOutcome outcome =
        refusal ? refused_save(web_config_, folder, request, *refusal) : web_config_.save(folder, request);
    // The failure is reported before the path is stored, and the answer decides the Boolean
    // result.
    const bool saved = show_outcome_failure(web_config_, outcome.error);
    // The caller's variable holds the composed path whatever the outcome.
    const HRESULT hr = store(configFilepath, outcome.file.empty() ? folder : outcome.file);
    if (FAILED(hr)) return hr;
    *result = saved ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

HRESULT WebConfigObject::SaveDBSettings(BSTR* configFilepath, BSTR* dbType, BSTR* Uid, BSTR* pwd, BSTR* Ini_Cat,
                                        BSTR* DataSrc, BSTR* Db2Port, VARIANT_BOOL* result) {
  // The lambda's indexes follow the order of this list, and the list order must match the fields
  // of DatabaseSettings. All are strings, so a swapped pair would compile and put values in the
  // wrong settings.
  return save(configFilepath, result,
              {{dbType, "dbType"}, {Uid, "Uid"}, {pwd, "pwd"}, {Ini_Cat, "Ini_Cat"}, {DataSrc, "DataSrc"},
               {Db2Port, "Db2Port"}},
              [](const auto& v) -> SaveRequest { return DatabaseSettings{v[0], v[1], v[2], v[3], v[4], v[5]}; });
}

HRESULT WebConfigObject::SaveArchiveSettings(BSTR* configFilepath, BSTR* srvName, BSTR* dbname, BSTR* ownerName,
                                             BSTR* sTargetRFIDREADTNN, BSTR* sTargetContainerDetailTNN,
                                             BSTR* sTargetRFIDOrderLineTNN, BSTR* sTargetRFIDOrderHeaderTNN,
                                             BSTR* sOraDBname, BSTR* sDBLinkName, VARIANT* result) {
  if (!result) return E_POINTER;
  // A Boolean variant in both outcomes, never empty.
  VariantInit(result);
  V_VT(result) = VT_BOOL;
  V_BOOL(result) = VARIANT_FALSE;
  // save() needs a VARIANT_BOOL, so the answer goes through a local into the variant. It is copied
  // even when hr is a failure, and is then still VARIANT_FALSE.
  VARIANT_BOOL saved = VARIANT_FALSE;
  const HRESULT hr = save(configFilepath, &saved,
                          {{srvName, "srvName"},
                           {dbname, "dbname"},
                           {ownerName, "ownerName"},
                           {sTargetRFIDREADTNN, "sTargetRFIDREADTNN"},
                           {sTargetContainerDetailTNN, "sTargetContainerDetailTNN"},
                           {sTargetRFIDOrderLineTNN, "sTargetRFIDOrderLineTNN"},
                           {sTargetRFIDOrderHeaderTNN, "sTargetRFIDOrderHeaderTNN"},
                           {sOraDBname, "sOraDBname"},
                           {sDBLinkName, "sDBLinkName"}},
                          [](const auto& v) -> SaveRequest {
                            return ArchiveSettings{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
                          });
  V_BOOL(result) = saved;
  return hr;
}

HRESULT WebConfigObject::SaveWebserviceUrls(BSTR* configFilepath, BSTR* syncBackURl, BSTR* encodingUrl,
                                            BSTR* printURL, BSTR* compCatUrl, BSTR* sValidationfilepath,
                                            VARIANT_BOOL* result) {
  // The quoted names are what a caller reads when a value is refused, so they repeat the parameter
  // names exactly, capitals included.
  return save(configFilepath, result,
              {{syncBackURl, "syncBackURl"},
               {encodingUrl, "encodingUrl"},
               {printURL, "printURL"},
               {compCatUrl, "compCatUrl"},
               {sValidationfilepath, "sValidationfilepath"}},
              [](const auto& v) -> SaveRequest { return WebserviceUrls{v[0], v[1], v[2], v[3], v[4]}; });
}

HRESULT WebConfigObject::SaveRemotingSettings(BSTR* configFilepath, BSTR* srvName, BSTR* ChnlTyp, BSTR* sHost,
                                              BSTR* sPort, VARIANT_BOOL* result) {
  // The port is handled as text like the rest; nothing at this level checks that it is a number.
  return save(configFilepath, result, {{srvName, "srvName"}, {ChnlTyp, "ChnlTyp"}, {sHost, "sHost"}, {sPort, "sPort"}},
              [](const auto& v) -> SaveRequest { return RemotingSettings{v[0], v[1], v[2], v[3]}; });
}

HRESULT WebConfigObject::SaveDozareRuzedozClientSettings(BSTR* configFilepath, BSTR* sPalletizerWebService,
                                                         BSTR* sValidationLocation, VARIANT_BOOL* result) {
  return save(configFilepath, result,
              {{sPalletizerWebService, "sPalletizerWebService"}, {sValidationLocation, "sValidationLocation"}},
              [](const auto& v) -> SaveRequest { return DozareRuzedozClientSettings{v[0], v[1]}; });
}

HRESULT WebConfigObject::SavePalletValidatorClientSettings(BSTR* configFilepath, BSTR* sURL, VARIANT_BOOL* result) {
  // The outer braces are the array and the inner ones its single element, so N is 1.
  return save(configFilepath, result, {{sURL, "sURL"}},
              [](const auto& v) -> SaveRequest { return PalletValidatorClientSettings{v[0]}; });
}

// Finds a product by display name and returns its quiet uninstall command. No match and a failed
// lookup both give S_OK with an empty string; only the failure is also reported.
HRESULT WebConfigObject::GetUnInstallString(BSTR* i_sDisplayName, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return at_boundary([&] {
    LookupOutcome outcome = web_config_.lookup(exact_text(i_sDisplayName));
    // The report stands left of the && so that it runs whether or not there is a match, and
    // outcome.match is read only when it holds one.
    const bool found = show_outcome_failure(web_config_, outcome.error) && outcome.match;
    const std::wstring command = win32::to_wide(found ? outcome.match->quiet_command : std::string{});
    // An allocated empty string rather than null, for clients that do not expect a null BSTR.
    *result = SysAllocStringLen(command.data(), static_cast<UINT>(command.size()));
    return *result ? S_OK : E_OUTOFMEMORY;
  });
}

}  // namespace quelvar::com
