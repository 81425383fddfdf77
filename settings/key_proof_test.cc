#include "settings/key_proof.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/blowfish.h"

namespace ravlon {
namespace {

constexpr const char* kKey = "QWERTZU";
constexpr const char* kWrongKey = "ASDFGHJ";

struct Record {
  std::string key;
  std::string value;
};

// Returns the settings file of `records`, section "DB" and indexes 1, 2, ...,
// each value enciphered under `key` as any writer of the cipher does it.
SettingsText fileOf(const std::vector<Record>& records, const char* key = kKey) {
  std::string content;
  int index = 0;
  for (const Record& r : records) {
    content += ";DB;\r\n" + std::to_string(++index) + ";" + r.key + ";" +
               encipherText(r.value, key) + "\r\n";
  }
  return splitSettingsText(content);
}

// Values another program writes and this tool refuses: a tab, a cp1252 euro.
const Record kTabbed{"GREETING", "Guten\tTag"};
const Record kEuro{"PRICE", "5 \x80"};

struct Case {
  const char* name;
  std::vector<Record> records;
  const char* key;
  bool proven;
  std::vector<std::size_t> unreadable;
};

TEST(KeyProofTest, ProvesTheKeyOnTheRecordsThatCanProveIt) {
  const Record login{"LOGIN", "kvsystem"};
  const Record pass{"PASS", "geheim"};
  const Record net8{"NET8", "db1/zeit"};
  const Case cases[] = {
      {"EmptyFile", {}, kKey, true, {}},
      {"EveryRecordReads", {login, pass, {"DB_SYSTEM", "POSTGRES"}, net8}, kKey, true, {}},
      {"EveryRecordReadsWithoutSystem", {login}, kKey, true, {}},
      {"OneForeignBesideASystem",
       {login, pass, {"DB_SYSTEM", "SQLITE"}, net8, kTabbed},
       kKey,
       true,
       {4}},
      {"HalfForeignBesideASystem",
       {login, {"PASS", "Preis\x80"}, {"DB_SYSTEM", "odbc"}, {"NET8", "a\tb"}},
       kKey,
       true,
       {1, 3}},
      {"SystemAndOneForeignOfTwo", {{"DB_SYSTEM", "ORACLE"}, kEuro}, kKey, true, {1}},
      {"MostForeignDespiteASystem", {{"DB_SYSTEM", "ORACLE"}, kEuro, kTabbed}, kKey, false, {1, 2}},
      // The load takes a DB_SYSTEM of control bytes for a wrong key.
      {"SystemOfControlBytes", {login, pass, {"DB_SYSTEM", "SQL\tITE"}, net8}, kKey, false, {2}},
      {"ThreeQuartersWithoutSystem", {login, pass, net8, kTabbed}, kKey, true, {3}},
      {"ThreeQuartersBesideAnUnknownSystem",
       {{"DB_SYSTEM", "ORA"}, login, net8, kTabbed},
       kKey,
       true,
       {3}},
      {"OneForeignOfThreeWithoutSystem", {login, kEuro, net8}, kKey, false, {1}},
      {"OnlyAForeignRecord", {kTabbed}, kKey, false, {0}},
      {"WrongKeyOneRecord", {login}, kWrongKey, false, {0}},
      {"WrongKeyWithSystem",
       {login, pass, {"DB_SYSTEM", "POSTGRES"}, net8, kTabbed},
       kWrongKey,
       false,
       {0, 1, 2, 3, 4}},
      {"WrongKeyWithoutSystem", {login, pass, net8}, kWrongKey, false, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyProof proof = proveSettingsKey(fileOf(c.records), c.key);
    EXPECT_EQ(proof.proven, c.proven);
    EXPECT_EQ(proof.unreadable, c.unreadable);
  }
}

// Returns `count` keys of 7 upper-case letters, the same in every run.
std::vector<std::string> wrongKeys(int count) {
  std::vector<std::string> keys;
  uint32_t state = 12345;
  for (int i = 0; i < count; ++i) {
    std::string key;
    for (int j = 0; j < 7; ++j) {
      state = state * 1103515245u + 12345u;
      key += static_cast<char>('A' + (state >> 16) % 26);
    }
    if (key != kKey) keys.push_back(key);
  }
  return keys;
}

// A wrong key deciphers a short value as text about one time in nine; the
// rules must keep it from passing as often as a rule of "most records" would.
TEST(KeyProofTest, WrongKeysAlmostNeverPass) {
  struct RateCase {
    const char* name;
    std::vector<Record> records;
    int mostPassing;  // of 2000 wrong keys
  };
  // Values of one block each, the likeliest to read under a wrong key.
  const Record login{"LOGIN", "scott"};
  const Record pass{"PASS", "geheim"};
  const RateCase cases[] = {
      // Every record must read: about 0.11^3 of the keys.
      {"ThreeRecords", {login, pass, {"NET8", "zeit"}}, 8},
      // Three of four: about 0.5 %.
      {"FourRecords", {login, pass, {"NET8", "zeit"}, kEuro}, 25},
      // A DB_SYSTEM that is no plain ASCII refuses the key at once.
      {"FourRecordsWithSystem", {login, pass, {"DB_SYSTEM", "SQLITE"}, kEuro}, 4},
  };
  const std::vector<std::string> keys = wrongKeys(2000);
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsText text = fileOf(c.records);
    int passing = 0;
    for (const std::string& key : keys) passing += proveSettingsKey(text, key).proven ? 1 : 0;
    EXPECT_LE(passing, c.mostPassing);
  }
}

}  // namespace
}  // namespace ravlon
