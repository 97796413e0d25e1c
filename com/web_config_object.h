#pragma once

#include <windows.h>

#include <cstddef>

#include <quelvar/web_config.h>

#include "Quelvar_h.h"
#include "com/module.h"
#include "component/platform.h"

namespace quelvar::com {

// A text argument with its published name, which a refusal of its value names.
struct TextArgument {
  const BSTR* value;
  const char* name;
};

// The COM face of quelvar::WebConfig: converts BSTRs to and from UTF-8 at the boundary, runs the
// operation's save or lookup and hands back its result. A failed outcome, a Save value that is not
// valid UTF-16 included, is shown as the published methods show theirs (one notice) and returns
// their failure value; only COM-level faults become HRESULTs.
class WebConfigObject final : public _WebConfig {
 public:
  static HRESULT create(REFIID iid, void** object);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* arg_err) override;

  // _WebConfig
  HRESULT STDMETHODCALLTYPE SaveDBSettings(BSTR* configFilepath, BSTR* dbType, BSTR* Uid, BSTR* pwd, BSTR* Ini_Cat,
                                           BSTR* DataSrc, BSTR* Db2Port, VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE SaveArchiveSettings(BSTR* configFilepath, BSTR* srvName, BSTR* dbname, BSTR* ownerName,
                                                BSTR* sTargetRFIDREADTNN, BSTR* sTargetContainerDetailTNN,
                                                BSTR* sTargetRFIDOrderLineTNN, BSTR* sTargetRFIDOrderHeaderTNN,
                                                BSTR* sOraDBname, BSTR* sDBLinkName, VARIANT* result) override;
  HRESULT STDMETHODCALLTYPE SaveWebserviceUrls(BSTR* configFilepath, BSTR* syncBackURl, BSTR* encodingUrl,
                                               BSTR* printURL, BSTR* compCatUrl, BSTR* sValidationfilepath,
                                               VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE SaveRemotingSettings(BSTR* configFilepath, BSTR* srvName, BSTR* ChnlTyp, BSTR* sHost,
                                                 BSTR* sPort, VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE SaveDozareRuzedozClientSettings(BSTR* configFilepath, BSTR* sPalletizerWebService,
                                                            BSTR* sValidationLocation, VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE SavePalletValidatorClientSettings(BSTR* configFilepath, BSTR* sURL,
                                                              VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE GetUnInstallString(BSTR* i_sDisplayName, BSTR* result) override;

 private:
  explicit WebConfigObject(WebConfigTypeInfo info);
  ~WebConfigObject();

  // Converts the values in order and saves the request made of them; the first value that is not
  // valid UTF-16 becomes the save's failure instead.
  template <std::size_t N, typename MakeRequest>
  HRESULT save(BSTR* configFilepath, VARIANT_BOOL* result, const TextArgument (&arguments)[N],
               MakeRequest&& make_request);

  // Declared first, so released last: DllCanUnloadNow may say S_OK only once nothing of this
  // object runs any more, its members' destructors included.
  ModuleLock module_lock_;
  LONG references_ = 1;
  WebConfigTypeInfo type_info_;
  WebConfig web_config_;
};

}  // namespace quelvar::com
