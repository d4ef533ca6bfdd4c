/*
 * Checks how command arguments turn into named lists of values, how those are read back, and how a
 * user name becomes a file name. Parsing splits each argument into a name and a value, and a name
 * left without a value becomes a flag with the value true. The readers then apply their own rules,
 * and their errors go to the current context's logger, so tests set up a context even where they
 * parse a list of their own. The shared instance instead parses the arguments held by its context
 * and keeps the result once that has succeeded.
 */
#include <gtest/gtest.h>

#include "app_support.h"
#include "foundation/settings/command_args.h"

using foundation::CommandArgs;

namespace {

// Supplies the context that reading errors are logged to, so a test can count them.
struct Quiet {
  engine::Context ctx{appfakes::Options("")};
  engine::Context::Scope scope{ctx};
  int errors() { return ctx.logger().Count(engine::LogType::Error); }
};

// A failed parse marks the test as failed but still returns the object, so the caller's checks go
// on.
CommandArgs Parsed(std::vector<std::string> args) {
  CommandArgs a;
  std::string error;
  EXPECT_TRUE(a.Parse(args, &error)) << error;
  return a;
}

using Values = std::vector<std::string>;

}  // namespace

// Values gather under a name when it is repeated or when they are separated by commas. A value
// with no open option is dropped, as are the program path and the y after a pair that is already
// complete. The row name=value looks odd but follows from the split: it gives two parts, just as
// --x does, and the second part of two is taken as the name, so value becomes a flag.
TEST(CommandArgs, ParseTable) {
  Quiet q;
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, Values> expect;
  } cases[] = {
      {{"/usr/bin/game", "-a", "-b"}, {{"a", {"true"}}, {"b", {"true"}}}},
      {{"--name", "value"}, {{"name", {"value"}}}},
      {{"-name=a,b"}, {{"name", {"a", "b"}}}},
      {{"-name="}, {{"name", {""}}}},
      {{"-name=a,,b"}, {{"name", {"a", "", "b"}}}},
      {{"-a", "x", "y"}, {{"a", {"x"}}}},
      {{"-a=x", "y"}, {{"a", {"x"}}}},
      {{"-a", "x", "-a", "y"}, {{"a", {"x", "y"}}}},
      {{"name=value"}, {{"value", {"true"}}}},
      {{"-p=", "\"a b\""}, {{"p", {""}}}},
      {{"-p", "\"a b\""}, {{"p", {"a b"}}}},
      {{"-p", "say\"hi"}, {{"p", {"say\"hi"}}}},
      {{"-p=\"a b\""}, {{"p", {"a b"}}}},
      {{"-p=\"x,y\""}, {{"p", {"x", "y"}}}},
      {{"-k=a=b"}, {{"k", {"a=b"}}}},
      {{"---x"}, {{"-x", {"true"}}}},
  };
  for (const Case& c : cases) {
    CommandArgs a = Parsed(c.args);
    std::string shown;
    for (auto& s : c.args) shown += s + " ";
    // Comparing the number of names catches an extra option that the loop over the expected ones
    // would never look at.
    EXPECT_EQ(a.Count(), static_cast<int>(c.expect.size())) << shown;
    for (auto& [name, values] : c.expect) {
      ASSERT_NE(a.Item(name), nullptr) << shown << name;
      EXPECT_EQ(*a.Item(name), values) << shown << name;
    }
  }
  EXPECT_EQ(q.errors(), 0);
}

TEST(CommandArgs, ReadsAndTheirErrors) {
  Quiet q;
  CommandArgs a = Parsed({"-flag", "-upper=TRUE", "-mixed=True", "-t=true", "-n=42", "-bad=4x", "-multi", "1", "-multi", "2",
                          "-empty=", "-neg", "-7"});
  EXPECT_TRUE(a.IsTrue("flag"));
  EXPECT_TRUE(a.IsTrue("upper"));
  EXPECT_TRUE(a.IsTrue("mixed"));
  EXPECT_FALSE(a.Single("flag").has_value());
  // A value written out as true is kept as a flag, just like a bare option, so Single has nothing
  // to return and logs no error either.
  EXPECT_FALSE(a.Single("t").has_value());
  EXPECT_EQ(a.Interger("n"), 42);
  EXPECT_EQ(a.Interger("absent"), 0);
  EXPECT_FALSE(a.IsTrue("absent"));
  EXPECT_TRUE(a.Exists("empty"));
  // An option with an empty value exists and can be read as an empty string, but does not count as
  // true.
  EXPECT_FALSE(a.IsTrue("empty"));
  EXPECT_EQ(a.Single("empty").value_or("?"), "");
  EXPECT_EQ(q.errors(), 0);
  // "-7" is an option name, so "neg" is a flag.
  EXPECT_TRUE(a.IsTrue("neg"));

  // A value that is not a number and an option given twice read as absent, with an error each.
  EXPECT_EQ(a.Interger("bad"), 0);
  EXPECT_EQ(q.errors(), 1);
  EXPECT_EQ(a.Item("multi")->size(), 2u);
  EXPECT_FALSE(a.IsTrue("multi"));
  EXPECT_FALSE(a.Single("multi").has_value());
  EXPECT_EQ(a.Interger("multi"), 0);
  // One error came from the bad number and one each from IsTrue, Single and Interger on the
  // doubled option. Item logs nothing, as it returns the whole list.
  EXPECT_EQ(q.errors(), 4);
  EXPECT_NE(q.ctx.logger().Last().find("multi has been specified more than once, expecting single value"), std::string::npos);
}

