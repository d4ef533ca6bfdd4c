#pragma once
// Scene files built from their prepared form: a tree read once (its nodes' own fields parsed and
// checked, component types and layers named, component fields pointing into the JSON), which
// belongs to no context, so the clients of one process that share their loading read it once and
// each builds its own nodes from it. Templates are prepared the same way (BuildTemplateTree).
#include <memory>
#include <vector>

#include "engine/core/loader.h"

namespace engine {

// Every node of the array `nodes` as a root of the active scene, from the array's prepared form:
// made once per document for all the clients sharing their loading when `document` (the parsed
// file `nodes` lies in) is given, else for this call. Gives the roots built: the same nodes, fields
// and reports as BuildNodeTree on each element in turn.
std::vector<Node*> BuildNodeTrees(const std::shared_ptr<const Json>& document, const Json& nodes, LoadScope& scope);

}  // namespace engine
