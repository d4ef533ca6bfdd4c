/*
 * Turns a JSON tree into a checked, flat list of tasks and builds each owner's instance from it.
 * Parsing reads the variables first, then the tasks depth first, giving each an offset in a block
 * whose layout serves every owner. Instantiate copies the tasks to those offsets and links parents
 * to children. With a LoadShare, a context can build on another client's asset: it shares the
 * layout, names and plain tasks, and reads the variables and context-bound tasks again. The
 * library keeps the outcome for each name, refusals included.
 */
#include "engine/bt/tree_asset.h"

#include <algorithm>
#include <filesystem>

#include "engine/bt/behaviour_tree.h"
#include "engine/bt/builtin_tasks.h"
#include "engine/core/context.h"
#include "engine/core/data_path.h"
#include "engine/core/load_share.h"

namespace engine::bt {

namespace {
// Deeper nesting than any authored tree; bounds the recursion on hostile files.
constexpr int kMaxDepth = 64;
}  // namespace

// Registering a name again replaces its earlier entry, so a later registration can take over a
// built-in name.
Registry::Registry() {
  RegisterTask<Sequence>("Sequence");
  RegisterTask<Selector>("Selector");
  RegisterTask<Parallel>("Parallel");
  RegisterTask<Repeater>("Repeater");
  RegisterTask<Inverter>("Inverter");
  RegisterTask<Wait>("Wait");
  RegisterTask<WaitForEvent>("WaitForEvent");
  RegisterTask<HasReceivedEvent>("HasReceivedEvent");
  RegisterVariable<BoolVariable>("bool");
  RegisterVariable<IntVariable>("int");
  RegisterVariable<FloatVariable>("float");
  RegisterVariable<StringVariable>("string");
  RegisterVariable<Vector3Variable>("vector3");
  RegisterVariable<NodeVariable>("node");
  // Shares its class with "node"; a variable still reports the kind word its file used, because
  // ParseVariables stores that in kind_.
  RegisterVariable<NodeVariable>("transform");
}

const Registry::TaskType* Registry::FindTask(std::string_view name) const {
  auto it = tasks_.find(name);
  return it == tasks_.end() ? nullptr : &it->second;
}

const Registry::VariableKind* Registry::FindVariable(std::string_view kind) const {
  auto it = variables_.find(kind);
  return it == variables_.end() ? nullptr : &it->second;
}

std::shared_ptr<const TreeAsset> TreeAsset::Parse(Context& ctx, const Json& tree, const std::string& file) {
  return ParseCounted(ctx, tree, file, nullptr);
}

// Two outcomes are kept apart: a null result means the tree was refused, while `errors` also
// counts bad fields that kept their defaults. A tree can therefore be returned with a count above
// zero.
std::shared_ptr<TreeAsset> TreeAsset::ParseCounted(Context& ctx, const Json& tree, const std::string& file,
                                                   int* errors) {
  Context::Scope current(ctx);  // errors go to this client's log
  LoadScope scope(ctx, file);
  const Registry& reg = ctx.Service<Registry>();
  auto asset = std::shared_ptr<TreeAsset>(new TreeAsset());
  asset->file_ = file;
  bool ok = true;
  if (!tree.is_object()) {
    scope.Error("", "expected a tree object");
    ok = false;
  } else {
    // The file's stem is the default that "name" overrides: "trees/robot.json" without a "name"
    // becomes "robot".
    asset->name_ = std::filesystem::path(file).stem().string();
    scope.Read(tree, "name", asset->name_);
    // Variables come before the tasks because a {"var": name} field is turned into a slot number
    // while its task loads, and that search sees only what is already in variables_.
    if (auto v = tree.find("variables"); v != tree.end()) ok = asset->ParseVariables(*v, reg, scope);
    auto root = tree.find("root");
    if (root == tree.end()) {
      scope.Error("root", "a tree needs a root task");
      ok = false;
    } else if (ok) {
      ok = asset->ParseTask(*root, "root", 0, reg, scope);
    }
  }
  if (errors) *errors = scope.errorCount();
  if (!ok) {
    log::ErrorF("{0}: behaviour tree refused", file);
    return nullptr;
  }
  // Needs the final block size, so it runs only after the last task has its offset.
  asset->PlaceChildLists();
  asset->protos_.reserve(asset->tasks_.size());
  for (const TaskEntry& e : asset->tasks_) asset->protos_.push_back(e.task.get());
  return asset;
}

std::shared_ptr<const TreeAsset> TreeAsset::Read(Context& ctx, std::shared_ptr<const Json> document,
                                                 const std::string& file) {
  LoadShare* share = ctx.loadShare();
  if (!share) return ParseCounted(ctx, *document, file, nullptr);
  // A document never changes once parsed, and the kept tree holds it alive: its address names the
  // tree (a file written since is another document).
  const uintptr_t at = reinterpret_cast<uintptr_t>(document.get());
  std::string key(reinterpret_cast<const char*>(&at), sizeof at);
  key += file;
  // When FromShared declines, control falls through and this context parses the document itself.
  if (std::shared_ptr<const TreeAsset> known = share->Find<TreeAsset>(key))
    if (std::shared_ptr<const TreeAsset> mine = FromShared(ctx, std::move(known), file)) return mine;
  int errors = 0;
  std::shared_ptr<TreeAsset> asset = ParseCounted(ctx, *document, file, &errors);
  // A tree with errors is read by every client, so that each reports them.
  if (asset && errors == 0) {
    // Set before the asset is shared: FromShared reads the variables through document_, and the
    // contextBound pointers of the entries point into that Json, so it must live as long as they
    // do.
    asset->document_ = std::move(document);
    share->Add<TreeAsset>(key, asset);
  }
  return asset;
}

// Returns null if this context's registry differs for any kind or type the tree uses, or if its
// variables are refused here; Read then parses in full.
std::shared_ptr<const TreeAsset> TreeAsset::FromShared(Context& ctx, std::shared_ptr<const TreeAsset> base,
                                                       const std::string& file) {
  const Registry& reg = ctx.Service<Registry>();
  for (size_t i = 0; i < base->variables_.size(); ++i) {
    const Registry::VariableKind* k = reg.FindVariable(base->variables_[i]->kind());
    if (!k || k->copy != base->variableCopies_[i]) return nullptr;
  }
  // The comparison covers the create and copy functions, size and alignment. A mismatch in size or
  // alignment would make the base's offsets wrong for the copies made here.
  for (const auto& [name, type] : base->types_) {
    const Registry::TaskType* tt = reg.FindTask(*name);
    if (!tt || !(*tt == type)) return nullptr;
  }
  Context::Scope current(ctx);
  LoadScope scope(ctx, file);
  auto asset = std::shared_ptr<TreeAsset>(new TreeAsset());
  asset->name_ = base->name_;
  asset->file_ = file;
  asset->blockSize_ = base->blockSize_;
  // The variables are read here: few, and a kind's value may be the context's.
  if (auto v = base->document_->find("variables"); v != base->document_->end())
    if (!asset->ParseVariables(*v, reg, scope)) return nullptr;
  const size_t n = base->tasks_.size();
  asset->protos_.reserve(n);
  // An entry left null marks a task taken from the base, which is what readHere reports.
  asset->owned_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const TaskEntry& e = base->tasks_[i];
    if (!e.contextBound) {
      asset->protos_.push_back(e.task.get());
      continue;
    }
    scope.SetNodePath(e.nodePath);
    std::unique_ptr<Task> task = e.type.create();
    // These point into the base's texts_, which base_ keeps alive for this asset.
    task->typeName_ = e.task->typeName_;
    task->name_ = e.task->name_;
    // Slots agree with those in the shared tasks because the variables were read from the same
    // document in the same order.
    TaskLoader loader(scope, asset->variables_);
    task->Load(*e.contextBound, loader);
    asset->protos_.push_back(task.get());
    asset->owned_[i] = std::move(task);
  }
  // Moved only now, since the loop still reads the base's entries. From here on it keeps alive the
  // shared tasks that protos_ points to.
  asset->base_ = std::move(base);
  return asset;
}

