// The console services of our DOS: conprintf's text is what snprintf makes
// of the same format and arguments.
#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "support/testmachine.h"

using testing_support::testmachine;

namespace {

// conprintf formats the program's conversions itself and leaves the rest to
// vsnprintf: either way the bytes are what snprintf gives.
TEST(ConPrintf, FormatsAsSnprintfDoes) {
  const char* const formats[] = {
      "%u|%5u|%-5u|%05u|%x|%X|%04X|%08lX|%lu|%5lu",  "%d|%5d|%-5d|%05d|%+d|% d|%+05d|%-+6d",
      "%i|%3d|%2d|%02d|%ld|%5ld|%-8ld|%hd|%hhd",     "%hu|%hhu|%hx|%hhX|%c|%3c|%-3c|%%|%s|%8s|%-8s",
      "no conversion at all",                         "%.3s|%*d|%#x|%5.2f|%lld|%p|%+u|%05s",
  };
  const long values[] = {0, 1, -1, 7, 42, -42, 255, 65535, 65536, -32768, 2147483647L,
                         -2147483647L - 1, 4294967295L, 0x7FFFFFFFFFFFFFFFL};
  const char* const strings[] = {"", "a", "コピー元", "abcdefghij"};
  for (const char* fmt : formats) {
    for (long v : values) {
      for (const char* str : strings) {
        SCOPED_TRACE(std::string(fmt) + " with " + std::to_string(v) + " and '" + str + "'");
        testmachine t;
        const int i = int(v);
        const unsigned u = unsigned(v);
        const unsigned long ul = static_cast<unsigned long>(v);
        char want[1024];
        // Every format takes its arguments from one list that suits the
        // conversions it has, in order.
        if (fmt == formats[0]) {
          std::snprintf(want, sizeof want, fmt, u, u, u, u, u, u, u, ul, ul, ul);
          conprintf(fmt, u, u, u, u, u, u, u, ul, ul, ul);
        } else if (fmt == formats[1]) {
          std::snprintf(want, sizeof want, fmt, i, i, i, i, i, i, i, i);
          conprintf(fmt, i, i, i, i, i, i, i, i);
        } else if (fmt == formats[2]) {
          std::snprintf(want, sizeof want, fmt, i, i, i, i, v, v, v, i, i);
          conprintf(fmt, i, i, i, i, v, v, v, i, i);
        } else if (fmt == formats[3]) {
          std::snprintf(want, sizeof want, fmt, u, u, u, u, i | 0x41, 'x', 'y', str, str, str);
          conprintf(fmt, u, u, u, u, i | 0x41, 'x', 'y', str, str, str);
        } else if (fmt == formats[4]) {
          std::snprintf(want, sizeof want, "%s", fmt);
          conprintf("%s", fmt);
        } else {
          std::snprintf(want, sizeof want, fmt, str, 4, i, u, 1.5, static_cast<long long>(v),
                        static_cast<void*>(nullptr), u, str);
          conprintf(fmt, str, 4, i, u, 1.5, static_cast<long long>(v), static_cast<void*>(nullptr),
                    u, str);
        }
        EXPECT_EQ(t.con.stdout_text(), want);
      }
    }
  }
}

TEST(ConPrintf, LongTextsWhole) {
  testmachine t;
  const std::string word(700, 'w');
  conprintf("[%s|%5u]", word.c_str(), 7u);
  conprintf("%-600s|", "x");
  EXPECT_EQ(t.con.stdout_text(), "[" + word + "|    7]" + "x" + std::string(599, ' ') + "|");
}

}  // namespace
