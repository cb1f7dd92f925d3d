// The UTF-8 of the UTF-16 family names that DirectWrite and CoreText give, whatever a font's name
// table holds.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/utf8_from_utf16.h"

namespace fontpulse::platform {
namespace {

TEST(Utf16NamesTest, EveryNameBecomesValidUtf8) {
  struct Case {
    std::u16string name;
    std::string utf8;
  };
  const Case cases[] = {
      {u"", ""},
      {u"DejaVu Sans", "DejaVu Sans"},
      {u"Caf\u00e9", "Caf\xc3\xa9"},  // two bytes
      {u"\u30e1\u30a4\u30ea\u30aa", "\xe3\x83\xa1\xe3\x82\xa4\xe3\x83\xaa\xe3\x82\xaa"},
      {u"\u07ff\u0800\uffff", "\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},  // the edges of each length
      {u"\xd83d\xde00 Emoji", "\xf0\x9f\x98\x80 Emoji"},            // a pair: one code point
      {u"\xdbff\xdfff", "\xf4\x8f\xbf\xbf"},                        // the last code point
      {u"a\xd800"
       u"b",
       "a\xef\xbf\xbd"
       "b"},                                                 // a high surrogate alone
      {u"a\xdc00", "a\xef\xbf\xbd"},                         // a low surrogate alone
      {u"\xd800", "\xef\xbf\xbd"},                           // high surrogate at the end
      {u"\xdc00\xd800", "\xef\xbf\xbd\xef\xbf\xbd"},         // a pair the wrong way round
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},  // NUL kept, not an end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8FromUtf16(c.name), c.utf8) << "case of " << c.utf8.size() << " bytes";
  }
}

}  // namespace
}  // namespace fontpulse::platform
