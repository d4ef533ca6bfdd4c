#pragma once
// A whole match on the whole-match world, from the match scene to its end, on the short match's
// designer data (tests/support/short_match.json: a short waiting counter and count-down, a poison
// circle of three short stages that ends in a dot with a slow poison, so roles that do not move
// all die in the poison after the circle has closed and the teams rank by the order in which it
// reached them). Every client records what all of them must see alike (the roster, every health
// change and death in the master's order, the winner and the ranks, in the texts of its
// `[session]` lines) and its world at two points.
//
//   ShortMatch m({.clients = 8, .seed = 3});
//   ASSERT_TRUE(m.Run());
//   EXPECT_EQ(m.Outcome(1), m.Outcome(0));
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/match_world.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

class ShortMatch {
 public:
  struct Options {
    int clients = 8;  // the data's room holds 8
    uint64_t seed = 1;
    int lagMs = 0;
    int jitterMs = 0;
    int lossPercent = 0;
    float maxSeconds = 90;  // of game time from the match scene's load
    bool recordFrames = false;  // MatchWorld's frame sizes, for measuring a bare relay
    bool shippedCircle = false;  // the shipped poison circle instead of the short one
    bool shareLoading = true;    // MatchWorld's: the clients share what they load alike
    std::function<void(ShortMatch&)> everyFrame;  // after each lockstep frame of Run
    // WorldAtStart and WorldAtEnd: off where only the match's own cost is wanted (a bench).
    bool describeWorlds = true;
    bool transcribeRpcs = true;  // MatchWorld's
  };
  explicit ShortMatch(Options options);
  ~ShortMatch();
  ShortMatch(const ShortMatch&) = delete;
  ShortMatch& operator=(const ShortMatch&) = delete;

  MatchWorld& world() { return *world_; }
  int size() const { return world_->size(); }

  // Every client enters the match scene; steps until every client has raised GameEnded, then
  // one more second. False when `maxSeconds` passed first.
  bool Run();
  // Game seconds from the match scene's load to the last client's GameEnded.
  float matchSeconds() const { return matchSeconds_; }

  // Lines every client must have alike, up to its GameEnded: "roster: ...", "hp ID VALUE",
  // "death: ID NAME killed by ...", "match ended: ...", "ranks: TEAM:RANK ...".
  const std::vector<std::string>& Outcome(int i) const;
  // Client i's own line "result: rank R of TEAMS, kills K" (empty before its end).
  const std::string& Result(int i) const;
  // Client i's world half a second after its circle began (nobody hurt yet), and at its
  // GameEnded: registry objects and ids, the circle, the living roles. Empty without
  // `describeWorlds`.
  const std::string& WorldAtStart(int i) const;
  const std::string& WorldAtEnd(int i) const;
  // How often client i raised GameEnded.
  int Ended(int i) const;
  // Errors client i logged, but the audio catalogue's (which the shipped level's sounds may miss).
  const std::vector<std::string>& Errors(int i) const;

  // Client i's world as text, now.
  std::string WorldText(int i);

 private:
  struct Seen;
  void Watch(int i);
  void Line(int i, std::string line);
  Seen& seen(int i) const { return *seen_.at(static_cast<size_t>(i)); }

  Options options_;
  std::vector<std::unique_ptr<Seen>> seen_;  // before the world: its clients write into it until they go
  TempDir data_{"mc-short-match"};             // likewise: the clients read their scenes from it
  float matchSeconds_ = 0;
  std::unique_ptr<MatchWorld> world_;
};

}  // namespace testsupport
