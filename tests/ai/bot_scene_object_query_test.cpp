// The nearest scene piece by attribute mask (the hostile one a bot fights or flees from) against
// a plain filter in the order the query was first written, over a seeded field of pieces: teams,
// masks, grass, pieces out of the bot's camera box, hidden, destroyed, listed twice.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include "ai/role_ai_env.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/role/role_extersion.h"
#include "tests/ai/bot_world.h"
#include "tests/world/world_fixture.h"
#include "world/poison/poison_circle.h"
#include "world/scene_objects/scene_object_base.h"

namespace {

using engine::Vector3;

world::SceneObjectBase* PlainNearest(match::Role* self, const std::vector<world::SceneObjectBase*>& pieces, int mask,
                                     bool isHostile) {
  foundation::Entity* own = self ? self->entity() : nullptr;
  world::SceneObjectBase* best = nullptr;
  float bd = std::numeric_limits<float>::infinity();
  for (world::SceneObjectBase* o : pieces) {
    if (foundation::SceneNodeExtension::IsDestroyed(o)) continue;
    foundation::Entity* e = o->entity();
    if (!e || !match::RoleExtersion::CanSee(self, e)) continue;
    Vector3 pos = o->node().position();
    if (!world::PoisonCircle::IsSafe(&self->context(), pos, false, 1) || (e->AttrMask & mask) != mask) continue;
    if (isHostile && !foundation::EntityExtersion::IsHostileBy(own, e)) continue;
    float d = Vector3::Distance(self->node().position(), pos);
    if (d < bd) bd = d, best = o;
  }
  return best;
}

TEST(BotSceneObjectQuery, NearestByMaskAnswersAsThePlainFilterOverASeededField) {
  bottest::BotWorld b;
  engine::Context::Scope scope(b.ctx());
  worldtest::AddKinds(b.ctx());
  match::Role* bot = b.Role({20, 0, 20}, 1);
  match::Role* enemy = b.Role({23, 0, 21}, 2);
  ASSERT_TRUE(bot && enemy);
  bot->entity()->SetIsDamageable(true);
  bot->entity()->SetIsGroundDamageable(true);
  b.Step(0.2f);
  ai::RoleAIEnv& env = *bot->aiEnv();

  const int kDamage = foundation::ToInt(foundation::AttrMaskEnum::CanCauseDamage);
  const int kGround = foundation::ToInt(foundation::AttrMaskEnum::CanCauseGroundDamage);
  const int masks[] = {kDamage, kGround, kDamage | kGround, 0};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> coord(0, 40);
  std::uniform_int_distribution<int> pick(0, 99);
  int found = 0, compared = 0;
  for (int round = 0; round < 12; ++round) {
    std::vector<world::SceneObjectBase*> pieces;
    for (int i = 0; i < 40; ++i) {
      const char* tpl = pick(rng) < 30 ? "T/Grass" : "T/Wall";
      engine::Node* n = b.ctx().Instantiate(tpl, {coord(rng), 0, coord(rng)});
      ASSERT_TRUE(n);
      auto* o = n->GetComponent<world::SceneObjectBase>();
      ASSERT_TRUE(o && o->entity());
      foundation::Entity* e = o->entity();
      const int m = pick(rng);
      e->AttrMask = (m < 35 ? kDamage : 0) | (m % 3 == 0 ? kGround : 0);
      e->TeamId = pick(rng) < 25 ? bot->entity()->TeamId : 7;
      pieces.push_back(o);
    }
    // The awkward ones: hidden (read as destroyed), destroyed and gone from the list, and a piece
    // on two grid cells listed twice.
    for (int i = 0; i < 4; ++i) pieces[static_cast<size_t>(pick(rng) % 40)]->node().SetActive(false);
    for (int i = 0; i < 3; ++i) {
      const size_t at = static_cast<size_t>(pick(rng)) % pieces.size();
      b.ctx().Destroy(&pieces[at]->node());
      pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(at));
    }
    pieces.push_back(pieces.front());
    for (int mask : masks)
      for (bool hostile : {true, false}) {
        world::SceneObjectBase* want = PlainNearest(bot, pieces, mask, hostile);
        EXPECT_EQ(env.NearestSceneObjectIn(pieces, mask, hostile), want) << "round " << round << " mask " << mask
                                                                          << " hostile " << hostile;
        ++compared;
        if (want) ++found;
      }
    pieces.pop_back();
    for (world::SceneObjectBase* o : pieces) b.ctx().Destroy(&o->node());
    b.Step(0.1f);
  }
  // The field must give both answers, or it shows nothing.
  EXPECT_GT(found, compared / 4);
  EXPECT_LT(found, compared);
}

}  // namespace
