// A scratch host directory mapped to a DOS drive letter for one test.
//
//   TempDrive drive('T');            // T:\ is a fresh directory
//   std::string dos = drive.dos("X.IDX");   // "T:\X.IDX"
//   std::string host = drive.host("x.idx"); // "/tmp/vorna-XXXX/x.idx"
//
// The directory and everything in it is removed, and the mapping undone,
// when the object goes out of scope.
#ifndef VORNA_TESTS_SUPPORT_TEMP_DRIVE_H_
#define VORNA_TESTS_SUPPORT_TEMP_DRIVE_H_

#include <cstdint>
#include <string>
#include <vector>

class TempDrive {
 public:
  explicit TempDrive(char letter = 'T');
  ~TempDrive();
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  char letter() const { return letter_; }
  const std::string& root() const { return root_; }
  // "T:\" + name (name uses backslashes).
  std::string dos(const std::string& name) const;
  // root + "/" + name.
  std::string host(const std::string& name) const;

  // Whole-file helpers on host paths below the root.
  bool exists(const std::string& name) const;
  std::vector<uint8_t> read(const std::string& name) const;
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const;

 private:
  char letter_;
  std::string root_;
};

#endif  // VORNA_TESTS_SUPPORT_TEMP_DRIVE_H_
