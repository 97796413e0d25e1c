#include <memory>

#include "component/platform.h"
#include "platform/win32/code_page_encoder.h"
#include "platform/win32/msxml_document.h"
#include "platform/win32/notice_choice.h"
#include "platform/win32/win32_file_store.h"
#include "platform/win32/win32_registry.h"

namespace quelvar {

Platform default_platform(const Options&) {
  Platform platform;
  platform.notice = win32::make_failure_notice();
  platform.make_document = [] { return std::make_unique<win32::MsxmlDocument>(); };
  platform.files = std::make_unique<win32::Win32FileStore>();
  platform.encoder = std::make_unique<win32::CodePageEncoder>();
  platform.registry = std::make_unique<win32::Win32Registry>();
  platform.path_separator = '\\';
  return platform;
}

// This layer assembles the object from its services, so the component itself never reaches up here.
WebConfig::WebConfig() : WebConfig(default_platform()) {}
WebConfig::WebConfig(const Options& options) : WebConfig(default_platform(options)) {}

}  // namespace quelvar