// Rounds the block up to pointer alignment once; each list is a whole number of pointers, so the
// next one stays aligned. With 8-byte pointers and a block of 100 bytes, the first list starts at
// 104; three children take it to 128, where the next list starts.
void TreeAsset::PlaceChildLists() {
  constexpr size_t kAlign = alignof(Task*);
  blockSize_ = (blockSize_ + kAlign - 1) / kAlign * kAlign;
  for (TaskEntry& e : tasks_) {
    if (!e.parent) continue;
    e.childrenAt = blockSize_;
    blockSize_ += e.children.size() * sizeof(Task*);
  }
}

// A variable's position in the array becomes its slot, so variables_ and variableCopies_ grow
// together and in file order.
bool TreeAsset::ParseVariables(const Json& list, const Registry& reg, LoadScope& scope) {
  if (!list.is_array()) {
    scope.Error("variables", "expected an array of variables");
    return false;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const Json& d = list[i];
    scope.SetNodePath("variables[" + std::to_string(i) + "]");
    if (!d.is_object()) {
      scope.Error("", "expected a variable object");
      return false;
    }
    std::string name, kind;
    scope.Read(d, "name", name);
    scope.Read(d, "type", kind);
    if (name.empty()) {
      scope.Error("name", "a variable needs a name");
      return false;
    }
    scope.SetNodePath("variables[" + std::to_string(i) + "] (" + name + ")");
    // Names must be unique because FindSlot stops at the first match, so a second variable of the
    // same name could not be referred to.
    for (auto& v : variables_)
      if (v->name() == name) {
        scope.Error("name", "variable declared twice");
        return false;
      }
    const Registry::VariableKind* k = reg.FindVariable(kind);
    if (!k) {
      scope.Error("type", "unknown variable kind '" + kind + "'");
      return false;
    }
    auto var = k->create();
    var->name_ = name;
    var->kind_ = kind;
    // A bad value does not refuse the tree at this point: the variable is still added, and later
    // slots keep their numbers.
    var->LoadValue(d, scope);
    variables_.push_back(std::move(var));
    variableCopies_.push_back(k->copy);
  }
  return true;
}

