#pragma once
// One voice line of a role in three forms: as heard when the speaking role is the listener's
// own, an ally's or an enemy's. Each form's priority and channel are the audio event's own user
// properties ("priority", "channel"), read once per loaded asset.
#include <string>

#include "foundation/config/config_asset.h"

namespace foundation {

class VoiceInfo : public ConfigAsset {
 public:
  struct Voice {
    std::string sound;  // event path
    int Priority = 0;
    int Channel = 0;
  };
  // The listener relations, numbered as the roles number them (self, ally, enemy).
  enum Relation { Self = 0, Ally = 1, Enemy = 2 };

  Voice self;
  Voice ally;
  Voice enemy;
  bool isParsed = false;

  // The form for a relation; an unknown relation logs and gives the enemy form.
  const Voice& Get(int relation, engine::Context* ctx = engine::Context::Current()) const;

  void Load(const engine::Json& f, ConfigReader& r) override;

 private:
  void Parse(engine::Context* ctx) const;
};

}  // namespace foundation
