/*
 * Creates a uniquely named directory for a test, gives byte-exact access to files in it, and
 * removes the tree at the end. The destructor asks GoogleTest about the current test, so the
 * object should go away while that test is still running.
 */
#include "e2e/support/scratch_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

namespace rs::e2e {

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ringsmith-e2e-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (::testing::Test::HasFailure()) {
    std::cerr << "[ e2e ] scratch directory kept: " << path_.string() << "\n";
    return;
  }
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::writeFile(std::string_view name, std::string_view bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << (path_ / name).string();
}

std::optional<std::string> ScratchDir::readFile(std::string_view name) const {
  return ReadWholeFile(path_ / name);
}

bool ScratchDir::exists(std::string_view name) const {
  std::error_code ignored;
  // A dangling link counts: the name is taken.
  const auto type = std::filesystem::symlink_status(path_ / name, ignored).type();
  // The type is none when the status could not be read, so such a name counts as absent.
  return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // An empty file gives an empty string, not nullopt.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace rs::e2e
