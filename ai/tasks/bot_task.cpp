/*
 * Finds the role a task acts on and folds mask data into one integer, reporting malformed entries
 * to the loader instead of stopping.
 */
#include "ai/tasks/bot_task.h"

namespace ai {

match::Role* NodeRole(const engine::bt::Task& t) { return t.GetComponent<match::Role>(); }

match::Role* SharedRoleOf(const engine::bt::Task& t, const RoleVar& v) {
  if (match::Role* r = t.Get(v).get()) return r;
  // A bound variable that holds no role stays none; only an unbound one falls back to the node's
  // role.
  return v.bound() ? nullptr : NodeRole(t);
}

void ReadMaskList(const engine::Json& f, const char* key, int& out, engine::bt::TaskLoader& loader) {
  auto it = f.find(key);
  if (it == f.end()) return;
  if (it->is_number_integer()) {
    out = it->get<int>();
    return;
  }
  if (!it->is_array()) {
    loader.Error(key, "expected a mask or a list of masks");
    return;
  }
  int m = 0;
  for (const auto& v : *it)
    if (v.is_number_integer()) m |= v.get<int>();
    else loader.Error(key, "expected numbers");
  out = m;
}

}  // namespace ai
