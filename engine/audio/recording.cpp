/*
 * Keeps a chronological list of what happened to each voice and answers questions about it by
 * scanning that list. The voice callbacks go through Add, which copies the fields out of the voice
 * view, so a record keeps its values however the voice changes later.
 */
#include "engine/audio/recording.h"

namespace engine {

const char* AudioRecordKindName(AudioRecord::Kind k) {
  switch (k) {
    case AudioRecord::Kind::Started: return "started";
    case AudioRecord::Kind::Stopping: return "stopping";
    case AudioRecord::Kind::Stopped: return "stopped";
    case AudioRecord::Kind::Parameter: return "parameter";
    case AudioRecord::Kind::Released: return "released";
  }
  return "?";
}

std::string AudioRecord::ToString() const {
  std::string s = Format("{0} {1} {2} #{3}", time, AudioRecordKindName(kind), path, id);
  if (kind == Kind::Started) {
    s += Format(" at ({0}, {1}, {2})", position.x, position.y, position.z);
    for (auto& [n, v] : parameters) s += Format(" {0}={1}", n, v);
  } else if (kind == Kind::Parameter) {
    s += Format(" {0}={1}", parameter, value);
  }
  return s;
}

// The returned reference points into records_, so it holds only until the next Add or Clear.
// OnParameter therefore fills in its two extra fields right away.
AudioRecord& RecordingBackend::Add(AudioRecord::Kind kind, const AudioVoiceView& v) {
  AudioRecord r;
  r.kind = kind;
  r.id = v.id;
  r.path = v.description.path;
  r.time = v.time;
  r.position = v.attributes.position;
  r.parameters = v.parameters;
  records_.push_back(std::move(r));
  return records_.back();
}

void RecordingBackend::OnParameter(const AudioVoiceView& v, std::string_view name, float value) {
  AudioRecord& r = Add(AudioRecord::Kind::Parameter, v);
  r.parameter = std::string(name);
  r.value = value;
}

std::vector<AudioRecord> RecordingBackend::Played(std::string_view path) const {
  std::vector<AudioRecord> out;
  for (auto& r : records_)
    if (r.kind == AudioRecord::Kind::Started && (path.empty() || r.path == path)) out.push_back(r);
  return out;
}

// An empty path matches every record of the kind; otherwise the match is exact, not by prefix.
// Played selects paths the same way.
int RecordingBackend::Count(AudioRecord::Kind kind, std::string_view path) const {
  int n = 0;
  for (auto& r : records_)
    if (r.kind == kind && (path.empty() || r.path == path)) ++n;
  return n;
}

std::string RecordingBackend::Text() const {
  std::string s;
  for (auto& r : records_) {
    s += r.ToString();
    s += '\n';
  }
  return s;
}

}  // namespace engine
