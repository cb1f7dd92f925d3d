// The line protocol: the exact bytes of both records, the time stamp, and how a line is written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include "events/emit_line.h"
#include "events/event_record.h"
#include "events/timestamp.h"
#include "platform/fake/fake_platform.h"

namespace fontpulse {
namespace {

using namespace std::chrono;

sys_seconds at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

struct EventLineTest : ::testing::Test {
  void SetUp() override { fake::reset(); }
};

TEST_F(EventLineTest, StartupLineIsExactly17Bytes) {
  emitLine(kStartupRecord);
  ASSERT_EQ(fake::writes().size(), 1u);
  EXPECT_EQ(fake::writes()[0], std::string("{\"type\":\"ready\"}\n"));
  EXPECT_EQ(fake::writes()[0].size(), 17u);
}

TEST_F(EventLineTest, ChangeLineIsOneCompactObjectOf60BytesInOneWrite) {
  fake::setCurrentTime(at(2026, 3, 9, 7, 5, 1) + milliseconds(999));
  emitLine(changeRecord());
  ASSERT_EQ(fake::writes().size(), 1u);
  const std::string& line = fake::writes()[0];
  EXPECT_EQ(line, R"({"type":"fonts-changed","changedAt":"2026-03-09T07:05:01Z"})"
                  "\n");
  EXPECT_EQ(line.size(), 60u);
  const auto parsed = nlohmann::json::parse(line);
  EXPECT_EQ(parsed.size(), 2u);
}

TEST_F(EventLineTest, TwoChangesInOneSecondCarryTheSameStampInTwoWrites) {
  fake::setCurrentTime(at(2026, 12, 31, 23, 59, 59) + milliseconds(10));
  emitLine(changeRecord());
  fake::setCurrentTime(at(2026, 12, 31, 23, 59, 59) + milliseconds(990));
  emitLine(changeRecord());
  ASSERT_EQ(fake::writes().size(), 2u);
  EXPECT_EQ(fake::writes()[0], fake::writes()[1]);
}

TEST_F(EventLineTest, RecordThatCannotBeSerialisedWritesNothing) {
  const EventRecord notUtf8 = {{"type", "fonts-changed"}, {"changedAt", "\xff\xfe"}};
  emitLine(notUtf8);
  EXPECT_TRUE(fake::writes().empty());
  emitLine(kStartupRecord);
  EXPECT_EQ(fake::writes().size(), 1u);
}

// Every record is written as the JSON serialiser writes it, whether its texts need escaping or
// not: quotes, backslashes, control characters, DEL, text beyond ASCII, an empty text, a key
// given twice.
TEST_F(EventLineTest, EveryRecordIsWrittenAsTheSerialiserWritesIt) {
  const EventRecord records[] = {
      {{"type", "ready"}},
      {},
      {{"", ""}},
      {{"a", "say \"hi\""}},
      {{"path", "C:\\Fonts"}},
      {{"tab", "a\tb\nc"}, {"bell", std::string("\x07\x1f", 2)}},
      {{"del", "\x7f"}},
      {{"slash", "a/b"}},
      {{"name", "Caf\xc3\xa9 \xe6\x98\x8e\xe6\x9c\x9d"}},
      {{"type", "first"}, {"other", "x"}, {"type", "last"}},
  };
  for (const EventRecord& record : records) {
    fake::reset();
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, value] : record) object[key] = value;
    emitLine(record);
    ASSERT_EQ(fake::writes().size(), 1u);
    EXPECT_EQ(fake::writes()[0], object.dump() + "\n");
  }
}

// TZ set to `zone`, or taken away for nothing, in the C library's own way: POSIX setenv, or the
// Windows C runtime's _putenv_s, for which an empty value removes the variable.
void setZone(const char* zone) {
#ifdef _WIN32
  _putenv_s("TZ", zone ? zone : "");
#else
  if (zone) {
    setenv("TZ", zone, 1);
  } else {
    unsetenv("TZ");
  }
#endif
  tzset();
}

// The stamp is UTC whatever the local zone; Kathmandu's +05:45 catches code that applies a zone
// rounded to the hour, Kiritimati's +14:00 a date that moves.
TEST(TimestampTest, IsUtcWithWholeSecondsWhateverTheZone) {
  struct Case {
    sys_time<milliseconds> time;
    const char* text;
  };
  const Case cases[] = {
      {at(1970, 1, 1, 0, 0, 0), "1970-01-01T00:00:00Z"},
      {at(2026, 12, 18, 23, 59, 59) + milliseconds(999), "2026-12-18T23:59:59Z"},
      {at(2024, 2, 29, 12, 0, 0), "2024-02-29T12:00:00Z"},
      {at(2000, 1, 1, 5, 44, 59), "2000-01-01T05:44:59Z"},
      {at(2038, 1, 19, 3, 14, 8), "2038-01-19T03:14:08Z"},
  };
  const char* previous = getenv("TZ");
  const std::string saved = previous ? previous : "";
  for (const char* zone :
       {"UTC", "Asia/Kathmandu", "America/New_York", "Pacific/Kiritimati", "<+0545>-5:45", ""}) {
    setZone(zone);
    for (const Case& c : cases) {
      const std::string text = utcTimestamp(time_point_cast<system_clock::duration>(c.time));
      EXPECT_EQ(text, c.text) << "TZ=" << zone;
      EXPECT_EQ(text.size(), 20u);
    }
  }
  setZone(previous ? saved.c_str() : nullptr);
}

}  // namespace
}  // namespace fontpulse
