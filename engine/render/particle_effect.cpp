/*
 * Simulates dots flying out from a node and draws them as small discs. Play starts the clock,
 * Simulate moves, removes and emits particles as Update passes it game time, and Draw projects the
 * survivors into the draw list. `emitting_` says whether new particles appear, while `playing_`
 * lasts until the remaining ones die, unless Stop ends both.
 */
#include "engine/render/particle_effect.h"

#include <algorithm>
#include <cmath>

#include "engine/core/context.h"

namespace engine {

// A xorshift step; its low 24 bits divided by 2^24 give a value from 0 up to but excluding 1. A
// state of zero would stay zero, which is why Play replaces it.
float ParticleEffect::Rand01() {
  rng_ ^= rng_ << 13;
  rng_ ^= rng_ >> 17;
  rng_ ^= rng_ << 5;
  return (rng_ & 0xffffff) / 16777216.0f;
}

// Seeding from the handle's index gives effects different sequences that repeat from run to run.
void ParticleEffect::Awake() { rng_ = 0x9e3779b9u ^ (handle().index * 2654435761u); }

void ParticleEffect::OnEnable() {
  Renderer::OnEnable();
  if (playOnAwake) Play();
}

void ParticleEffect::Play() {
  if (rng_ == 0) rng_ = 0x9e3779b9u;
  // A call while emitting changes nothing, but one made while the last particles fade starts a new
  // run.
  if (playing_ && emitting_) return;
  playing_ = true;
  emitting_ = true;
  time_ = 0;
  emitDebt_ = 0;
  // Without a delay the clock starts at startDelay, so the crossing test in Simulate would miss
  // this burst.
  if (startDelay <= 0 && burstCount > 0) Emit(burstCount);
}

void ParticleEffect::Stop(bool clear) {
  playing_ = false;
  emitting_ = false;
  if (clear) particles_.clear();
}

void ParticleEffect::Emit(int n) {
  Vector3 origin = node().position();
  for (int i = 0; i < n && static_cast<int>(particles_.size()) < maxParticles; ++i) {
    float a = Rand01() * 2 * mathf::kPi, b = Rand01() * 2 - 1;
    // b is the height on a unit sphere and s the radius of the ring there: b = 0.6 gives s = 0.8.
    // The fmax guards the root against rounding below zero.
    float s = std::sqrt(std::fmax(0.0f, 1 - b * b));
    Vector3 dir(s * std::cos(a), b, s * std::sin(a));
    particles_.push_back({origin, dir * startSpeed, 0, startLifetime * (0.75f + 0.25f * Rand01())});
  }
}

void ParticleEffect::Simulate(float dt) {
  if (dt <= 0) return;
  for (auto& p : particles_) {
    p.age += dt;
    p.vel.y -= gravity * dt;
    p.pos += p.vel * dt;
  }
  particles_.erase(std::remove_if(particles_.begin(), particles_.end(), [](const Particle& p) { return p.age >= p.life; }),
                   particles_.end());
  if (!playing_) return;
  float before = time_;
  time_ += dt;
  if (emitting_) {
    if (before < startDelay && time_ >= startDelay && burstCount > 0) Emit(burstCount);
    // Counts just the part of the step after the delay: from 0.4 to 0.6 with a delay of 0.5 it is
    // 0.1 s, or 2 particles at rate 20.
    float active = std::fmax(0.0f, time_ - std::fmax(before, startDelay));
    if (time_ >= startDelay) {
      emitDebt_ += emissionRate * active;
      int n = static_cast<int>(emitDebt_);
      // The fraction carries over, so low rates still emit over many short steps.
      emitDebt_ -= n;
      Emit(n);
    }
    if (!loop && time_ >= startDelay + duration) emitting_ = false;
    // Wrapping returns to startDelay, not 0, so neither the delay nor the burst repeats; the fmax
    // avoids a remainder by zero.
    if (loop && time_ >= startDelay + duration) time_ = startDelay + std::fmod(time_ - startDelay, std::fmax(duration, 1e-3f));
  }
  if (!emitting_ && particles_.empty()) playing_ = false;
}

void ParticleEffect::Update() { Simulate(context().time().deltaTime); }

BoundingSphere ParticleEffect::WorldBounds() const {
  float r = startSpeed * startLifetime + startSize + std::fabs(gravity) * startLifetime * startLifetime * 0.5f;
  return {node().position(), r};
}

void ParticleEffect::Draw(RenderContext& rc) {
  if (particles_.empty()) return;
  const Color tint = Tint(startColor);
  // An orthographic view scales every particle alike.
  const bool ortho = rc.view.orthographic;
  const float orthoRadius = ortho ? 0.5f * startSize * rc.view.PixelsPerUnit(0) : 0;
  discs_.resize(particles_.size());
  DrawDisc* d = discs_.data();
  for (const Particle& p : particles_) {
    // Alpha falls linearly to nothing at the end of life; a life of 0 counts as finished.
    float t = p.life > 0 ? p.age / p.life : 1;
    Color c = tint;
    c.a *= 1 - t;
    const Vector3 v = rc.view.ToCamera(p.pos);
    const float r = ortho ? orthoRadius : 0.5f * startSize * rc.view.PixelsPerUnit(v.z);
    // At least a pixel (a plain compare: fmax is a call here).
    *d++ = {rc.view.CameraToScreen(v), r > 1.0f ? r : 1.0f, c};
  }
  rc.list->AddDiscs(discs_, 8);
}

void ParticleEffect::Load(const nlohmann::json& f, LoadScope& scope) {
  Renderer::Load(f, scope);
  scope.Read(f, "duration", duration);
  scope.Read(f, "loop", loop);
  scope.Read(f, "playOnAwake", playOnAwake);
  scope.Read(f, "startDelay", startDelay);
  scope.Read(f, "startLifetime", startLifetime);
  scope.Read(f, "startSpeed", startSpeed);
  scope.Read(f, "startSize", startSize);
  scope.Read(f, "startColor", startColor);
  scope.Read(f, "emissionRate", emissionRate);
  scope.Read(f, "burstCount", burstCount);
  scope.Read(f, "maxParticles", maxParticles);
  scope.Read(f, "gravity", gravity);
  maxParticles = std::clamp(maxParticles, 0, 100000);
  if (duration < 0) duration = 0;
}

}  // namespace engine
