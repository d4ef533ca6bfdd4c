#pragma once
// Object pool: one per context (ctx.Service<Pool>()), one pool per template of ctx.templates().
//
// Spawn hands out an inactive pooled node (or instantiates a new one) and places it (parent,
// position, rotation, the template's root scale) before it is enabled, so OnEnable already
// sees its final pose. Despawn runs the pool callbacks, disables the node (its routines stop),
// cancels every delayed call of its components and keeps it under the pool's hidden root.
// A delayed despawn is dropped when the node is despawned (or respawned) before it is due.
//
// The hidden root lives in the active scene: a whole-scene load clears the pool with the scene
// (the pool notices and starts afresh). A spawned node without a parent becomes a root of the
// scene that holds the pool.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/context.h"

namespace engine {

// Optional interface of components on pooled nodes.
class IPoolable {
 public:
  IPoolable();
  IPoolable(const IPoolable&);
  IPoolable& operator=(const IPoolable&) = default;
  virtual ~IPoolable();
  // How many exist in the process: with none, a spawn or despawn need not look for them.
  static int liveCount();
  // After the node was placed and enabled.
  virtual void OnSpawned() {}
  // While the node is still enabled, just before it goes back.
  virtual void OnDespawned() {}
};

class Pool : public System {
 public:
  explicit Pool(Context& ctx);
  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void OnPostUpdate() override;

  // Null (with an error) for an unknown template.
  Node* Spawn(std::string_view templateName, Vector3 position = {}, Quaternion rotation = {}, Node* parent = nullptr);
  // False when the node is not a spawned node of the pool (already back, destroyed, none).
  // A node that the pool never made is taken in by the pool of the template it was instantiated
  // from, or of a pooled template that bears its name; any other is deactivated with a warning.
  bool Despawn(Node* node);
  // After `delay` game seconds (at once for 0 or less); replaces a pending delayed despawn.
  bool Despawn(Node* node, float delay);
  bool IsDespawnPending(const Node* node) const;

  // Instantiates inactive nodes until `count` are available; gives the number made.
  int Prewarm(std::string_view templateName, int count);
  // Drops (destroys) the available nodes of a template, or of all templates with "".
  void Trim(std::string_view templateName = {});

  int SpawnedCount(std::string_view templateName) const;
  int AvailableCount(std::string_view templateName) const;
  bool IsSpawned(const Node* node) const;
  // The template a node of the pool came from ("" for none).
  std::string TemplateOf(const Node* node) const;

  // The root rotation and scale that a template gives its node ([0,0,0] and [1,1,1] when it
  // names none); callers that spawn "with the template's own rotation" read it here.
  Quaternion TemplateRotation(std::string_view templateName) const;
  Vector3 TemplateScale(std::string_view templateName) const;

 private:
  struct TemplatePool;
  // Indexed by the node's object-table slot; a record whose generation differs from the
  // slot's object belongs to a node that is gone.
  struct Record {
    uint32_t generation = 0;  // 0: empty
    TemplatePool* pool = nullptr;  // null: a node the pool did not make, despawn pending
    bool spawned = false;
    uint64_t pendingSeq = 0;  // the delayed despawn in force, 0 for none
  };
  struct Pending {
    double due;
    uint64_t seq;
    Handle node;
  };
  TemplatePool* PoolFor(std::string_view templateName, bool create);
  Node* HiddenRoot();
  Node* Create(TemplatePool& tp, Vector3 position, Quaternion rotation, Node* parent);
  Record* Find(const Node* n);
  const Record* Find(const Node* n) const;
  Record& Add(Node* n, TemplatePool* tp, bool spawned);
  Node* NodeAt(Handle h) const;
  bool Adopt(Node* node);
  void Park(Node* node, TemplatePool* tp);
  void CallPoolables(Node* node, bool spawned);

  Context& ctx_;
  Ref<Node> root_;
  std::map<std::string, std::unique_ptr<TemplatePool>, std::less<>> pools_;
  std::vector<Record> records_;
  std::vector<Pending> pending_;  // a min-heap on `due`
  uint64_t nextSeq_ = 1;
  // Scratch lists of the pool callbacks, one per nesting depth (callbacks may spawn and despawn).
  std::vector<std::vector<IPoolable*>> scratch_;
  int depth_ = 0;
};

}  // namespace engine
