#pragma once

namespace engine {

// Sets the process allocator's policy (where the build links one that has a policy to set).
// Every context calls it; calls after the first change nothing.
void SettleAllocator();

}  // namespace engine
