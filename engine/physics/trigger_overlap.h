#pragma once
// Whether two of the world's shapes touch, for trigger pairs: they need overlap only, not the
// contact points and penetration depth that Bullet's narrow phase works out (its GJK and EPA were
// a fifth of a busy frame with hundreds of bullets in flight). The shapes are Bullet's own, so the
// answer is the one its narrow phase gives: spheres, capsules and boxes as a core (point, segment,
// box) grown by a radius (a box's margin rounds its corners).
#include <optional>

class btCollisionObject;

namespace engine {

// The distance between the two objects' shapes (below 0: they overlap), or none for a pair of
// shapes this does not measure (box against box): the caller asks Bullet.
std::optional<float> ShapeDistance(const btCollisionObject& a, const btCollisionObject& b);

}  // namespace engine
