// Whole-process timings of quelvar against xmlstarlet and the I/O floor, interleaved round by round.
// Usage: quelvar_process_bench --quelvar PATH [--baseline PATH] [--runs N] [--work DIR] [--only CASE]

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/inputs.h"

#include <libxml/parser.h>

namespace fs = std::filesystem;
using namespace quelvar::bench;

namespace {

// Inputs are written by a short-lived child, so that this process stays small: a spawned child's peak
// RSS starts from the memory of the process that spawns it.
bool g_write_inputs = true;

void write_input(const fs::path& file, const std::string& bytes) {
  if (g_write_inputs) write_file(file, bytes);
}

struct Contender {
  std::string label;  // "quelvar", "xmlstarlet", "durable copy", "cat"
  std::vector<std::string> argv;
  std::string stdin_file;  // empty: /dev/null
  int expected_exit = 0;
};

struct Case {
  std::string group;  // cases sharing a group are run interleaved
  std::string name;
  fs::path pristine;  // restored into `target` before every run; empty for read-only cases
  fs::path target;
  std::size_t entries = 0;      // entries of the edited section, for per-entry figures
  std::string expect_in_file;   // sanity check after the warm-up: the edit landed
  std::vector<Contender> contenders;
};

struct Sample {
  double ms;
  long rss_kb;
};

struct Result {
  std::vector<Sample> samples;
  double median() const {
    std::vector<double> v;
    for (const Sample& s : samples) v.push_back(s.ms);
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  double min() const {
    double m = samples.front().ms;
    for (const Sample& s : samples) m = std::min(m, s.ms);
    return m;
  }
  double max() const {
    double m = samples.front().ms;
    for (const Sample& s : samples) m = std::max(m, s.ms);
    return m;
  }
  long rss() const {
    long m = 0;
    for (const Sample& s : samples) m = std::max(m, s.rss_kb);
    return m;
  }
};

Sample run_once(const Contender& c) {
  std::vector<char*> argv;
  for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // posix_spawn, not fork: the child must not start out with this process's memory in its peak RSS.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, c.stdin_file.empty() ? "/dev/null" : c.stdin_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + c.argv[0]);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != c.expected_exit) {
    throw std::runtime_error(c.label + " (" + c.argv[0] + ") exited with status " +
                             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  }
  return {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss};
}

// Restores the edited file, then writes back everything still dirty (the restored copy, and what the
// last program left unflushed), so that no timed run pays for another's write-back in its own fsync.
void restore(const Case& c) {
  if (!c.pristine.empty()) fs::copy_file(c.pristine, c.target, fs::copy_options::overwrite_existing);
  ::sync();
}

// Searched in pieces, so that this process never holds a large file (see g_write_inputs).
bool file_contains(const fs::path& file, const std::string& needle) {
  std::ifstream in(file, std::ios::binary);
  std::string window;
  std::vector<char> chunk(1 << 20);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    window.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (window.find(needle) != std::string::npos) return true;
    window.erase(0, window.size() > needle.size() ? window.size() - needle.size() : 0);
  }
  return false;
}

Contender durable_copy(const fs::path& file) {
  return {"durable copy",
          {"sh", "-c", "cp \"$1\" \"$1.copy\" && sync \"$1.copy\" && mv \"$1.copy\" \"$1\"", "sh", file.string()}};
}

Contender xmlstarlet_updates(const std::string& section, const std::vector<std::pair<std::string, std::string>>& kv,
                             const fs::path& file) {
  Contender c{"xmlstarlet", {"xmlstarlet", "ed", "-L"}};
  for (const auto& [key, value] : kv) {
    c.argv.insert(c.argv.end(), {"-u", "//" + section + "/*[@key='" + key + "']/@value", "-v", value});
  }
  c.argv.push_back(file.string());
  return c;
}

const std::vector<std::pair<std::string, std::string>> kRemotingValues{
    {"service name", "RFIDReaderService"}, {"channel type", "tcp"}, {"host", "apphost.example.com"}, {"port", "8085"}};

Contender quelvar_remoting(const std::string& quelvar, const fs::path& folder) {
  return {"quelvar",
          {quelvar, "save-remoting-settings", folder.string(), "--srv-name", "RFIDReaderService", "--chnl-typ", "tcp",
           "--host", "apphost.example.com", "--port", "8085", "--quiet"}};
}

// One folder holding Web.config and its pristine copy.
Case edit_case(const fs::path& work, const std::string& group, const std::string& name,
               const std::function<std::string()>& text, std::size_t entries) {
  const fs::path folder = work / name;
  fs::create_directories(folder);
  Case c;
  c.group = group;
  c.name = name;
  c.pristine = work / (name + ".pristine");
  c.target = folder / "Web.config";
  c.entries = entries;
  c.expect_in_file = "apphost.example.com";
  if (g_write_inputs) write_file(c.pristine, text());
  return c;
}

void add_remoting_contenders(Case& c, const std::string& quelvar) {
  c.contenders = {quelvar_remoting(quelvar, c.target.parent_path()),
                  xmlstarlet_updates("remotingSettings", kRemotingValues, c.target), durable_copy(c.target)};
}

std::vector<Case> build_cases(const fs::path& work, const std::string& quelvar, const std::string& wine_reg) {
  std::vector<Case> cases;

  Case remoting = edit_case(work, "1 typical", "typical-remoting", typical_web_config, 10);
  add_remoting_contenders(remoting, quelvar);
  cases.push_back(remoting);

  Case db = edit_case(work, "1 typical", "typical-db", typical_web_config, 16);
  db.expect_in_file = "dbhost.example.com";
  write_input(work / "password", "s3cret\n");
  db.contenders = {
      {"quelvar",
       {quelvar, "save-db-settings", db.target.parent_path().string(), "--db-type", "sqlserver", "--uid", "rfid",
        "--pwd-file", "-", "--ini-cat", "RFID", "--data-src", "dbhost.example.com", "--quiet"},
       (work / "password").string()},
      xmlstarlet_updates("databaseSettings",
                         {{"dbtype", "sqlserver"},
                          {"user id", "rfid"},
                          {"password", "s3cret"},
                          {"database", "RFID"},
                          {"data source", "dbhost.example.com"},
                          {"provider", "sqloledb"}},
                         db.target),
      durable_copy(db.target)};
  cases.push_back(db);

  Case big_section = edit_case(work, "2 32767 entries", "remoting-32767", [] { return remoting_web_config(32767); }, 32767);
  add_remoting_contenders(big_section, quelvar);
  cases.push_back(big_section);

  for (std::size_t n : {std::size_t{4}, std::size_t{1000}, std::size_t{4000}, std::size_t{16000}, std::size_t{32767}}) {
    Case g = edit_case(work, "3 growth", "growth-" + std::to_string(n), [n] { return remoting_web_config(n); }, n);
    add_remoting_contenders(g, quelvar);
    cases.push_back(g);
  }

  Case large = edit_case(work, "3 100 MB", "large-100MB", [] { return large_web_config(100'000'000); }, 1000);
  add_remoting_contenders(large, quelvar);
  cases.push_back(large);

  // Every entry of the section edited: 32,767 values of 3 KB replaced by others of the same length.
  const std::string heavy_value(3000, 'b');
  Case heavy = edit_case(work, "3 heavy edit", "heavy-edit-32767", [] { return heavy_edit_web_config(32767, 3000); },
                         32767);
  heavy.expect_in_file = heavy_value.substr(0, 64);
  heavy.contenders = {
      {"quelvar",
       {quelvar, "save-remoting-settings", heavy.target.parent_path().string(), "--srv-name", "RFIDReaderService",
        "--chnl-typ", "tcp", "--host", heavy_value, "--port", "8085", "--quiet"}},
      xmlstarlet_updates("remotingSettings", {{"host", heavy_value}}, heavy.target),
      durable_copy(heavy.target),
      {"parse", {"xmllint", "--noout", heavy.target.string()}}};
  cases.push_back(heavy);

  constexpr std::size_t kSubkeys = 5000;
  constexpr std::size_t kPrefixProducts = 300;
  struct Source {
    std::string name;
    fs::path file;
    std::size_t products;
  };
  std::vector<Source> sources{{"reg-export", work / "uninstall.reg", kSubkeys},
                              {"reg-export-utf8", work / "uninstall-utf8.reg", kSubkeys},
                              {"regedit4", work / "uninstall4.reg", kSubkeys},
                              {"system.reg", work / "system.reg", kSubkeys},
                              {"wine-prefix", work / "prefix-system.reg", kPrefixProducts},
                              {"hive", work / "SOFTWARE", kSubkeys}};
  if (g_write_inputs) {
    write_file(sources[0].file, reg_export_utf16(kSubkeys));
    write_file(sources[1].file, reg_export_utf8(kSubkeys));
    write_file(sources[2].file, regedit4(kSubkeys));
    write_file(sources[3].file, system_reg(kSubkeys));
    write_file(sources[4].file, system_reg_mixed(kPrefixProducts, 3'000'000));
    fs::remove(sources[5].file);
    write_software_hive(kSubkeys, sources[5].file);
  }
  // A system.reg that Wine itself wrote (bench/wine_prefix.sh), with its products imported by regedit.
  if (!wine_reg.empty()) sources.push_back({"real-wine", wine_reg, kPrefixProducts});
  for (const Source& source : sources) {
    Case u;
    u.group = "4 lookup";
    u.name = "lookup-" + source.name;
    u.target = source.file;
    u.contenders = {
        {"quelvar", {quelvar, "get-uninstall-string", last_product(source.products), "--registry", source.file.string()}},
        {"start", {quelvar, "--version"}},
        {"cat", {"cat", source.file.string()}}};
    cases.push_back(u);
  }
  return cases;
}

std::string machine_line() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, model = "unknown CPU";
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  return std::to_string(std::thread::hardware_concurrency()) + " cores, " + model;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// What this host charges now for what a large save spends most on: libxml2 checking markup (a settings
// file of 1 MB as the bench makes them, parsed in this process with no tree), and memory the kernel
// hands out fresh (10 MB written a page at a time, in huge pages as the command's heap asks for them).
// On a shared virtual machine both move from minute to minute, and the ratios with them: a busy
// neighbour on the same core slows the parse, and memory the kernel has not used yet costs it a set-up
// first.
std::string host_line() {
  const std::string markup = large_web_config(1u << 20);
  std::vector<double> parse;
  for (int i = 0; i < 5; ++i) {
    xmlSAXHandler nothing{};
    const auto t = std::chrono::steady_clock::now();
    if (xmlSAXUserParseMemory(&nothing, nullptr, markup.data(), static_cast<int>(markup.size())) != 0) {
      return "host: the probe's markup did not parse";
    }
    parse.push_back(ms_since(t));
  }
  std::sort(parse.begin(), parse.end());

  constexpr std::size_t kBytes = 10u << 20;
  constexpr std::size_t kHuge = 2u << 20;
  std::vector<double> fresh;
  for (int i = 0; i < 7; ++i) {
    void* mapped = ::mmap(nullptr, kBytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return "host: no memory to probe";
    auto* start = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapped) + kHuge - 1) & ~(kHuge - 1));
    ::madvise(start, kBytes, MADV_HUGEPAGE);
    const auto t = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < kBytes; at += 4096) start[at] = 1;
    fresh.push_back(ms_since(t));
    ::munmap(mapped, kBytes + kHuge);
  }
  std::sort(fresh.begin(), fresh.end());
  char line[200];
  std::snprintf(line, sizeof line,
                "host now: libxml2 checks 1 MB in %.2f ms (median of 5); 10 MB of fresh memory %.2f ms (median of 7; "
                "slowest %.2f)",
                parse[2], fresh[3], fresh.back());
  return line;
}

