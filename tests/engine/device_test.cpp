/*
 * Checks that DeviceInfo keeps one identifier of 32 lowercase hex digits per folder, and that it
 * guards its screen and density values. A fixture provides a temporary directory, and building a
 * second DeviceInfo on the same subfolder stands for the next start of the program. Rejected input
 * is noticed through the current logger's error count, which is read before the calls and compared
 * afterwards rather than assumed to start at zero.
 */
#include "engine/core/device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "engine/core/log.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

bool LooksLikeId(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "device_test_XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, so it needs the string's own
    // writable buffer, and dir_ can only be set afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error_code, a failed cleanup does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path Folder(const char* name) {
    // A folder that already exists is accepted, so a test may ask for the same name repeatedly.
    fs::path p = dir_ / name;
    fs::create_directories(p);
    return p;
  }
  int Errors() const { return CurrentLogger().Count(LogType::Error); }

  fs::path dir_;
};

TEST_F(DeviceTest, IdentifierPersistsPerFolder) {
  fs::path a = Folder("a"), b = Folder("b");
  DeviceInfo first(a.string());
  ASSERT_TRUE(LooksLikeId(first.uniqueIdentifier())) << first.uniqueIdentifier();
  DeviceInfo again(a.string());
  EXPECT_EQ(again.uniqueIdentifier(), first.uniqueIdentifier());
  DeviceInfo other(b.string());
  EXPECT_TRUE(LooksLikeId(other.uniqueIdentifier()));
  EXPECT_NE(other.uniqueIdentifier(), first.uniqueIdentifier());

  // The file holds the identifier, readable by this user only, and no temp files remain.
  std::ifstream in(a / DeviceInfo::kIdFileName);
  std::string text;
  in >> text;
  EXPECT_EQ(text, first.uniqueIdentifier());
  struct stat st;
  ASSERT_EQ(::stat((a / DeviceInfo::kIdFileName).c_str(), &st), 0);
  // The mask keeps the group and other bits: mode 0600 leaves 0, while 0644 would leave 044 and
  // fail.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(a), fs::directory_iterator()), 1);
}

TEST_F(DeviceTest, InstancesStartingTogetherAgreeOnOneIdentifier) {
  for (int round = 0; round < 10; ++round) {
    // A fresh folder each round makes the threads compete again to create the identifier.
    fs::path f = Folder(Format("r{0}", round).c_str());
    std::vector<std::string> ids(6);
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector never grows meanwhile, so no lock is
    // needed; i is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < ids.size(); ++i)
      threads.emplace_back([&, i] { ids[i] = DeviceInfo(f.string()).uniqueIdentifier(); });
    for (auto& t : threads) t.join();
    for (const auto& id : ids) EXPECT_EQ(id, ids[0]) << "round " << round;
    EXPECT_EQ(DeviceInfo(f.string()).uniqueIdentifier(), ids[0]);
  }
}

TEST_F(DeviceTest, CorruptIdentifierIsRegenerated) {
  // In order: empty, too short, uppercase digits, a last character outside hex, and two digits too
  // many.
  const char* cases[] = {"", "short", "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcdeg",
                         "0123456789abcdef0123456789abcdef00"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    fs::path f = Folder("c");
    { std::ofstream(f / DeviceInfo::kIdFileName, std::ios::trunc) << c; }
    // Every pass reuses folder "c", so the count is taken anew after the bad text has replaced the
    // identifier stored by the pass before.
    const int errors = Errors();
    DeviceInfo d(f.string());
    EXPECT_GT(Errors(), errors);
    EXPECT_TRUE(LooksLikeId(d.uniqueIdentifier()));
    DeviceInfo again(f.string());  // the new one was stored
    EXPECT_EQ(again.uniqueIdentifier(), d.uniqueIdentifier());
  }
}

TEST_F(DeviceTest, IdentifierWithoutAUsableFolderLastsForTheRun) {
  const int errors = Errors();
  DeviceInfo none("");
  EXPECT_TRUE(LooksLikeId(none.uniqueIdentifier()));
  DeviceInfo missing((dir_ / "no" / "such").string());
  EXPECT_TRUE(LooksLikeId(missing.uniqueIdentifier()));
  EXPECT_EQ(Errors(), errors + 2);
}

TEST_F(DeviceTest, FactsAndScreen) {
  DeviceInfo d(Folder("s").string());
  EXPECT_FALSE(d.deviceName().empty());
  EXPECT_EQ(d.operatingSystem().rfind("Linux ", 0), 0u) << d.operatingSystem();
  // Two spaces mean three words, the first of them "Linux".
  EXPECT_EQ(std::count(d.operatingSystem().begin(), d.operatingSystem().end(), ' '), 2);
  EXPECT_EQ(d.screenWidth(), 1280);
  EXPECT_EQ(d.screenHeight(), 720);
  EXPECT_EQ(d.dpi(), 96.0f);
  EXPECT_FALSE(d.isMobile());
  EXPECT_FALSE(d.isEditor());
  EXPECT_TRUE(d.isDesktop());

  d.SetScreenSize(1920, 1080);
  d.SetDpi(144.0f);
  // Five bad calls follow, two sizes and three densities; each must log one error and leave 1920 x
  // 1080 at 144 in place.
  const int errors = Errors();
  d.SetScreenSize(0, 1080);
  d.SetScreenSize(800, -1);
  d.SetDpi(-1.0f);
  d.SetDpi(std::nanf(""));
  d.SetDpi(INFINITY);
  EXPECT_EQ(Errors(), errors + 5);
  EXPECT_EQ(d.screenWidth(), 1920);
  EXPECT_EQ(d.screenHeight(), 1080);
  EXPECT_EQ(d.dpi(), 144.0f);
  // A platform that can not tell its density reports 0, as phones do; readers fall back.
  d.SetDpi(0.0f);
  EXPECT_EQ(Errors(), errors + 5);
  EXPECT_EQ(d.dpi(), 0.0f);

  const int infos = CurrentLogger().Count(LogType::Info);
  d.Vibrate();
  EXPECT_EQ(CurrentLogger().Count(LogType::Info), infos + 1);
}

}  // namespace
}  // namespace engine
