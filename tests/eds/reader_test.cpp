// The EDS reader on files a user may hand it: what it takes from a well-formed file, and the
// line and the reason for every kind of malformed one.
#include "eds/reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A small, complete file: one variable, one record; written the way other tools write them
// (mixed case, CRLF, a byte order mark, comments, octal and decimal numbers).
constexpr const char* kSample =
    "\xEF\xBB\xBF; made by hand\r\n"
    "[FileInfo]\r\n"
    "FileName=sample.eds\r\n"
    "[MANDATORYOBJECTS]\r\n"
    "supportedobjects=2\r\n"
    "1=0x1000\r\n"
    "2=0x1018\r\n"
    "[ManufacturerObjects]\r\n"
    "SupportedObjects=1\r\n"
    "1=12292\r\n"
    "[1000]\r\n"
    "ParameterName=Device type\r\n"
    "DataType=0x0007\r\n"
    "AccessType=RO\r\n"
    "DefaultValue=0x00000000\r\n"
    "[1018]\r\n"
    "ParameterName=Identity object\r\n"
    "ObjectType=9\r\n"
    "SubNumber=2\r\n"
    "[1018sub0]\r\n"
    "ParameterName=Highest sub-index supported\r\n"
    "DataType=05\r\n"
    "AccessType=const\r\n"
    "[1018SUB1]\r\n"
    "ParameterName=Vendor-ID\r\n"
    "DataType=0x0007\r\n"
    "AccessType=const\r\n"
    "[3004]\r\n"
    "ParameterName=Net weight\r\n"
    "ObjectType=0x7\r\n"
    "DataType=0x0008\r\n"
    "AccessType=ro\r\n"
    "PDOMapping=1\r\n"
    "Unit=kg\r\n"
    "ObjFlags=0\r\n"
    "[9999]\r\n"
    "; a section no list names is not read\r\n"
    "ParameterName=\r\n";

TEST(EdsReader, ReadsWhatTheFileSays) {
  // Three objects come from the lists: 0x1000, 0x1018 and 12292 (0x3004). [9999] is in no list and
  // is not read.
  auto read = eds::readDataSheet(kSample);
  // On failure, describe prints the line and reason.
  ASSERT_TRUE(std::holds_alternative<eds::DataSheet>(read))
      << eds::describe(std::get<eds::ReadError>(read), "sample.eds");
  const eds::DataSheet& sheet = std::get<eds::DataSheet>(read);
  ASSERT_EQ(sheet.objects.size(), 3u);
  // FileInfo keys are kept with their spelling from the file.
  EXPECT_EQ(sheet.fileInfo, (eds::Keys{{"FileName", "sample.eds"}}));

  // A variable's data is read as its sub 0.
  const eds::Entry* type = sheet.entry(0x1000, 0);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->parameterName, "Device type");
  EXPECT_EQ(type->dataType, 0x0007);
  EXPECT_EQ(type->accessType, eds::AccessType::ro);
  // The default value is kept as text, not as a number.
  EXPECT_EQ(type->defaultValue, "0x00000000");
  // With no PDOMapping key, the entry is not mappable.
  EXPECT_FALSE(type->pdoMapping);

  const eds::Object* identity = sheet.object(0x1018);
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(identity->objectType, cia301::ObjectCode::record);
  EXPECT_EQ(identity->parameterName, "Identity object");
  ASSERT_EQ(identity->entries.size(), 2u);
  EXPECT_EQ(identity->entries[0].dataType, 0x0005);  // octal 05
  EXPECT_EQ(identity->entries[1].parameterName, "Vendor-ID");
  // "const" reads as the constant access type.
  EXPECT_EQ(identity->entries[1].accessType, eds::AccessType::constant);

  const eds::Entry* weight = sheet.entry(0x3004, 0);  // listed in decimal
  ASSERT_NE(weight, nullptr);
  EXPECT_EQ(weight->dataType, 0x0008);
  EXPECT_TRUE(weight->pdoMapping);
  EXPECT_EQ(weight->unit, "kg");
  // An unlisted section makes no object, even if the file has it.
  EXPECT_EQ(sheet.object(0x9999), nullptr);
}

