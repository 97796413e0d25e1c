// Runs the lookup commands of two builds of quelvar over offline hives and damaged copies of them, and
// reports every difference in standard output, standard error or exit code. A change to how a hive is
// read must leave all three as they were, byte for byte.
// Usage: quelvar_lookup_compare --old QUELVAR --new QUELVAR [--hive FILE]... [--variants N] [--work DIR]
#include <fcntl.h>
#include <hivex.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "minimal_hive.h"

// Passed on to each child, so both builds run in the same environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The data is raw bytes, apart from the type, so a hive can hold contents that do not fit their
// type, such as a string without a terminator.
struct Value {
  std::string name;
  hive_type type;
  std::string data;
};

struct Key {
  std::string path;  // below the hive's root, backslash-separated
  std::vector<Value> values;
};

// Low byte first, whatever the byte order of the machine.
std::string utf16(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xff);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// UTF-8 to UTF-16LE with its terminator, as a REG_SZ holds it (characters of the BMP only).
std::string sz_bytes(const std::string& utf8) {
  std::u16string units;
  // Expects well-formed UTF-8, as continuation bytes are read without a check. The lead byte
  // decides how many bytes a character takes.
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      units += c;
      i += 1;
    } else if ((c & 0xe0) == 0xc0) {
      // For é, C3 A9 gives 3 << 6 | 0x29 = 0x00E9, stored as E9 00.
      units += static_cast<char16_t>((c & 0x1f) << 6 | (utf8[i + 1] & 0x3f));
      i += 2;
    } else {
      // For €, E2 82 AC gives 2 << 12 | 2 << 6 | 0x2C = 0x20AC, stored as AC 20.
      units += static_cast<char16_t>((c & 0x0f) << 12 | (utf8[i + 1] & 0x3f) << 6 | (utf8[i + 2] & 0x3f));
      i += 3;
    }
  }
  return utf16(units) + std::string(2, '\0');
}

Value sz(const std::string& name, const std::string& text) { return {name, hive_t_REG_SZ, sz_bytes(text)}; }

