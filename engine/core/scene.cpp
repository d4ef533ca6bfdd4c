/*
 * Keeps the scenes of one context: it creates them, fills them from a builder or a JSON file, and
 * destroys their nodes again. LoadScene and LoadSceneAsync both end in Build, either at once or
 * through the pending_ queue, which Advance works off from the front. Build makes the new scene
 * active before filling it, because BuildNodes is given no scene to build into. A scene owns its
 * root nodes, and roots_, holes_ and the nodes' rootIndex_ have to change together.
 */
#include "engine/core/scene.h"

#include <algorithm>
#include <filesystem>

#include "engine/core/context.h"
#include "engine/core/data_path.h"
#include "engine/core/load_share.h"
#include "engine/core/prepared_tree.h"

namespace engine {

std::string Scene::name() const {
  size_t slash = path_.rfind('/');
  std::string n = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) n.resize(n.size() - 5);
  return n;
}

std::vector<Node*> Scene::GetRootNodes() const {
  std::vector<Node*> out;
  for (auto& r : roots_)
    if (r && !r->destroyRequested()) out.push_back(r.get());
  return out;
}

void Scene::AddRoot(std::unique_ptr<Node> n) {
  n->rootIndex_ = static_cast<uint32_t>(roots_.size());
  roots_.push_back(std::move(n));
}

std::unique_ptr<Node> Scene::TakeRoot(Node* n) {
  size_t i = n->rootIndex_;
  // rootIndex_ does not tell which scene the slot belongs to, so it is checked first; a mismatch
  // falls back to a search, and a node not found gives null.
  if (i >= roots_.size() || roots_[i].get() != n) {
    auto it = std::find_if(roots_.begin(), roots_.end(), [n](const auto& p) { return p.get() == n; });
    if (it == roots_.end()) return nullptr;
    i = static_cast<size_t>(it - roots_.begin());
  }
  std::unique_ptr<Node> self = std::move(roots_[i]);
  ++holes_;
  // Holes at the end go at once, so the last entry is a live root, which UnloadScene counts on.
  // From A, hole, C, taking C drops two entries and leaves holes_ at 0.
  while (!roots_.empty() && !roots_.back()) {
    roots_.pop_back();
    --holes_;
  }
  // With 40 slots the 21st hole packs the list (42 > 40); up to 16 holes are left alone whatever
  // its length.
  if (holes_ > 16 && holes_ * 2 > roots_.size()) PackRoots();
  return self;
}

void Scene::PackRoots() {
  std::erase_if(roots_, [](const auto& p) { return !p; });
  holes_ = 0;
  for (size_t i = 0; i < roots_.size(); ++i) roots_[i]->rootIndex_ = static_cast<uint32_t>(i);
}

SceneManager::SceneManager(Context& ctx) : ctx_(ctx) {
  // The kept scene stays out of scenes_, so a Single load, which empties that list, leaves its
  // nodes alone. It takes handle 1 and the first ordinary scene handle 2.
  kept_ = std::make_unique<Scene>();
  kept_->path_ = "DontDestroyOnLoad";
  kept_->loaded_ = true;
  kept_->handle_ = nextHandle_++;
  CreateScene("");
}

SceneManager::~SceneManager() = default;

Scene& SceneManager::CreateScene(const std::string& path) {
  auto s = std::make_unique<Scene>();
  s->path_ = path;
  s->handle_ = nextHandle_++;
  s->loaded_ = true;
  Scene& ref = *s;
  scenes_.push_back(std::move(s));
  if (!active_) active_ = &ref;
  return ref;
}

void SceneManager::Register(std::string path, Builder builder) { builders_[std::move(path)] = std::move(builder); }

bool SceneManager::Exists(const std::string& path) const {
  if (builders_.count(path)) return true;
  return !folder_.empty() && std::filesystem::exists(SceneFile(path));
}

void SceneManager::SetActiveScene(Scene* s) {
  if (s) active_ = s;
}

Scene* SceneManager::GetSceneByPath(const std::string& path) const {
  for (auto& s : scenes_)
    if (s->path_ == path) return s.get();
  return nullptr;
}

std::shared_ptr<AsyncOperation> SceneManager::LoadSceneAsync(const std::string& path, LoadSceneMode mode) {
  auto op = std::make_shared<AsyncOperation>();
  if (!Exists(path)) {
    log::ErrorF("Scene {0} not found", path);
    op->failed_ = true;
    op->done_ = true;
    return op;
  }
  pending_.push_back({path, mode, op, 0});
  return op;
}

bool SceneManager::LoadScene(const std::string& path, LoadSceneMode mode) {
  if (!Exists(path)) {
    log::ErrorF("Scene {0} not found", path);
    return false;
  }
  // True then means queued, not built. Stage 1 skips the step that reports 0.9, so Advance builds
  // the scene as soon as it reaches the front.
  if (ctx_.stepping_ || ctx_.callDepth_ > 0) {
    // Inside a frame the current callers still run: the load completes at the next frame.
    pending_.push_back({path, mode, std::make_shared<AsyncOperation>(), 1});
    return true;
  }
  return Build(path, mode);
}

