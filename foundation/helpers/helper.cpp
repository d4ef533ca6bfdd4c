/*
 * Collects shared helpers for lookup-table trigonometry, throw arcs, flag masks, text and random
 * selection. Numeric code guards against NaN, infinity and overflow before converting or dividing,
 * and falls back to a plain value. Helpers that need the engine fetch the current context
 * themselves and do nothing or return an empty result when there is none.
 */
#include "foundation/helpers/helper.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/random.h"

namespace foundation {

detail::TrigTables::TrigTables() {
  // The angle is summed in float, so its rounding error is part of the table. Computing i *
  // kTableStep instead could alter entries and everything positioned with them.
  float angle = 0.0f;
  for (size_t i = 0; i < sin.size(); ++i) {
    sin[i] = static_cast<float>(std::sin(static_cast<double>(angle)));
    cos[i] = static_cast<float>(std::cos(static_cast<double>(angle)));
    angle += Helper::kTableStep;
  }
}

int Helper::WideTableIndex(float p) {
  // Converting NaN or infinity to int is undefined, so these map to the first entry.
  if (!std::isfinite(p)) return 0;
  // Beyond int range the float is a whole number already; fmod is exact.
  int i = static_cast<int>(std::fmod(p, static_cast<float>(LookupTableSize)));
  // fmod keeps the sign of its argument, so a negative remainder is moved up by one table length:
  // -3 becomes LookupTableSize - 3.
  return i < 0 ? i + LookupTableSize : i;
}

void Helper::CalAccAndVec(float s0, float s1, float s2, float t, float& a, float& v) {
  a = 0;
  v = 0;
  if (!(t > 0) || !std::isfinite(t) || !std::isfinite(s0) || !std::isfinite(s1) || !std::isfinite(s2)) return;
  // An arc needs its apex above the start and not below the end.
  if (s1 > s0 && s2 <= s1) {
    // s1 is the apex, k the ratio of fall time to rise time, and t1 the rise time. With s0 0, s1
    // 4, s2 3 and t 3, k is 0.5, t1 is 2, a is -2 and v is 4; after 3 seconds the height is 12 - 9
    // = 3, which is s2.
    float k = std::sqrt((s2 - s1) / (s0 - s1));
    float t1 = t / (k + 1);
    float aa = -2 * (s1 - s0) / (t1 * t1);
    float vv = -aa * t1;
    if (std::isfinite(aa) && std::isfinite(vv)) {
      a = aa;
      v = vv;
      return;
    }
  }
  // Without a usable arc the motion is a straight line at constant speed, with a left at 0.
  float straight = (s2 - s0) / t;
  v = std::isfinite(straight) ? straight : 0.0f;
}

void Helper::CalAccAndVec(engine::Vector3 from, engine::Vector3 to, float height, float flyTime,
                          engine::Vector3& a, engine::Vector3& v) {
  v = flyTime > 0 && std::isfinite(flyTime) ? (to - from) / flyTime : engine::Vector3{};
  // Only x and z are checked because y is replaced by the arc's start speed below. The height
  // argument is an absolute y, compared directly with from.y and to.y.
  if (!std::isfinite(v.x) || !std::isfinite(v.z)) v = {};
  float sa, sv;
  CalAccAndVec(from.y, height, to.y, flyTime, sa, sv);
  v.y = sv;
  a = {0, sa, 0};
}

float Helper::RoundBest(float v, float div) {
  if (div == 0) return v;
  // In the default rounding mode halves go to the even multiple: 12.5 with div 5 is 2.5 steps,
  // which rounds to 2 and gives 10.
  return std::nearbyint(v / div) * div;
}

int Helper::GetMask(std::span<const AttrMaskEnum> enums) {
  int m = 0;
  for (AttrMaskEnum e : enums) m |= ToInt(e);
  return m;
}

int Helper::GetMask(std::span<const MapMaskEnum> enums) {
  int m = 0;
  for (MapMaskEnum e : enums) m |= ToInt(e);
  return m;
}

std::string Helper::GetMd5Hash(std::string_view input) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), md, &len, EVP_md5(), nullptr) != 1) {
    engine::log::Error("MD5 digest failed");
    return {};
  }
  return engine::ToHex(md, len);
}

