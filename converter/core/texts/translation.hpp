// The texts the converter shows, in the user's language. The logic here
// has no Qt; the window installs a translator (Qt's, with our catalogues)
// at start-up, and until one is installed every text stays as written,
// which is what klangor-cli prints. Texts are marked for Qt's lupdate:
// Translate("klangor", "...") where a text is used, QT_TRANSLATE_NOOP where
// it is only named.
#pragma once

#include <initializer_list>
#include <string>

#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace klangor {

// Returns the translation of `text` in `context`, or nothing (null or
// empty) to keep `text`. Set once, before any run starts.
using TextTranslator = std::string (*)(const char* context, const char* text);
void SetTextTranslator(TextTranslator translator);

// `text` in the user's language.
std::string Translate(const char* context, const char* text);

// `pattern` with %1 ... %9 replaced by `arguments` in order; a % that no
// argument follows stays as it is.
std::string FormatText(const std::string& pattern, std::initializer_list<std::string> arguments);

} // namespace klangor
