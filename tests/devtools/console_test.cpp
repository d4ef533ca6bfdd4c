/*
 * Tests the developer console, the bug reporter that posts log lines to a server, the percent
 * encoding of its paths, and the on-screen debug label. Each test builds a menu client of its own
 * and logs inside a Context::Scope, which decides which client receives the lines. The client is
 * then stepped by hand, and the results are read from the console's entries, its log file, the
 * recorded GUI or a local HTTP sink. Uploads run in real time, so the reporter tests pause between
 * steps where the others need only simulated time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "devtools/console/bug_reporter.h"
#include "devtools/console/console.h"
#include "devtools/console/debug_text.h"
#include "devtools/dev_access.h"
#include "devtools/netsim/network_sim_settings.h"
#include "devtools/register_devtools.h"
#include "engine/core/device.h"
#include "engine/core/log.h"
#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/net/room_client.h"
#include "engine/ui/graphic.h"
#include "tests/devtools/http_sink.h"
#include "tests/hud/menu_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using devtools::Console;

// Reads in binary so that line ends arrive as written. A file that can't be opened gives an empty
// string.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A menu client whose console is allowed (a desktop build) and writes into a folder of its own.
struct ConsoleClient {
  hudtest::MenuClient menu;
  testsupport::TempDir dir{"mc-console"};
  explicit ConsoleClient(bool mobile = false, std::vector<std::string> args = {}) : menu(std::move(args)) {
    // The platform is set up before any console is added, so the console already finds the phone
    // flag and the folder when it is created.
    auto& platform = devtools::DevPlatform::Of(menu.c());
    platform.isMobile = mobile;
    platform.workingDirectory = dir.path.string();
  }
  Console* Add(const std::string& name = "Console") {
    engine::Context::Scope scope(menu.c());
    engine::Node* n = menu.c().CreateNode(name);
    return &n->AddComponent<Console>();
  }
  engine::RecordingGui& gui() { return menu.c().Service<engine::GuiSystem>().recording(); }
};

TEST(Console, KeepsTheLatestEntriesTrimmedAboveHalfAgainItsSize) {
  ConsoleClient c;
  Console* console = c.Add();
  engine::Context::Scope scope(c.menu.c());
  for (int i = 0; i < 768; ++i) engine::log::Info("m" + std::to_string(i));
  EXPECT_EQ(console->logs.size(), 768u);  // 1.5 x 512: not yet above
  // The 769th entry passes the limit of 768 and cuts the list to the latest 512, so the oldest one
  // left is number 769 - 512 = 257.
  engine::log::Info("m768");
  ASSERT_EQ(console->logs.size(), 512u);
  EXPECT_EQ(console->logs.front().message, "m257");
  EXPECT_EQ(console->logs.back().message, "m768");
}

TEST(Console, WritesItsLogFileNamedAfterTheUserWithoutPathSeparators) {
  ConsoleClient c;
  c.menu.gs().SetUsername("a/b");
  Console* console = c.Add();
  engine::Context::Scope scope(c.menu.c());
  // The slash is dropped, not replaced; kept, it would have made a folder "a" with a file "b.log"
  // in it, which the last check of this test rules out.
  EXPECT_EQ(console->GetLogFileName(), "ab.log");
  engine::log::Info("hello");
  engine::log::Warning("careful");
  // Flushed per write: the file holds both lines while the console lives.
  const std::string text = ReadFile(c.dir.path / "ab.log");
  const std::string rule(60, '=');
  // Finding the text at position 0 means that the file starts with this header: the version
  // between two rules of 60 signs.
  EXPECT_EQ(text.rfind(rule + "\nVersion = " + c.menu.config().FullVersion() + "\n" + rule + "\n", 0), 0u) << text;
  EXPECT_NE(text.find("Log "), std::string::npos);
  EXPECT_NE(text.find(" : hello \n"), std::string::npos) << text;
  // Every type but Log adds its stack trace line (empty here).
  EXPECT_NE(text.find(" : careful \n\n"), std::string::npos) << text;
  EXPECT_TRUE(std::filesystem::exists(c.dir.path / "ab.log"));
  EXPECT_FALSE(std::filesystem::exists(c.dir.path / "a"));
}

TEST(Console, LogFileNameTakesTheLaunchOptionFirstAndStripsWhatNoFileNameHolds) {
  // The escaped text is one backslash, so the name is ..\x:y*? and loses the backslash, colon,
  // star and question mark. The dots stay, which gives "..xy.log", and the stored username is not
  // used.
  ConsoleClient c(false, {"-username=..\\x:y*?"});
  c.menu.gs().SetUsername("stored");
  Console* console = c.Add();
  engine::Context::Scope scope(c.menu.c());
  EXPECT_EQ(console->GetLogFileName(), "..xy.log");
}

TEST(Console, OneInstancePerClientAndNoneOnPhones) {
  {
    ConsoleClient c;
    Console* first = c.Add("First");
    c.Add("Second");
    // The second console goes together with its whole node, which is looked for after one step;
    // the first stays the instance.
    c.menu.Step(0.05f);
    EXPECT_EQ(Console::instance(&c.menu.c()), first);
    EXPECT_EQ(c.menu.Find("Second"), nullptr);
    EXPECT_NE(c.menu.Find("First"), nullptr);
  }
  {
    ConsoleClient phone(true);
    phone.Add("Phone");
    phone.menu.Step(0.05f);
    EXPECT_EQ(Console::instance(&phone.menu.c()), nullptr);
    EXPECT_EQ(phone.menu.Find("Phone"), nullptr);
    // A console on a phone must not leave even an empty log file behind.
    EXPECT_TRUE(std::filesystem::is_empty(phone.dir.path));
  }
}

TEST(Console, WindowShowsEntriesInTheirColoursCollapsesRepeatsAndClears) {
  ConsoleClient c;
  Console* console = c.Add();
  auto& input = c.menu.c().Service<engine::Input>();
  {
    engine::Context::Scope scope(c.menu.c());
    // Three equal entries, a different one, then the first again: this order tells collapsing of
    // neighbours apart from removing all duplicates.
    engine::log::Warning("same");
    engine::log::Warning("same");
    engine::log::Warning("same");
    engine::log::Error("other");
    engine::log::Warning("same");
  }
  c.menu.Step(0.05f);
  EXPECT_EQ(c.gui().FindWindow(Console::kWindowId), nullptr);  // hidden until the toggle key
  // The press and the release each get a frame of their own, so the toggle key acts once and the
  // window stays open.
  input.KeyDown(engine::KeyCode::BackQuote);
  c.menu.Step(1.0f / 60);
  input.KeyUp(engine::KeyCode::BackQuote);
  c.menu.Step(1.0f / 60);
  ASSERT_TRUE(console->show);
  ASSERT_NE(c.gui().FindWindow(Console::kWindowId), nullptr);
  EXPECT_EQ(c.gui().CountLabels("same"), 4);
  const engine::RecordingGui::Item* clear = c.gui().FindButton("Clear");
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->tooltip, "Clear the contents of the console.");
  // The loop checks only items it comes across, so this flag makes sure that the toggle was there
  // at all.
  bool sawToggle = false;
  for (const auto& it : c.gui().items()) {
    if (it.kind == engine::RecordingGui::Item::Kind::Toggle && it.text == "Collapse") {
      sawToggle = true;
      EXPECT_EQ(it.tooltip, "Hide repeated messages.");
    }
    if (it.kind == engine::RecordingGui::Item::Kind::Label && it.text == "other") {
      EXPECT_EQ(it.color, engine::Color::red());
    }
  }
  EXPECT_TRUE(sawToggle);

  // The click changes the window's state through its next drawing, so two frames are run before
  // the labels are counted.
  c.gui().ClickToggle("Collapse");
  c.menu.Step(1.0f / 60);
  c.menu.Step(1.0f / 60);
  EXPECT_TRUE(console->collapse);
  // Three in a row show once; the same after a different one shows again.
  EXPECT_EQ(c.gui().CountLabels("same"), 2);

  c.gui().PressButton("Clear");
  c.menu.Step(1.0f / 60);
  // Up to two entries are accepted right after the click; the requirement is that the old messages
  // are gone from the window one frame later.
  EXPECT_TRUE(console->logs.empty() || console->logs.size() < 3);
  c.menu.Step(1.0f / 60);
  EXPECT_EQ(c.gui().CountLabels("same"), 0);
}

// ---- BugReporter ----

struct ReporterClient {
  // A menu client with the shipped developer objects, whose reporter is pointed at a port of the
  // test's choice. The nickname holds a slash on purpose, to show how it is encoded in the path
  // and left plain in the body.
  hudtest::MenuClient menu;
  devtools::BugReporter* reporter = nullptr;
  explicit ReporterClient(int port, std::vector<engine::LogType> types) {
    engine::Context::Scope scope(menu.c());
    devtools::BuildDeveloperRoots(menu.c());
    menu.c().Service<engine::room::RoomClient>().SetNickname("a/b");
    // The shipped reporter forwards nothing (no types): this test's settings go on it.
    reporter = devtools::BugReporter::Instance(&menu.c());
    reporter->logServerPort = port;
    reporter->logTypes = std::move(types);
    // A short limit, so that a server which never answers is given up within the time Drain
    // allows.
    reporter->uploadTimeoutSeconds = 1;
  }
  // Steps (with real pauses for the uploads) until none is in flight.
  bool Drain(double seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      // Uploads are followed by stepping the client, so the count is read after each step; the
      // pause that follows gives the network real time. False means that some were still in flight
      // at the deadline.
      menu.Step(1.0f / 60);
      if (reporter->uploadsInFlight() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST(BugReporter, PostsOneRequestPerChosenMessageToTheLogServer) {
  devtest::HttpSink sink;
  ReporterClient c(sink.port(), {engine::LogType::Error});
  {
    engine::Context::Scope scope(c.menu.c());
    engine::log::Error("first failure");
    // Its type is not among the chosen ones, so only two of the three lines may reach the server.
    engine::log::Info("not forwarded");
    engine::log::Error("second failure");
  }
  ASSERT_TRUE(c.Drain());
  // Drain watches only the reporter's side; the sink's own list is waited for separately, for up
  // to 3 s.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (sink.requests().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto requests = sink.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string device = devtools::PercentEncodeSegment(c.menu.c().device().deviceName());
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    // The slash of the nickname becomes %2F, which keeps device and nickname together in one path
    // segment before "/log".
    EXPECT_EQ(r.path, "/" + device + "-a%2Fb/log");
    EXPECT_EQ(r.headers.at("Content-Type"), "text/plain");
    EXPECT_EQ(r.body.rfind(std::string(60, '=') + "\n[Version:" + c.menu.config().FullVersion() + " ", 0), 0u) << r.body;
    EXPECT_NE(r.body.find(" Error a/b]\n"), std::string::npos) << r.body;
  }
  // The two requests may arrive in either order, so the bodies are sorted before each is matched
  // with its message.
  std::vector<std::string> bodies = {requests[0].body, requests[1].body};
  std::sort(bodies.begin(), bodies.end());
  EXPECT_NE(bodies[0].find("]\nfirst failure\n"), std::string::npos);
  EXPECT_NE(bodies[1].find("]\nsecond failure\n"), std::string::npos);
  EXPECT_EQ(c.reporter->LogPosition(), "http://127.0.0.1:" + std::to_string(sink.port()) + "/" + device + "-a%2Fb/log");
}

TEST(BugReporter, SurvivesARefusedServerWithoutForwardingItsOwnFailures) {
  int port = 0;
  {
    devtest::HttpSink gone;  // a port that was just free: nothing listens there now
    // The sink is destroyed at the end of this block, so the number refers to a port that refuses
    // connections.
    port = gone.port();
  }
  // Information lines are forwarded too, so a forwarded failure line would make a new upload.
  ReporterClient c(port, {engine::LogType::Error, engine::LogType::Info});
  {
    engine::Context::Scope scope(c.menu.c());
    engine::log::Error("lost");
  }
  ASSERT_TRUE(c.Drain());
  // Half a second more gives a wrongly forwarded failure line the time to start and fail an upload
  // of its own, which would raise the count to 2.
  c.menu.Step(0.5f);
  EXPECT_EQ(c.reporter->failedUploads(), 1);
  EXPECT_EQ(c.reporter->uploadsInFlight(), 0);
}

TEST(BugReporter, GivesUpOnASilentServerAndCapsUploadsInFlight) {
  devtest::HttpSink silent(true);
  ReporterClient c(silent.port(), {engine::LogType::Warning});
  // Of the five warnings, three fill the limit and the other two are dropped at once rather than
  // queued.
  c.reporter->maxUploadsInFlight = 3;
  {
    engine::Context::Scope scope(c.menu.c());
    for (int i = 0; i < 5; ++i) engine::log::Warning("w" + std::to_string(i));
  }
  EXPECT_EQ(c.reporter->uploadsInFlight(), 3);
  EXPECT_EQ(c.reporter->droppedUploads(), 2);
  ASSERT_TRUE(c.Drain(5));
  // Only uploads that were started can fail, so the two dropped ones are not in this count.
  EXPECT_EQ(c.reporter->failedUploads(), 3);
}

TEST(BugReporter, SendsNothingWithoutAServerOrChosenTypes) {
  devtest::HttpSink sink;
  // One client has a server but no chosen types, the other a chosen type but no server address;
  // either lack alone must stop the upload.
  ReporterClient none(sink.port(), {});
  ReporterClient noServer(sink.port(), {engine::LogType::Error});
  noServer.reporter->logServerIP.clear();
  {
    engine::Context::Scope scope(none.menu.c());
    engine::log::Error("x");
  }
  {
    engine::Context::Scope scope(noServer.menu.c());
    engine::log::Error("y");
  }
  EXPECT_EQ(none.reporter->uploadsInFlight(), 0);
  EXPECT_EQ(noServer.reporter->uploadsInFlight(), 0);
  none.menu.Step(0.2f);
  EXPECT_TRUE(sink.requests().empty());
}

TEST(PercentEncodeSegment, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(devtools::PercentEncodeSegment("a/b"), "a%2Fb");
  EXPECT_EQ(devtools::PercentEncodeSegment("Az09-._~"), "Az09-._~");
  // A space becomes %20 and not a plus sign, and the percent sign is escaped too, so an encoded
  // text can't be mistaken for a plain one.
  EXPECT_EQ(devtools::PercentEncodeSegment("x y%"), "x%20y%25");
  // The encoding works on UTF-8 bytes: two characters of three bytes each give six escapes.
  EXPECT_EQ(devtools::PercentEncodeSegment("玩家"), "%E7%8E%A9%E5%AE%B6");
}

// ---- DebugText ----

TEST(DebugText, ShowsTheNetworkTestConditionsBeforeTheFrameRate) {
  // The four values differ, so one shown in the wrong place would be noticed.
  hudtest::MenuClient c({"-networkTest", "-incomingLag=100", "-incomingJitter=20", "-incomingLoss=5", "-dropRate=10"});
  ASSERT_TRUE(devtools::BuildDeveloperRoots(c.c()));
  devtools::DebugText* label = devtools::DebugText::instance(&c.c());
  ASSERT_NE(label, nullptr);  // the shipped one
  engine::Text* text = label->debugText.get();
  ASSERT_NE(text, nullptr);
  c.Step(0.5f);
  EXPECT_EQ(text->text, "lag:100 jitter:20 loss:5 drop:10 fps: 60");
  auto& sim = devtools::NetworkSimSettings::Of(c.c());
  EXPECT_EQ(sim.IncomingLag(), 100);
  EXPECT_EQ(sim.IncomingJitter(), 20);
  EXPECT_EQ(sim.IncomingLossPercentage(), 5);
  // The options fill in the values without switching the simulation on.
  EXPECT_FALSE(sim.IsSimulationEnabled());
}

TEST(DebugText, ShowsOnlyTheFrameRateOtherwise) {
  hudtest::MenuClient c;
  ASSERT_TRUE(devtools::BuildDeveloperRoots(c.c()));
  devtools::DebugText* label = devtools::DebugText::instance(&c.c());
  ASSERT_NE(label, nullptr);
  c.Step(0.5f);
  // Without the network test option the label has neither the conditions nor the "fps:" prefix,
  // just the number.
  EXPECT_EQ(label->debugText->text, "60");
}

}  // namespace