std::string Helper::CovertTimeStr(float totalSeconds) {
  if (!(totalSeconds > 0)) totalSeconds = 0;  // negative and undefined times
  // The cap keeps the minutes well within int; an infinite time ends here as well.
  totalSeconds = std::fmin(totalSeconds, 1e9f);
  int minutes = static_cast<int>(std::floor(totalSeconds / 60));
  int seconds = static_cast<int>(std::nearbyint(std::fmod(totalSeconds, 60.0f)));
  // Rounding can reach a full minute: 119.7 gives 1 minute and 60 seconds, which is carried over
  // to 2:00.
  if (seconds >= 60) {
    ++minutes;
    seconds -= 60;
  }
  return engine::Format("{0:D}:{1:D2}", minutes, seconds);
}

std::vector<int> Helper::RandomSelect(int from, int to, int count) {
  std::vector<int> result;
  // Widened to 64 bits because to - from can overflow int.
  int64_t span = static_cast<int64_t>(to) - from;
  engine::log::Assert(count < span, engine::Format("RandomSelect: count {0} must be less than {1}", count, span));
  engine::Context* ctx = engine::Context::Current();
  if (!ctx) {
    engine::log::Error("RandomSelect needs a context");
    return result;
  }
  std::vector<int> pool;
  if (span > 0) {
    pool.reserve(static_cast<size_t>(span));
    for (int64_t i = from; i < to; ++i) pool.push_back(static_cast<int>(i));
  }
  int n = std::clamp(count, 0, static_cast<int>(pool.size()));
  result.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Removing each pick keeps the results distinct. Erasing in place also keeps the remaining
    // order, which decides what later draws return; swapping with the last entry would change the
    // selection for a seed.
    int idx = ctx->random().Range(0, static_cast<int>(pool.size()));
    result.push_back(pool[static_cast<size_t>(idx)]);
    pool.erase(pool.begin() + idx);
  }
  return result;
}

int Helper::GetNearestId(std::span<const engine::Vector3> poses, engine::Vector3 target) {
  int best = -1;
  float bestDist = 0;
  for (size_t i = 0; i < poses.size(); ++i) {
    float d = engine::Vector3::Distance(poses[i], target);
    // The strict comparison keeps the first of equally near positions; an empty span leaves -1.
    if (best < 0 || d < bestDist) {
      best = static_cast<int>(i);
      bestDist = d;
    }
  }
  return best;
}

float Helper::DistanceFlat(engine::Vector3 a, engine::Vector3 b) {
  float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

bool Helper::IsValidPos(engine::Vector3 pos) { return pos.magnitude() != engine::mathf::kInfinity; }

void Helper::HandheldVibrate() {
  if (engine::Context* ctx = engine::Context::Current()) ctx->device().Vibrate();
}

std::string Helper::GetProjectDirName() {
  engine::Context* ctx = engine::Context::Current();
  return ctx ? GetProjectDirName(*ctx) : std::string();
}

std::string Helper::GetProjectDirName(const engine::Context& ctx) {
  std::filesystem::path p = std::filesystem::path(ctx.dataDir()).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();  // a trailing separator
  // The name of the directory that holds the data directory: "/work/game/data" and
  // "/work/game/data/" both give "game".
  return p.parent_path().filename().string();
}

std::string StringManager::GetString(int n) {
  // Built once on the first call; callers receive copies, so the cached texts stay unchanged.
  static const auto kTexts = [] {
    std::array<std::string, numberCachedCount> a;
    for (int i = 0; i < numberCachedCount; ++i) a[static_cast<size_t>(i)] = std::to_string(i);
    return a;
  }();
  if (n >= 0 && n < numberCachedCount) return kTexts[static_cast<size_t>(n)];
  return std::to_string(n);
}

}  // namespace foundation
