// The accessors of the configuration fields: text up to a zero byte, never
// beyond the field's width.
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "gtest/gtest.h"
#include "tools/writers/vorna_schema.h"

namespace {

void load(const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(bytes.size(), sizeof cat_config.block1 + sizeof cat_config.block2);
  memcpy(cat_config.block1, bytes.data(), sizeof cat_config.block1);
  memcpy(cat_config.block2, bytes.data() + sizeof cat_config.block1, sizeof cat_config.block2);
}

TEST(ConfigFields, TextsEndAtTheirZeroByte) {
  VornaConfig c;
  c.files_db_name = "FILES";
  c.files_db_dir = "D:\\DESC";
  c.catalog_db_name = "CAT";
  c.catalog_dir = "..\\VORNA\\DATA";
  c.disk_db_name = "DISKS";
  c.member_db_name = "ARCH";
  load(vorna_config_bytes(c));
  EXPECT_STREQ(cat_files_db_name(), "FILES");
  EXPECT_STREQ(cat_files_db_dir(), "D:\\DESC");
  EXPECT_STREQ(cat_catalog_db_name(), "CAT");
  EXPECT_STREQ(cat_catalog_dir(), "..\\VORNA\\DATA");
  EXPECT_STREQ(cat_disk_db_name(), "DISKS");
  EXPECT_STREQ(cat_member_db_name(), "ARCH");
}

TEST(ConfigFields, EmptyFieldsGiveEmptyTexts) {
  load(std::vector<uint8_t>(1452 + 1706, 0));
  EXPECT_STREQ(cat_files_db_name(), "");
  EXPECT_STREQ(cat_catalog_dir(), "");
  EXPECT_STREQ(cat_member_db_name(), "");
}

// Without a zero byte a field ends at its width; a neighbour that follows
// directly is not part of it.
TEST(ConfigFields, UnterminatedFieldsEndAtTheirWidth) {
  std::vector<uint8_t> bytes(1452 + 1706, 'x');
  load(bytes);
  EXPECT_EQ(std::string(cat_files_db_name()), std::string(9, 'x'));
  EXPECT_EQ(std::string(cat_files_db_dir()), std::string(31, 'x'));
  EXPECT_EQ(std::string(cat_catalog_db_name()), std::string(9, 'x'));
  // catalog_dir has no width of its own: it ends with block 1.
  EXPECT_EQ(std::string(cat_catalog_dir()), std::string(1452 - 49, 'x'));
  EXPECT_EQ(std::string(cat_disk_db_name()), std::string(9, 'x'));
  EXPECT_EQ(std::string(cat_member_db_name()), std::string(9, 'x'));

  VornaConfig c;
  c.files_db_name = std::string(9, 'A');
  c.files_db_dir = std::string(31, 'B');
  c.catalog_db_name = std::string(9, 'C');
  c.catalog_dir = "DIR";
  c.disk_db_name = std::string(9, 'D');
  c.member_db_name = std::string(9, 'E');
  load(vorna_config_bytes(c));
  EXPECT_EQ(std::string(cat_files_db_name()), std::string(9, 'A'));
  EXPECT_EQ(std::string(cat_files_db_dir()), std::string(31, 'B'));
  EXPECT_EQ(std::string(cat_catalog_db_name()), std::string(9, 'C'));
  EXPECT_EQ(std::string(cat_disk_db_name()), std::string(9, 'D'));
  EXPECT_EQ(std::string(cat_member_db_name()), std::string(9, 'E'));
}

}  // namespace