// Repeating is allowed for options with values, as in -a x -a y, but a bare flag cannot join a
// name that already exists, whether that was a flag or had a value.
TEST(CommandArgs, AFlagDefinedTwiceFailsTheParse) {
  for (auto args : {std::vector<std::string>{"-a", "-a"}, std::vector<std::string>{"-a=1", "-a"}}) {
    CommandArgs a;
    std::string error;
    EXPECT_FALSE(a.Parse(args, &error));
    EXPECT_EQ(error, "Argument a has already been defined");
  }
}

TEST(CommandArgs, Operations) {
  CommandArgs a;
  a.Add("x", "1");
  a.Add("x", "2");
  EXPECT_EQ(*a.Item("x"), (Values{"1", "2"}));
  std::string error;
  // Add appends to an existing name, whereas AddSingle refuses it and leaves its values alone.
  EXPECT_FALSE(a.AddSingle("x", "3", &error));
  EXPECT_TRUE(a.AddSingle("y", "3"));
  EXPECT_EQ(a.GetArgNames(), (Values{"x", "y"}));
  a.Remove("x");
  a.Remove("nothing");
  EXPECT_EQ(a.Count(), 1);
  EXPECT_EQ(a.Item("x"), nullptr);

  // Quotes come off in pairs, from both ends at once, for as long as both ends have one. A quote
  // inside the text stays.
  EXPECT_EQ(CommandArgs::RemoveMatchingQuotes("\"\"a\"\""), "a");
  EXPECT_EQ(CommandArgs::RemoveMatchingQuotes("\"a\"b\""), "a\"b");
  EXPECT_EQ(CommandArgs::RemoveMatchingQuotes("a\"b"), "a\"b");
  EXPECT_EQ(CommandArgs::SplitCommandLine("  -a  \"b c\" -d=\"e f\" "), (Values{"-a", "b c", "-d=e f"}));
  // Only the first equals sign splits, so a value may contain more of them.
  EXPECT_EQ(CommandArgs::SplitArgument("-x=a=b"), (Values{"", "x", "a=b"}));
  EXPECT_EQ(CommandArgs::SplitArgument("--x"), (Values{"", "x"}));
  EXPECT_EQ(CommandArgs::SplitArgument("x"), (Values{"x"}));
}

// The log line shows the arguments with the password taken out in both forms: as a separate
// argument it is left out, and after an equals sign it is cut off. The name of the option stays
// visible.
TEST(CommandArgs, InstanceParsesTheContextArgumentsOnceAndHidesThePassword) {
  engine::Context ctx(appfakes::Options("", {"game", "-autorun", "-username=bob", "-password", "hunter2", "--password=zzz9"}));
  engine::Context::Scope scope(ctx);
  appfakes::LogLines log(ctx);
  const CommandArgs& a = CommandArgs::Instance(ctx);
  EXPECT_TRUE(a.IsTrue("autorun"));
  EXPECT_EQ(a.Single("username").value_or(""), "bob");
  // The same address means that the second call reused the first result.
  EXPECT_EQ(&CommandArgs::Instance(ctx), &a);
  ASSERT_TRUE(log.Any("命令行参数为:"));
  EXPECT_TRUE(log.Any("命令行参数为:game -autorun -username=bob -password --password="));
  EXPECT_FALSE(log.Any("hunter2"));
  EXPECT_FALSE(log.Any("zzz9"));
}

TEST(CommandArgs, AFailedParseKeepsNothingAndIsTriedAgain) {
  engine::Context ctx(appfakes::Options("", {"-a", "-a"}));
  engine::Context::Scope scope(ctx);
  EXPECT_EQ(CommandArgs::Instance(ctx).Count(), 0);
  EXPECT_GE(ctx.logger().Count(engine::LogType::Error), 1);
  // The failed parse was not kept as the result, so new arguments take effect on the next call;
  // after a success the first result would stay.
  ctx.SetArgs({"-a"});
  EXPECT_TRUE(CommandArgs::Instance(ctx).IsTrue("a"));
}

// Separators, colons and line breaks become underscores, and so does a dot at the very beginning.
// Later dots stay: the two dots alone give an underscore and a dot, which no longer means the
// parent folder. An empty name becomes client, and letters outside ASCII pass unchanged.
TEST(CommandArgs, UserNamesCanNotNameAFileOutsideTheWorkingFolder) {
  Quiet q;
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"bob", "bob"},           {"../../etc/passwd", "_._.._etc_passwd"}, {"/tmp/x", "_tmp_x"},
               {"..", "_."},             {"a\\b:c", "a_b_c"},                     {"", "client"},
               {"bad\nname", "bad_name"}, {"玩家一", "玩家一"}};
  for (const Case& c : cases) {
    std::string safe = foundation::SafeFileName(c.in);
    EXPECT_EQ(safe, c.out) << c.in;
    EXPECT_EQ(safe.find('/'), std::string::npos);
  }
  // The limit counts bytes, not characters, since size() of a string does.
  EXPECT_LE(foundation::SafeFileName(std::string(200, 'x')).size(), 64u);
}
