/*
 * Makes a uniquely named directory under the system's temporary directory and publishes its path
 * in an environment variable named after the drive letter, where child processes started later
 * inherit it. The destructor removes both, so two live objects must not share a letter.
 */
#include "tests/support/temp_drive.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {
std::string env_name(char letter) {
  // Clearing bit 0x20 turns a lower-case letter into upper case: t (0x74) becomes T (0x54).
  return std::string("VORNA_DRIVE_") + static_cast<char>(letter & ~0x20);
}
}  // namespace

TempDrive::TempDrive(char letter) : letter_(static_cast<char>(letter & ~0x20)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorna-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp writes the final name over the X characters, hence the writable copy.
  if (mkdtemp(buf.data()) == nullptr) std::abort();
  root_ = buf.data();
  setenv(env_name(letter_).c_str(), root_.c_str(), 1);
}

TempDrive::~TempDrive() {
  unsetenv(env_name(letter_).c_str());
  // With an error code, remove_all reports failure without throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string TempDrive::dos(const std::string& name) const {
  return std::string(1, letter_) + ":\\" + name;
}

std::string TempDrive::host(const std::string& name) const { return root_ + "/" + name; }

bool TempDrive::exists(const std::string& name) const {
  return std::filesystem::exists(host(name));
}

std::vector<uint8_t> TempDrive::read(const std::string& name) const {
  std::ifstream in(host(name), std::ios::binary);
  // A file that cannot be opened reads as an empty vector; exists tells the two apart.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TempDrive::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::ofstream out(host(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