void print_group(const std::vector<const Case*>& group, const std::map<std::string, std::map<std::string, Result>>& r) {
  std::printf("%-18s %9s %-13s %10s %10s %10s %8s %8s %9s\n", "case", "file KB", "program", "median ms", "min ms",
              "max ms", "÷floor", "xs÷q", "peak MB");
  for (const Case* c : group) {
    const auto& results = r.at(c->name);
    // A lookup's floor is what any program pays to start and read the file: start + cat; the heavy
    // edit's, a strict parse of the file (xmllint) and its durable copy.
    auto median = [&](const char* label) { return results.count(label) ? results.at(label).median() : 0.0; };
    const double floor_ms = results.count("durable copy") ? median("durable copy") + median("parse")
                                                          : median("cat") + median("start");
    for (const Contender& k : c->contenders) {
      const Result& res = results.at(k.label);
      char speedup[32] = "";
      if ((k.label == "quelvar" || k.label == "before") && results.count("xmlstarlet")) {
        std::snprintf(speedup, sizeof speedup, "%.2f", results.at("xmlstarlet").median() / res.median());
      }
      const fs::path& file = c->pristine.empty() ? c->target : c->pristine;
      std::printf("%-18s %9ju %-13s %10.2f %10.2f %10.2f %8.2f %8s %9.1f\n", c->name.c_str(),
                  static_cast<std::uintmax_t>(fs::file_size(file) / 1024), k.label.c_str(), res.median(), res.min(),
                  res.max(), res.median() / floor_ms, speedup, res.rss() / 1024.0);
    }
  }
}

