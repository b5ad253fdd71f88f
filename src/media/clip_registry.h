#pragma once
// The shorts made in this run, each with the sign-in it was made under and the
// SHA-256 of its content: the only way a short becomes uploadable. In memory
// only, so nothing made before the last start can be uploaded.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/thread_safety.h"
#include "platform/file_identity.h"

namespace quiro {

// Longest short that is read, hashed and uploaded.
inline constexpr size_t kMaxShortBytes = 31457280;

// The result of checking a short before it is trusted.
enum class ShortCheck {
  kOk,
  kNotRegistered,  // no entry for this path under this sign-in
  kUnreadable,     // missing, empty, a link, or over kMaxShortBytes
  kChanged,        // its content no longer has the registered digest
};

class ClipRegistry {
 public:
  // Before a highlight job writes its output folder: drops every entry of
  // another sign-in and the entries of `generation` under `outputFolder`.
  void PurgeClipRegistry(const std::string& outputFolder, int32_t generation);

  // After a successful job: registers each short that `report` lists (after its
  // "shorts" text) and that lies, readable, in `outputFolder`. Returns how many
  // the report lists, registered or not.
  int RegisterShorts(const std::string& outputFolder, std::string_view report, int32_t generation);

  // Registers the one clip at `path` (a short, or a saved moment) as it is now;
  // false when it is missing, a link, empty or over kMaxShortBytes.
  bool RegisterClip(const std::string& path, int32_t generation);

  // Reads the short at `path` and checks it against its entry for `generation`: only
  // kOk hands out the content, its identity and digest, read once, so what was
  // checked is what is sent.
  ShortCheck ReadVerified(const std::string& path, int32_t generation, std::string& content,
                          platform::FileIdentity& info, std::string& digest) const;

  // Removes the entry for `path` if it still has sign-in generation `generation` and `digest`.
  void Remove(const std::string& path, int32_t generation, const std::string& digest);

  size_t size() const;

 private:
  struct Entry {
    int32_t generation = 0;
    std::string digest;
  };
  bool Lookup(const std::string& path, int32_t generation, std::string& digest) const EXCLUDES(mutex_);

  mutable Mutex mutex_;
  std::map<std::string, Entry> entries_ GUARDED_BY(mutex_);
};

// Each short's file name in the report, in order: the value of a "file" member
// whose name part (after any "/" or "\") is "quiro_<n>_<m>m<s>s.mp4", searched
// from the first "shorts" text on. An empty list when there is no "shorts".
std::vector<std::string> ShortNamesInReport(std::string_view report);

}  // namespace quiro
