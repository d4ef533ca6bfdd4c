/*
 * Serialises a record to compact JSON text and hands it to the agent, unless a launch option turns
 * recording off.
 */
#include "foundation/contracts/agent.h"

#include "engine/core/context.h"
#include "foundation/settings/command_args.h"

namespace foundation::AgentExtension {

void AddRecord(IAgent& agent, std::string_view recordName, const nlohmann::ordered_json& value) {
  if (CommandArgs::Instance().IsTrue("noRecord")) return;
  agent.AddRecord("JxDemoTest", recordName, value.dump());
}

}  // namespace foundation::AgentExtension
