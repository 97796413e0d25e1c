#include "cli/registry_source.h"

#include <vector>

#include "cli/output.h"

namespace quelvar::cli {
namespace {

// One view of a tree shared with the other view: each call reads the tree in this view, so the file
// is read once for both.
class TreeInView final : public Registry {
 public:
  TreeInView(std::shared_ptr<RegistryTree> tree, RegistryView view) : tree_(std::move(tree)), view_(view) {}

  long open_key(RegKey parent, const std::u16string& sub_key, std::uint32_t access, RegKey* result) override {
    return in_view().open_key(parent, sub_key, access, result);
  }
  long query_info_key(RegKey key, std::uint32_t* sub_keys, std::uint32_t* max_sub_key_len) override {
    return in_view().query_info_key(key, sub_keys, max_sub_key_len);
  }
  long enum_key(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_len) override {
    return in_view().enum_key(key, index, name, name_len);
  }
  long query_value(RegKey key, const std::u16string& value_name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* data_size) override {
    return in_view().query_value(key, value_name, type, data, data_size);
  }
  long close_key(RegKey key) override { return in_view().close_key(key); }

 private:
  RegistryTree& in_view() {
    tree_->set_view(view_);
    return *tree_;
  }

  std::shared_ptr<RegistryTree> tree_;
  RegistryView view_;
};

// A command ends once it has answered, and its process's exit gives all its memory back at once: the
// tree it read is held to the end instead of being freed block by block first (5,000 products are
// some 35,000 blocks, a tenth of the lookup's time). It stays reachable, so no leak checker counts it;
// the library's own users (WebConfig, the COM server, the custom actions) free their trees as ever.
void keep_until_exit(std::shared_ptr<RegistryTree> tree) {
  static auto* const kept = new std::vector<std::shared_ptr<RegistryTree>>();  // never freed, as said
  kept->push_back(std::move(tree));
}

}  // namespace

std::unique_ptr<Registry> view_of(std::shared_ptr<RegistryTree> tree, RegistryView view) {
  return std::make_unique<TreeInView>(std::move(tree), view);
}

CommandRegistry read_registry(const std::string& source, RegistryView view) {
  CommandRegistry read;
  read.source = source;
  read.view = view;
  LoadedRegistry loaded = load_registry(read.source, read.view);
  read.format = loaded.format;
  read.uninstall_key = loaded.uninstall_key();
  read.view_note = loaded.view_note();
  std::shared_ptr<RegistryTree> tree = std::move(loaded.tree);
  keep_until_exit(tree);
  read.other = other_view_of(read.source, other_view(read.view), tree);
  read.chosen = view_of(std::move(tree), read.view);
  return read;
}

RegistryView registry_view(const Arguments& args) {
  if (!args.given("--view")) return default_registry_view(args);
  if (args.value("--view") == "64") return RegistryView::Bits64;
  if (args.value("--view") == "32") return RegistryView::Bits32;
  throw UsageError("--view is 64 or 32");
}

const char* view_name(RegistryView view) { return view == RegistryView::Bits32 ? "32" : "64"; }

RegistryView other_view(RegistryView view) {
  return view == RegistryView::Bits32 ? RegistryView::Bits64 : RegistryView::Bits32;
}

}  // namespace quelvar::cli
