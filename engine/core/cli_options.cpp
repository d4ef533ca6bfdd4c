/*
 * Turns a program's arguments into calls on a table of options. ParseOrExit runs Parse and maps
 * the outcome to an exit code; Parse looks up each option and hands its text to the entry's apply,
 * which IntValue and TextValue can supply. Options take effect as they are met, so an error or a
 * help request leaves the earlier ones applied.
 */
#include "engine/core/cli_options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace engine::cli {

Outcome Parse(const std::vector<std::string>& args, const std::vector<Option>& table, std::string& error,
              std::vector<std::string>* rest) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return Outcome::Help;
    if (arg.rfind("--", 0) != 0) {
      if (rest) {
        rest->push_back(arg);
        continue;
      }
      error = "unexpected argument '" + arg + "'";
      return Outcome::Error;
    }
    std::string name = arg.substr(2), value;
    // Only the first '=' splits: "--name=a=b" gives the value "a=b". "--name=" carries an empty
    // inline value and does not take the next argument.
    size_t eq = name.find('=');
    bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Option* option = nullptr;
    // The scan runs to the end, so of two entries with the same name the later one wins.
    for (const Option& o : table) {
      if (o.name == name) option = &o;
    }
    if (!option) {
      error = "unknown option --" + name;
      return Outcome::Error;
    }
    if (!option->takesValue) {
      if (inlineValue) {
        error = "--" + name + " takes no value";
        return Outcome::Error;
      }
    } else if (!inlineValue) {
      if (i + 1 >= args.size()) {
        error = "--" + name + " needs a value";
        return Outcome::Error;
      }
      // Taken as it stands, even when it is "-h" or starts with "--"; stepping i keeps the loop
      // from reading it again as an option.
      value = args[++i];
    }
    std::string why;
    if (option->apply && !option->apply(value, why)) {
      // A reason given by apply is shown verbatim, so it has to make sense without the option's
      // name.
      error = why.empty() ? "bad value '" + value + "' for --" + name : why;
      return Outcome::Error;
    }
  }
  return Outcome::Run;
}

bool ParseInt(const std::string& text, long long lo, long long hi, long long& out) {
  long long v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that does not fit, so "12a" fails on the end check,
  // and overflow fails through ec. On failure out keeps its old value.
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool ParseNumber(const std::string& text, double lo, double hi, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod accepts "inf" and "nan" and turns overflow into infinity; isfinite refuses all three.
  if (end != text.c_str() + text.size() || !std::isfinite(v) || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool ParseSize(const std::string& text, int loWidth, int loHeight, int& width, int& height) {
  // "640x480" splits into 640 and 480. In "640x480x2" the second part is "480x2", which ParseInt
  // refuses.
  size_t x = text.find('x');
  long long w = 0, h = 0;
  if (x == std::string::npos || !ParseInt(text.substr(0, x), loWidth, 8192, w) ||
      !ParseInt(text.substr(x + 1), loHeight, 8192, h))
    return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

int ParseOrExit(const std::string& program, const std::vector<std::string>& args,
                const std::vector<Option>& table, const std::string& usage, std::vector<std::string>* rest) {
  std::string error;
  switch (Parse(args, table, error, rest)) {
    case Outcome::Run:
      return -1;
    case Outcome::Help:
      std::fputs(usage.c_str(), stdout);
      return 0;
    case Outcome::Error:
      break;
  }
  std::fprintf(stderr, "%s: %s\n%s", program.c_str(), error.c_str(), usage.c_str());
  return 2;
}

std::function<bool(const std::string&, std::string&)> IntValue(std::string what, long long lo, long long hi,
                                                                std::function<void(long long)> store) {
  return [what = std::move(what), lo, hi, store = std::move(store)](const std::string& v, std::string& error) {
    long long n = 0;
    if (!ParseInt(v, lo, hi, n)) {
      error = "bad " + what + " '" + v + "' (" + std::to_string(lo) + ".." + std::to_string(hi) + ")";
      return false;
    }
    store(n);
    return true;
  };
}

std::function<bool(const std::string&, std::string&)> TextValue(std::string what, std::string& out) {
  // Holds out by reference, so the target must outlive every call of the applier.
  return [what = std::move(what), &out](const std::string& v, std::string& error) {
    if (v.empty()) {
      error = "empty " + what;
      return false;
    }
    out = v;
    return true;
  };
}

}  // namespace engine::cli
