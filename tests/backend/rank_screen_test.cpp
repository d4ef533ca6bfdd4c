// The rank board against the in-process gate: switching rankings, the 20 s cache, late replies,
// the own row and the stage-time record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/audio/music_player.h"
#include "server/gate/gate_store.h"
#include "tests/backend/screen_fixture.h"

namespace {

using agenttest::Client;
using backend::Agent;
namespace names = backend::screen_names;

class RankScreenTest : public agenttest::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // Accounts with statistics: wins a 3, c 2, b 1; player kills b 10, c 5, a 3.
    Client& s = NewClient("seeder");
    struct Battle {
      bool win;
      int kills;
    };
    const std::pair<const char*, std::vector<Battle>> players[] = {
        {"user_a", {{true, 1}, {true, 1}, {true, 1}}},
        {"user_b", {{true, 10}}},
        {"user_c", {{true, 2}, {true, 3}, {false, 0}}},
    };
    for (const auto& player : players) {
      const char* name = player.first;
      const std::vector<Battle>& battles = player.second;
      ASSERT_EQ(RegisterName(s, name, "pw"), 0);
      // Straight into the store: the gate takes results only of matches it started.
      gate::GateStore store;
      ASSERT_TRUE(store.Open(settings_.databasePath));
      auto account = store.FindByName(name);
      ASSERT_TRUE(account);
      for (const Battle& b : battles) ASSERT_TRUE(store.AddBattle(account->id, b.win, 0, b.kills));
    }
    RemoveClient(s);

    viewer_ = &NewClient("viewer");
    RegisterAndLogin(*viewer_, "viewer", "pw");
    SetUpScreens(*viewer_);
    viewer_->In([&] {
      // The application's music player, as the login scene brings it.
      engine::Node* n = viewer_->c().CreateNode("MusicPlayer");
      n->SetActive(false);
      auto& music = n->AddComponent<foundation::MusicPlayer>();
      music.slots.push_back({"Menu", foundation::MusicType::Main, {"event:/MUS/Main"}});
      n->SetActive(true);
    });
    viewer_->In([&] { ASSERT_TRUE(viewer_->c().scenes().LoadScene("Rank")); });
    rank_ = Find<backend::Rank>(*viewer_, names::kRankCanvas);
    ASSERT_NE(rank_, nullptr);
  }

  std::vector<std::string> Shown() {
    std::vector<std::string> out;
    for (auto* row : rank_->rankList->Rows()) out.push_back(row->usernameText->text);
    return out;
  }
  engine::Image& ButtonImage(const char* path) {
    return *static_cast<engine::Image*>(Find<engine::Button>(*viewer_, path)->targetGraphic());
  }
  void Press(const char* path) {
    viewer_->In([&] { Find<engine::Button>(*viewer_, path)->Press(); });
  }
  bool Cached(Agent::RankType t) { return rank_->caches().count(t) > 0; }
  double NextQuery(Agent::RankType t) { return rank_->caches().at(t).nextQueryTime; }
  double Now() { return viewer_->c().time().time; }

  const std::vector<std::string> wins_{"user_a", "user_c", "user_b", "viewer"};
  const std::vector<std::string> kills_{"user_b", "user_c", "user_a", "viewer"};
  Client* viewer_ = nullptr;
  backend::Rank* rank_ = nullptr;
};

TEST_F(RankScreenTest, rank_OpensOnTheWinsRankingWithTheOwnRow) {
  ASSERT_TRUE(StepUntil([&] { return Shown() == wins_; }));
  EXPECT_EQ(ButtonImage(names::kWinButton).color, rank_->buttonActiveColor);
  EXPECT_EQ(ButtonImage(names::kKillButton).color, rank_->buttonDeactiveColor);
  auto* mine = Find<backend::RankListItem>(*viewer_, names::kMyStats);
  EXPECT_EQ(mine->usernameText->text, "我的战绩");
  EXPECT_EQ(viewer_->agent->UserRecord()->username(), "viewer");
  // A row shows rounds, wins and player kills.
  auto rows = rank_->rankList->Rows();
  EXPECT_EQ(rows[1]->totalCountText->text, "3");
  EXPECT_EQ(rows[1]->winCountText->text, "2");
  EXPECT_EQ(rows[1]->killCountText->text, "5");
  // The board plays the menu music.
  auto* music = foundation::MusicPlayer::Instance(&viewer_->c());
  ASSERT_NE(music, nullptr);
  EXPECT_TRUE(music->IsPlaying());
  EXPECT_EQ(music->CurrentMusic(), foundation::MusicType::Main);
}

