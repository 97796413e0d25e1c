#include <memory>

#include "component/platform.h"
#include "platform/posix/iconv_encoder.h"
#include "platform/posix/libxml_document.h"
#include "platform/posix/posix_file_store.h"
#include "platform/posix/stderr_notice.h"

namespace quelvar {

Platform default_platform() {
  Platform platform;
  platform.notice = std::make_shared<StderrNotice>();
  platform.make_document = [] { return std::make_unique<LibxmlDocument>(); };
  platform.files = std::make_shared<PosixFileStore>();
  platform.encoder = std::make_shared<IconvEncoder>();
  platform.path_separator = '/';
  return platform;
}

}  // namespace quelvar
