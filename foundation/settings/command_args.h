#pragma once
// The launch options: "-name", "--name", "-name=a,b" or "-name value"; a name without a value is
// a flag holding "true". Parsed once per context from its arguments (in the editor from the
// application config's built-in options).
//
// Bad options never stop the program: a value that is not a number, or an option that holds
// several values where one is read, logs an error and reads as absent (0, none, false).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {
class Context;
}

namespace foundation {

class CommandArgs {
 public:
  CommandArgs() = default;

  // The context's parsed options. A parse that fails is logged, kept nothing of and tried again
  // at the next use; meanwhile no option is set.
  static const CommandArgs& Instance(engine::Context& ctx);
  static const CommandArgs& Instance();
  // Parses `args`; false with `error` set on an option defined twice as a flag.
  bool Parse(const std::vector<std::string>& args, std::string* error = nullptr);

  bool IsTrue(std::string_view argument) const;
  std::optional<std::string> Single(std::string_view argument) const;
  int Interger(std::string_view argument) const;
  // The option's values, or none when absent.
  const std::vector<std::string>* Item(std::string_view parameter) const;
  bool Exists(std::string_view argument) const;
  int Count() const { return static_cast<int>(parameters_.size()); }
  std::vector<std::string> GetArgNames() const;
  void Remove(std::string_view argument);
  // False (logged) when the option holds more than one value.
  bool AssertSingle(std::string_view argument) const;
  void Add(std::string_view argument, std::string_view value);
  // False (with `error`) when the name exists already.
  bool AddSingle(std::string_view argument, std::string_view value, std::string* error = nullptr);

  static std::string RemoveMatchingQuotes(std::string stringToTrim);
  static std::vector<std::string> SplitCommandLine(std::string_view commandLine);
  // Splits one argument with the case-insensitive pattern "^-{1,2}|=" into at most three parts.
  static std::vector<std::string> SplitArgument(std::string_view argument);
  // The arguments as logged: joined by blanks, with the value of "password" left out.
  static std::string LoggedText(const std::vector<std::string>& args);

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> parameters_;
  std::optional<std::string> waitingParameter_;
};

// A user-given name made safe to name a file in the working folder: path separators, drive
// colons, control characters and leading dots become '_', and it is at most 64 bytes. An empty
// result gives `fallback`.
std::string SafeFileName(std::string_view name, std::string_view fallback = "client");

}  // namespace foundation