TEST_F(RankScreenTest, rank_SwitchingUsesTheCacheForTwentySeconds) {
  ASSERT_TRUE(StepUntil([&] { return Shown() == wins_; }));
  const double winsUntil = NextQuery(Agent::RankType::Win);
  Press(names::kKillButton);
  EXPECT_EQ(ButtonImage(names::kKillButton).color, rank_->buttonActiveColor);
  EXPECT_EQ(ButtonImage(names::kWinButton).color, rank_->buttonDeactiveColor);
  ASSERT_TRUE(StepUntil([&] { return Shown() == kills_; }));

  // Within 20 s: at once from the cache, nothing asked.
  server_.SetSilentTag(Protocol::GetRankList::Tag, true);
  Press(names::kWinButton);
  EXPECT_EQ(Shown(), wins_);
  EXPECT_EQ(NextQuery(Agent::RankType::Win), winsUntil);

  // Later: asked again; without an answer the list keeps what it showed.
  StepFor(20.2);
  Press(names::kKillButton);
  StepFor(0.5);
  EXPECT_EQ(Shown(), wins_);
  server_.SetSilentTag(Protocol::GetRankList::Tag, false);
  Press(names::kWinButton);
  ASSERT_TRUE(StepUntil([&] { return NextQuery(Agent::RankType::Win) > winsUntil; }));
  EXPECT_GT(NextQuery(Agent::RankType::Win), Now() + 19);
  EXPECT_EQ(Shown(), wins_);
}

TEST_F(RankScreenTest, rank_LateReplyOfAnotherRankingIsCachedNotShown) {
  ASSERT_TRUE(StepUntil([&] { return Shown() == wins_; }));
  StepFor(20.2);  // both rankings stale
  Press(names::kWinButton);
  ASSERT_TRUE(StepUntil([&] { return NextQuery(Agent::RankType::Win) > Now(); }));
  // The kills request goes out, then the player goes back to the (cached) wins at once.
  Press(names::kKillButton);
  Press(names::kWinButton);
  EXPECT_EQ(Shown(), wins_);
  ASSERT_TRUE(StepUntil([&] { return Cached(Agent::RankType::KillPlayer); }));
  StepFor(0.2);
  EXPECT_EQ(Shown(), wins_);
  EXPECT_EQ(rank_->caches().at(Agent::RankType::KillPlayer).users.front().username(), "user_b");
  EXPECT_EQ(ButtonImage(names::kWinButton).color, rank_->buttonActiveColor);

  // Switching to the kills now shows them from the cache.
  Press(names::kKillButton);
  EXPECT_EQ(Shown(), kills_);
}

TEST_F(RankScreenTest, rank_LeavingRecordsWholeSecondsAndLateRepliesChangeNothing) {
  ASSERT_TRUE(StepUntil([&] { return Shown() == wins_; }));
  const double start = rank_->stageStartTime();
  while (Now() - start < 12.8) StepAll(0.02f);
  ASSERT_LT(Now() - start, 12.9);
  Press(names::kKillButton);  // a request goes out...
  Press(names::kBackButton);  // ...and the board is left before its reply
  ASSERT_TRUE(StepUntil([&] { return viewer_->c().FindNode(names::kRankCanvas) == nullptr; }));
  ASSERT_TRUE(StepUntil([&] {
    engine::Scene* s = viewer_->c().scenes().activeScene();
    return s && s->path() == "MainUI";
  }));
  StepFor(0.5);

  std::vector<SprotoType::Record> records;
  bool done = false;
  viewer_->In([&] {
    viewer_->agent->GetRecord(5, [&](const SprotoType::GetRecord::response& r) {
      records = r.records();
      done = true;
    });
  });
  ASSERT_TRUE(StepUntil([&] { return done; }));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().key(), "EndRankRecord");  // newest first
  auto j = nlohmann::json::parse(records.front().value());
  EXPECT_EQ(j["username"], "viewer");
  EXPECT_EQ(j["stageTime"].get<double>(), 12);
}

}  // namespace