// Appends the task and then its descendants to tasks_, so a parent's index is lower than those of
// its children and the root is entry 0. A false return stops the whole parse.
bool TreeAsset::ParseTask(const Json& t, const std::string& path, int depth, const Registry& reg,
                          LoadScope& scope) {
  scope.SetNodePath(path);
  // The root has depth 0, so depth 64 still passes and 65 is refused.
  if (depth > kMaxDepth) {
    scope.Error("children", "tasks nested too deep");
    return false;
  }
  if (!t.is_object()) {
    scope.Error("", "expected a task object");
    return false;
  }
  std::string type;
  scope.Read(t, "type", type);
  const Registry::TaskType* tt = reg.FindTask(type);
  if (!tt) {
    scope.Error("type", type.empty() ? std::string("a task needs a type") : "unknown task type '" + type + "'");
    return false;
  }
  // Errors from the task's own fields then read like "root.children[1] (Wait)"; children extend
  // the plain path, without the type.
  scope.SetNodePath(path + " (" + type + ")");
  auto task = tt->create();
  // `type` is moved from here, so later code reads the word through typeName_. The deque keeps
  // that address valid as more texts are added.
  task->typeName_ = &texts_.emplace_back(std::move(type));
  if (std::string name; scope.Read(t, "name", name)) task->name_ = &texts_.emplace_back(std::move(name));
  TaskLoader loader(scope, variables_);
  task->Load(t, loader);
  // Set if Load asked the loader for its scope or context; such a task has to be loaded again by
  // each client that takes this tree from the share.
  const bool bound = loader.contextBound();
  std::string boundPath = bound ? path + " (" + *task->typeName_ + ")" : std::string();

  const Json* children = nullptr;
  if (auto c = t.find("children"); c != t.end()) {
    if (!c->is_array()) {
      scope.Error("children", "expected an array of tasks");
      return false;
    }
    children = &*c;
  }
  const size_t n = children ? children->size() : 0;
  const int max = task->maxChildren();
  // A leaf allows 0 children and a decorator needs exactly 1, so an empty Repeater is refused (0
  // is not 1) while an empty Sequence passes.
  if (n > static_cast<size_t>(max) || (max == 1 && n != 1)) {
    scope.Error("children", max == 0   ? "this task takes no children"
                            : max == 1 ? "this task takes exactly one child"
                                       : "too many children");
    return false;
  }
  // Each type is recorded once, at its first use, so FromShared compares it once however many
  // tasks have it.
  if (std::none_of(types_.begin(), types_.end(), [&](const auto& u) { return *u.first == *task->typeName_; }))
    types_.emplace_back(task->typeName_, *tt);
  const size_t index = tasks_.size();
  const bool parent = CachedCast<ParentTask>(task.get()) != nullptr;
  // Rounds up to the type's alignment: with 52 bytes used and an alignment of 8, (52 + 7) / 8 * 8
  // gives 56, and a task of 40 bytes takes the block to 96.
  const size_t offset = (blockSize_ + tt->align - 1) / tt->align * tt->align;
  blockSize_ = offset + tt->size;
  tasks_.push_back(TaskEntry{.task = std::move(task),
                             .type = *tt,
                             .offset = offset,
                             .children = {},
                             .parent = parent,
                             .childrenAt = 0,
                             .contextBound = bound ? &t : nullptr,
                             .nodePath = std::move(boundPath)});
  for (size_t i = 0; i < n; ++i) {
    const size_t childIndex = tasks_.size();
    if (!ParseTask((*children)[i], path + ".children[" + std::to_string(i) + "]", depth + 1, reg, scope))
      return false;
    // The entry is looked up by index again because the recursive call may have grown tasks_ and
    // moved its entries. For a root whose first child has one child of its own, the root's list
    // becomes 1, 3.
    tasks_[index].children.push_back(childIndex);
  }
  return true;
}