// line is where the reader must place the error, with 0 where it names no line (NoLists), and says
// is a piece its message must contain.
struct Malformed {
  const char* name;
  std::string text;
  std::size_t line;
  const char* says;
};

// A well-formed head for the cases below: one variable 0x1000 listed on line 3.
const std::string kHead = "[MandatoryObjects]\nSupportedObjects=1\n1=0x1000\n";
const std::string kVariable = "[1000]\nParameterName=Device type\nDataType=0x0007\n";

class EdsReaderRefuses : public testing::TestWithParam<Malformed> {};

// Only a piece of the message is required, so the full wording may carry more detail.
TEST_P(EdsReaderRefuses, NamingTheLine) {
  const Malformed& bad = GetParam();
  auto read = eds::readDataSheet(bad.text);
  ASSERT_TRUE(std::holds_alternative<eds::ReadError>(read)) << bad.name;
  const eds::ReadError& error = std::get<eds::ReadError>(read);
  EXPECT_EQ(error.line, bad.line) << error.message;
  EXPECT_NE(error.message.find(bad.says), std::string::npos) << error.message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EdsReaderRefuses,
    testing::Values(
        Malformed{"NotIni", "[FileInfo]\njust words\n", 2, "neither [Section]"},
        Malformed{"OpenSection", "[FileInfo\n", 1, "must end with ']'"},
        Malformed{"KeyOutsideSection", "FileName=x\n", 1, "outside a section"},
        Malformed{"SectionTwice", "[FileInfo]\n[fileinfo]\n", 2, "given again (first on line 1)"},
        Malformed{"KeyTwice", "[FileInfo]\nA=1\na=2\n", 3, "given again in [FileInfo]"},
        Malformed{"NoLists", "[FileInfo]\nFileName=x\n", 0, "no object list"},
        Malformed{"NoSupportedObjects", "[OptionalObjects]\n1=0x1008\n", 1, "no SupportedObjects"},
        Malformed{
            "ListTooShort",
            "[MandatoryObjects]\nSupportedObjects=2\n1=0x1000\n" + kVariable + "AccessType=ro\n", 2,
            "key 2 is missing"},
        Malformed{"ListKeyBeyondCount", kHead + "2=0x1001\n", 4, "the keys are SupportedObjects"},
        Malformed{"ListedTwice", "[MandatoryObjects]\nSupportedObjects=2\n1=0x1000\n2=4096\n", 4,
                  "listed again (first on line 3)"},
        Malformed{"ListKeyTwice", "[MandatoryObjects]\nSupportedObjects=2\n1=0x1000\n01=0x1001\n",
                  4, "key 01 in [MandatoryObjects] given again"},
        Malformed{"IndexZero", "[OptionalObjects]\nSupportedObjects=1\n1=0\n", 3, "0x0001..0xFFFF"},
        Malformed{"NoSection", kHead, 3, "listed but has no section [1000]"},
        Malformed{"SameObjectTwice", kHead + kVariable + "AccessType=ro\n[0FFF]\n[FFF]\n", 9,
                  "[FFF] is the same object as [0FFF] on line 8"},
        Malformed{"NoAccessType", kHead + kVariable, 4, "has no AccessType"},
        Malformed{"BadAccessType", kHead + kVariable + "AccessType=readonly\n", 7,
                  "AccessType must be ro, wo, rw, rwr, rww or const"},
        Malformed{"UnknownDataType", kHead + "[1000]\nParameterName=x\nDataType=0x0020\n", 6,
                  "basic data type"},
        Malformed{"DataTypeNotANumber", kHead + "[1000]\nParameterName=x\nDataType=UNSIGNED8\n", 6,
                  "basic data type"},
        Malformed{"EmptyName", kHead + "[1000]\nParameterName=\n", 5, "empty ParameterName"},
        Malformed{"BadPdoMapping", kHead + kVariable + "AccessType=ro\nPDOMapping=2\n", 8,
                  "PDOMapping must be 0 or 1"},
        Malformed{"BadObjectType", kHead + "[1000]\nParameterName=x\nObjectType=0x2\n", 6,
                  "ObjectType must be"},
        Malformed{"SubNumberWrong",
                  kHead + "[1000]\nParameterName=x\nObjectType=0x9\nSubNumber=2\n" +
                      "[1000sub0]\nParameterName=y\nDataType=5\nAccessType=ro\n",
                  7, "SubNumber=2 but 1 sub-index sections"},
        Malformed{"NoSubNumber", kHead + "[1000]\nParameterName=x\nObjectType=0x8\n", 4,
                  "has no SubNumber"},
        Malformed{"CompactSubObj",
                  kHead + "[1000]\nParameterName=x\nObjectType=0x8\nCompactSubObj=3\n", 7,
                  "CompactSubObj is not supported"},
        Malformed{"SubIsNoVariable",
                  kHead + "[1000]\nParameterName=x\nObjectType=0x9\nSubNumber=1\n" +
                      "[1000sub1]\nObjectType=0x9\n",
                  9, "a sub-index is a variable"},
        Malformed{"SubWithoutType",
                  kHead + "[1000]\nParameterName=x\nObjectType=0x9\nSubNumber=1\n" +
                      "[1000sub1]\nParameterName=y\nAccessType=ro\n",
                  8, "[1000sub1] has no DataType"}),
    [](const testing::TestParamInfo<Malformed>& param) { return param.param.name; });

