#include <memory>

#include "component/platform.h"
#include "platform/win32/code_page_encoder.h"
#include "platform/win32/msxml_document.h"
#include "platform/win32/notice_choice.h"
#include "platform/registry_files/loaded_registry.h"
#include "platform/win32/win32_file_store.h"
#include "platform/win32/win32_registry.h"

namespace quelvar {
namespace {

Platform windows_platform(std::unique_ptr<Registry> registry) {
  Platform platform;
  platform.notice = win32::make_failure_notice();
  platform.make_document = [] { return std::make_unique<win32::MsxmlDocument>(); };
  platform.files = std::make_unique<win32::Win32FileStore>();
  platform.encoder = std::make_unique<win32::CodePageEncoder>();
  platform.registry = std::move(registry);
  platform.path_separator = '\\';
  return platform;
}

}  // namespace

// Options name the registry to read: a file, or the system's in the view they give.
Platform default_platform(const Options& options) {
  if (!options.registry_file.empty()) {
    return windows_platform(std::make_unique<RegistryFileSource>(
        [path = options.registry_file, view = options.registry_view.value_or(RegistryView::Bits64)] {
          return load_registry_file(path, view);
        }));
  }
  if (!options.registry_view) return windows_platform(std::make_unique<win32::Win32Registry>());
  return windows_platform(std::make_unique<win32::Win32Registry>(*options.registry_view));
}

// This layer assembles the object from its services, so the component itself never reaches up here.
// Without options the object reads the registry in the process's own view, as a host expects of an
// in-process server: a 32-bit installer sees the 32-bit products.
WebConfig::WebConfig() : WebConfig(default_platform()) {}
WebConfig::WebConfig(const Options& options) : WebConfig(default_platform(options)) {}

}  // namespace quelvar
