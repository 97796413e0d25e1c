/*
 * Fills a Platform with the POSIX services and passes it to the WebConfig constructor that takes
 * one, so both public constructors end in the same place. The registry is set only when the
 * options name a registry file.
 */
#include <memory>

#include "component/platform.h"
#include "platform/posix/iconv_encoder.h"
#include "platform/posix/libxml_document.h"
#include "platform/posix/posix_file_store.h"
#include "platform/registry_files/loaded_registry.h"
#include "platform/posix/stderr_notice.h"

namespace quelvar {

Platform default_platform(const Options& options) {
  Platform platform;
  platform.notice = std::make_unique<StderrNotice>();
  platform.make_document = [] { return std::make_unique<LibxmlDocument>(); };
  platform.files = std::make_unique<PosixFileStore>();
  platform.encoder = std::make_unique<IconvEncoder>();
  // The lambda holds its own copies of the path and view, so it stays valid after `options` is
  // gone. An unset view becomes Bits64.
  if (!options.registry_file.empty())
    platform.registry = std::make_unique<RegistryFileSource>(
        [path = options.registry_file, view = options.registry_view.value_or(RegistryView::Bits64)] {
          return load_registry_file(path, view);
        });
  platform.path_separator = '/';
  return platform;
}

// This layer assembles the object from its services, so the component itself never reaches up here.
WebConfig::WebConfig() : WebConfig(default_platform()) {}
WebConfig::WebConfig(const Options& options) : WebConfig(default_platform(options)) {}

}  // namespace quelvar