// An asynchronous load takes two calls at the front, one to report progress and one to build, so
// two queued loads take four.
void SceneManager::Advance() {
  if (pending_.empty()) return;
  Pending& p = pending_.front();
  if (p.stage == 0) {
    p.stage = 1;
    p.op->progress_ = 0.9f;
    return;
  }
  // Taken out of the queue before Build, since builders and listeners can queue further loads, and
  // a growing pending_ would leave p dangling.
  Pending done = std::move(pending_.front());
  pending_.erase(pending_.begin());
  bool ok = Build(done.path, done.mode);
  done.op->progress_ = 1.0f;
  done.op->done_ = true;
  done.op->failed_ = !ok;
  done.op->completed.Raise(*done.op);
}

void SceneManager::UnloadScene(Scene& s) {
  // The last root is read anew on each turn; the loop ends because DestroyNodeNow is expected to
  // take the node out of roots_.
  while (!s.roots_.empty()) {
    Node* r = s.roots_.back().get();
    ctx_.DestroyNodeNow(r);
  }
  s.loaded_ = false;
  sceneUnloaded.Raise(s);
}

bool SceneManager::UnloadScene(const std::string& path) {
  auto it = std::find_if(scenes_.begin(), scenes_.end(), [&](const auto& s) { return s->path_ == path; });
  if (it == scenes_.end()) return false;
  // The scene leaves the list before its nodes go, so code run by the teardown no longer finds it
  // by path. If it was the last one, there is no active scene until CreateScene below.
  std::unique_ptr<Scene> s = std::move(*it);
  scenes_.erase(it);
  if (active_ == s.get()) active_ = scenes_.empty() ? nullptr : scenes_.front().get();
  UnloadScene(*s);
  if (!active_) CreateScene("");
  return true;
}

std::string SceneManager::SceneFile(const std::string& path) const {
  // Scene paths are the game's own (never a designer's name): absolute ones stand alone.
  if (!path.empty() && path.front() == '/') return path + ".json";
  return JoinDataPath(folder_, path + ".json");
}

void SceneManager::BuildNodes(const Json& tree, const std::string& file) {
  LoadScope scope(ctx_, file);
  const Json* nodes = tree.is_array() ? &tree : (tree.contains("nodes") ? &tree["nodes"] : nullptr);
  if (!nodes || !nodes->is_array()) {
    scope.Error("nodes", "a scene file holds an array of nodes");
    return;
  }
  // The clients sharing their loading share the file's prepared form, kept with its document
  // (the very one `tree` is: a file written since is prepared for this build alone).
  std::shared_ptr<const Json> document;
  if (ctx_.loadShare()) {
    document = ReadJsonDocument(ctx_, file);
    if (document.get() != &tree) document.reset();
  }
  ++ctx_.building_;
  std::vector<Node*> roots = BuildNodeTrees(document, *nodes, scope);
  scope.ResolveReferences();
  --ctx_.building_;
  for (Node* r : roots) ctx_.ActivateTree(*r);
}

bool SceneManager::BuildSceneFileNodes(const std::string& path) {
  if (folder_.empty()) return false;
  const std::string file = SceneFile(path);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return false;
  std::shared_ptr<const Json> tree = ReadJsonDocument(ctx_, file);
  if (!tree) return false;
  CallGuard guard(ctx_);
  BuildNodes(*tree, file);
  return true;
}

bool SceneManager::Build(const std::string& path, LoadSceneMode mode) {
  CallGuard guard(ctx_);
  std::shared_ptr<const Json> tree;
  bool fromFile = !builders_.count(path);
  std::string file;
  // The file is read before anything is unloaded, so one that cannot be read leaves the current
  // scenes as they were.
  if (fromFile) {
    file = SceneFile(path);
    tree = ReadJsonDocument(ctx_, file);
    if (!tree) return false;
  }
  if (mode == LoadSceneMode::Single) {
    std::vector<std::unique_ptr<Scene>> old;
    // Emptied first, so a sceneUnloaded listener that creates a scene changes scenes_ and not the
    // list being walked.
    old.swap(scenes_);
    active_ = nullptr;
    for (auto& s : old) UnloadScene(*s);
  }
  Scene& scene = CreateScene(path);
  Scene* prevActive = active_;
  active_ = &scene;
  if (fromFile) {
    BuildNodes(*tree, file);
  } else {
    builders_[path](ctx_, scene);
  }
  // An additive load hands the active role back before sceneLoaded is raised; a Single load ends
  // with the new scene active even if its builder chose another.
  if (mode == LoadSceneMode::Additive && prevActive) active_ = prevActive;
  if (mode == LoadSceneMode::Single) active_ = &scene;
  sceneLoaded.Raise(scene, mode);
  return true;
}

void SceneManager::DestroyAll() {
  pending_.clear();
  for (auto& s : scenes_) UnloadScene(*s);
  UnloadScene(*kept_);
  scenes_.clear();
  active_ = nullptr;
}

}  // namespace engine
