/*
 * Turns a command's words into values stored under each option's first name. parse_arguments makes
 * a Parser for a single pass: run sends each word to option or operand, both store through record,
 * and check_required looks at the result only after the last word. The index i_ is shared, because
 * option moves it on when it takes the next word as a value, and messages count positions from it.
 * The Parser only refers to the definition and the words, so both must outlive it.
 */
#include "cli/command_line.h"

#include <algorithm>

#include "cli/output.h"
#include "cli/suggestions.h"

namespace quelvar::cli {
namespace {

const OptionDef* find_option(const CommandDef& def, const std::string& name) {
  for (const OptionDef& option : def.options) {
    if (std::find(option.names.begin(), option.names.end(), name) != option.names.end()) return &option;
  }
  // The operand's first name is a help word such as FOLDER, not an option, so the search starts at
  // the second. The empty check must come first, since begin() + 1 is invalid on an empty list.
  const auto& names = def.operand.names;
  if (!names.empty() && std::find(names.begin() + 1, names.end(), name) != names.end()) return &def.operand;
  return nullptr;
}

// The names find_option accepts, plus --help, as candidates for the suggestion after an unknown
// option.
std::vector<std::string> option_names(const CommandDef& def) {
  std::vector<std::string> names = {"--help"};
  for (const OptionDef& option : def.options) names.insert(names.end(), option.names.begin(), option.names.end());
  if (!def.operand.names.empty()) names.insert(names.end(), def.operand.names.begin() + 1, def.operand.names.end());
  return names;
}

std::string ordinal(std::size_t n) {
  const char* suffix = "th";
  // 11, 12 and 13 keep "th" in every hundred: 112 gives 112th, while 21 gives 21st and 102 gives
  // 102nd.
  if (n % 100 < 11 || n % 100 > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

// Three items give "A, B and C", two give "A and B", and one stands alone.
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// A lone "-" is not an option, so it can be a value or operand meaning standard input. "-5" does
// count as one and has to be written --opt=-5.
bool looks_like_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

class Parser {
 public:
  Parser(const CommandDef& def, const std::vector<std::string>& args) : def_(def), args_(args) {}

  Arguments run() {
    bool options_ended = false;
    for (i_ = 0; i_ < args_.size(); ++i_) {
      const std::string& arg = args_[i_];
      if (!options_ended && arg == "--") {
        options_ended = true;
      } else if (!options_ended && looks_like_option(arg)) {
        option(arg);
      } else {
        operand(arg);
      }
    }
    check_required();
    // Moves the result out, so a Parser serves for one run only.
    return std::move(out_);
  }

 private:
  void option(const std::string& arg) {
    // Letters are tried as a cluster first. When that returns false nothing was recorded, and the
    // whole word is then looked up as one name.
    if (arg.rfind("--", 0) != 0 && arg.size() > 2 && short_cluster(arg)) return;
    // Only the first '=' separates, so --opt=a=b gives the value "a=b". Without one, substr up to
    // npos takes the whole word.
    const auto equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionDef* option = find_option(def_, name);
    if (!option) {
      throw UsageError(def_.name + " has no option " + name + did_you_mean(name, option_names(def_)));
    }
    if (option->value_name.empty()) {
      if (equals != std::string::npos) throw UsageError(name + " takes no value");
      record(*option, name, {});
      return;
    }
    if (equals != std::string::npos) {
      record(*option, name, arg.substr(equals + 1));
      return;
    }
    if (i_ + 1 >= args_.size()) throw UsageError(name + " needs a value");
    const std::string& next = args_[i_ + 1];
    if (looks_like_option(next)) {
      throw UsageError(name +
                       " needs a value, and the argument after it starts with '-' like an option; if that "
                       "is the value, write " +
                       name + "=VALUE");
    }
    // Steps over the value so that run does not read it again as an operand.
    ++i_;
    record(*option, name, next);
  }

  // "-nq": several one-letter flags in one argument.
  bool short_cluster(const std::string& arg) {
    // All letters are checked before any is recorded, so a cluster with an unknown letter or an
    // option that takes a value leaves no half-stored flags behind.
    std::vector<const OptionDef*> flags;
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const OptionDef* option = find_option(def_, std::string("-") + arg[k]);
      if (!option || !option->value_name.empty()) return false;
      flags.push_back(option);
    }
    for (std::size_t k = 0; k < flags.size(); ++k) record(*flags[k], std::string("-") + arg[k + 1], {});
    return true;
  }

  void operand(const std::string& arg) {
    const auto& names = def_.operand.names;
    if (names.empty()) {
      throw UsageError(def_.name + " takes no argument without an option name (the " + ordinal(i_ + 1) + " argument)");
    }
    // Bare words fill the free places in order, and a place filled by its option counts as taken.
    // After --configFilepath DIR, the first bare word of apply is therefore FILE.
    if (!out_.given(names[0])) {
      record(def_.operand, names[0], arg);
      return;
    }
    for (const OptionDef& more : def_.more_operands) {
      if (!out_.given(more.names[0])) {
        record(more, more.names[0], arg);
        return;
      }
    }
    std::string all = names[0];
    for (const OptionDef& more : def_.more_operands) all += " " + more.names[0];
    throw UsageError(def_.name + " takes " + (def_.more_operands.empty() ? "one " : "") + all + ", and the " +
                     ordinal(i_ + 1) + " argument is another");
  }

  // Every spelling leads to the same first name, so giving a value by two names is caught as well:
  // FOLDER and then --configFilepath yields "--configFilepath gives FOLDER again: give it once".
  // An empty value counts as given.
  void record(const OptionDef& option, const std::string& spelled, std::string value) {
    const std::string& name = option.names[0];
    if (out_.given(name)) {
      const std::string before = spelling_[name];
      throw UsageError(before == spelled ? spelled + " is given twice"
                                         : spelled + " gives " + before + " again: give it once");
    }
    spelling_[name] = spelled;
    out_.set(name, std::move(value));
  }

  void check_required() const {
    // Gathers all that is missing, so one message names everything at once.
    std::vector<std::string> missing;
    if (!def_.operand.names.empty() && def_.operand.required && !out_.given(def_.operand.names[0]))
      missing.push_back(def_.operand.names[0]);
    for (const OptionDef& more : def_.more_operands) {
      if (more.required && !out_.given(more.names[0])) missing.push_back(more.names[0]);
    }
    for (const OptionDef& option : def_.options) {
      if (option.required && !out_.given(option.names[0])) missing.push_back(option.names[0]);
    }
    if (missing.empty()) return;
    throw UsageError(def_.name + " needs " + listed(missing));
  }

  const CommandDef& def_;
  const std::vector<std::string>& args_;
  std::size_t i_ = 0;
  Arguments out_;
  std::map<std::string, std::string> spelling_;
};

}  // namespace

const std::string& Arguments::value(const std::string& name) const {
  // Static because a reference is returned, which must stay valid after the call.
  static const std::string kNone;
  const auto it = values_.find(name);
  return it == values_.end() ? kNone : it->second;
}

Arguments parse_arguments(const CommandDef& def, const std::vector<std::string>& args) {
  return Parser(def, args).run();
}

bool asks_for_help(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    // Looks at the words without knowing the options, so a separate -h after an option that needs
    // a value also asks for help; the parser would refuse it as a value anyway.
    if (arg == "-h" || arg == "--help") return true;
  }
  return false;
}

}  // namespace quelvar::cli
