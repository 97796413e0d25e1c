// In-process stages of one remoting save, by section size: read, load (parse), walk, patch, check,
// and the whole run without the final write. Items are entries, so the rates show the cost per entry.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/inputs.h"
#include "platform/posix/iconv_encoder.h"
#include "platform/posix/libxml_document.h"
#include "platform/posix/posix_file_store.h"
#include "settings/patch.h"
#include "settings/save_runs.h"
#include "settings/section_update.h"
#include "settings/verify.h"

namespace fs = std::filesystem;
using namespace quelvar;

namespace {

const std::string kName = "Web.config";

// Gives out a new document on each call. The check and the engine take this factory as a
// parameter, so a parse of their own need not replace the document the caller has loaded.
std::unique_ptr<XmlDocument> make_document() { return std::make_unique<LibxmlDocument>(); }

// Holds one save before and after patching, so that walk, patch and check can each be timed alone.
// The constructor does the untimed work in the order the data needs: parse the text, collect one
// edit per recognised key, then patch.
struct Fixture {
  explicit Fixture(std::size_t entries) : text(bench::remoting_web_config(entries)) {
    doc.parse(text, kName);
    const auto section = doc.find_element("remotingSettings");
    for (auto child = doc.first_child(section); child; child = doc.next_sibling(child)) {
      if (doc.kind(child) != XmlDocument::Kind::Element) continue;
      const auto key = doc.attribute(child, "key");
      // The index pairs the two arrays: kRemotingKeys[k] gets new_values[k], so "host" (k = 2)
      // becomes "new host". Reordering one array without the other would put values under the
      // wrong keys.
      for (std::size_t k = 0; k < std::size(bench::kRemotingKeys); ++k) {
        if (key == bench::kRemotingKeys[k]) {
          // The same element number goes into the edit list for the patch and keys the map for the
          // check, so both speak of the same element.
          const std::size_t number = doc.element_number(child);
          edits.push_back({number, doc.name(child), *key, new_values[k]});
          values[number] = {child, new_values[k]};
        }
      }
    }
    // Must follow the loop, since it needs the complete edit list. `text` stays as it was, because
    // the checks compare it with `patched`.
    patched = patch_values(text, edits, encoder, kName);
  }
  std::string text;
  const std::string new_values[4] = {"new service name", "new channel type", "new host", "new port"};
  LibxmlDocument doc;
  IconvEncoder encoder;
  std::vector<ValueEdit> edits;
  EditedValues values;
  std::string patched;
};

void per_entry(benchmark::State& state) {
  // One iteration handles the whole section, so 10 iterations at 4000 entries count as 40,000
  // items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Read(benchmark::State& state) {
  // The entry count is part of the directory name, so each size works in a directory of its own.
  const fs::path dir = fs::temp_directory_path() / ("quelvar-core-bench-" + std::to_string(state.range(0)));
  fs::create_directories(dir);
  bench::write_file(dir / kName, bench::remoting_web_config(static_cast<std::size_t>(state.range(0))));
  PosixFileStore files;
  // Only the read is timed; the file is written once before the loop. DoNotOptimize keeps the
  // compiler from dropping a result nobody uses.
  for (auto _ : state) benchmark::DoNotOptimize(files.read((dir / kName).string()));
  per_entry(state);
  fs::remove_all(dir);
}

void BM_Load(benchmark::State& state) {
  const std::string text = bench::remoting_web_config(static_cast<std::size_t>(state.range(0)));
  LibxmlDocument doc;
  // All iterations parse into the same document object, so its construction is not part of the
  // time.
  for (auto _ : state) doc.parse(text, kName);
  per_entry(state);
}

// The engine's walk: every entry's kind and key, the value of the recognised ones.
void BM_Walk(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Summing the value lengths and element numbers gives the loop a result that depends on every
    // attribute read, which DoNotOptimize then keeps alive.
    std::size_t found = 0;
    const auto section = f.doc.find_element("remotingSettings");
    for (auto child = f.doc.first_child(section); child; child = f.doc.next_sibling(child)) {
      if (f.doc.kind(child) != XmlDocument::Kind::Element) continue;
      const auto key = f.doc.attribute(child, "key");
      for (const char* k : bench::kRemotingKeys) {
        // The dereference relies on the generated text, where each entry with a key has a value
        // too.
        if (key == k) found += f.doc.attribute(child, "value")->size() + f.doc.element_number(child);
      }
    }
    benchmark::DoNotOptimize(found);
  }
  per_entry(state);
}

void BM_Patch(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(patch_values(f.text, f.edits, f.encoder, kName));
  per_entry(state);
}

// The check the engine runs: only the edited start tags are read again.
void BM_CheckEditedTags(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) check_edited_text(f.doc, f.text, f.patched, f.values, make_document, kName);
  per_entry(state);
}

// The fallback for texts where that proof does not apply: parse everything again and compare trees.
void BM_CheckWholeText(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // A new document per iteration, so its construction and destruction count towards this check,
    // unlike in BM_Load.
    LibxmlDocument after;
    after.parse(f.patched, kName);
    verify_edited(f.doc, after, f.values, kName);
  }
  per_entry(state);
}

// The whole engine (read, load, walk, patch, check), stopping short of the durable write.
void BM_SaveDryRun(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("quelvar-core-bench-run-" + std::to_string(state.range(0)));
  fs::create_directories(dir);
  bench::write_file(dir / kName, bench::remoting_web_config(static_cast<std::size_t>(state.range(0))));
  PosixFileStore files;
  IconvEncoder encoder;
  LibxmlDocument doc;
  // The first part returns the same document on every run, while make_document supplies separate
  // ones. The lambda and the references need `doc`, `files` and `encoder` to outlive the loop.
  const EngineParts parts{[&]() -> XmlDocument& { return doc; }, make_document, files, encoder};
  // These four values differ from the generated "old ..." ones, so each run has real edits to
  // make. As a dry run leaves the file alone, every iteration starts from the same input.
  const SaveRun run = remoting_settings_run({"RFIDReaderService", "tcp", "apphost.example.com", "8085"});
  const std::string path = (dir / kName).string();
  for (auto _ : state) {
    benchmark::DoNotOptimize(section_update(path, run, parts, {.dry_run = true}));
  }
  per_entry(state);
  fs::remove_all(dir);
}

// Pasted after BENCHMARK(...), this chains the four entry counts and the time unit onto each
// registration, so all stages are measured at the same sizes and can be compared.
#define ENTRIES ->Arg(1000)->Arg(4000)->Arg(16000)->Arg(32767)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Read) ENTRIES;
BENCHMARK(BM_Load) ENTRIES;
BENCHMARK(BM_Walk) ENTRIES;
BENCHMARK(BM_Patch) ENTRIES;
BENCHMARK(BM_CheckEditedTags) ENTRIES;
BENCHMARK(BM_CheckWholeText) ENTRIES;
BENCHMARK(BM_SaveDryRun) ENTRIES;

}  // namespace

BENCHMARK_MAIN();