// The tasks keep a pointer to `variables` itself, so that vector must stay at its address while
// they live. Its order matches the slots stored in their Shared fields.
void TreeAsset::Instantiate(BehaviourTree& owner, std::unique_ptr<std::byte[]>& block, std::vector<TaskInBlock>& tasks,
                            std::vector<std::unique_ptr<Variable>>& variables) const {
  variables.clear();
  variables.reserve(variables_.size());
  for (size_t i = 0; i < variables_.size(); ++i) variables.push_back(variableCopies_[i](*variables_[i]));
  const std::vector<TaskEntry>& entries = this->entries();
  // Old tasks are destroyed before block.reset frees the memory they stand in.
  tasks.clear();
  tasks.reserve(entries.size());
  // One allocation for the whole tree instead of one per task: a robot's tree has some seventy.
  block.reset(new std::byte[blockSize_]);
  for (size_t i = 0; i < entries.size(); ++i) {
    const TaskEntry& e = entries[i];
    TaskInBlock t(e.type.copy(*protos_[i], block.get() + e.offset));
    t->tree_ = &owner;
    t->variables_ = &variables;
    // Run state is set afresh rather than taken from the copied task, so an instance starts
    // neither running nor listening.
    t->status_ = Status::Inactive;
    t->running_ = false;
    t->listening_ = false;
    tasks.push_back(std::move(t));
  }
  // A second pass, because children come after their parent in the list and have no address until
  // all copies are made.
  for (size_t i = 0; i < entries.size(); ++i) {
    const TaskEntry& e = entries[i];
    if (!e.parent) continue;
    Task** list = reinterpret_cast<Task**>(block.get() + e.childrenAt);
    for (size_t k = 0; k < e.children.size(); ++k) list[k] = tasks[e.children[k]].get();
    // The cast relies on e.parent, which was set from a ParentTask check when the file was parsed.
    static_cast<ParentTask*>(tasks[i].get())->children_ = std::span<Task* const>(list, e.children.size());
  }
}

// The cached answer may be null, so a failed name is not tried again unless Add replaces it.
std::shared_ptr<const TreeAsset> TreeLibrary::Find(std::string_view name) {
  if (auto it = trees_.find(name); it != trees_.end()) return it->second;
  Context::Scope current(ctx_);
  std::shared_ptr<const TreeAsset> asset;
  // Names are relative paths under the folder: no absolute paths, no way up.
  std::string rel(name);
  rel += ".json";
  // The empty name is tested on its own because rel is already ".json" by then. A name such as
  // "npc/guard" becomes "npc/guard.json" under the folder.
  if (name.empty() || !IsRelativeDataPath(rel)) {
    log::ErrorF("Refused behaviour tree name '{0}'", std::string(name));
  } else if (folder_.empty()) {
    log::ErrorF("Unknown behaviour tree '{0}' (no tree folder set)", std::string(name));
  } else {
    const std::string file = JoinDataPath(folder_, rel);
    if (std::shared_ptr<const Json> j = ReadJsonDocument(ctx_, file)) asset = TreeAsset::Read(ctx_, std::move(j), file);
  }
  trees_.emplace(std::string(name), asset);
  return asset;
}

// Replaces what the name held before, even with null when the new tree is refused; owners that
// hold the earlier asset keep it. The name also stands in for the file in error messages.
std::shared_ptr<const TreeAsset> TreeLibrary::Add(const std::string& name, const Json& tree) {
  auto asset = TreeAsset::Parse(ctx_, tree, name);
  trees_[name] = asset;
  return asset;
}

}  // namespace engine::bt
