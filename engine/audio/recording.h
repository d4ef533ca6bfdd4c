#pragma once
// An audio backend that writes down what the audio system did: which events became audible,
// where, with which parameters, and when they faded, stopped and were freed. For tests and
// headless clients.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/audio/audio.h"

namespace engine {

struct AudioRecord {
  enum class Kind { Started, Stopping, Stopped, Parameter, Released };
  Kind kind = Kind::Started;
  uint32_t id = 0;
  std::string path;
  double time = 0;
  Vector3 position;
  std::vector<std::pair<std::string, float>> parameters;  // all of them, as they were
  std::string parameter;  // Parameter: the one that changed
  float value = 0;
  // "1.5 started event:/SFX/Shoot #3 at (1, 0, 2) health=3"
  std::string ToString() const;
};
const char* AudioRecordKindName(AudioRecord::Kind k);

class RecordingBackend : public AudioBackend {
 public:
  const std::vector<AudioRecord>& records() const { return records_; }
  // Started records, of one path or of all.
  std::vector<AudioRecord> Played(std::string_view path = {}) const;
  int Count(AudioRecord::Kind kind, std::string_view path = {}) const;
  // One line per record.
  std::string Text() const;
  void Clear() { records_.clear(); }
  const std::vector<AudioMix>& lastMix() const { return mix_; }

  void OnStarted(const AudioVoiceView& v) override { Add(AudioRecord::Kind::Started, v); }
  void OnStopping(const AudioVoiceView& v) override { Add(AudioRecord::Kind::Stopping, v); }
  void OnStopped(const AudioVoiceView& v) override { Add(AudioRecord::Kind::Stopped, v); }
  void OnReleased(const AudioVoiceView& v) override { Add(AudioRecord::Kind::Released, v); }
  void OnParameter(const AudioVoiceView& v, std::string_view name, float value) override;
  void OnMix(const std::vector<AudioMix>& voices) override { mix_ = voices; }

 private:
  AudioRecord& Add(AudioRecord::Kind kind, const AudioVoiceView& v);
  std::vector<AudioRecord> records_;
  std::vector<AudioMix> mix_;
};

}  // namespace engine
