#pragma once
// Command-line options of the executables, read the same way everywhere: "--name value" and
// "--name=value" for options with a value, "--name" for flags, "--help" (or "-h") for the usage.
// An unknown "--" option is an error, never ignored; other arguments are errors too unless the
// caller takes them (the client passes the game's one-dash options through).
#include <functional>
#include <string>
#include <vector>

namespace engine::cli {

struct Option {
  std::string name;  // without the dashes
  bool takesValue = true;
  // Applies the value (empty for a flag); false with `error` set refuses it.
  std::function<bool(const std::string& value, std::string& error)> apply;
};

enum class Outcome { Run, Help, Error };

// Applies the options in order. `rest`, when given, receives every argument that does not start
// with "--" (and "-h" is then help only when alone as "--help" or "-h").
Outcome Parse(const std::vector<std::string>& args, const std::vector<Option>& table, std::string& error,
              std::vector<std::string>* rest = nullptr);

// Value readers for option tables: a whole number in [lo, hi], a finite number in [lo, hi].
bool ParseInt(const std::string& text, long long lo, long long hi, long long& out);
bool ParseNumber(const std::string& text, double lo, double hi, double& out);
// "WIDTHxHEIGHT", each side in [lo, 8192].
bool ParseSize(const std::string& text, int loWidth, int loHeight, int& width, int& height);

// Option appliers for tables: a whole number in [lo, hi] handed to `store` (refused as
// "bad <what> 'v' (lo..hi)"), and a text that must not be empty (refused as "empty <what>").
std::function<bool(const std::string&, std::string&)> IntValue(std::string what, long long lo, long long hi,
                                                                std::function<void(long long)> store);
std::function<bool(const std::string&, std::string&)> TextValue(std::string what, std::string& out);

// Runs Parse for a main(): the usage on stdout for help (exit code 0), the error and the usage
// on stderr otherwise (exit code 2). Returns -1 when the program should run.
int ParseOrExit(const std::string& program, const std::vector<std::string>& args,
                const std::vector<Option>& table, const std::string& usage, std::vector<std::string>* rest = nullptr);

}  // namespace engine::cli
