// A fresh directory for one test: the program's current directory, where its
// transfer.set and the com1/com2 links live.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rs::e2e {

class ScratchDir {
 public:
  // Made under $TMPDIR (or /tmp) as ringsmith-e2e-XXXXXX.
  ScratchDir();
  // Removes the directory, unless the current test has failed: then it is
  // kept for a look at what the program left, and its path is printed.
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Files are written and read byte for byte (no line-end translation).
  void writeFile(std::string_view name, std::string_view bytes) const;
  // The file's bytes, or nothing when it does not exist.
  std::optional<std::string> readFile(std::string_view name) const;
  bool exists(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// The bytes of any file, or nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file);

}  // namespace rs::e2e