void write_hive(const fs::path& file, const std::vector<Key>& keys) {
  // Removes what an earlier run left in the same work directory, so the hive starts from nothing.
  fs::remove(file);
  if (!quelvar::test::minimal_hive::write(file.string())) throw std::runtime_error("cannot write an empty hive");
  hive_h* h = hivex_open(file.c_str(), HIVEX_OPEN_WRITE);
  if (!h) throw std::runtime_error("hivex cannot open the empty hive");
  for (const Key& key : keys) {
    hive_node_h node = hivex_root(h);
    std::stringstream parts(key.path);
    for (std::string part; std::getline(parts, part, '\\');) {
      // Looks for an existing child before adding one, so paths that share parents meet in the
      // same keys and a key may be listed before or after its subkeys. The lookup ignores case, so
      // names that differ only in case end up as one key here; twins have to be made by
      // rename_in_place.
      hive_node_h next = hivex_node_get_child(h, node, part.c_str());
      if (!next) next = hivex_node_add_child(h, node, part.c_str());
      if (!next) throw std::runtime_error("hivex cannot add " + key.path);
      node = next;
    }
    std::vector<hive_set_value> values;
    // The pointers lead into `keys`, which outlives the call. The casts are there because hivex
    // declares these fields as non-const.
    for (const Value& v : key.values)
      values.push_back({const_cast<char*>(v.name.c_str()), v.type, v.data.size(), const_cast<char*>(v.data.data())});
    // A key without values is still created by the loop above; only the call to set values is
    // skipped.
    if (!values.empty() && hivex_node_set_values(h, node, values.size(), values.data(), 0) != 0)
      throw std::runtime_error("hivex cannot set the values of " + key.path);
  }
  if (hivex_commit(h, nullptr, 0) != 0) throw std::runtime_error("hivex cannot commit");
  hivex_close(h);
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Every key's and value's cell, found by hivex: where damage to a cell or a name is made.
void cells(const fs::path& file, std::vector<std::size_t>& nk, std::vector<std::size_t>& vk, std::vector<std::size_t>& data) {
  hive_h* h = hivex_open(file.c_str(), 0);
  if (!h) throw std::runtime_error("hivex cannot open " + file.string());
  // The walk keeps its own stack instead of recursing. It visits the keys in the same order each
  // time, which the seeded choice of damage depends on.
  std::vector<hive_node_h> work{hivex_root(h)};
  while (!work.empty()) {
    const hive_node_h node = work.back();
    work.pop_back();
    // hivex uses the cell's offset in the file as the handle, so handles can be used directly as
    // positions in the file's bytes.
    nk.push_back(node);
    if (hive_value_h* values = hivex_node_values(h, node)) {
      for (std::size_t i = 0; values[i]; ++i) {
        vk.push_back(values[i]);
        std::size_t len = 0;
        // An offset of zero means that the data lies inside the value's own cell. Such values are
        // left out, so `data` lists only separate data cells.
        if (const hive_value_h cell = hivex_value_data_cell_offset(h, values[i], &len)) data.push_back(cell);
      }
      // hivex returns these lists allocated with malloc and ended by a zero, and the caller frees
      // them.
      std::free(values);
    }
    if (hive_node_h* kids = hivex_node_children(h, node)) {
      for (std::size_t i = 0; kids[i]; ++i) work.push_back(kids[i]);
      std::free(kids);
    }
  }
  hivex_close(h);
}

// The name of the key at `path` changed in place (ASCII, the same length), so that two keys may be twins.
void rename_in_place(const fs::path& file, const std::string& path, const std::string& name) {
  hive_h* h = hivex_open(file.c_str(), 0);
  hive_node_h node = hivex_root(h);
  std::stringstream parts(path);
  // Stops at the first part that is not found, which leaves `node` zero for the test below.
  for (std::string part; node && std::getline(parts, part, '\\');) node = hivex_node_get_child(h, node, part.c_str());
  hivex_close(h);
  if (!node) throw std::runtime_error("no key " + path);
  std::string bytes = read_file(file);
  // The key's name starts 80 bytes into its cell, counting the 4-byte cell size. Only these bytes
  // change, not the stored name length, so a name of another length would leave old letters or run
  // over what follows.
  bytes.replace(node + 80, name.size(), name);
  write_file(file, bytes);
}

// Both prefixes end in a backslash, so a product's subkey name can be appended directly.
const std::string kUninstall = "Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::string kUninstall32 = "WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// A SOFTWARE hive with what the lookup must tell apart: twins, names beyond ASCII, value names in
// other cases, data of every kind and length, the 32-bit view, keys below the products.
std::vector<Key> mixed_keys() {
  std::vector<Key> keys;
  keys.push_back({"Microsoft\\Windows NT\\CurrentVersion", {sz("BuildLabEx", "19041.1.amd64fre.vb_release.191206-1406")}});
  keys.push_back({kUninstall + "{A1}", {sz("DisplayName", "RFID Server"), sz("DisplayVersion", "4.2"),
                                        sz("UninstallString", "MsiExec.exe /I{A1} /I{A1}")}});
  // DUQ is a placeholder name: in the "twins" hive it is renamed to DUP, which equals Dup except
  // for case. Both products share a display name but have different commands, so the output shows
  // which one was chosen.
  keys.push_back({kUninstall + "Dup", {sz("DisplayName", "Twin"), sz("UninstallString", "MsiExec.exe /Ifirst")}});
  keys.push_back({kUninstall + "DUQ", {sz("DisplayName", "Twin"), sz("UninstallString", "MsiExec.exe /Isecond")}});
  // The value names are in other cases than usual and the key name has a character beyond ASCII,
  // so both comparisons are put to the test.
  keys.push_back({kUninstall + "Caf\xc3\xa9", {sz("displayname", "Caf\xc3\xa9 Client"), sz("UNINSTALLSTRING", "msiexec /i{C}")}});
  keys.push_back({kUninstall + "\xce\xa9mega", {sz("DisplayName", "\xce\xa9mega \xe2\x82\xac"),
                                                sz("UninstallString", "C:\\\xce\xa9\\u.exe /S")}});
  keys.push_back({kUninstall + "Expand", {{"DisplayName", hive_t_REG_EXPAND_SZ, sz_bytes("Expand Me")},
                                          {"UninstallString", hive_t_REG_EXPAND_SZ, sz_bytes("%ProgramFiles%\\x.exe /I")}}});
  // Each string brings its own terminator and the two extra zero bytes end the list.
  keys.push_back({kUninstall + "Multi", {{"DisplayName", hive_t_REG_MULTI_SZ, sz_bytes("Multi One") + sz_bytes("Two") + std::string(2, '\0')},
                                         sz("UninstallString", "MsiExec.exe /X{M}")}});
  keys.push_back({kUninstall + "Binary", {{"DisplayName", hive_t_REG_BINARY, sz_bytes("Binary Name")},
                                          sz("UninstallString", "b.exe")}});
  // Explicit lengths are needed because the data contains zero bytes, where a plain literal would
  // end. "Tiny" is two bytes without a terminator; data of up to four bytes is stored in the
  // value's own cell.
  keys.push_back({kUninstall + "Dword", {{"DisplayName", hive_t_REG_DWORD, std::string("\x01\x02\x03\x04", 4)},
                                         {"EstimatedSize", hive_t_REG_DWORD, std::string("\x10\0\0\0", 4)},
                                         {"Tiny", hive_t_REG_SZ, std::string("a\0", 2)},
                                         sz("UninstallString", "d.exe")}});
  // A second string follows the terminator. The lookup is asked for "Before", so it matters where
  // reading stops.
  keys.push_back({kUninstall + "Nul", {{"DisplayName", hive_t_REG_SZ, sz_bytes("Before") + sz_bytes("After")},
                                       sz("UninstallString", "n.exe /I")}});
  // Long data on both sides of the match: 300 letters in the name to look up, 10,002 bytes in the
  // command and 80,002 in an unrelated value.
  keys.push_back({kUninstall + "Long", {sz("DisplayName", std::string(300, 'L')), sz("UninstallString", std::string(5000, 'u')),
                                        sz("Comments", std::string(40000, 'c'))}});
  // Data of length zero, without even a terminator, which differs from an empty string that has
  // one.
  keys.push_back({kUninstall + "Empty", {{"DisplayName", hive_t_REG_SZ, ""}, sz("UninstallString", "e.exe")}});
  keys.push_back({kUninstall + "NoCommand", {sz("DisplayName", "No Command")}});
  // Differs from the display name of {A1} only by the trailing space.
  keys.push_back({kUninstall + "Spaces", {sz("DisplayName", "RFID Server "), sz("UninstallString", "s.exe")}});
  keys.push_back({kUninstall + "Nested", {sz("DisplayName", "Nested"), sz("UninstallString", "MsiExec.exe /I{N}")}});
  // Keys below a product carry the same value names as products do, and "Child" is among the names
  // looked up.
  keys.push_back({kUninstall + "Nested\\Child", {sz("DisplayName", "Child"), sz("UninstallString", "c.exe")}});
  keys.push_back({kUninstall + "Nested\\Child\\Grandchild", {sz("X", "y")}});
  keys.push_back({kUninstall + "Bare", {}});
  keys.push_back({kUninstall32 + "{B32}", {sz("DisplayName", "Thirty Two"), sz("UninstallString", "MsiExec.exe /I{B32}")}});
  // Shares its display name with {A1}, but lies in the 32-bit branch, so the two views can give
  // different answers for one name.
  keys.push_back({kUninstall32 + "Dup32", {sz("DisplayName", "RFID Server"), sz("UninstallString", "MsiExec.exe /I{W}")}});
  // A full set of product values outside the Uninstall keys; "Outside" is looked up as well.
  keys.push_back({"Classes\\Other", {sz("DisplayName", "Outside"), sz("UninstallString", "o.exe")}});
  return keys;
}

// Products enough for the copy of the Uninstall key to take several threads (runs of 256 and more), every
// tenth with a key below it, and filler outside that key so that the file is as large as the hives for
// which those threads start.
constexpr int kManyProducts = 1100;

std::string many_name(int i) {
  char name[8];
  // Always five characters for numbers up to 9999. The equal length lets one product's name be
  // overwritten with another's in place.
  std::snprintf(name, sizeof name, "P%04d", i);
  return name;
}

std::vector<Key> many_keys() {
  std::vector<Key> keys{{"Microsoft\\Windows NT\\CurrentVersion", {sz("BuildLabEx", "19041.1.amd64fre.vb_release.191206-1406")}}};
  for (int i = 0; i < kManyProducts; ++i) {
    const std::string name = many_name(i);
    keys.push_back({kUninstall + name, {sz("DisplayName", "Product " + name), sz("UninstallString", "MsiExec.exe /I{" + name + "}")}});
    // Products 0, 10, 20 and so on, 110 in all, get a subkey. The damage code below counts on this
    // spacing when it needs a product that has one.
    if (i % 10 == 0) keys.push_back({kUninstall + name + "\\Sub", {sz("DisplayName", "Below " + name)}});
  }
  // 18 MB in values of a cell each (hivex writes no value longer than a cell holds).
  for (int k = 0; k < 120; ++k) {
    Key filler{"Filler\\F" + std::to_string(k), {}};
    // 120 keys with 10 values of 15,000 bytes each make 18,000,000 bytes.
    for (int i = 0; i < 10; ++i) filler.values.push_back({"V" + std::to_string(i), hive_t_REG_BINARY, std::string(15'000, 'f')});
    keys.push_back(filler);
  }
  return keys;
}

// The Uninstall key's cell, its products' (in stored order) and their UninstallString values'.
struct ProductCells {
  std::size_t uninstall = 0;
  // Parallel lists: command[i] belongs to the product at nk[i].
  std::vector<std::size_t> nk, command;
};

ProductCells product_cells(const fs::path& file) {
  hive_h* h = hivex_open(file.c_str(), 0);
  if (!h) throw std::runtime_error("hivex cannot open " + file.string());
  ProductCells c;
  hive_node_h node = hivex_root(h);
  // Follows the path from the root; the key must exist, as it does in a hive written from
  // many_keys().
  for (const char* part : {"Microsoft", "Windows", "CurrentVersion", "Uninstall"}) node = hivex_node_get_child(h, node, part);
  c.uninstall = node;
  hive_node_h* kids = hivex_node_children(h, node);
  for (std::size_t i = 0; kids && kids[i]; ++i) {
    c.nk.push_back(kids[i]);
    c.command.push_back(hivex_node_get_value(h, kids[i], "UninstallString"));
  }
  std::free(kids);
  hivex_close(h);
  return c;
}

struct Run {
  // The raw status from waitpid and not just the exit code, so a build killed by a signal also
  // differs from one that exits normally.
  int status = 0;
  std::string out, err;
  bool operator==(const Run& o) const { return status == o.status && out == o.out && err == o.err; }
};

Run run(const std::string& program, const std::vector<std::string>& args, const fs::path& work) {
  // Output goes to files and not to pipes, so a child with much output cannot block while the
  // parent waits for it to end. Every run reuses the same two files, so runs must follow one
  // another.
  const fs::path out = work / "stdout", err = work / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The program's path is also the first argument, and the list must end with a null pointer. The
  // strings belong to `program` and `args`, which live until the child has started.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + program);
  posix_spawn_file_actions_destroy(&actions);
  Run r;
  // The child must have ended before its output files are read, or they could be incomplete.
  if (waitpid(pid, &r.status, 0) != pid) throw std::runtime_error("waitpid failed");
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

struct Comparison {
  std::string old_build, new_build;
  fs::path work;
  std::size_t runs = 0, differences = 0, failures = 0;  // failures: runs that ended in exit code 1

  void compare(const std::vector<std::string>& args) {
    // Both builds get identical arguments, including the path of the hive, so a message that
    // quotes the path cannot cause a difference by itself.
    const Run a = run(old_build, args, work), b = run(new_build, args, work);
    ++runs;
    // Judged by the old build alone. It shows how much of the damage is severe enough to make a
    // lookup fail.
    if (WIFEXITED(a.status) && WEXITSTATUS(a.status) == 1) ++failures;
    if (a == b) return;
    // All differences are counted, but only the first 20 are printed.
    if (++differences > 20) return;
    std::cout << "DIFFERENT:";
    for (const auto& x : args) std::cout << " '" << x << "'";
    std::cout << "\n  old: status " << a.status << "\n  stdout: " << a.out << "\n  stderr: " << a.err
              << "\n  new: status " << b.status << "\n  stdout: " << b.out << "\n  stderr: " << b.err << "\n";
  }

  // Runs every command in both registry views. Each view takes 2 listings and, per name, 2 lookups
  // or 4 with `every_form`: 15 names in every form make 2 * (2 + 60) = 124 comparisons, 3 names in
  // the short form 2 * (2 + 6) = 16.
  void all_commands(const fs::path& hive, const std::vector<std::string>& names, bool every_form) {
    for (const char* view : {"64", "32"}) {
      const std::vector<std::string> source{"--registry", hive.string(), "--view", view};
      // Takes the command by value, so the common source arguments can be appended to a copy.
      auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), source.begin(), source.end());
        compare(args);
      };
      with({"list-products"});
      with({"list-products", "--json"});
      for (const auto& name : names) {
        with({"get-uninstall-string", name});
        with({"get-uninstall-string", name, "--explain"});
        if (every_form) {
          with({"get-uninstall-string", name, "--json"});
          with({"get-uninstall-string", name, "--strict"});
        }
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Comparison c;
  std::vector<fs::path> given;
  // With 300 variants and no given hives there are 620 comparisons on whole hives, 4800 on damaged
  // ones, and 36 + 688 on the large hive and its damaged copies: 6144 in all, each starting two
  // processes.
  std::size_t variants = 300;
  fs::path work;
  // Flags come in pairs with their value. An unknown flag is skipped together with its value, and
  // a last flag without a value is ignored. Only --hive adds up; for the others the last one
  // counts.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--old") c.old_build = argv[i + 1];
    else if (flag == "--new") c.new_build = argv[i + 1];
    else if (flag == "--hive") given.emplace_back(argv[i + 1]);
    else if (flag == "--variants") variants = std::strtoul(argv[i + 1], nullptr, 10);
    else if (flag == "--work") work = argv[i + 1];
  }
  if (c.old_build.empty() || c.new_build.empty()) {
    std::cerr << "usage: quelvar_lookup_compare --old QUELVAR --new QUELVAR [--hive FILE]... [--variants N] [--work DIR]\n";
    return 2;
  }
  const bool own_work = work.empty();
  if (own_work) {
    // mkdtemp writes the chosen name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/quelvar-compare-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    work = pattern;
  }
  fs::create_directories(work);
  c.work = work;
  try {
    // Nearly all are display names from mixed_keys(), from several views and levels. "rfid server"
    // differs in case from the stored name, and "Missing" is in none of the hives made here.
    const std::vector<std::string> names{"RFID Server", "Twin", "Caf\xc3\xa9 Client", "\xce\xa9mega \xe2\x82\xac",
                                         "Expand Me", "Multi One", "Binary Name", "Before", std::string(300, 'L'),
                                         "No Command", "rfid server", "Thirty Two", "Child", "Outside", "Missing"};
    // The order matters: the damage loop below takes its copies from the first two.
    std::vector<fs::path> bases;
    bases.push_back(work / "SOFTWARE");
    write_hive(bases.back(), mixed_keys());
    bases.push_back(work / "twins");
    write_hive(bases.back(), mixed_keys());
    // Turns the placeholder into a twin of "Dup", which write_hive could not have created.
    rename_in_place(bases.back(), kUninstall + "DUQ", "DUP");
    bases.push_back(work / "x86");
    write_hive(bases.back(), {{"Microsoft\\Windows NT\\CurrentVersion", {sz("BuildLabEx", "2600.xpsp.080413-2111.x86fre")}},
                              {kUninstall + "{X}", {sz("DisplayName", "RFID Server"), sz("UninstallString", "MsiExec.exe /I{X}")}}});
    bases.push_back(work / "user");
    // Here the path starts with Software, so the Uninstall key is not where it is in the other
    // hives, and its product has no command.
    write_hive(bases.back(), {{"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P", {sz("DisplayName", "P")}}});
    bases.push_back(work / "empty");
    // The Uninstall key exists but has neither products nor values.
    write_hive(bases.back(), {{"Microsoft\\Windows\\CurrentVersion\\Uninstall", {}}});
    for (const auto& hive : bases) c.all_commands(hive, names, true);
    // The two numbered names are the first and last products of a bench hive written with 5000
    // subkeys.
    for (const auto& hive : given) c.all_commands(hive, {"Bench Product 0000", "Bench Product 4999", "Missing"}, true);
    std::cout << "whole hives: " << c.runs << " runs, " << c.differences << " different\n";

    // Damaged copies of the two SOFTWARE hives: cut short, or bytes changed in the header, in the cells
    // of keys and values (their headers and fields), in their names and in the headers of data cells.
    std::mt19937 random(21);
    const std::size_t before = c.runs, failed_before = c.failures;
    for (std::size_t n = 0; n < variants; ++n) {
      // Two hives and seven kinds of damage have no common factor, so any 14 variants in a row
      // apply every kind to both hives.
      const fs::path& base = bases[n % 2];
      std::string bytes = read_file(base);
      std::vector<std::size_t> nk, vk, data;
      cells(base, nk, vk, data);
      // Gives a number from 0 to limit - 1. The limit must not be 0, as the subtraction would
      // wrap.
      auto pick = [&](std::size_t limit) { return std::uniform_int_distribution<std::size_t>(0, limit - 1)(random); };
      auto poke = [&](std::size_t at) {
        // An offset past the end is ignored. The new byte may happen to equal the old one, so a
        // copy can come out unchanged.
        if (at < bytes.size()) bytes[at] = static_cast<char>(pick(256));
      };
      switch (n % 7) {
        // The new length is always below the full one and may be 0, which leaves an empty file.
        case 0: bytes.resize(pick(bytes.size())); break;
        // The first 4096 bytes are the hive's header block; the cells start after it.
        case 1: poke(pick(4096)); break;
        // The 80 bytes before a key's name, and in the next case the 24 before a value's name:
        // cell size, lengths, counts and offsets to other cells.
        case 2: poke(nk[pick(nk.size())] + pick(80)); break;
        case 3: poke(vk[pick(vk.size())] + pick(24)); break;
        // The first eight bytes from the start of a key's name and of a value's name. With a
        // shorter name the change may fall just behind it.
        case 4: poke(nk[pick(nk.size())] + 80 + pick(8)), poke(vk[pick(vk.size())] + 24 + pick(8)); break;
        case 5:
          for (int k = 0; k < 4; ++k) poke(4096 + pick(bytes.size() - 4096));
          break;
        // The first four bytes of a data cell hold its size.
        case 6: poke(data[pick(data.size())] + pick(4)); break;
      }
      const fs::path damaged = work / "damaged";
      write_file(damaged, bytes);
      c.all_commands(damaged, {"RFID Server", "Twin", "Missing"}, false);
    }
    std::cout << "damaged hives: " << variants << " copies, " << c.runs - before << " runs, "
              << c.failures - failed_before << " of them failing\n";

    // A hive whose products are copied by several threads, and copies of it damaged in one run, in
    // several, or across runs (a key reached from two products, a product whose subkey is the Uninstall
    // key), with twins at the runs' borders.
    const fs::path many = work / "many";
    write_hive(many, many_keys());
    c.all_commands(many, {"Product P0000", "Product P0549", "Product P1099", "Missing"}, true);
    const std::string many_bytes = read_file(many);
    // The offsets are found once in the undamaged file. They hold for every variant, as each
    // starts from the same bytes and no change below alters the length.
    const ProductCells cells_of_many = product_cells(many);
    const std::size_t many_before = c.runs, many_failed_before = c.failures;
    // Fewer copies, as each is over 18 MB: 300 variants give 300 / 7 + 1 = 43.
    const std::size_t many_variants = variants / 7 + 1;
    for (std::size_t n = 0; n < many_variants; ++n) {
      std::string bytes = many_bytes;
      const ProductCells& p = cells_of_many;
      auto pick = [&](std::size_t limit) { return std::uniform_int_distribution<std::size_t>(0, limit - 1)(random); };
      auto put32 = [&](std::size_t at, std::uint32_t v) {
        // Numbers in a hive are little-endian, so the bytes are placed one by one, lowest first.
        for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(v >> (8 * k));
      };
      auto get32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(bytes[at + k]);
        return v;
      };
      // The first subkey of a product with one (every tenth) made to be another key.
      auto subkey_is = [&](std::size_t other) {
        // The index is a multiple of ten, so the product has a subkey. The field at 0x20 of a
        // key's cell holds the offset of its subkey list, counted from 0x1000 where the cells
        // begin, so that is added to get a file position.
        const std::size_t list = 0x1000 + get32(p.nk[10 * pick(kManyProducts / 10)] + 0x20);
        // In the list's cell the size, a two-letter mark and the count take 8 bytes; the first
        // entry's offset follows. It is stored relative to 0x1000 again.
        put32(list + 8, static_cast<std::uint32_t>(other - 0x1000));
      };
      // The field at 0x0c of a value's cell is the offset of its data. The new offset lies far
      // beyond the end of the file, so the data cannot be read.
      auto unreadable_command = [&] { put32(p.command[pick(p.command.size())] + 0x0c, 0x7ffffff0); };
      switch (n % 6) {
        // Two bad commands, usually in different products, so it matters which one is reported.
        case 0: unreadable_command(), unreadable_command(); break;
        case 1: subkey_is(p.nk[pick(p.nk.size())]); break;
        // Creates a cycle: from Uninstall to a product and back to Uninstall.
        case 2: subkey_is(p.uninstall); break;
        case 3:
          // For 1100 products, 275, 550 and 825 are the quarter points and 367 is a third, rounded
          // up. Each product there gets the name of the one before it: the key at 275 becomes
          // "P0274".
          for (const std::size_t at : {275u, 367u, 550u, 825u}) {
            const std::string twin = many_name(static_cast<int>(at) - 1);
            bytes.replace(p.nk[at] + 80, twin.size(), twin);
          }
          // This case has n = 3, 9, 15, 21 and so on, so every second time an unreadable command
          // is added to the twins.
          if (n % 12 == 9) unreadable_command();
          break;
        case 4:
          // Two random bytes in the fixed part of the keys; the next case does the same to the
          // command values.
          for (int k = 0; k < 2; ++k) bytes[p.nk[pick(p.nk.size())] + pick(80)] = static_cast<char>(pick(256));
          break;
        case 5:
          for (int k = 0; k < 2; ++k) bytes[p.command[pick(p.command.size())] + pick(24)] = static_cast<char>(pick(256));
          break;
      }
      const fs::path damaged = work / "damaged";
      write_file(damaged, bytes);
      c.all_commands(damaged, {"Product P0000", "Product P0549", "Missing"}, false);
    }
    std::cout << "damaged hives of " << kManyProducts << " products: " << many_variants << " copies, "
              << c.runs - many_before << " runs, " << c.failures - many_failed_before << " of them failing\n";
  } catch (const std::exception& e) {
    std::cerr << "quelvar_lookup_compare: " << e.what() << "\n";
    return 1;
  }
  std::cout << c.runs << " runs, " << c.differences << " different\n";
  // Only a directory made here is removed. One given with --work stays, with the hives and the
  // last damaged copy in it.
  if (own_work) fs::remove_all(work);
  // Exit code 0 means that all runs agreed, 1 that some differed or an error stopped the work, and
  // 2 that a build was not named.
  return c.differences == 0 ? 0 : 1;
}
