// The program's texts in English. The program writes its own texts, CP932
// Japanese; when English is chosen the console services hand the English form
// of each text to the formatter in its place. A text with no English form
// (the dumps, the cursor movement, anything ASCII) is written as it stands.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace platform {

enum class language { automatic, japanese, english };

// Chooses the language of the console texts; automatic follows the
// environment (languagefromenv).
void setlanguage(language l);

// gettext's choice of the messages' language from LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG (null or empty when unset): the locale is the first
// of LC_ALL, LC_MESSAGES, LANG that is set; under the C or POSIX locale (or
// none) the program's own texts are used and LANGUAGE is ignored; otherwise
// the first entry of LANGUAGE that names English or Japanese decides, and
// then the locale's own language. English only for "en"; every other
// language has no catalogue and gets the program's own texts.
language languagefromenv(const char* languagelist, const char* lcall, const char* lcmessages,
                         const char* lang);
language languagefromenv();

// One text of the program and its English forms. word, when set, is the
// string that the text's first "%s" receives (the operation word or the
// banner); the English form then depends on it and takes that argument with
// "%.0s", the word being part of the English sentence.
struct englishtext {
  const char* ja;    // the program's CP932 text, byte for byte
  const char* word;  // null, or the first %s argument this form is for
  const char* en;    // the English form, ASCII, with the same conversions
};

// Every text that has an English form.
const englishtext* englishtexts(size_t* count);

// The text to write in place of fmt: fmt itself in Japanese, else its
// English form (found by its bytes, and by its first %s argument, read from
// a copy of args, when its forms depend on the word). args stays unread.
const char* translated(const char* fmt, va_list args);
// The same for a text without conversions.
const char* translated(const char* text);

}  // namespace platform