void print_growth(const std::vector<const Case*>& group, const std::map<std::string, std::map<std::string, Result>>& r) {
  const Case* base = nullptr;
  for (const Case* c : group) {
    if (!base || c->entries < base->entries) base = c;
  }
  std::printf("\nper entry (µs); 'above' subtracts the %zu-entry file, the cost of starting and writing any file\n",
              base->entries);
  std::printf("%-18s %-13s %12s %12s\n", "case", "program", "µs/entry", "above");
  for (const Case* c : group) {
    if (c == base) continue;
    for (const Contender& k : c->contenders) {
      const double ms = r.at(c->name).at(k.label).median();
      const double base_ms = r.at(base->name).at(k.label).median();
      std::printf("%-18s %-13s %12.3f %12.3f\n", c->name.c_str(), k.label.c_str(), 1000 * ms / c->entries,
                  1000 * (ms - base_ms) / static_cast<double>(c->entries - base->entries));
    }
  }
}

// The goals this bench is read against, one line each for the cases this run measured: what quelvar's
// median is divided by, the limit, and whether this run met it.
void print_goals(const std::map<std::string, std::map<std::string, Result>>& r) {
  auto median = [&](const std::string& c, const char* label) { return r.at(c).at(label).median(); };
  std::printf("\n== goals (this run) ==\n%-24s %-40s %8s %8s %5s\n", "case", "measure", "value", "limit", "met");
  auto line = [](const std::string& c, const char* measure, double value, double limit) {
    std::printf("%-24s %-40s %8.2f %8.2f %5s\n", c.c_str(), measure, value, limit, value <= limit ? "yes" : "no");
  };
  for (const auto& [c, results] : r) {
    const double q = median(c, "quelvar");
    if (c.rfind("typical-", 0) == 0) {
      line(c, "time ÷ xmlstarlet's", q / median(c, "xmlstarlet"), 1.0);
    } else if (c == "remoting-32767") {
      line(c, "time ÷ durable copy", q / median(c, "durable copy"), 1.3);
    } else if (results.count("parse")) {
      line(c, "time ÷ (strict parse + durable copy)", q / (median(c, "parse") + median(c, "durable copy")), 1.3);
      line(c, "peak memory ÷ xmlstarlet's",
           static_cast<double>(results.at("quelvar").rss()) / static_cast<double>(results.at("xmlstarlet").rss()), 0.5);
    } else if (results.count("cat")) {
      line(c, "time ÷ (start + cat)", q / (median(c, "start") + median(c, "cat")), 1.5);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string quelvar;
  int runs = 9;
  fs::path work;
  std::string only;
  std::string baseline;  // another build of quelvar, run beside it as "before"
  std::string wine_reg;  // a real Wine prefix's system.reg holding 300 products
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--quelvar") quelvar = fs::absolute(argv[i + 1]).string();
    else if (flag == "--runs") runs = std::max(7, std::atoi(argv[i + 1]));
    else if (flag == "--work") work = argv[i + 1];
    else if (flag == "--only") only = argv[i + 1];
    else if (flag == "--baseline") baseline = fs::absolute(argv[i + 1]).string();
    else if (flag == "--wine-reg") wine_reg = fs::absolute(argv[i + 1]).string();
  }
  if (quelvar.empty()) {
    std::cerr << "usage: quelvar_process_bench --quelvar PATH [--baseline PATH] [--runs N>=7] [--work DIR] "
                 "[--only GROUP-PREFIX] [--wine-reg SYSTEM.REG]\n";
    return 2;
  }
  bool own_work = false;
  if (work.empty()) {
    char pattern[] = "/tmp/quelvar-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    work = pattern;
    own_work = true;
  }
  try {
    std::cout << "generating inputs in " << work << " ..." << std::endl;
    const pid_t writer = ::fork();
    if (writer == 0) {
      try {
        build_cases(work, quelvar, wine_reg);
      } catch (const std::exception& e) {
        std::cerr << "cannot write the inputs: " << e.what() << "\n";
        ::_exit(1);
      }
      ::_exit(0);
    }
    int writer_status = 0;
    if (writer < 0 || ::waitpid(writer, &writer_status, 0) != writer || !WIFEXITED(writer_status) ||
        WEXITSTATUS(writer_status) != 0) {
      throw std::runtime_error("writing the inputs failed");
    }
    g_write_inputs = false;
    std::vector<Case> cases = build_cases(work, quelvar, wine_reg);
    if (!baseline.empty()) {
      for (Case& c : cases) {
        Contender before = c.contenders.front();  // quelvar's
        before.label = "before";
        before.argv[0] = baseline;
        c.contenders.insert(c.contenders.begin() + 1, before);
      }
    }
    std::cout << "machine: " << machine_line() << "\n" << host_line() << "\nruns per program: " << runs
              << " (after one warm-up), interleaved round by round; times are whole processes\n";

    std::map<std::string, std::vector<const Case*>> groups;
    for (const Case& c : cases) {
      if (only.empty() || c.group.rfind(only, 0) == 0) groups[c.group].push_back(&c);
    }
    std::map<std::string, std::map<std::string, Result>> results;
    for (const auto& [name, group] : groups) {
      for (int round = -1; round < runs; ++round) {
        for (const Case* c : group) {
          // Rotate the order so no program always runs right after another's file write.
          const std::size_t n = c->contenders.size();
          for (std::size_t j = 0; j < n; ++j) {
            const Contender& k = c->contenders[(j + static_cast<std::size_t>(round + 1)) % n];
            restore(*c);
            const Sample s = run_once(k);
            if (round < 0) {
              if (!c->expect_in_file.empty() && k.label != "durable copy" && k.label != "parse" &&
                  !file_contains(c->target, c->expect_in_file)) {
                throw std::runtime_error(k.label + " did not write the new value in " + c->name);
              }
              continue;
            }
            results[c->name][k.label].samples.push_back(s);
          }
        }
      }
      std::printf("\n== %s ==\n", name.c_str());
      print_group(group, results);
      if (name == "3 growth") print_growth(group, results);
      std::fflush(stdout);
    }
    print_goals(results);
    std::cout << "\n" << host_line() << " (at the end)\n";
  } catch (const std::exception& e) {
    std::cerr << "bench failed: " << e.what() << "\n";
    if (own_work) fs::remove_all(work);
    return 1;
  }
  if (own_work) fs::remove_all(work);
  return 0;
}
