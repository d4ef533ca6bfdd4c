#pragma once
// What the bots' tree tasks share: how a task reaches its role (the tree node's role, its
// perception, or the tree's "role" variable), and reading enumerations and config references
// from tree data. An enumeration number outside the known values is kept, so that the task
// reports it when it runs and gives its neutral result. A task field named `type` is spelled
// "valueType" in data, as "type" names the task's own type there.
#include <string>
#include <vector>

#include "ai/bt_variables.h"
#include "ai/role_ai_env.h"
#include "engine/bt/task.h"
#include "engine/core/object.h"
#include "foundation/config/config_asset.h"
#include "match/role/role.h"

namespace ai {

using RoleVar = engine::bt::Shared<engine::Ref<match::Role>>;

// The role on the tree's node (or none).
match::Role* NodeRole(const engine::bt::Task& t);

template <class E, size_t N>
void ReadTaskEnum(const engine::Json& f, const char* key, E& out, const engine::EnumName<E> (&names)[N],
                  engine::bt::TaskLoader& loader) {
  auto it = f.find(key);
  if (it == f.end()) return;
  if (it->is_number_integer()) {
    out = static_cast<E>(it->template get<int>());
    return;
  }
  loader.ReadEnum(f, key, out, names);
}

// A config asset by its path; none (reported) for a missing one.
template <class A>
void ReadTaskAsset(const engine::Json& f, const char* key, const A*& out, engine::bt::TaskLoader& loader) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return;
  if (!it->is_string()) {
    loader.Error(key, "expected the path of a config asset");
    return;
  }
  out = loader.context().template Service<foundation::ConfigAssets>().template Find<A>(it->template get<std::string>());
  if (!out) loader.Error(key, "no such config asset");
}

template <class A>
void ReadTaskAssetList(const engine::Json& f, const char* key, std::vector<const A*>& out, engine::bt::TaskLoader& loader) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return;
  if (!it->is_array()) {
    loader.Error(key, "expected a list of config asset paths");
    return;
  }
  out.clear();
  for (size_t i = 0; i < it->size(); ++i) {
    engine::Json one = {{"v", (*it)[i]}};
    const A* a = nullptr;
    ReadTaskAsset(one, "v", a, loader);
    if (a) out.push_back(a);
  }
}

// An attribute mask as one number or a list of numbers, joined.
void ReadMaskList(const engine::Json& f, const char* key, int& out, engine::bt::TaskLoader& loader);

// A task on a node role: its role and perception taken at set-up.
class NodeRoleTask {
 protected:
  // The tree may be built before the role wires its siblings, so both come from the node.
  void TakeRole(const engine::bt::Task& t) {
    role_ = NodeRole(t);
    env_ = t.GetComponent<RoleAIEnv>();
  }
  match::Role* role() const { return role_.get(); }
  RoleAIEnv* env() const { return env_.get(); }
  engine::Ref<match::Role> role_;
  engine::Ref<RoleAIEnv> env_;
};

// The role of a "role" field, falling back to the node's role when the field holds none.
match::Role* SharedRoleOf(const engine::bt::Task& t, const RoleVar& v);

}  // namespace ai
