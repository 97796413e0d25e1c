// libxml2 turns to ICU only for an encoding that iconv does not know. Where a program links libxml2
// from its static archive, these few functions stand in for ICU's and load its shared library at the
// first such encoding, so that a program that never meets one neither loads nor relocates ICU, nor
// the C++ runtime ICU brings. What libxml2 gets is ICU's own answer; where ICU cannot be loaded,
// the encoding is one it does not support.

#include <dlfcn.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

namespace {

// ICU's entry points carry its version (ucnv_open is ucnv_open_72): the header's renaming spells them.
#define QUELVAR_ICU_NAME(function) QUELVAR_ICU_TEXT(function)
#define QUELVAR_ICU_TEXT(function) #function

struct Icu {
  decltype(&ucnv_open) open = nullptr;
  decltype(&ucnv_close) close = nullptr;
  decltype(&ucnv_convertEx) convert = nullptr;
  decltype(&ucnv_setToUCallBack) set_to_callback = nullptr;
  decltype(&ucnv_setFromUCallBack) set_from_callback = nullptr;
  UConverterToUCallback to_stop = nullptr;
  UConverterFromUCallback from_stop = nullptr;
};

template <typename Function>
bool bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

const Icu& shared_icu() {
  static const Icu loaded = [] {
    Icu found;
    void* library = ::dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
    if (!library) return found;
    const bool all = bind(library, QUELVAR_ICU_NAME(ucnv_open), found.open) &&
                     bind(library, QUELVAR_ICU_NAME(ucnv_close), found.close) &&
                     bind(library, QUELVAR_ICU_NAME(ucnv_convertEx), found.convert) &&
                     bind(library, QUELVAR_ICU_NAME(ucnv_setToUCallBack), found.set_to_callback) &&
                     bind(library, QUELVAR_ICU_NAME(ucnv_setFromUCallBack), found.set_from_callback) &&
                     bind(library, QUELVAR_ICU_NAME(UCNV_TO_U_CALLBACK_STOP), found.to_stop) &&
                     bind(library, QUELVAR_ICU_NAME(UCNV_FROM_U_CALLBACK_STOP), found.from_stop);
    return all ? found : Icu{};
  }();
  return loaded;
}

}  // namespace

// Only a converter that ucnv_open made reaches the others, so ICU is loaded whenever they run.
U_CAPI UConverter* U_EXPORT2 ucnv_open(const char* name, UErrorCode* error) {
  if (U_FAILURE(*error)) return nullptr;
  if (!shared_icu().open) {
    *error = U_FILE_ACCESS_ERROR;
    return nullptr;
  }
  return shared_icu().open(name, error);
}

U_CAPI void U_EXPORT2 ucnv_close(UConverter* converter) {
  if (converter) shared_icu().close(converter);
}

U_CAPI void U_EXPORT2 ucnv_convertEx(UConverter* target_converter, UConverter* source_converter, char** target,
                                     const char* target_limit, const char** source, const char* source_limit,
                                     UChar* pivot_start, UChar** pivot_source, UChar** pivot_target,
                                     const UChar* pivot_limit, UBool reset, UBool flush, UErrorCode* error) {
  shared_icu().convert(target_converter, source_converter, target, target_limit, source, source_limit, pivot_start,
                pivot_source, pivot_target, pivot_limit, reset, flush, error);
}

// The stop callbacks are passed by address: ICU is given its own, and whoever asks back gets ours.
U_CAPI void U_EXPORT2 UCNV_TO_U_CALLBACK_STOP(const void* context, UConverterToUnicodeArgs* args,
                                              const char* code_units, int32_t length, UConverterCallbackReason reason,
                                              UErrorCode* error) {
  shared_icu().to_stop(context, args, code_units, length, reason, error);
}

U_CAPI void U_EXPORT2 UCNV_FROM_U_CALLBACK_STOP(const void* context, UConverterFromUnicodeArgs* args,
                                                const UChar* code_units, int32_t length, UChar32 code_point,
                                                UConverterCallbackReason reason, UErrorCode* error) {
  shared_icu().from_stop(context, args, code_units, length, code_point, reason, error);
}

U_CAPI void U_EXPORT2 ucnv_setToUCallBack(UConverter* converter, UConverterToUCallback action, const void* context,
                                          UConverterToUCallback* old_action, const void** old_context,
                                          UErrorCode* error) {
  const Icu& f = shared_icu();
  f.set_to_callback(converter, action == &UCNV_TO_U_CALLBACK_STOP ? f.to_stop : action, context, old_action,
                    old_context, error);
  if (old_action && *old_action == f.to_stop) *old_action = &UCNV_TO_U_CALLBACK_STOP;
}

U_CAPI void U_EXPORT2 ucnv_setFromUCallBack(UConverter* converter, UConverterFromUCallback action,
                                            const void* context, UConverterFromUCallback* old_action,
                                            const void** old_context, UErrorCode* error) {
  const Icu& f = shared_icu();
  f.set_from_callback(converter, action == &UCNV_FROM_U_CALLBACK_STOP ? f.from_stop : action, context, old_action,
                      old_context, error);
  if (old_action && *old_action == f.from_stop) *old_action = &UCNV_FROM_U_CALLBACK_STOP;
}
