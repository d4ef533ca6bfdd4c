#pragma once
// A simple particle effect: emits dots at a rate for `duration` seconds (or for ever when
// looping), each living `startLifetime` seconds, flying out at `startSpeed` and fading.
// Simulated on game time with its own seeded generator, so runs repeat exactly.
#include <cstdint>
#include <vector>

#include "engine/render/renderer.h"

namespace engine {

class ParticleEffect : public Renderer {
 public:
  float duration = 1;
  bool loop = false;
  bool playOnAwake = true;
  float startDelay = 0;
  float startLifetime = 1;
  float startSpeed = 2;
  float startSize = 0.2f;  // world units across
  Color startColor = Color::white();
  float emissionRate = 20;  // per second
  int burstCount = 0;       // particles emitted at once when it starts
  int maxParticles = 200;
  float gravity = 0;        // world units per second squared, downwards (-y)

  void Play();
  // Stops emitting; the particles alive fly on unless `clear`.
  void Stop(bool clear = false);
  void Clear() { particles_.clear(); }
  // Playing from Play until it stopped or, not looping, its duration passed and every particle died.
  bool isPlaying() const { return playing_; }
  bool isEmitting() const { return emitting_; }
  bool isStopped() const { return !playing_ && particles_.empty(); }
  float time() const { return time_; }
  int particleCount() const { return static_cast<int>(particles_.size()); }

  void Awake() override;
  void OnEnable() override;
  void Update() override;
  BoundingSphere WorldBounds() const override;
  void Draw(RenderContext& rc) override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;

  // Advances the simulation (Update does this with the frame's game time).
  void Simulate(float dt);

 private:
  struct Particle {
    Vector3 pos, vel;
    float age, life;
  };
  float Rand01();
  void Emit(int n);

  std::vector<Particle> particles_;
  // The frame's circles, kept for their storage.
  std::vector<DrawDisc> discs_;
  bool playing_ = false;
  bool emitting_ = false;
  float time_ = 0;
  float emitDebt_ = 0;
  uint32_t rng_ = 0;
};

}  // namespace engine
