#pragma once
// Scenes by path. A scene comes from a builder registered in code or from a JSON node-tree file
// "<scene folder>/<path>.json". Loading whole destroys every node not kept across loads.
// Build order (so every client builds a level identically): the whole tree is created first,
// depth first, children in file order; then Awake and OnEnable run per node in that same
// pre-order, components in declaration order; Start runs at the start of the next frame.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/event.h"
#include "engine/core/loader.h"

namespace engine {

class Context;
class Node;

enum class LoadSceneMode { Single, Additive };

class Scene {
 public:
  const std::string& path() const { return path_; }
  std::string name() const;
  bool isLoaded() const { return loaded_; }
  int handle() const { return handle_; }
  std::vector<Node*> GetRootNodes() const;
  size_t rootCount() const { return roots_.size() - holes_; }

 private:
  friend class Context;
  friend class SceneManager;
  friend class Node;
  void AddRoot(std::unique_ptr<Node> n);
  // Null when n is not one of its roots.
  std::unique_ptr<Node> TakeRoot(Node* n);
  void PackRoots();

  std::string path_;
  int handle_ = 0;
  bool loaded_ = false;
  // In order. A root that leaves leaves a hole (null) until the holes are half the list, so a
  // pooled node leaving a long root list costs the same wherever it stands; never one at the end.
  std::vector<std::unique_ptr<Node>> roots_;
  size_t holes_ = 0;
};

class AsyncOperation {
 public:
  float progress() const { return progress_; }
  bool isDone() const { return done_; }
  bool failed() const { return failed_; }
  Event<AsyncOperation&> completed;

 private:
  friend class SceneManager;
  float progress_ = 0;
  bool done_ = false;
  bool failed_ = false;
};

class SceneManager {
 public:
  using Builder = std::function<void(Context&, Scene&)>;

  explicit SceneManager(Context& ctx);
  ~SceneManager();

  void Register(std::string path, Builder builder);
  void SetSceneFolder(std::string folder) { folder_ = std::move(folder); }
  bool Exists(const std::string& path) const;

  // Loads over the next frames (file read, then build); progress 0..1; done raises sceneLoaded.
  // A second request while one is loading is queued behind it; the caller decides whether to ask.
  std::shared_ptr<AsyncOperation> LoadSceneAsync(const std::string& path, LoadSceneMode mode = LoadSceneMode::Single);
  // Loads at once. False (with an error) when the scene does not exist or fails to build.
  bool LoadScene(const std::string& path, LoadSceneMode mode = LoadSceneMode::Single);
  bool UnloadScene(const std::string& path);
  // Builds the nodes of the scene file of `path` into the active scene, as a file scene is
  // built; for code-built scenes that also keep part of themselves in a file. False when there
  // is no such file (silently) or it is malformed (logged).
  bool BuildSceneFileNodes(const std::string& path);
  bool isLoading() const { return !pending_.empty(); }

  Scene* activeScene() const { return active_; }
  void SetActiveScene(Scene* s);
  Scene* GetSceneByPath(const std::string& path) const;
  int sceneCount() const { return static_cast<int>(scenes_.size()); }
  Scene* GetSceneAt(int i) const { return scenes_[static_cast<size_t>(i)].get(); }
  // The scene of nodes kept across loads.
  Scene& keptScene() { return *kept_; }

  Event<Scene&, LoadSceneMode> sceneLoaded;
  Event<Scene&> sceneUnloaded;

  // Called by the context once a frame.
  void Advance();
  // Creates an empty scene (used at start-up and by tests).
  Scene& CreateScene(const std::string& path);
  void DestroyAll();

 private:
  struct Pending {
    std::string path;
    LoadSceneMode mode;
    std::shared_ptr<AsyncOperation> op;
    int stage = 0;
  };
  bool Build(const std::string& path, LoadSceneMode mode);
  std::string SceneFile(const std::string& path) const;
  void BuildNodes(const Json& tree, const std::string& file);
  void UnloadScene(Scene& s);

  Context& ctx_;
  std::string folder_;
  std::map<std::string, Builder> builders_;
  std::vector<std::unique_ptr<Scene>> scenes_;
  std::unique_ptr<Scene> kept_;
  Scene* active_ = nullptr;
  std::vector<Pending> pending_;
  int nextHandle_ = 1;
};

}  // namespace engine
