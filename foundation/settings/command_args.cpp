/*
 * Turns launch arguments into a map from option name to a list of values and answers questions
 * about it. Instance takes the arguments from the context or the editor's config, logs them
 * through LoggedText and has Parse fill a new object. Parse and LoggedText both classify an
 * argument by how many parts SplitArgument gives, and a name may wait for its value in the
 * argument that follows. The single-value readers go through AssertSingle first. SafeFileName
 * stands apart and uses none of this state.
 */
#include "foundation/settings/command_args.h"

#include <memory>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/format.h"
#include "foundation/config/app_config.h"
#include "foundation/settings/game_states.h"
#include "foundation/settings/text_values.h"

namespace foundation {
namespace {

// While parsed is null no parse has succeeded, and callers get a reference to empty, which lives
// as long as the slot does.
struct CommandArgsSlot {
  std::unique_ptr<CommandArgs> parsed;
  CommandArgs empty;
};

}  // namespace

const CommandArgs& CommandArgs::Instance(engine::Context& ctx) {
  auto& slot = ctx.Service<CommandArgsSlot>();
  if (slot.parsed) return *slot.parsed;
  std::vector<std::string> args;
  if (ctx.device().isEditor()) {
    if (GameStates* gs = GameStates::Instance(&ctx)) args = gs->appConfig().CommandArgs();
  } else {
    args = ctx.args();
  }
  engine::log::InfoF("命令行参数为:{0}", LoggedText(args));
  // Parse adds options as it goes, so it works on a fresh object; one that fails halfway is
  // dropped and never reaches the slot.
  auto parsed = std::make_unique<CommandArgs>();
  std::string error;
  if (!parsed->Parse(args, &error)) {
    engine::log::ErrorF("Launch options ignored: {0}", error);
    return slot.empty;
  }
  slot.parsed = std::move(parsed);
  return *slot.parsed;
}

const CommandArgs& CommandArgs::Instance() {
  // A static object without options, so a reference can be returned even when there is no current
  // context.
  static const CommandArgs none;
  engine::Context* ctx = engine::Context::Current();
  return ctx ? Instance(*ctx) : none;
}

// The number of parts tells the form: "x" gives one part, "-name" gives "" and "name", "-name=a,b"
// gives "", "name" and "a,b".
std::vector<std::string> CommandArgs::SplitArgument(std::string_view a) {
  // The matches of "^-{1,2}|=", used as separators, at most two of them.
  std::vector<std::string> parts;
  size_t start = 0, pos = 0;
  if (!a.empty() && a[0] == '-') {
    size_t n = a.size() > 1 && a[1] == '-' ? 2 : 1;
    // The empty text before the dashes is a part of its own and uses up one of the two separators,
    // which puts the name at index 1.
    parts.emplace_back();
    start = pos = n;
  }
  // Once two parts exist, further '=' stay in the value: "-a=b=c" gives "", "a" and "b=c".
  while (parts.size() < 2) {
    size_t eq = a.find('=', pos);
    if (eq == std::string_view::npos) break;
    parts.emplace_back(a.substr(start, eq - start));
    start = pos = eq + 1;
  }
  parts.emplace_back(a.substr(start));
  return parts;
}

// Values given for the same name pile up, so "-a=1 -a=2" holds 1 and 2, while "-a=1 -a" fails
// because a flag needs an unused name. On failure the options added before it stay in parameters_.
bool CommandArgs::Parse(const std::vector<std::string>& args, std::string* error) {
  parameters_.clear();
  waitingParameter_.reset();
  // Settles a name that got no value by storing it as the flag "true". It runs before each new
  // name and once at the end; with no name waiting it succeeds and does nothing.
  auto flagWaiting = [&]() {
    if (!waitingParameter_) return true;
    std::string name = std::move(*waitingParameter_);
    waitingParameter_.reset();
    return AddSingle(name, "true", error);
  };
  for (const std::string& arg : args) {
    std::vector<std::string> parts = SplitArgument(arg);
    if (parts.size() == 1) {
      // A bare value belongs to the name just before it; without a waiting name it is dropped. It
      // is not split at commas, so "-a 1,2" holds the one value "1,2".
      if (waitingParameter_) {
        Add(*waitingParameter_, RemoveMatchingQuotes(parts[0]));
        waitingParameter_.reset();
      }
    } else if (parts.size() == 2) {
      if (!flagWaiting()) return false;
      waitingParameter_ = parts[1];
    } else {
      if (!flagWaiting()) return false;
      // Quotes go before the split, so commas inside them separate too. Empty pieces are kept:
      // "a,,b" gives three values, and "-a=" gives one empty value.
      std::string list = RemoveMatchingQuotes(parts[2]);
      size_t b = 0;
      for (;;) {
        size_t comma = list.find(',', b);
        Add(parts[1], std::string_view(list).substr(b, comma == std::string::npos ? std::string::npos : comma - b));
        if (comma == std::string::npos) break;
        b = comma + 1;
      }
    }
  }
  return flagWaiting();
}

// An absent option passes, so callers still have to check that it exists.
bool CommandArgs::AssertSingle(std::string_view argument) const {
  auto it = parameters_.find(argument);
  if (it != parameters_.end() && it->second.size() > 1) {
    engine::log::ErrorF("{0} has been specified more than once, expecting single value", argument);
    return false;
  }
  return true;
}

bool CommandArgs::IsTrue(std::string_view argument) const {
  if (!AssertSingle(argument)) return false;
  auto it = parameters_.find(argument);
  return it != parameters_.end() && !it->second.empty() && engine::EqualsIgnoreCase(it->second.front(), "true");
}

// A value of "true" in any case reads as none, because it marks a flag; ask IsTrue for those.
std::optional<std::string> CommandArgs::Single(std::string_view argument) const {
  if (!AssertSingle(argument)) return std::nullopt;
  auto it = parameters_.find(argument);
  if (it == parameters_.end() || it->second.empty() || IsTrue(argument)) return std::nullopt;
  return it->second.front();
}

// 0 also stands for an absent option, a flag, several values or a bad number; Exists tells an
// absent one from a real 0.
int CommandArgs::Interger(std::string_view argument) const {
  std::optional<std::string> v = Single(argument);
  if (!v) return 0;
  int out = 0;
  if (!ParseInt32(*v, out)) {
    engine::log::ErrorF("Launch option {0} = {1} is not a whole number; read as 0", argument, *v);
    return 0;
  }
  return out;
}

// The pointer leads into the map, so it must not be used after Remove or another Parse.
const std::vector<std::string>* CommandArgs::Item(std::string_view parameter) const {
  auto it = parameters_.find(parameter);
  return it == parameters_.end() ? nullptr : &it->second;
}

bool CommandArgs::Exists(std::string_view argument) const {
  auto it = parameters_.find(argument);
  return it != parameters_.end() && !it->second.empty();
}

// The names come in the map's sorted order, not in the order they were given.
std::vector<std::string> CommandArgs::GetArgNames() const {
  std::vector<std::string> out;
  for (auto& [k, v] : parameters_) out.push_back(k);
  return out;
}

void CommandArgs::Remove(std::string_view argument) {
  auto it = parameters_.find(argument);
  if (it != parameters_.end()) parameters_.erase(it);
}

void CommandArgs::Add(std::string_view argument, std::string_view value) {
  auto it = parameters_.find(argument);
  if (it == parameters_.end()) it = parameters_.emplace(std::string(argument), std::vector<std::string>{}).first;
  it->second.emplace_back(value);
}

// An existing name keeps its values untouched; error may be null.
bool CommandArgs::AddSingle(std::string_view argument, std::string_view value, std::string* error) {
  if (parameters_.find(argument) != parameters_.end()) {
    if (error) *error = engine::Format("Argument {0} has already been defined", argument);
    return false;
  }
  parameters_.emplace(std::string(argument), std::vector<std::string>{std::string(value)});
  return true;
}

// Strips the outermost pair until at most one quote is left: "a"b" with its three quotes becomes
// a"b.
std::string CommandArgs::RemoveMatchingQuotes(std::string s) {
  for (;;) {
    size_t first = s.find('"');
    size_t last = s.rfind('"');
    if (first == last) return s;  // none, or a single one
    // The later quote goes first, since erasing the earlier one would shift its index.
    s.erase(last, 1);
    s.erase(first, 1);
  }
}

// Only blanks outside quotes separate, so -name "a b" gives -name and a b. Runs of blanks give no
// empty arguments, but a quoted empty text does give one. An unclosed quote takes in the rest of
// the line.
std::vector<std::string> CommandArgs::SplitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool inside = false;
  for (char c : line) {
    if (c == '"') inside = !inside;
    if (c == ' ' && !inside) {
      if (!cur.empty()) out.push_back(RemoveMatchingQuotes(std::move(cur)));
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  if (!cur.empty()) out.push_back(RemoveMatchingQuotes(std::move(cur)));
  return out;
}

// Covers both forms: "-password=x" is logged as "-password=", and "-password x" as "-password",
// with the flag carrying over to the next argument.
std::string CommandArgs::LoggedText(const std::vector<std::string>& args) {
  std::string out;
  bool passwordWaits = false;
  for (const std::string& a : args) {
    std::vector<std::string> parts = SplitArgument(a);
    std::string shown = a;
    if (parts.size() == 1) {
      if (passwordWaits) shown.clear();
      passwordWaits = false;
    } else {
      passwordWaits = parts.size() == 2 && parts[1] == "password";
      if (parts.size() == 3 && parts[1] == "password") shown = a.substr(0, a.size() - parts[2].size());
    }
    // A blanked value is skipped whole, so it leaves no second blank in the line.
    if (shown.empty() && !a.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += shown;
  }
  return out;
}

std::string SafeFileName(std::string_view name, std::string_view fallback) {
  std::string out;
  for (unsigned char c : name) {
    if (out.size() >= 64) break;
    // Only a dot at the very start is replaced: "../a" becomes "_._a".
    bool bad = c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f || (out.empty() && c == '.');
    out.push_back(bad ? '_' : static_cast<char>(c));
  }
  // Cut at 64 bytes without splitting a UTF-8 sequence.
  if (name.size() > 64) {
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    // With the continuation bytes gone, a lead byte left at the end would be an incomplete
    // character. A plain ASCII byte there is kept.
    if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) out.pop_back();
  }
  if (out.empty()) out = std::string(fallback);
  if (out != name) engine::log::ErrorF("The name {0} can not name a file; {1} is used", name, out);
  return out;
}

}  // namespace foundation
