// mkcatalog's realistic profile: the shape the benchmarks rely on (a long
// tail of names found once, very common names, directories of several
// levels, sizes varying around those asked for), the same catalog for the
// same seed, and only what each format can hold.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "tools/mkcatalog/realistic.h"

namespace {

std::string file_key(const std::string& name, const std::string& extension) {
  return name + "." + extension;
}

TEST(RealisticProfile, NamesDirectoriesAndSizesAreShapedLikeRealDisks) {
  SampleSize size;
  size.disks = 400;
  size.files = 77;
  size.archives = 3;
  size.members = 8;
  size.described = 50;
  const SampleCatalog c = sample_generate_realistic(7, size, "REAL");
  ASSERT_EQ(c.disks.size(), 400u);
  std::map<std::string, int> uses;
  std::set<std::string> volumes;
  int64_t files = 0, members = 0, described = 0, deep = 0;
  int32_t fewest = 1 << 30, most = 0;
  for (const SampleDisk& d : c.disks) {
    EXPECT_LE(d.volume.size(), 11u);
    EXPECT_TRUE(volumes.insert(d.volume).second) << d.volume;
    std::set<std::string> on_disk;
    int32_t regular = 0;
    for (const SampleFile& f : d.files) {
      ++files;
      EXPECT_FALSE(f.name.empty());
      EXPECT_LE(f.name.size(), 8u) << f.name;
      EXPECT_LE(f.extension.size(), 3u) << f.extension;
      EXPECT_LE(f.directory.size(), 13u) << f.directory;
      EXPECT_EQ(f.directory[0], '\\');
      EXPECT_LE(f.description.size(), 30u);
      EXPECT_TRUE(on_disk.insert(file_key(f.name, f.extension)).second) << f.name;
      ++uses[file_key(f.name, f.extension)];
      described += !f.description.empty();
      deep += f.directory.find('\\', 1) != std::string::npos;
      if (f.members.empty()) ++regular;
      std::set<std::string> in_archive;
      for (const SampleMember& m : f.members) {
        ++members;
        EXPECT_LE(m.name.size(), 8u);
        EXPECT_TRUE(in_archive.insert(file_key(m.name, m.extension)).second);
      }
    }
    fewest = std::min(fewest, regular);
    most = std::max(most, regular);
  }
  int64_t once = 0;
  for (const auto& [name, n] : uses) once += n == 1;
  // At least 15% of the files carry a name found nowhere else.
  EXPECT_GE(once * 100, files * 15) << once << " of " << files;
  // The most common name is on a good part of the disks.
  EXPECT_GE(uses[file_key("README", "TXT")], 40);
  EXPECT_GT(deep, files / 4);
  EXPECT_NEAR(static_cast<double>(described) / static_cast<double>(files), 0.5, 0.05);
  // Around the sizes asked for, varying from disk to disk.
  EXPECT_NEAR(static_cast<double>(files) / 400.0, 80.0, 4.0);
  EXPECT_NEAR(static_cast<double>(members) / 400.0, 24.0, 4.0);
  EXPECT_LT(fewest, 50);
  EXPECT_GT(most, 100);
}

TEST(RealisticProfile, TheSameSeedGivesTheSameCatalog) {
  SampleSize size;
  size.disks = 30;
  size.files = 20;
  auto flat = [](const SampleCatalog& c) {
    std::string out;
    for (const SampleDisk& d : c.disks) {
      out += d.volume + "|" + std::to_string(d.byte_count) + "\n";
      for (const SampleFile& f : d.files) {
        out += f.name + "." + f.extension + " " + f.directory + " " + std::to_string(f.size) +
               " " + f.description + "\n";
        for (const SampleMember& m : f.members) out += " " + m.name + "." + m.extension + "\n";
      }
    }
    return out;
  };
  EXPECT_EQ(flat(sample_generate_realistic(3, size, "A")),
            flat(sample_generate_realistic(3, size, "A")));
  EXPECT_NE(flat(sample_generate_realistic(3, size, "A")),
            flat(sample_generate_realistic(4, size, "A")));
}

}  // namespace
