#include "world/poison/poison_circle.h"

#include "engine/core/context.h"

namespace world {

PoisonCircle* PoisonCircle::Instance(engine::Context* ctx) { return engine::InstanceOf<PoisonCircle>(ctx); }
void PoisonCircle::Awake() { engine::ClaimInstance(this); }
void PoisonCircle::OnDestroy() { engine::ReleaseInstance(this); }

}  // namespace world
