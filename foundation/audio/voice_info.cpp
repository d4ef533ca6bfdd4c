/*
 * Holds one voice line per relation (self, ally, enemy) and completes each with the priority and
 * channel stored on its audio event. Load reads only the sound paths; the first Get triggers Parse
 * for all three voices, and isParsed keeps later calls from repeating it.
 */
#include "foundation/audio/voice_info.h"

#include "engine/audio/audio.h"
#include "engine/core/log.h"
#include "engine/math/vector.h"

namespace foundation {

void VoiceInfo::Load(const engine::Json& f, ConfigReader& r) {
  for (const auto& [key, target] : {std::pair<const char*, Voice*>{"self", &self}, {"ally", &ally}, {"enemy", &enemy}}) {
    // A plain local for the lambda, since a structured binding cannot be captured before C++20.
    Voice* voice = target;
    r.ReadObject(f, key, [voice](const engine::Json& v, ConfigReader& rr) { rr.Read(v, "sound", voice->sound); });
  }
}

void VoiceInfo::Parse(engine::Context* ctx) const {
  // The asset is shared and read-only to its users; the user properties are a cache of the
  // audio catalogue, filled at the first lookup.
  auto* me = const_cast<VoiceInfo*>(this);
  me->isParsed = true;
  auto* audio = ctx ? ctx->FindService<engine::AudioSystem>() : nullptr;
  if (!audio) return;
  for (Voice* v : {&me->self, &me->ally, &me->enemy}) {
    // A voice without a path or a known event keeps its Priority and Channel.
    if (v->sound.empty()) continue;
    const engine::EventDescription* d = audio->GetEvent(v->sound);
    if (!d) continue;
    // Rounded rather than cut off, so 2.9999 gives 3.
    v->Priority = engine::mathf::RoundToInt(d->UserProperty("priority"));
    v->Channel = engine::mathf::RoundToInt(d->UserProperty("channel"));
  }
}

const VoiceInfo::Voice& VoiceInfo::Get(int relation, engine::Context* ctx) const {
  if (!isParsed) Parse(ctx);
  switch (relation) {
    case Enemy: return enemy;
    case Ally: return ally;
    case Self: return self;
    default:
      // An unknown relation is logged and answered with the enemy voice, so a reference can be
      // returned in every case.
      engine::log::ErrorF("Unknown RoleRelation {0}", relation);
      return enemy;
  }
}

}  // namespace foundation