// A hostile file within the 16 MiB taken: a name, a key or a value far longer, or sections and
// keys far more, than any real EDS has, is refused at its line instead of being kept.
TEST(EdsReader, RefusesWhatNoRealEdsHas) {
  // A name of exactly kMaxParameterName characters is accepted and kept whole; one more character
  // is refused.
  const std::string longest(eds::kMaxParameterName, 'N');
  auto fits = eds::readDataSheet(kHead + "[1000]\nParameterName=" + longest +
                                 "\nDataType=0x0007\nAccessType=ro\n");
  ASSERT_TRUE(std::holds_alternative<eds::DataSheet>(fits));
  EXPECT_EQ(std::get<eds::DataSheet>(fits).objects.at(0).parameterName, longest);

  std::string manySections;
  // Runs to <= kMaxSections, so there is one section too many, and each section takes one line:
  // the refusal is at line kMaxSections + 1.
  for (std::size_t i = 0; i <= eds::kMaxSections; ++i)
    manySections += "[S" + std::to_string(i) + "]\n";
  std::string manyKeys = "[FileInfo]\n";
  // After the [FileInfo] line come kMaxKeyLines + 1 keys, so the first key over the limit is on
  // line kMaxKeyLines + 2.
  for (std::size_t i = 0; i <= eds::kMaxKeyLines; ++i) manyKeys += "K" + std::to_string(i) + "=\n";
  const struct {
    const char* name;
    std::string text;
    std::size_t line;
    const char* says;
  } cases[] = {
      {"name", kHead + "[1000]\nParameterName=" + longest + "N\n", 5,
       "a ParameterName of 242 characters (at most 241"},
      {"section name", "[" + std::string(eds::kMaxNameLength + 1, 'S') + "]\n", 1,
       "a section name of 129 characters"},
      {"key", "[FileInfo]\n" + std::string(eds::kMaxNameLength + 1, 'K') + "=1\n", 2,
       "a key of 129 characters"},
      {"value", "[FileInfo]\nDescription=" + std::string(eds::kMaxValueLength + 1, 'V') + "\n", 2,
       "a value of 4097 characters"},
      {"sections", manySections, eds::kMaxSections + 1, "more than 100000 sections"},
      {"key lines", manyKeys, eds::kMaxKeyLines + 2, "more than 300000 key lines"},
  };
  // Each case must be refused at its own line with its reason, not truncated or kept.
  for (const auto& c : cases) {
    auto read = eds::readDataSheet(c.text);
    ASSERT_TRUE(std::holds_alternative<eds::ReadError>(read)) << c.name;
    const eds::ReadError& error = std::get<eds::ReadError>(read);
    EXPECT_EQ(error.line, c.line) << c.name << ": " << error.message;
    EXPECT_NE(error.message.find(c.says), std::string::npos) << c.name << ": " << error.message;
  }
}

TEST(EdsReader, DescribesAnErrorWithFileAndLine) {
  EXPECT_EQ(eds::describe({12, "what is wrong"}, "a.eds"), "a.eds:12: what is wrong");
  EXPECT_EQ(eds::describe({0, "not an EDS"}, "a.eds"), "a.eds: not an EDS");
}

}  // namespace
