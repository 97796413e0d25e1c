/*
 * Gives COM the module's one factory, which creates WebConfigObject instances and turns LockServer
 * calls into counts on the module lock.
 */
#include "com/class_factory.h"

#include "com/module.h"
#include "com/web_config_object.h"

namespace quelvar::com {

HRESULT ClassFactory::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// Constant answers, because the factory is a function-local static: unbalanced AddRef and Release
// calls from clients can neither delete it nor keep anything alive.
ULONG ClassFactory::AddRef() { return 2; }
ULONG ClassFactory::Release() { return 1; }

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  return WebConfigObject::create(iid, object);
}

HRESULT ClassFactory::LockServer(BOOL lock) {
  if (lock) {
    lock_module();
  } else {
    unlock_module();
  }
  return S_OK;
}

ClassFactory& class_factory() {
  static ClassFactory factory;
  return factory;
}

}  // namespace quelvar::com
